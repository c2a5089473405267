#!/usr/bin/env python3
"""Writes char_tables.h, the case folding and the word characters of the
matcher with UTF-8 on.

Run in this folder: python3 make_char_tables.py > char_tables.h
The data is the Unicode database of the Python that runs it (its version is
written into the header), so the tables change only when someone makes them
again, never with the locale or the C library of the machine.

Folding is Unicode's simple case folding, for the letters of the Latin,
Greek and Cyrillic scripts (and the signs that fold into them: micro, Kelvin,
Angstrom, Ohm). Word characters are the letters, marks, decimal digits and
letter numbers of the scripts below, and the underscore.
"""
import unicodedata

FOLDED_BLOCKS = [
    (0x0000, 0x024F),  # Basic Latin to Latin Extended-B
    (0x0250, 0x02AF),  # IPA extensions
    (0x0345, 0x0345),  # the combining iota, which folds to iota
    (0x0370, 0x03FF),  # Greek and Coptic
    (0x0400, 0x052F),  # Cyrillic and its supplement
    (0x1C80, 0x1C8F),  # Cyrillic Extended-C
    (0x1E00, 0x1EFF),  # Latin Extended Additional
    (0x1F00, 0x1FFF),  # Greek Extended
    (0x2126, 0x212B),  # Ohm, Kelvin, Angstrom
    (0x2C60, 0x2C7F),  # Latin Extended-C
    (0xA640, 0xA69F),  # Cyrillic Extended-B
    (0xA720, 0xA7FF),  # Latin Extended-D
    (0xAB30, 0xAB6F),  # Latin Extended-E
    (0xFF21, 0xFF3A),  # fullwidth Latin capitals
]

WORD_BLOCKS = [
    (0x0080, 0x2FFF),  # Latin, Greek, Cyrillic and the scripts beside them
    (0x3040, 0x30FF),  # Hiragana, Katakana
    (0x3400, 0x4DBF),  # CJK extension A
    (0x4E00, 0x9FFF),  # CJK ideographs
    (0xA640, 0xA7FF),  # Cyrillic Extended-B, Latin Extended-D
    (0xAB30, 0xAB6F),  # Latin Extended-E
    (0xAC00, 0xD7A3),  # Hangul syllables
    (0xFF10, 0xFF5A),  # fullwidth digits and letters
]


def simple_fold(cp):
    c = chr(cp)
    full = c.casefold()
    if len(full) == 1:
        return ord(full)
    lower = c.lower()
    if len(lower) == 1:
        return ord(lower)
    return cp


def fold_ranges():
    """(first, last, delta) runs: every code point of a run folds to itself
    plus delta, and runs of alternating pairs (stride 2) are kept apart."""
    pairs = []
    for first, last in FOLDED_BLOCKS:
        for cp in range(first, last + 1):
            if cp < 0x80:
                continue  # ASCII is folded by the code itself
            f = simple_fold(cp)
            if f != cp:
                pairs.append((cp, f - cp))
    runs = []  # [first, last, delta, stride]
    for cp, delta in pairs:
        if runs:
            r = runs[-1]
            if r[2] == delta and r[0] == r[1] and cp - r[1] in (1, 2):
                r[1] = cp
                r[3] = cp - r[0]
                continue
            if r[2] == delta and r[1] + r[3] == cp:
                r[1] = cp
                continue
        runs.append([cp, cp, delta, 1])
    return runs


def word(cp):
    """Letters, marks, decimal digits and letter numbers; not the other
    numbers (superscripts, fractions), which stand apart from words."""
    cat = unicodedata.category(chr(cp))
    return cat[0] in "LM" or cat in ("Nd", "Nl") or cp == 0x5F


def word_ranges():
    ranges = []
    for first, last in WORD_BLOCKS:
        for cp in range(first, last + 1):
            if not word(cp):
                continue
            if ranges and ranges[-1][1] == cp - 1:
                ranges[-1][1] = cp
            else:
                ranges.append([cp, cp])
    return ranges


def main():
    print("// Made by make_char_tables.py from the Unicode %s database; do not"
          % unicodedata.unidata_version)
    print("// edit.")
    print("#pragma once\n")
    print("#include <cstdint>\n")
    print("struct FoldRun {\n  uint32_t first, last;\n  int32_t delta;\n"
          "  uint8_t stride;  // 1: every code point, 2: every other\n};\n")
    print("inline constexpr FoldRun FOLD_RUNS[] = {")
    for first, last, delta, stride in fold_ranges():
        print("    {0x%04X, 0x%04X, %d, %d}," % (first, last, delta, stride))
    print("};\n")
    print("struct WordRange {\n  uint32_t first, last;\n};\n")
    print("inline constexpr WordRange WORD_RANGES[] = {")
    for first, last in word_ranges():
        print("    {0x%04X, 0x%04X}," % (first, last))
    print("};")


main()
