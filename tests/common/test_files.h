/*
 * Test helpers that read and write whole files in binary mode and read a gzip file through zlib
 * into one string.
 */
#pragma once

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace quelta::testing {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The whole content of a gzip file.
inline std::string Gunzip(const std::filesystem::path& p) {
  gzFile in = gzopen(p.c_str(), "rb");
  // A file that cannot be opened yields a marker naming its path, so a comparison fails and shows
  // which file was missing.
  if (in == nullptr) return "<cannot open " + p.string() + ">";
  std::string text;
  char buf[4096];
  for (int n; (n = gzread(in, buf, sizeof buf)) > 0;) text.append(buf, n);
  gzclose(in);
  return text;
}

}  // namespace quelta::testing
