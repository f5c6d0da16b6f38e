// Dates, numbers and checksums: DATE, DATEX, SECONDS, F, MD5 and FILEMD5.
// Times are seconds since the epoch, broken down in the host's local time
// zone.
#pragma once

#include <cstdint>
#include <memory>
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
  explicit SfncDate(NumParamSpec type) : typeConst_(type.GetValue()), typeExpr_(type.TakeCmd()) {}
  int GetType() const override { return kKindSfncDate; }
  void DoCmd(IPftContext* ctx) override;

  // The text of a time in the form of type; a negative time is now, others
  // are clamped to [86400, 2147408047].
  static void fmt_get_date(int type, long seconds, std::string& out);

 private:
  int typeConst_;
  std::unique_ptr<INumeric> typeExpr_;
};

class SfncDateX : public SfncDate {
 public:
  explicit SfncDateX(std::unique_ptr<INumeric> time)
      : SfncDate(NumParamSpec(kDateLong, nullptr)), time_(std::move(time)) {}
  int GetType() const override { return kKindSfncDateX; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<INumeric> time_;
};

// SECONDS(text): a YYYYMMDD HHMMSS text back to a time value.
class NfncSeconds : public AbstractNumeric {
 public:
  explicit NfncSeconds(std::unique_ptr<CommandList> text) : text_(std::move(text)) {}
  int GetType() const override { return kKindNfncSeconds; }
  long double GetNumVal(IPftContext* ctx) override;
  // The conversion itself, for a text already produced.
  static long double Convert(const std::string& text);

 private:
  std::unique_ptr<CommandList> text_;
};

// Widths (and decimals) beyond this are refused with error 500 rather
// than producing a text of gigabytes.
constexpr int kMaxNumberWidth = 32000;

class SfncF : public IStringCommand {
 public:
  SfncF(std::unique_ptr<INumeric> value, std::unique_ptr<INumeric> width, std::unique_ptr<INumeric> decimals,
        bool streamForm, const std::string& name = std::string(), int line = 0, int column = 0)
      : value_(std::move(value)),
        width_(std::move(width)),
        decimals_(std::move(decimals)),
        streamForm_(streamForm),
        name_(name),
        line_(line),
        column_(column) {}
  int GetType() const override { return kKindSfncF; }
  void DoCmd(IPftContext* ctx) override;

  // The print form of F(+...): one printf conversion of the value taken in
  // single precision; width -1 or decimals -1 mean "not given".
  static void fmt_float_numb(double value, int width, int decimals, char fill, std::string& out);
  // Rounds to the nearest integer, halves to the even neighbour.
  static long double RoundHalfToEven(long double x);

 private:
  bool StreamForm(IPftContext* ctx, long double v, std::string& out);
  std::unique_ptr<INumeric> value_;
  std::unique_ptr<INumeric> width_;
  std::unique_ptr<INumeric> decimals_;
  bool streamForm_;
  std::string name_;
  int line_;
  int column_;
};

class SfncMd5 : public IStringCommand {
 public:
  SfncMd5(std::unique_ptr<CommandList> text, bool file) : text_(std::move(text)), file_(file) {}
  int GetType() const override { return kKindSfncMd5; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> text_;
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
