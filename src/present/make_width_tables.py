#!/usr/bin/env python3
"""Writes width_tables.h, the character classes present.cpp draws by.

Run in this folder: python3 make_width_tables.py > width_tables.h
The data is the Unicode database of the Python that runs it (its version is
written into the header), so the tables change only when someone makes them
again, never with the locale or the C library of the machine.
"""
import unicodedata

MAX = 0x10FFFF


def category(cp):
    return unicodedata.category(chr(cp))


def hidden(cp):
    """Drawn as the placeholder: shows nothing, or reorders the text."""
    if category(cp) in ("Cf", "Zl", "Zp"):
        return True
    if 0x80 <= cp <= 0x9F:  # C1 controls
        return True
    # Fillers that render blank, and default-ignorable characters that are
    # not marks (unassigned ones included).
    if cp in (0x115F, 0x3164, 0xFFA0) or 0x2060 <= cp <= 0x206F:
        return True
    if 0xFFF0 <= cp <= 0xFFF8:
        return True
    return 0xE0000 <= cp <= 0xE0FFF and not 0xE0100 <= cp <= 0xE01EF


def joining(cp):
    """No width of its own: joins the cell before it."""
    if category(cp) in ("Mn", "Me"):
        return True
    # Hangul jamo vowels and final consonants join the leading consonant.
    return 0x1160 <= cp <= 0x11FF or 0xD7B0 <= cp <= 0xD7FF


def wide(cp):
    """Two cells. Emoji with emoji presentation are East Asian Wide."""
    # The CJK blocks and planes 2 and 3 are wide, assigned or not.
    for first, last in ((0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                        (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)):
        if first <= cp <= last:
            return True
    # Python reports some width for unassigned code points too; not ours.
    return (not unassigned(cp) and
            unicodedata.east_asian_width(chr(cp)) in ("W", "F"))


def unassigned(cp):
    return category(cp) == "Cn"


def ranges(test, bridge=None):
    """Sorted (first, last) runs of the code points passing `test`. With
    `bridge`, a run goes on over a gap of code points that all satisfy it
    when a passing code point follows the gap."""
    out = []
    cp = 0
    while cp <= MAX:
        if not test(cp):
            cp += 1
            continue
        first = last = cp
        cp += 1
        while cp <= MAX:
            if test(cp):
                last = cp
                cp += 1
                continue
            probe = cp
            while bridge and probe <= MAX and not test(probe) and bridge(probe):
                probe += 1
            if probe > cp and probe <= MAX and test(probe):
                cp = probe
                continue
            break
        out.append((first, last))
    return out


def emit(name, comment, table):
    print(comment)
    print(f"inline constexpr CodeRange {name}[] = {{")
    line = "   "
    for first, last in table:
        item = f" {{0x{first:04X}, 0x{last:04X}}},"
        if len(line) + len(item) > 80:
            print(line)
            line = "   "
        line += item
    print(line)
    print("};")
    print()


def main():
    print("// Character classes for the cells of a row, as sorted ranges; made by")
    print(f"// make_width_tables.py from Unicode {unicodedata.unidata_version}."
          " Do not edit.")
    print("#pragma once")
    print()
    print("namespace present_tables {")
    print()
    print("struct CodeRange {")
    print("  char32_t first, last;")
    print("};")
    print()
    emit("HIDDEN",
         "// Drawn as the placeholder: format characters (Cf), line and "
         "paragraph\n// separators, C1 controls, blank fillers, "
         "default-ignorable characters.",
         ranges(hidden))
    emit("JOINING",
         "// No width: combining marks (Mn, Me), Hangul jamo vowels and "
         "finals.",
         ranges(lambda cp: joining(cp) and not hidden(cp)))
    emit("WIDE",
         "// Two cells: East Asian Wide and Fullwidth, emoji among them. A "
         "range runs on\n// over unassigned code points between wide ones.",
         ranges(lambda cp: wide(cp) and not hidden(cp) and not joining(cp),
                unassigned))
    print("}  // namespace present_tables")


if __name__ == "__main__":
    main()
