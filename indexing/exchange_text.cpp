// The text exchange format of records, and the encoding conversions shared
// with the ISO 2709 format.

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "LogUtil.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "fields.h"
#include "locks.h"
#include "record_read.h"
#include "result_codes.h"
#include "exchange.h"
#include "mst_format.h"

namespace kavroa {

std::string EncodeValue(const char* value, int length, EncodingOption::Type encoding) {
  std::string out;
  switch (encoding) {
    case EncodingOption::DOS:
      backup::Utf8ToAnsi(value, length, out);
      backup::windosp(out);
      break;
    case EncodingOption::ANSI:
      backup::Utf8ToAnsi(value, length, out);
      break;
    default:
      out.assign(value, static_cast<size_t>(length));
      break;
  }
  return out;
}

std::string DecodeValue(const std::string& value, EncodingOption::Type encoding) {
  std::string out;
  switch (encoding) {
    case EncodingOption::DOS: {
      std::string ansi = value;
      backup::doswinp(ansi);
      backup::AnsiToUtf8(ansi.data(), static_cast<int>(ansi.size()), out);
      break;
    }
    case EncodingOption::ANSI:
      backup::AnsiToUtf8(value.data(), static_cast<int>(value.size()), out);
      break;
    default:
      out = value;
      break;
  }
  return out;
}

namespace {

constexpr int kMarkLocked = 64;
constexpr int kMarkNotActualised = 8;
constexpr int kMarkDeleted = 1;
constexpr int kMarkFtNotActualised = 256;
constexpr int kDefaultPdfTag = 27;

// Whole text is a decimal integer: optional blanks, an optional sign,
// digits, nothing else. Refuses values outside int.
bool ParseTag(const std::string& text, long long& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return false;
  }
  value = negative ? -v : v;
  return value >= -2147483648LL && value <= 2147483647LL;
}

// Unsigned decimal digits only, at least one, within int.
bool ParseDigits(const std::string& text, int& value) {
  if (text.empty() || text.size() > 10) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 2147483647LL) return false;
  value = static_cast<int>(v);
  return true;
}

// The MFN line as the writer makes it: an MFN (0 for a record never
// written), then "#0" alone, or marks 64, 8, 1 and (plus databases) 256,
// each at most once. Anything else is refused with a reason.
struct MfnLine {
  int mfn = 0;
  int bits = 0;
};

bool ParseMfnLine(const std::string& value, bool plus, MfnLine& line, std::string& reason) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t hash = value.find('#', start);
    pieces.push_back(value.substr(start, hash == std::string::npos ? std::string::npos : hash - start));
    if (hash == std::string::npos) break;
    start = hash + 1;
  }
  if (!ParseDigits(pieces[0], line.mfn)) {
    reason = "bad MFN in the MFN line: " + value;
    return false;
  }
  if (pieces.size() == 2 && pieces[1] == "0") return true;
  for (size_t i = 1; i < pieces.size(); ++i) {
    int mark = 0;
    const bool known = ParseDigits(pieces[i], mark) &&
                       (mark == kMarkLocked || mark == kMarkNotActualised || mark == kMarkDeleted ||
                        (mark == kMarkFtNotActualised && plus));
    if (!known || (line.bits & mark) != 0) {
      reason = "bad status mark #" + pieces[i] + " in the MFN line: " + value;
      return false;
    }
    line.bits |= mark;
  }
  return true;
}

void LogReadException(const char* what) {
  std::string line = "kavroa::RecTextRead exception";
  if (what != nullptr && *what != '\0') {
    line += ' ';
    line += what;
  }
  utils::LogUtil::LogErrorPid(app::AppPrefixText(), line);
}

}  // namespace

int RecTextWrite(TKavroSpace* space, int shelf, EncodingOption::Type encoding, bool mfnLine, bool guidLine,
                 int fd, std::string* error) {
  std::string block;
  const bool plus = space != nullptr && space->isPlus;
  if (mfnLine) {
    std::string marks;
    if (kavro_32::KavroIsLocked(space, shelf) > 0) marks += "#64";
    if (kavro_32::KavroIsActualized(space, shelf) == 0) marks += "#8";
    if (kavro_32::KavroIsDeleted(space, shelf) > 0) marks += "#1";
    if (plus && (kavro_32::Kavrorecstatus(space, shelf, 1) & kavro_01::XRF_FTNOTACT) != 0) marks += "#256";
    if (marks.empty()) marks = "#0";
    block += "#0: " + std::to_string(kavro_32::Kavromfn(space, shelf)) + marks + "\r\n";
  }
  if (guidLine && plus) {
    const char* guid = kavro_32::KavroGetGuid(space, shelf);
    if (guid != nullptr) block += "#" + std::to_string(kTextGuidTag) + ": " + std::string(guid) + "\r\n";
  }
  const int n = kavro_32::Kavronfields(space, shelf);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, i, tag, length);
    if (value == nullptr) continue;
    const std::string converted = EncodeValue(value, length, encoding);
    // A line break would split the value into a second line that the reader
    // takes for a continuation or a field line of its own.
    if (converted.find_first_of("\r\n") != std::string::npos) {
      if (error != nullptr)
        *error = "field " + std::to_string(tag) + " of MFN " + std::to_string(kavro_32::Kavromfn(space, shelf)) +
                 " holds a line break";
      return kTextValueHasLineBreak;
    }
    block += "#" + std::to_string(tag) + ": ";
    block += converted;
    block += "\r\n";
  }
  block += kTextEndLine;
  block += "\r\n";
  if (!utils::WriteFully(fd, block.data(), block.size())) {
    const int reason = errno;
    if (error != nullptr) *error = std::strerror(reason);
    errno = reason;
    return kFileError;
  }
  return kOk;
}

