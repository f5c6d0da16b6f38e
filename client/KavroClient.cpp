#include "KavroClient.h"

#include <cstdlib>
#include <cstring>

#include "IniFile.h"
#include "RedirectUtil.h"
#include "TextUtil.h"
#include "app.h"
#include "kavro_32_field.h"
#include "kavro_32_lock.h"
#include "kavro_32_record.h"
#include "kavro_codes.h"
#include "protocol_format.h"

namespace client {

namespace {

constexpr int kDefaultTimeout = 30;
constexpr int kMaxTermBytes = 255;

// One line of an answer: [start, end) without its terminator; `next` is
// where the following line starts.
struct LineSpan {
  size_t start;
  size_t end;
  size_t next;
};

// Lines separated by CR LF, a lone CR or a lone LF; a last line without a
// terminator counts whole.
std::vector<LineSpan> SplitLines(const char* d, size_t n) {
  std::vector<LineSpan> lines;
  size_t pos = 0;
  while (pos < n) {
    size_t end = pos;
    while (end < n && d[end] != '\r' && d[end] != '\n') ++end;
    size_t next = end;
    if (next < n && d[next] == '\r') ++next;
    if (next < n && d[next] == '\n' && (next == end || d[end] == '\r')) ++next;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

// Fast grammar of the protocol's numbers: blanks, optional '-', digits;
// `def` for anything else.
int ParseFast(const char* d, size_t n, int def) {
  return utils::TextUtil::Int32ParseFast(d, static_cast<int>(n), def);
}

int CodeOf(const char* d, const LineSpan& line) { return ParseFast(d + line.start, line.end - line.start, 0); }

bool OneLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct Freer {
  void operator()(char* p) const { std::free(p); }
};
using Payload = std::unique_ptr<char, Freer>;

}  // namespace

void CutTermUtf8(std::string& term, size_t max) {
  if (term.size() <= max) return;
  size_t cut = max;
  // Step back over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(term[cut]) & 0xC0) == 0x80) --cut;
  term.resize(cut);
}

void KavroClient::InitClient(std::string_view prefix, std::string_view host, std::string_view user,
                             std::string_view password, std::string_view clientId, std::string_view arm) {
  prefix_ = prefix;
  host_ = host;
  user_ = user;
  password_ = password;
  clientId_ = clientId;
  arm_ = arm;
  redirect_ = false;
  requestNum_ = 0;
  timeout_ = kDefaultTimeout;
  loggedIn_ = false;
  inFormat_ = false;
}

void KavroClient::InitRedirect(std::string_view prefix, std::string_view host, std::string_view user,
                               std::string_view password, std::string_view arm) {
  InitClient(prefix, host, user, password, protocol::kRedirectClientId, arm);
  redirect_ = true;
}

int KavroClient::LoadIni(const std::shared_ptr<utils::IniFile>& ini) {
  int value = kDefaultTimeout;
  if (ini) {
    bool ok = false;
    const std::string text = ini->Get("REDIRECT", "TIMEOUT_SHORT", "");
    const int parsed = utils::TextUtil::Int32ParseExact(text.c_str(), ok);
    if (ok) value = parsed;
  }
  timeout_ = value < 0 ? 0 : value;
  return timeout_;
}

void KavroClient::FillHeader(std::string_view command, std::vector<std::string>& lines) {
  ++requestNum_;
  lines.emplace_back(command);
  lines.push_back(arm_);
  lines.emplace_back(command);
  lines.push_back(clientId_);
  lines.push_back(std::to_string(requestNum_));
  lines.push_back(password_);
  lines.push_back(user_);
  lines.emplace_back();
  lines.push_back(redirect_ ? "1" : "");
  lines.emplace_back();
}

bool KavroClient::Build(std::string_view command, std::initializer_list<std::string_view> params,
                        std::vector<std::string>& lines) {
  lines.clear();
  lines.reserve(protocol::kHeaderLines + params.size());
  FillHeader(command, lines);
  for (const std::string& line : lines) {
    if (!OneLine(line)) return false;
  }
  for (std::string_view p : params) {
    if (!OneLine(p)) return false;
    lines.emplace_back(p);
  }
  return true;
}

std::string KavroClient::DbName(TKavroSpace* space) const {
  return space != nullptr && space->mstPath != nullptr ? space->mstPath : "";
}

char* KavroClient::Send(const std::vector<std::string>& lines, uint64_t& size, int& code) {
  size = 0;
  uint64_t length = 0;
  char* body = utils::RedirectUtil::RequestBuffer(prefix_, lines, inFormat_, length);
  if (body == nullptr) {
    code = kNoMemory;
    return nullptr;
  }
  char* answer = utils::RedirectUtil::RedirectRequest(prefix_, body, length, host_, timeout_, inFormat_, size);
  std::free(body);
  if (answer == nullptr) code = kNoServerAnswer;
  return answer;
}

bool KavroClient::Login(std::string& ini) {
  ini.clear();
  std::vector<std::string> lines;
  if (!Build("A", {user_, password_}, lines)) return false;
  uint64_t size = 0;
  int code = 0;
  Payload answer(Send(lines, size, code));
  if (!answer) return false;
  const std::vector<LineSpan> spans = SplitLines(answer.get(), size);
  // A refused login (a negative code) is no login.
  if (!spans.empty() && CodeOf(answer.get(), spans[0]) < 0) return false;
  loggedIn_ = true;
  if (spans.size() < 2) return false;
  ini.append(answer.get() + spans[1].next, size - spans[1].next);
  return true;
}

void KavroClient::Logout() {
  std::vector<std::string> lines;
  if (!Build("B", {user_}, lines)) return;
  uint64_t size = 0;
  int code = 0;
  Payload answer(Send(lines, size, code));
  if (answer) loggedIn_ = false;
}

int KavroClient::SimpleCommand(const std::vector<std::string>& lines, int def) {
  std::string ignored;
  return SimpleCommand(lines, def, ignored);
}

int KavroClient::SimpleCommand(const std::vector<std::string>& lines, int def, std::string& text) {
  uint64_t size = 0;
  int code = 0;
  Payload answer(Send(lines, size, code));
  if (!answer) return code;
  if (size == 0) return def;
  const std::vector<LineSpan> spans = SplitLines(answer.get(), size);
  code = CodeOf(answer.get(), spans[0]);
  if (code >= 0 && spans.size() > 1) text.append(answer.get() + spans[0].next, size - spans[0].next);
  return code;
}

int KavroClient::ReadRecordCommand(const std::vector<std::string>& lines, TKavroSpace* space, int shelf) {
  uint64_t size = 0;
  int code = 0;
  Payload answer(Send(lines, size, code));
  if (!answer) return code;
  if (size == 0) {
    // No code at all is no record: reported as a failure, not as a record.
    kavro_32::Kavronewrec(space, shelf);
    return -1;
  }
  const std::vector<LineSpan> spans = SplitLines(answer.get(), size);
  code = CodeOf(answer.get(), spans[0]);
  DecodeRecord(space, shelf, answer.get() + spans[0].next, size - spans[0].next);
  return code;
}

// ---------------------------------------------------------------------------
// Record text

namespace {

bool KeepsGuid(TKavroSpace* space) {
  return space->isPlus || (space->app != nullptr && space->app->guidOption == 1);
}

}  // namespace

void KavroClient::EncodeRecord(TKavroSpace* space, int shelf, bool withHeader, bool withFields,
                               std::string& text) {
  text.clear();
  if (!withHeader && !withFields) return;
  const bool guid = withHeader && KeepsGuid(space);
  size_t reserve = withHeader ? (guid ? 147 : 76) : 0;
  const int nfields = withFields ? kavro_32::Kavronfields(space, shelf) : 0;
  for (int i = 1; i <= nfields; ++i) {
    int tag = 0;
    int length = 0;
    kavro_32::Kavrofield(space, shelf, i, tag, length);
    reserve += static_cast<size_t>(length > 0 ? length : 0) + 33;
  }
  text.reserve(reserve);
  if (withHeader) {
    text += std::to_string(kavro_32::Kavromfn(space, shelf));
    bool marked = false;
    auto mark = [&](int bit) {
      text += '#';
      text += std::to_string(bit);
      marked = true;
    };
    if (kavro_32::KavroIsLocked(space, shelf) == 1) mark(protocol::kStatusLocked);
    if (kavro_32::KavroIsActualized(space, shelf) == 0) mark(protocol::kStatusNotActualised);
    if (kavro_32::KavroIsDeleted(space, shelf) == 1) mark(protocol::kStatusDeleted);
    if (space->isPlus && (kavro_32::Kavrorecstatus(space, shelf, 1) & protocol::kStatusFullTextNotActualised) != 0)
      mark(protocol::kStatusFullTextNotActualised);
    if (!marked) text += "#0";
    text += "\r\n0#";
    text += std::to_string(kavro_32::Kavroversion(space, shelf));
    if (guid) {
      text += "\r\n";
      text += std::to_string(protocol::kGuidTag);
      text += '#';
      const char* g = kavro_32::KavroGetGuid(space, shelf);
      if (g != nullptr) text += g;
    }
  }
  for (int i = 1; i <= nfields; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, i, tag, length);
    if (!text.empty()) text += "\r\n";
    text += std::to_string(tag);
    text += '#';
    if (value != nullptr && length > 0) text.append(value, static_cast<size_t>(length));
  }
}

bool KavroClient::RecordTextSafe(TKavroSpace* space, int shelf) {
  const int nfields = kavro_32::Kavronfields(space, shelf);
  for (int i = 1; i <= nfields; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, i, tag, length);
    if (value == nullptr || length <= 0) continue;
    const std::string_view v(value, static_cast<size_t>(length));
    if (v.find_first_of(std::string_view("\r\n\x1e\x1f", 4)) != std::string_view::npos) return false;
  }
  return true;
}

void KavroClient::DecodeRecord(TKavroSpace* space, int shelf, const char* text, uint64_t length) {
  kavro_32::Kavronewrec(space, shelf);
  if (length == 0 || text == nullptr) return;
  const std::vector<LineSpan> spans = SplitLines(text, static_cast<size_t>(length));
  for (size_t li = 0; li < spans.size(); ++li) {
    const LineSpan& s = spans[li];
    const char* line = text + s.start;
    const size_t len = s.end - s.start;
    const char* hash = static_cast<const char*>(std::memchr(line, '#', len));
    if (hash == nullptr || hash == line) continue;
    const size_t head = static_cast<size_t>(hash - line);
    const int number = ParseFast(line, head, 0);
    const char* rest = hash + 1;
    const size_t restLen = len - head - 1;
    if (li == 0) {
      if (number > 0) kavro_32::Kavrochangemfn(space, shelf, number);
      size_t pos = 0;
      while (pos <= restLen) {
        const char* next = static_cast<const char*>(std::memchr(rest + pos, '#', restLen - pos));
        const size_t stop = next ? static_cast<size_t>(next - rest) : restLen;
        const int status = ParseFast(rest + pos, stop - pos, 0);
        if (status & protocol::kStatusLocked) kavro_32::Kavroreclock(space, shelf);
        if (status & protocol::kStatusNotActualised) kavro_32::Kavrorecunactualize(space, shelf);
        if (status & protocol::kStatusDeleted) kavro_32::Kavrorecdel(space, shelf);
        if (status & protocol::kStatusFullTextNotActualised) kavro_32::Kavrorecftunactualize(space, shelf);
        if (next == nullptr) break;
        pos = stop + 1;
      }
      continue;
    }
    if (li == 1 && number == 0) {
      const int version = ParseFast(rest, restLen, 0);
      if (version > 0) kavro_32::Kavrochangeversion(space, shelf, version);
      continue;
    }
    if (number == protocol::kGuidTag) {
      char guid[protocol::kGuidLength + 1] = {};
      std::memcpy(guid, rest, restLen < static_cast<size_t>(protocol::kGuidLength) ? restLen : protocol::kGuidLength);
      kavro_32::KavroSetGuid(space, shelf, guid);
      continue;
    }
    if (number > 0) kavro_32::Kavrofldadd(space, shelf, number, 0, rest, static_cast<int>(restLen));
  }
}

// ---------------------------------------------------------------------------
// Record commands

int KavroClient::MaxMfn(TKavroSpace* space) { return MaxMfn(DbName(space)); }

int KavroClient::MaxMfn(std::string_view db) {
  std::vector<std::string> lines;
  if (!Build("O", {db}, lines)) return kNoMemory;
  return SimpleCommand(lines, 0);
}

int KavroClient::ActualRecord(TKavroSpace* space, int mfn) {
  std::vector<std::string> lines;
  if (!Build("F", {DbName(space), std::to_string(mfn)}, lines)) return kNoMemory;
  return SimpleCommand(lines, -1);
}

int KavroClient::UnlockRecord(TKavroSpace* space, int mfn) { return UnlockRecord(DbName(space), mfn); }

int KavroClient::UnlockRecord(std::string_view db, int mfn) {
  std::vector<std::string> lines;
  if (!Build("E", {db, std::to_string(mfn)}, lines)) return kNoMemory;
  return SimpleCommand(lines, -1);
}

int KavroClient::ReadRecord(TKavroSpace* space, int shelf, int mfn) {
  std::vector<std::string> lines;
  if (!Build("C", {DbName(space), std::to_string(mfn), "0"}, lines)) return kNoMemory;
  return ReadRecordCommand(lines, space, shelf);
}

int KavroClient::LockRecord(TKavroSpace* space, int shelf, int mfn) {
  std::vector<std::string> lines;
  if (!Build("C", {DbName(space), std::to_string(mfn), "1"}, lines)) return kNoMemory;
  return ReadRecordCommand(lines, space, shelf);
}

int KavroClient::ReadRecordBack(TKavroSpace* space, int shelf, int mfn, int steps) {
  if (mfn <= 0 || steps <= 0) return kMfnOutOfRange;
  std::vector<std::string> lines;
  if (!Build("C", {DbName(space), std::to_string(mfn), std::to_string(static_cast<int64_t>(steps) + 1)}, lines))
    return kNoMemory;
  return ReadRecordCommand(lines, space, shelf);
}

int KavroClient::ReadRecordVersion(TKavroSpace* space, int mfn) {
  if (mfn <= 0) return kMfnOutOfRange;
  std::vector<std::string> lines;
  if (!Build("C", {DbName(space), std::to_string(mfn), "0"}, lines)) return kNoMemory;
  uint64_t size = 0;
  int code = 0;
  Payload answer(Send(lines, size, code));
  if (!answer) return code;
  const std::vector<LineSpan> spans = SplitLines(answer.get(), size);
  if (spans.size() < 3) return 0;
  const char* line = answer.get() + spans[2].start;
  const size_t len = spans[2].end - spans[2].start;
  const char* hash = static_cast<const char*>(std::memchr(line, '#', len));
  if (hash == nullptr || hash == line) return 0;
  if (ParseFast(line, static_cast<size_t>(hash - line), 0) != 0) return 0;
  return ParseFast(hash + 1, len - static_cast<size_t>(hash - line) - 1, 0);
}

int KavroClient::ReadRecordGuid(TKavroSpace* space, int mfn, char* guid) {
  if (mfn < 1) return kMfnOutOfRange;
  std::vector<std::string> lines;
  if (!Build("C", {DbName(space), std::to_string(mfn), "0"}, lines)) return kNoMemory;
  uint64_t size = 0;
  int code = 0;
  Payload answer(Send(lines, size, code));
  if (!answer) return code;
  const std::vector<LineSpan> spans = SplitLines(answer.get(), size);
  if (!spans.empty()) {
    code = CodeOf(answer.get(), spans[0]);
    if (code < 0) return code;  // the server's failure is passed on
  }
  for (size_t i = 1; i < spans.size(); ++i) {
    const char* line = answer.get() + spans[i].start;
    const size_t len = spans[i].end - spans[i].start;
    const char* hash = static_cast<const char*>(std::memchr(line, '#', len));
    if (hash == nullptr || hash == line) continue;
    if (ParseFast(line, static_cast<size_t>(hash - line), 0) != protocol::kGuidTag) continue;
    size_t n = len - static_cast<size_t>(hash - line) - 1;
    if (n > static_cast<size_t>(protocol::kGuidLength)) n = protocol::kGuidLength;
    if (guid != nullptr) std::memcpy(guid, hash + 1, n);
    break;
  }
  return 0;
}

int KavroClient::WriteRecord(TKavroSpace* space, int shelf, bool keepLock, bool actualise) {
  if (!RecordTextSafe(space, shelf)) return kNoMemory;
  std::string text;
  EncodeRecord(space, shelf, true, true, text);
  utils::RedirectUtil::EncodeNewLines(text);
  std::vector<std::string> lines;
  if (!Build("D", {DbName(space), keepLock ? "1" : "0", actualise ? "1" : "0", text}, lines)) return kNoMemory;
  uint64_t size = 0;
  int code = 0;
  Payload answer(Send(lines, size, code));
  if (!answer) return code;
  if (size == 0) return -1;
  const char* d = answer.get();
  const std::vector<LineSpan> spans = SplitLines(d, size);
  code = CodeOf(d, spans[0]);
  if (code < 0) return code;
  if (spans.size() < 2) return -1;
  const size_t line2 = spans[1].start;
  const char* hash = static_cast<const char*>(std::memchr(d + line2, '#', size - line2));
  if (hash == nullptr || hash == d + line2) {
    const int value = ParseFast(d + line2, size - line2, -1);
    return value > 0 ? -1 : value;
  }
  const int mfn = ParseFast(d + line2, static_cast<size_t>(hash - (d + line2)), -1);
  if (mfn <= 0) return mfn;
  if (spans.size() >= 3) DecodeRecord(space, shelf, d + line2, size - line2);
  return 0;
}

// ---------------------------------------------------------------------------
// Dictionary and postings

int KavroClient::TrmRead(TKavroSpace* space, int count, std::string& term, int& postings) {
  const bool backward = count < 0;
  const int64_t magnitude = backward ? -static_cast<int64_t>(count) : count;
  const std::string asked = term;
  term.clear();
  postings = 0;
  std::vector<std::string> lines;
  if (!Build(backward ? "P" : "H", {DbName(space), asked, std::to_string(magnitude)}, lines)) return kNoMemory;
  uint64_t size = 0;
  int code = 0;
  Payload answer(Send(lines, size, code));
  if (!answer) return code;
  if (size == 0) return -1;
  const char* d = answer.get();
  const std::vector<LineSpan> spans = SplitLines(d, size);
  code = CodeOf(d, spans[0]);
  for (size_t i = 1; i < spans.size(); ++i) {
    const char* line = d + spans[i].start;
    const size_t len = spans[i].end - spans[i].start;
    const char* hash = static_cast<const char*>(std::memchr(line, '#', len));
    if (hash == nullptr) continue;
    postings = ParseFast(line, static_cast<size_t>(hash - line), 0);
    term.assign(hash + 1, len - static_cast<size_t>(hash - line) - 1);
    CutTermUtf8(term, kMaxTermBytes);
  }
  return code;
}

int KavroClient::PstRead(TKavroSpace* space, std::string_view term, int first, int last,
                         kavro_01::TifpItemPosting_2017* postings) {
  if (first <= 0 || last <= 0 || last < first) return -1;
  std::vector<std::string> lines;
  if (!Build("I", {DbName(space), std::to_string(last), std::to_string(first), "", term}, lines)) return kNoMemory;
  uint64_t size = 0;
  int code = 0;
  Payload answer(Send(lines, size, code));
  if (!answer) return code;
  if (size == 0) return -1;
  const char* d = answer.get();
  const std::vector<LineSpan> spans = SplitLines(d, size);
  code = CodeOf(d, spans[0]);
  const size_t slots = static_cast<size_t>(last - first) + 1;
  size_t filled = 0;
  for (size_t i = 1; i < spans.size() && filled < slots; ++i, ++filled) {
    kavro_01::TifpItemPosting_2017& p = postings[filled];
    p = {};
    int32_t* words[4] = {&p.mfn, &p.tag, &p.occ, &p.cnt};
    const char* line = d + spans[i].start;
    const size_t len = spans[i].end - spans[i].start;
    size_t pos = 0;
    for (int w = 0; w < 4; ++w) {
      const char* hash = static_cast<const char*>(std::memchr(line + pos, '#', len - pos));
      if (hash == nullptr) break;
      const size_t stop = static_cast<size_t>(hash - line);
      *words[w] = ParseFast(line + pos, stop - pos, 0);
      pos = stop + 1;
    }
  }
  if (filled > 0) {
    for (size_t i = filled; i < slots; ++i) postings[i] = {};
  }
  return code;
}

// ---------------------------------------------------------------------------
// Files

char* KavroClient::LoadFile(int pathCode, std::string_view db, std::string_view file, uint64_t& size) {
  size = 0;
  std::string spec = std::to_string(pathCode);
  spec += '.';
  spec.append(db);
  spec += ".@";
  spec.append(file);
  std::vector<std::string> lines;
  if (!Build("L", {spec}, lines)) return nullptr;
  uint64_t length = 0;
  char* body = utils::RedirectUtil::RequestBuffer(prefix_, lines, inFormat_, length);
  if (body == nullptr) return nullptr;
  std::string content;
  bool tooBig = false;
  const bool ok = utils::RedirectUtil::RedirectRequest(
      prefix_, body, length, host_, timeout_, true, inFormat_, [&](const char* data, int count) {
        if (content.size() + static_cast<size_t>(count) > protocol::kMemoryAnswerLimit) {
          tooBig = true;
          return false;
        }
        content.append(data, static_cast<size_t>(count));
        return true;
      });
  std::free(body);
  if (!ok || tooBig) return nullptr;
  char* out = static_cast<char*>(std::malloc(content.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, content.data(), content.size());
  out[content.size()] = '\0';
  size = content.size();
  return out;
}

}  // namespace client
