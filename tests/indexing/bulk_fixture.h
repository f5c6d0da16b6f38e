// Helpers of the bulk-build tests: a maintenance context that collects its
// protocol, random link files and file comparisons.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "bulk_build.h"
#include "run_settings.h"

namespace bulk_test {

using testutil::ReadFile;
using testutil::WriteFile;

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A maintenance context over `app` whose protocol lines are kept.
class Ctx {
 public:
  explicit Ctx(app::KavroAppContext* app) : ctx_(kavroa::KavroA_init(app)) {
    kavroa::SetProtocol(ctx_, [this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~Ctx() {
    kavroa::SetProtocol(ctx_, nullptr);
    kavroa::KavroA_close(ctx_);
  }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  kavroa::KavroaCtx* get() const { return ctx_; }
  kavroa::KavroaCtx* operator->() const { return ctx_; }
  const std::vector<std::string>& lines() const { return lines_; }
  bool Said(const std::string& part) const {
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  kavroa::KavroaCtx* ctx_;
  std::vector<std::string> lines_;
};

// A random unsorted link file: Cyrillic and Latin terms, blanks inside
// terms, proper prefixes, numbers of differing lengths, repeated lines.
inline std::string RandomLinkFile(unsigned seed, int lines, int words = 4) {
  std::mt19937 gen(seed);
  const std::vector<std::string> stems = {"A",        "AB",       "AB C",      "ABC",   "ИСТОРИЯ", "ИСТ",
                                          "Ж Ж",      "ZEBRA",    "ZEBRA ZOO", "1984",  "ёлка",    "ÄRGER",
                                          " LEADING", "TRAIL  X", "Я",         "ЯЯ",    "K=ФИЗИКА", "B"};
  std::uniform_int_distribution<int> stem(0, static_cast<int>(stems.size()) - 1), suffix(0, 30);
  std::uniform_int_distribution<uint32_t> num(0, 5), big(0, 4000000000u), small(1, 20);
  std::string out;
  for (int i = 0; i < lines; ++i) {
    std::string term = stems[static_cast<size_t>(stem(gen))];
    const int s = suffix(gen);
    if (s < 20) term += std::to_string(s);
    uint32_t w[8];
    w[0] = num(gen) == 0 ? big(gen) : small(gen) * (num(gen) == 1 ? 1000 : 1);
    for (int k = 1; k < words; ++k) w[k] = small(gen);
    for (int k = 0; k < words; ++k) out += std::to_string(w[k]) + " ";
    out += term + "\r\n";
  }
  return out;
}

}  // namespace bulk_test