TextRead RecTextRead(TKavroSpace* space, int shelf, EncodingOption::Type encoding, bool mfnLine, bool guidLine,
                     std::istream& in, TextReadReport* report) {
  try {
    if (!in.good() || in.peek() == std::char_traits<char>::eof()) return TextRead::kEnd;
    app::KavroAppContext* ctx = space != nullptr ? space->app : nullptr;
    int pdfTag = kDefaultPdfTag;
    if (ctx != nullptr && ctx->mainIni)
      pdfTag = utils::TextUtil::Int32ParseExact(ctx->mainIni->Get("MAIN", "PDF_TAG", "").c_str(), kDefaultPdfTag);
    const bool plus = space != nullptr && space->isPlus;
    const size_t reportedBefore = report != nullptr ? report->messages.size() : 0;

    // The block is gathered whole and applied at its end, so that a refused
    // block or a stop request changes nothing in the shelf.
    std::vector<std::pair<int, std::string>> fields;
    std::string guid;
    bool haveGuid = false;
    bool haveMfn = false;
    MfnLine mfn;
    std::string refusal;
    int tag = 0;
    std::string pending;

    auto flush = [&]() {
      std::string value = DecodeValue(pending, encoding);
      pending.clear();
      if (value.empty()) return;
      if (!utils::TextUtil::CheckUTF8(value.data(), static_cast<int>(value.size()))) {
        if (tag == pdfTag) utils::TextUtil::FilterUTF8(value, ' ');
        if (!utils::TextUtil::CheckUTF8(value.data(), static_cast<int>(value.size()))) {
          if (report != nullptr)
            report->messages.push_back("field " + std::to_string(tag) + " dropped: not valid UTF-8");
          return;
        }
      }
      if (tag == kTextGuidTag) {
        if (guidLine && plus) {
          guid = value.substr(0, kavro_01::kGuidLength);
          haveGuid = true;
        }
      } else if (tag == 0) {
        if (mfnLine && refusal.empty()) {
          MfnLine parsed;
          if (ParseMfnLine(value, plus, parsed, refusal)) {
            mfn = parsed;
            haveMfn = true;
          }
        }
      } else {
        fields.emplace_back(tag, std::move(value));
      }
    };

    bool endLine = false;
    bool fieldLine = false;  // a "#tag: " line of the block was read
    std::string line;
    for (;;) {
      if (app::CheckStopProcess(ctx)) return TextRead::kEnd;
      if (!std::getline(in, line)) break;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line == kTextEndLine) {
        endLine = true;
        break;
      }
      long long newTag = -1;
      const size_t colon = line.find(": ");
      if (line[0] == '#' && colon != std::string::npos && ParseTag(line.substr(1, colon - 1), newTag) &&
          newTag >= 0) {
        flush();
        tag = static_cast<int>(newTag);
        pending = line.substr(colon + 2);
        fieldLine = true;
      } else {
        pending += line;
      }
    }
    flush();

    if (!endLine) {
      // The input ended after the last end line with no field line: blank
      // lines, a DOS end-of-file byte or other stray bytes, and no record.
      if (!fieldLine) {
        if (report != nullptr) report->messages.resize(reportedBefore);
        return TextRead::kEnd;
      }
      // A last block without its end line is read as it stands; the
      // writer ends every block with one, so the caller must say that the
      // file may have been cut here.
      if (report != nullptr) report->noEndLine = true;
    }
    if (report != nullptr && !refusal.empty()) report->messages.push_back(refusal);
    kavro_32::Kavrofldempty(space, shelf);
    if (!refusal.empty()) return TextRead::kBadBlock;

    for (const auto& f : fields)
      kavro_32::Kavrofldadd(space, shelf, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
    if (haveGuid) kavro_32::KavroSetGuid(space, shelf, guid.c_str());
    if (haveMfn) {
      if (mfn.mfn > 0) kavro_32::Kavrochangemfn(space, shelf, mfn.mfn);
      if (mfn.bits & kMarkLocked) kavro_32::Kavroreclock(space, shelf);
      if (mfn.bits & kMarkNotActualised) kavro_32::Kavrorecunactualize(space, shelf);
      if (mfn.bits & kMarkDeleted) kavro_32::Kavrorecdel(space, shelf);
      if (mfn.bits & kMarkFtNotActualised) kavro_32::Kavrorecftunactualize(space, shelf);
    }
    return TextRead::kRecord;
  } catch (const std::exception& e) {
    LogReadException(e.what());
  } catch (...) {
    LogReadException(nullptr);
  }
  return TextRead::kEnd;
}

}  // namespace kavroa
