// REGMATCH and REGREPLACE: ECMAScript-style regular expressions on wide
// characters, run on PCRE2 (32-bit code units) with match, depth and heap
// limits, so a pathological pattern ends with an error instead of taking
// the process's stack or time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommandList.h"
#include "PftExpr.h"
#include "TextFunctions.h"

namespace xpft {
namespace ast {

// Limits: longer patterns or subjects are refused.
constexpr size_t kRegexMaxPatternBytes = 4096;
constexpr size_t kRegexMaxSubjectBytes = 1u << 20;

// One compiled pattern.
class Regex {
 public:
  Regex();
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // False with a description in error when the pattern does not compile.
  bool Compile(const std::wstring& pattern, std::string& error);
  // The number of capturing groups of the pattern.
  size_t GroupCount() const;
  // Searches subject from start. 1: a match, its groups in spans (begin and
  // end per group, begin npos when the group took no part), index 0 the
  // whole match; 0: no match; -1: an error (a limit hit), described in
  // error. With notEmptyAnchored only a non-empty match at start counts.
  int Search(const std::wstring& subject, size_t start, bool notEmptyAnchored,
             std::vector<std::pair<size_t, size_t>>& spans, std::string& error);
  // Every non-overlapping match replaced by the replacement formatted as
  // ECMAScript does ($&, $n, $nn, $`, $', $$); false on an error.
  bool ReplaceAll(const std::wstring& subject, const std::wstring& replacement, std::wstring& out,
                  std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Appends the expansion of an ECMAScript replacement format for one match.
// prefixBegin is where the text before the match starts (the end of the
// previous match).
void FormatReplacement(const std::wstring& format, const std::wstring& subject,
                       const std::vector<std::pair<size_t, size_t>>& spans, size_t prefixBegin, std::wstring& out);

class RegMatch : public NumericCommand {
 public:
  RegMatch(std::unique_ptr<INumeric> variable, std::unique_ptr<CommandList> text, std::unique_ptr<CommandList> pattern,
           const std::string& name, int line, int column)
      : variable_(std::move(variable)),
        text_(std::move(text)),
        pattern_(std::move(pattern)),
        name_(name),
        line_(line),
        column_(column) {}
  int GetType() const override { return kKindRegMatch; }
  // The number of groups of the first match (the whole match counted), 0
  // without a match; the groups go into the global variable when its number
  // is above 0.
  int DoMatch(IPftContext* ctx);
  long double GetNumVal(IPftContext* ctx) override { return DoMatch(ctx); }
  void DoCmd(IPftContext* ctx) override { DoMatch(ctx); }

 private:
  std::unique_ptr<INumeric> variable_;
  std::unique_ptr<CommandList> text_;
  std::unique_ptr<CommandList> pattern_;
  std::string name_;
  int line_;
  int column_;
};

class SfncRegReplace : public SfncReplace {
 public:
  SfncRegReplace(std::unique_ptr<CommandList> text, std::unique_ptr<CommandList> pattern,
                 std::unique_ptr<CommandList> replacement, const std::string& name, int line, int column)
      : SfncReplace(std::move(text), std::move(pattern), std::move(replacement), name, line, column) {}
  int GetType() const override { return kKindSfncRegReplace; }
  void DoReplace(IPftContext* ctx, std::string& text, std::string& pattern, std::string& replacement) override;
};

}  // namespace ast
}  // namespace xpft
