// Test support: `text` compressed in each format the viewer decompresses.
#pragma once

#include <string>

std::string gzip_bytes(const std::string& text);
std::string xz_bytes(const std::string& text);
// With the checksum the command-line tool writes by default.
std::string zstd_bytes(const std::string& text);
// In blocks of 100 kB, so that a few hundred kB make several.
std::string bzip2_bytes(const std::string& text);

struct Format {
  const char* name;
  std::string (*compress)(const std::string&);
};
extern const Format FORMATS[4];
