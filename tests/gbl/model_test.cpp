// 5 000 random field-command programs with literal formats over random
// records (repeated tags, subfield codes in both cases, Cyrillic), checked
// against the reference model in data/gbl_model.py.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "app_context.h"
#include "testutil/gbl_db.h"

namespace {

struct Command {
  std::string word, spec, selector, f1, f2;
};
struct Case {
  gbltest::Fields record;
  std::vector<Command> program;
};

// One seeded engine feeds each choice, so an added or reordered Pick changes the cases that
// follow. The expected results are computed from the generated cases, so no stored results have to
// change with them.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, because the distribution does not allow an empty
  // range; Of therefore needs a list that is not empty.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <class T>
  const T& Of(const std::vector<T>& v) { return v[static_cast<size_t>(Pick(static_cast<int>(v.size())))]; }

  std::string Word() {
    static const std::vector<std::string> letters{"a", "b", "A", "B", "x", "ab", "AB", "\xd0\xb6", "\xd0\x96",
                                                  "\xd1\x8f", "\xd0\xaf", "1", " "};
    std::string w;
    const int n = Pick(4);
    for (int i = 0; i < n; ++i) w += Of(letters);
    return w;
  }
  std::string Code() {
    static const std::vector<std::string> codes{"a", "b", "A", "B", "\xd0\xb6", "\xd0\x96"};
    return Of(codes);
  }
  // Optional leading text, then up to three subfields whose codes may repeat or differ in case.
  // "z" keeps the value from being empty.
  std::string Value() {
    std::string v;
    if (Pick(3) != 0) v += Word();
    const int subs = Pick(4);
    for (int i = 0; i < subs; ++i) v += "^" + Code() + Word();
    return v.empty() ? "z" : v;
  }
  // About one format in five is empty. The others give one to three literal lines, such as
  // 'ab'#'1'. The extra weight on "1" makes line-wise DEL meet its true line more often.
  std::string Format() {
    if (Pick(5) == 0) return "";
    std::string f;
    const int lines = 1 + Pick(3);
    for (int i = 0; i < lines; ++i) {
      if (i) f += "#";
      f += "'" + (Pick(4) == 0 ? std::string("1") : Word()) + "'";
    }
    return f;
  }
  Case Make() {
    static const std::vector<int> tags{100, 200, 300};
    static const std::vector<std::string> words{"ADD", "DEL", "REP", "CHA", "CHAC"};
    // Malformed selectors such as "x" and "L-q" are in the mix, so error texts are compared too,
    // not just records.
    static const std::vector<std::string> selectors{"*", "", "F", " ", "L", "L-1", "L - 2", "L-9", "1", "2",
                                                    "3", "7", "0", "x", "L-q", "1F"};
    Case c;
    const int fields = Pick(7);
    for (int i = 0; i < fields; ++i) c.record.emplace_back(Of(tags), Value());
    const int commands = 1 + Pick(4);
    for (int i = 0; i < commands; ++i) {
      Command cmd;
      cmd.word = Of(words);
      cmd.spec = std::to_string(Of(tags));
      if (Pick(2) == 0) cmd.spec += "^" + Code();
      cmd.selector = Of(selectors);
      cmd.f1 = Format();
      cmd.f2 = Format();
      c.program.push_back(cmd);
    }
    return c;
  }

 private:
  std::mt19937 rng_;
};

std::string Json(const std::string& s) { return "\"" + s + "\""; }  // the generator never makes " or backslash

std::string Show(const gbltest::Fields& f) {
  std::string s;
  for (const auto& x : f) s += std::to_string(x.first) + "=" + x.second + "|";
  return s;
}

TEST(Model, RandomFieldProgramsMatchTheReference) {
  Gen gen(20261214);
  std::vector<Case> cases;
  for (int i = 0; i < 5000; ++i) cases.push_back(gen.Make());

  testutil::TempDir dir;
  {
    // The stream lives in a block of its own because it has to be closed, and so flushed, before
    // the script reads the file.
    std::ofstream in(dir.file("cases.json"), std::ios::binary);
    in << "[";
    for (size_t i = 0; i < cases.size(); ++i) {
      in << (i ? "," : "") << "{\"record\":[";
      for (size_t k = 0; k < cases[i].record.size(); ++k)
        in << (k ? "," : "") << "[" << cases[i].record[k].first << "," << Json(cases[i].record[k].second) << "]";
      in << "],\"program\":[";
      for (size_t k = 0; k < cases[i].program.size(); ++k) {
        const auto& c = cases[i].program[k];
        in << (k ? "," : "") << "[" << Json(c.word) << "," << Json(c.spec) << "," << Json(c.selector) << ","
           << Json(c.f1) << "," << Json(c.f2) << "]";
      }
      in << "]}";
    }
    in << "]";
  }
  const std::string cmd = "python3 '" KAVRO_TEST_DATA_DIR "/gbl_model.py' < '" + dir.file("cases.json") + "' > '" +
                          dir.file("expected.txt") + "'";
  // system waits for the script to end, so expected.txt is complete when it is opened below.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream expected(dir.file("expected.txt"), std::ios::binary);

  gbltest::AppPtr app(app::kavro_app_init());
  gbltest::SpacePtr sp = gbltest::MemorySpace(app.get());
  int mismatches = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string want;
    // The script's output is read as one line per case, in order. A missing line stops the test,
    // since later cases would have nothing to compare with.
    ASSERT_TRUE(std::getline(expected, want)) << i;
    gbltest::Fill(sp.get(), 0, cases[i].record);
    std::vector<std::string> program{"!0"};  // the whole program is UTF-8
    for (const auto& c : cases[i].program) {
      program.insert(program.end(), {c.word, c.spec, c.selector, c.f1, c.f2});
    }
    const auto r = gbltest::Run(sp.get(), 0, program);
    // Has to equal the script's line byte for byte: error text, a tab, then the fields as Show
    // writes them.
    const std::string got = r.err + "\t" + Show(gbltest::Read(sp.get(), 0));
    // The counter grows only when the results differ. Details are printed for the first five
    // mismatches, and the final check still sees the full count.
    if (got != want && ++mismatches <= 5) {
      std::ostringstream text;
      text << "case " << i << "\nrecord: " << Show(cases[i].record) << "\nprogram:";
      for (const auto& l : program) text << " [" << l << "]";
      ADD_FAILURE() << text.str() << "\n   got: " << got << "\n  want: " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
