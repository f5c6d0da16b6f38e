// Dates, numbers and checksums: DATE, DATEX, SECONDS, F, MD5 and FILEMD5.
// Times are seconds since the epoch, broken down in the host's local time
// zone.
#pragma once

#include <cstdint>
#include <string>

#include "CommandList.h"
#include "PftExpr.h"
#include "RecordFunctions.h"

namespace xpft {
namespace ast {

// The DATE type words.
constexpr int kDateLong = 0;
constexpr int kDateOnly = 998;
constexpr int kDateTime = 999;

class SfncDate : public IStringCommand {
 public:
  explicit SfncDate(NumParamSpec type) : typeConst_(type.GetValue()), typeExpr_(type.GetCmd()) {}
  ~SfncDate() override { delete typeExpr_; }
  SfncDate(const SfncDate&) = delete;
  SfncDate& operator=(const SfncDate&) = delete;
  int GetType() const override { return kKindSfncDate; }
  void DoCmd(IPftContext* ctx) override;

  // The text of a time in the form of type; a negative time is now, others
  // are clamped to [86400, 2147408047].
  static void fmt_get_date(int type, long seconds, std::string& out);

 private:
  int typeConst_;
  INumeric* typeExpr_;
};

class SfncDateX : public SfncDate {
 public:
  explicit SfncDateX(INumeric* time) : SfncDate(NumParamSpec(kDateLong, nullptr)), time_(time) {}
  ~SfncDateX() override { delete time_; }
  SfncDateX(const SfncDateX&) = delete;
  SfncDateX& operator=(const SfncDateX&) = delete;
  int GetType() const override { return kKindSfncDateX; }
  void DoCmd(IPftContext* ctx) override;

 private:
  INumeric* time_;
};

// SECONDS(text): a YYYYMMDD HHMMSS text back to a time value.
class NfncSeconds : public AbstractNumeric {
 public:
  explicit NfncSeconds(CommandList* text) : text_(text) {}
  ~NfncSeconds() override { delete text_; }
  NfncSeconds(const NfncSeconds&) = delete;
  NfncSeconds& operator=(const NfncSeconds&) = delete;
  int GetType() const override { return kKindNfncSeconds; }
  long double GetNumVal(IPftContext* ctx) override;
  // The conversion itself, for a text already produced.
  static long double Convert(const std::string& text);

 private:
  CommandList* text_;
};

// Widths (and decimals) beyond this are refused with error 500 rather
// than producing a text of gigabytes.
constexpr int kMaxNumberWidth = 32000;

class SfncF : public IStringCommand {
 public:
  SfncF(INumeric* value, INumeric* width, INumeric* decimals, bool streamForm, const std::string& name = std::string(),
        int line = 0, int column = 0)
      : value_(value), width_(width), decimals_(decimals), streamForm_(streamForm), name_(name), line_(line),
        column_(column) {}
  ~SfncF() override;
  SfncF(const SfncF&) = delete;
  SfncF& operator=(const SfncF&) = delete;
  int GetType() const override { return kKindSfncF; }
  void DoCmd(IPftContext* ctx) override;

  // The print form of F(+...): one printf conversion of the value taken in
  // single precision; width -1 or decimals -1 mean "not given".
  static void fmt_float_numb(double value, int width, int decimals, char fill, std::string& out);
  // Rounds to the nearest integer, halves to the even neighbour.
  static long double RoundHalfToEven(long double x);

 private:
  bool StreamForm(IPftContext* ctx, long double v, std::string& out);
  INumeric* value_;
  INumeric* width_;
  INumeric* decimals_;
  bool streamForm_;
  std::string name_;
  int line_;
  int column_;
};

class SfncMd5 : public IStringCommand {
 public:
  SfncMd5(CommandList* text, bool file) : text_(text), file_(file) {}
  ~SfncMd5() override { delete text_; }
  SfncMd5(const SfncMd5&) = delete;
  SfncMd5& operator=(const SfncMd5&) = delete;
  int GetType() const override { return kKindSfncMd5; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* text_;
  bool file_;
};

// A file argument "kind,name" or "name" (kind 1, the data folder).
struct FileArgument {
  KavroPath kind = kPathData;
  std::string name;
  bool skipDeposit = true;
};
FileArgument ParseFileArgument(const std::string& text);

}  // namespace ast
}  // namespace xpft
