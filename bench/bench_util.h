// Small helpers the side-by-side benchmarks share: timing a shell command
// (a peer tool or a batch script) and writing a fixture file.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace benchutil {

// Seconds the command took, or -1 when it failed.
inline double Seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace benchutil
