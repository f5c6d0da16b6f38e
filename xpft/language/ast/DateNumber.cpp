/*
 * Turns times and numbers into text, dates back into times, and texts or files into MD5 digests.
 * DATE and DATEX both end in fmt_get_date, which breaks a time down in local time; Convert goes
 * the other way with mktime, so the two agree on the zone. F prints either through fmt_float_numb,
 * in single precision, or through StreamForm, in long double. Apart from SECONDS, which returns a
 * number, the results go to the context's Print.
 */
#include "DateNumber.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "MD5.h"
#include "TextFunctions.h"
#include "TextUtil.h"

namespace xpft {
namespace ast {
namespace {

// One day after the epoch, so the local date stays in 1970 even in zones behind UTC.
constexpr long kMinTime = 86400;
// 75600 seconds, or 21 hours, below 2147483647, the largest signed 32-bit value.
constexpr long kMaxTime = 2147408047;

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats twice: the first pass only measures, the second writes. A failed or empty conversion
// gives an empty string.
std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
  // second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One extra byte for the terminating NUL, cut off again after the write.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[0], out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace

void SfncDate::fmt_get_date(int type, long seconds, std::string& out) {
  time_t t;
  if (seconds < 0) {
    t = std::time(nullptr);
  } else {
    // Time 0 becomes 86400, for example.
    t = static_cast<time_t>(seconds > kMaxTime ? kMaxTime : (seconds < kMinTime ? kMinTime : seconds));
  }
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  localtime_r(&t, &tm);
  const int yy = (tm.tm_year + 1900) % 100;
  switch (type) {
    case 1:
      out = Printf("%02d-%02d-%02d  %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, yy, tm.tm_hour, tm.tm_min, tm.tm_sec);
      break;
    case 2:
      out = Printf("%02d-%02d-%02d", tm.tm_mon + 1, tm.tm_mday, yy);
      break;
    case 3:
      out = Printf("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
      break;
    case kDateOnly:
      out = Printf("%02d/%02d/%02d", tm.tm_mday, tm.tm_mon + 1, yy);
      break;
    case kDateTime:
      out = Printf("%02d/%02d/%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, yy, tm.tm_hour, tm.tm_min, tm.tm_sec);
      break;
    default:
      // Also taken for unknown types. 5 March 2024, 14:07:09, gives "20240305 140709 2  64":
      // weekday 2 counts from Sunday as 0, and day 64 from 1 January as 0. The first 15 characters
      // are the form Convert reads.
      out = Printf("%04d%02d%02d %02d%02d%02d %1d %3d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday);
  }
}

void SfncDate::DoCmd(IPftContext* ctx) {
  const int type = typeExpr_ ? TruncToInt(typeExpr_->GetNumVal(ctx)) : typeConst_;
  std::string text;
  fmt_get_date(type, -1, text);
  ctx->Print(text);
}

void SfncDateX::DoCmd(IPftContext* ctx) {
  if (!time_) return;
  const long double v = time_->GetNumVal(ctx);
  long seconds;
  // Only NaN differs from itself; it is turned into -1, which means now.
  if (!(v == v)) {
    // Both bounds lie just inside the range of a 64-bit long, so the cast below cannot overflow
    // there.
    seconds = -1;
  } else if (v >= 9.2e18L) {
    seconds = kMaxTime;
  } else if (v <= -9.2e18L) {
    seconds = -1;
  } else {
    seconds = static_cast<long>(v);
  }
  std::string text;
  fmt_get_date(kDateLong, seconds, text);
  ctx->Print(text);
}

long double NfncSeconds::GetNumVal(IPftContext* ctx) {
  if (!text_) return 0;
  std::string text;
  ctx->PushState();
  ctx->Start();
  text_->DoCmd(ctx);
  // The text must be fetched before PopState, while the captured output is still the current one.
  ctx->GetText(text);
  ctx->PopState();
  return Convert(text);
}

long double NfncSeconds::Convert(const std::string& source) {
  static const std::string kLow = "19700102 000000";
  static const std::string kHigh = "20380118 031407";
  std::string text = source;
  // Comparing as strings works because the digits run from year to second at fixed places. An
  // empty text becomes kLow, and one that starts with a letter becomes kHigh.
  if (text < kLow) {
    text = kLow;
  } else if (text > kHigh) {
    text = kHigh;
  }
  // A missing month or day counts as 1; hour, minute and second as 0.
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  const char* s = text.c_str();
  std::sscanf(s, "%4d%2d%2d", &year, &month, &day);
  // In "20240305 140709" the %*c skips the blank at index 8 and 14 is read from index 9. Each size
  // test asks for both digits, so a half-written hour, minute or second stays 0.
  if (text.size() > 10) std::sscanf(s + 8, "%*c%2d", &hour);
  if (text.size() > 12) std::sscanf(s + 11, "%2d", &minute);
  if (text.size() > 14) std::sscanf(s + 13, "%2d", &second);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving time applies. It also carries over values out of
  // range, so month 13 becomes January of the next year.
  tm.tm_isdst = -1;
  return static_cast<long double>(std::mktime(&tm));
}

long double SfncF::RoundHalfToEven(long double x) {
  const long double a = std::round(x);
  // std::round takes halves away from zero, so only an exact half needs correcting: 2.5 gives 3,
  // which is odd, and the last line returns 2.5 - 0.5 = 2. 3.5 gives 4, which is even and stays.
  if (std::fabs(a - x) != 0.5L) return a;
  if (std::fmod(a, 2.0L) == 0) return a;
  return x - (a - x);
}

void SfncF::fmt_float_numb(double value, int width, int decimals, char fill, std::string& out) {
  // Only the upper side is capped. A negative width reaches printf through the * and means
  // left-justified, except -1, which is tested on the uncapped value below.
  const int w = width > 48 ? 48 : width;
  if (decimals > 51) decimals = 45;
  const double v = static_cast<double>(static_cast<float>(value));
  // The fill is a printf flag; only the flags printf knows are taken.
  std::string flag;
  if (fill == '0' || fill == '-' || fill == '+' || fill == '#') flag.assign(1, fill);
  if (width == -1) {
    out = Printf(("%" + flag + "16.10E").c_str(), v);
    return;
  }
  if (decimals != -1) {
    out = Printf(("%" + flag + "*.*f").c_str(), w, decimals, v);
    return;
  }
  // Set only after the other two forms have returned, so the blank flag affects the exponent form
  // alone.
  if (fill == ' ') flag = " ";
  // The leading digit, the point and a four-character exponent take six columns: width 12 leaves 6
  // decimals. A sign column comes on top.
  const int digits = w < 6 ? 0 : w - 6;
  out = Printf(("%" + flag + "*.*E").c_str(), w, digits, v);
}

// Returns false when there is nothing to print, either after logging an error or for decimals
// without a width.
bool SfncF::StreamForm(IPftContext* ctx, long double v, std::string& out) {
  if (!width_) {
    if (decimals_) return false;  // never built by the parser
    out = Printf("%23.15Le", v);
    return true;
  }
  const long double wv = width_->GetNumVal(ctx);
  const int w = TruncToInt(wv);
  if (w > kMaxNumberWidth) {
    LogError(ctx, name_, "F: width too large", line_, column_, kErrorLimit);
    return false;
  }
  const int field = w < 0 ? 0 : w;
  if (!decimals_) {
    out = Printf("%*.6Le", field, v);
    return true;
  }
  int d = TruncToInt(decimals_->GetNumVal(ctx));
  if (d < 0) d = 0;
  if (d > kMaxNumberWidth) {
    LogError(ctx, name_, "F: too many decimals", line_, column_, kErrorLimit);
    return false;
  }
  if (d != 0) {
    out = Printf("%*.*Lf", field, d, v);
    return true;
  }
  // From 2147483648 upwards in magnitude a whole number is replaced by stars, one for each column:
  // width 5 gives "*****", width 0 an empty text.
  if (std::fabs(v) - 1 >= 2147483647.0L) {
    out.assign(static_cast<size_t>(field), '*');
    return true;
  }
  out = Printf("%*.0Lf", field, RoundHalfToEven(v));
  return true;
}

void SfncF::DoCmd(IPftContext* ctx) {
  if (!value_) return;
  const long double v = value_->GetNumVal(ctx);
  std::string out;
  if (streamForm_) {
    // A zero prints nothing in this form.
    if (v == 0) return;
    if (!StreamForm(ctx, v, out)) return;
    ctx->Print(out);
    return;
  }
  int width = -1;
  int decimals = -1;
  if (width_) {
    width = TruncToInt(width_->GetNumVal(ctx));
    // Since fmt_float_numb caps only positive widths, this check is what bounds the padding of a
    // negative one.
    if (width > kMaxNumberWidth || width < -kMaxNumberWidth) {
      LogError(ctx, name_, "F: width too large", line_, column_, kErrorLimit);
      return;
    }
  }
  if (decimals_) {
    decimals = TruncToInt(decimals_->GetNumVal(ctx));
    // Without this, -1 would be read as "not given" and switch to the exponent form.
    if (decimals < 0) decimals = 0;
  }
  fmt_float_numb(static_cast<double>(v), width, decimals, ' ', out);
  ctx->Print(out);
}

void SfncMd5::DoCmd(IPftContext* ctx) {
  if (!text_) return;
  std::string text;
  GetArguments(ctx, text_.get(), text);
  // Empty input prints nothing rather than the digest of an empty text.
  if (text.empty()) return;
  if (!file_) {
    ctx->Print(utils::MD5(text).hexdigest());
    return;
  }
  const FileArgument file = ParseFileArgument(text);
  const std::string digest = ctx->FileMd5(file.kind, file.name, file.skipDeposit);
  if (!digest.empty()) ctx->Print(digest);
}

FileArgument ParseFileArgument(const std::string& text) {
  FileArgument arg;
  arg.name = text;
  const size_t comma = text.find(',');
  if (comma != std::string::npos) {
    bool ok = false;
    const int kind = utils::TextUtil::Int32ParseExact(text.substr(0, comma).c_str(), ok);
    // Only a whole number before the first comma counts as a kind: "5,a,b" gives kind 5 and name
    // "a,b", while "x,y" stays one name with the default kind.
    if (ok) {
      arg.kind = static_cast<KavroPath>(kind);
      arg.name = text.substr(comma + 1);
    }
  }
  arg.skipDeposit = arg.kind == kPathExecutable || arg.kind == kPathData || arg.kind == kPathLocal;
  return arg;
}

}  // namespace ast
}  // namespace xpft
