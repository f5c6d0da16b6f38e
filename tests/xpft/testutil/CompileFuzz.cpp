/*
 * Compiles arbitrary bytes as XPFT text and runs the result on a fresh in-memory R1 context, so
 * one input leaves no records or variables for the next; a companion generator glues random tokens
 * together to make such texts. A text that yields no formatter is not run.
 */
#include "CompileFuzz.h"

#include <memory>
#include <random>

#include "Fixtures.h"
#include "XpftFormatter.h"
#include "XpftParser.h"

namespace xpft {
namespace test {
namespace {

// The XPFT error log is not the subject here: keep it quiet.
void Silent(LogChannel, std::string_view, std::string_view) {}

}  // namespace

void CompileAndRun(const uint8_t* data, size_t size) {
  // Built from the length, so NUL bytes inside the input stay part of the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  LogSink previous = SetLogSink(&Silent);
  XpftParser parser;
  parser.SetKavroCompatibility(true);
  std::shared_ptr<XpftFormatter> f = parser.format("", text);
  if (f) {
    auto app = MakeR1App();
    app->files["list.pft"] = "'%2-%1'";
    app->loopLimit = 50;
    // With a cache set, GetPrintFormat asks it instead of the app's format map.
    app->cache = std::make_shared<Kavro64Cache>(false);
    TestPftContext ctx(app, "books", 123);
    ctx.Run(f->GetCmdList());
  }
  SetLogSink(previous);
}

std::string RandomFormatText(uint32_t seed) {
  static const char* const kTokens[] = {
      "V10", "V20", "V200^a", "V20[2]", "V20[1..LAST]", "V400*1.2", "G5", "D10", "N10", "|x|", "+|;|", "'a'",
      "\"c\"", "!|e|", "(", ")", ",", ";", "/", "#", "%", "C5", "X2", "MPL", "MDU", "IF", "THEN", "ELSE", "FI",
      "P(V10)", "A(V20)", "=", "<>", "<", ">", ":", "AND", "OR", "NOT", "E1", ":=", "S1", "1", "2.5", "-",
      "+", "*", "WHILE", "SELECT", "CASE", "ELSECASE", "ENDSEL", "BREAK", "CONTINUE", "EXIT", "MFN", "MFN(3)",
      "F(", "S(", "REF(", "NEWREC(", "FMT(", "L(", "LR(", "NPST(", "NOCC(", "SIZE(", "VAL(", "RSUM(", "TYPE(",
      "INSTR(", "LEFT(", "RIGHT(", "MID(", "SS(", "TRIM(", "REPLACE(", "REGREPLACE(", "REGMATCH(", "SORT(",
      "SRTNUM", "SRTASC", "DATE", "DATEX(", "SECONDS(", "CAT(", "MD5(", "GETENV(", "PUTENV(", "PROC(", "ARG(",
      "ARGN", "OCC", "TAG", "DB", "@list#a,b", "@missing", "&uf(", "SAVE", "DELETE(UPDMST)", "<text>t</text>",
      "'(a+)+$'", "'h10#2#xyz#'", "'d*'", "\r\n", " ", "/*c\r\n", "[", "]", "..", "LAST", "->db", "\xD0\x90"};
  // The mt19937 sequence is fixed by the standard, and plain % keeps the text the same everywhere,
  // where a standard distribution could differ between libraries.
  std::mt19937 rng(seed);
  std::string text;
  const size_t n = 1 + rng() % 24;
  for (size_t i = 0; i < n; ++i) {
    text += kTokens[rng() % (sizeof kTokens / sizeof kTokens[0])];
    // Two draws in three add no space, so tokens can merge: V10 followed by 1 reads V101.
    if (rng() % 3 == 0) text += ' ';
  }
  return text;
}

}  // namespace test
}  // namespace xpft
