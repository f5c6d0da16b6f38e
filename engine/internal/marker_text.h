// The small text files the engine leaves beside a database while it changes
// it (an index switch, an emptying, a merge's intent) end in the line
// "E <checksum of all before it>", so that a torn file, or one of someone
// else's at that name, is never taken for a plan to carry out.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kavro_32 {

// 64-bit FNV-1a of the bytes, continuing from `h`.
inline uint64_t Fnv1a64(std::string_view bytes, uint64_t h = 1469598103934665603ULL) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

inline std::string MarkerEndLine(const std::string& body) {
  const uint64_t h = Fnv1a64(body);
  char line[40];
  std::snprintf(line, sizeof line, "E %016" PRIx64 "\n", h);
  return line;
}

// The text before the end line into `body`, when the end line is there and
// matches it.
inline bool MarkerBody(const std::string& text, std::string& body) {
  const size_t endLine = text.rfind("\nE ");
  if (endLine == std::string::npos) return false;
  body = text.substr(0, endLine + 1);
  return text.compare(endLine + 1, std::string::npos, MarkerEndLine(body)) == 0;
}

}  // namespace kavro_32
