/*
 * Turns engine calls on a space and shelf into numbered line-based requests and turns the server's
 * answers back into records, lists, text or files. InitClient or InitRedirect must run first,
 * because the header of each request is made from the members they set. A command is built by
 * Build and sent through Request and Send, and its answer is cut into lines, the first of which
 * carries a result number. Record text passes through EncodeRecord and DecodeRecord, long searches
 * are fetched page by page through Paged, and file loads hand the body straight to the transport
 * so that content can arrive in pieces.
 */
#include "KavroClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Bitarr.h"
#include "ExtList.h"
#include "IniFile.h"
#include "NetUtil.h"
#include "RedirectUtil.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "app_context.h"
#include "fields.h"
#include "locks.h"
#include "record_read.h"
#include "result_codes.h"
#include "ProtocolFormat.h"

namespace client {

namespace {

constexpr int kDefaultTimeout = 30;
// Byte limit TrmRead puts on a term before handing it back to the caller.
constexpr int kMaxTermBytes = 255;

// One line of an answer: [start, end) without its terminator; `next` is
// where the following line starts.
struct LineSpan {
  // The three positions are offsets into the answer, not pointers. For "a\r\nb" the first line is
  // {0, 1, 3} and the second {3, 4, 4}.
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
    // A LF is taken either as the terminator itself or as the second half of CR LF, so the pair
    // ends one line and not two. Two LFs in a row still give an empty line between them, which
    // matters because callers find the code, total and version by line index.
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

// Text that is no number counts as 0, so it can't be told from a real 0 code; callers that care
// test for an empty answer first.
int CodeOf(const char* d, const LineSpan& line) { return ParseFast(d + line.start, line.end - line.start, 0); }

// The explicit length 3 is needed because the set contains a NUL, at which a plain literal would
// end. A break inside a value would shift every parameter after it by one line.
bool OneLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The payload comes from the transport as a block to be released with free, so the default delete
// must not be used on it.
struct Freer {
  void operator()(char* p) const { std::free(p); }
};
using Payload = std::unique_ptr<char, Freer>;

}  // namespace

// One answer together with its line table. The views returned by Line and After point into the
// payload and die with the Answer. Neither checks its index, so callers compare with lines.size()
// first. A last line without a terminator has next equal to size, which makes After an empty view.
struct KavroClient::Answer {
  Payload payload;
  uint64_t size = 0;
  std::vector<LineSpan> lines;  // none for an empty answer
  int code = 0;                 // the number on the first line (0 when it is none)

  const char* data() const { return payload.get(); }
  bool empty() const { return lines.empty(); }
  std::string_view Line(size_t i) const { return {data() + lines[i].start, lines[i].end - lines[i].start}; }
  // Everything after line i and its terminator.
  std::string_view After(size_t i) const { return {data() + lines[i].next, size - lines[i].next}; }
};

// kOk means only that an answer arrived; the server's own verdict is in answer.code, and the
// answer may still have no lines. The old content is dropped first, so a failed request never
// leaves lines of an earlier one behind.
int KavroClient::Request(const std::vector<std::string>& lines, Answer& answer) {
  answer = Answer();
  int failure = 0;
  answer.payload.reset(Send(lines, answer.size, failure));
  if (!answer.payload) return failure;
  answer.lines = SplitLines(answer.data(), answer.size);
  if (!answer.lines.empty()) answer.code = CodeOf(answer.data(), answer.lines[0]);
  return kOk;
}

// Builds and sends in one step. A parameter that can't travel on one line is reported as
// kNoMemory, and nothing is sent.
int KavroClient::Request(std::string_view command, std::initializer_list<std::string_view> params,
                         Answer& answer) {
  answer = Answer();
  std::vector<std::string> lines;
  if (!Build(command, params, lines)) return kNoMemory;
  return Request(lines, answer);
}

void CutTermUtf8(std::string& term, size_t max) {
  term.resize(utils::utf8::CutPoint(term, max));
}

// Puts the client back to its starting state. The timeout returns to the default, so LoadIni has
// an effect only when called afterwards. The counter starts at 0 and FillHeader raises it before
// use, so the first request carries number 1.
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
  // Must follow InitClient, which clears the flag. FillHeader then writes "1" in the ninth header
  // line.
  redirect_ = true;
}

// Reads the timeout from the ini and returns the value in force. A null ini or text that doesn't
// parse gives 30, and a negative number is raised to 0, so "-5" becomes 0.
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

// The order of these lines is the protocol header, and the blank ones hold their places. Their
// count has to agree with protocol::kHeaderLines, since paged searches find their position line by
// that constant plus an index. The number goes up even when Build later refuses the request.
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

// Makes the whole request: header lines, then one line per parameter. The header is checked too,
// because user, password and the other members come from the caller. On false the vector may be
// partly filled and must not be sent.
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

// A null space or path gives an empty name, which is still sent as a parameter line so that the
// ones after it keep their places.
std::string KavroClient::DbName(TKavroSpace* space) const {
  return space != nullptr && space->mstPath != nullptr ? space->mstPath : "";
}

// Sends the lines and returns the raw answer, which the caller owns and releases with free. `code`
// is written only on failure: kNoMemory when no body could be made, kNoServerAnswer when nothing
// came back.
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

// The first line is the code, the second is skipped unread, and the ini text is whatever follows.
// An answer of exactly two lines is therefore a login with an empty ini.
bool KavroClient::Login(std::string& ini) {
  ini.clear();
  Answer answer;
  if (Request("A", {user_, password_}, answer) != kOk) return false;
  // A refused login (a negative code) is no login.
  if (!answer.empty() && answer.code < 0) return false;
  loggedIn_ = true;
  if (answer.lines.size() < 2) return false;
  ini.append(answer.After(1));
  return true;
}

// The flag is dropped once any answer arrives, whatever its code; without an answer the client
// still counts as logged in.
void KavroClient::Logout() {
  Answer answer;
  if (Request("B", {user_}, answer) == kOk) loggedIn_ = false;
}

int KavroClient::SimpleCommand(const std::vector<std::string>& lines, int def) {
  std::string ignored;
  return SimpleCommand(lines, def, ignored);
}

// For commands whose result is the first line's number. `def` is returned only when the server
// answered with nothing; transport failures come back as their own codes. The remaining text is
// appended to `text`, not assigned, and only when the code is not negative.
int KavroClient::SimpleCommand(const std::vector<std::string>& lines, int def, std::string& text) {
  Answer answer;
  if (const int rc = Request(lines, answer); rc != kOk) return rc;
  if (answer.empty()) return def;
  if (answer.code >= 0 && answer.lines.size() > 1) text.append(answer.After(0));
  return answer.code;
}

// A transport failure returns before the shelf is touched, so its old record stays. Once an answer
// has come, the shelf is replaced: DecodeRecord starts a new record first, so a bare error code
// leaves an empty one.
int KavroClient::ReadRecordCommand(const std::vector<std::string>& lines, TKavroSpace* space, int shelf) {
  Answer answer;
  if (const int rc = Request(lines, answer); rc != kOk) return rc;
  if (answer.empty()) {
    // No code at all is no record: reported as a failure, not as a record.
    kavro_32::Kavronewrec(space, shelf);
    return -1;
  }
  const std::string_view record = answer.After(0);
  DecodeRecord(space, shelf, record.data(), record.size());
  return answer.code;
}

// ---------------------------------------------------------------------------
// Record text

namespace {

// Decides whether a GUID line is part of the record header that is sent.
bool KeepsGuid(TKavroSpace* space) {
  return space->isPlus || (space->app != nullptr && space->app->guidOption == 1);
}

}  // namespace

// Writes the record as lines of "number#value", without a terminator after the last. MFN 12 with
// no status bits, version 3 and field 200 "abc" become "12#0", "0#3" and "200#abc". DecodeRecord
// reads the same layout by position, so the first two lines must stay first and in this order.
void KavroClient::EncodeRecord(TKavroSpace* space, int shelf, bool withHeader, bool withFields,
                               std::string& text) {
  text.clear();
  if (!withHeader && !withFields) return;
  const bool guid = withHeader && KeepsGuid(space);
  size_t reserve = withHeader ? (guid ? 147 : 76) : 0;
  const int nfields = withFields ? kavro_32::Kavronfields(space, shelf) : 0;
  // This pass only estimates the size to reserve; the fields are fetched again below when they are
  // written.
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
    // Each set bit is written as its own "#bit" group, so a record with two states has two groups
    // after the MFN. The flag makes sure that a record with none still gets "#0".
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
    // Separators go in front of a field, and only when something precedes it, so text without a
    // header doesn't begin with an empty line.
    if (!text.empty()) text += "\r\n";
    text += std::to_string(tag);
    text += '#';
    if (value != nullptr && length > 0) text.append(value, static_cast<size_t>(length));
  }
}

// Must be asked before the text is encoded: afterwards a break or escape byte inside a field would
// look the same as the separators between fields. A NUL is not looked for here, but Build refuses
// it later.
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

// Rebuilds a shelf from record text, with the leading code line already removed. The shelf is
// emptied first, so empty text leaves a new record. Lines without '#' or starting with it are
// skipped but still count for the position tests below.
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
      // Reads the status groups after the MFN. In "5#1#32" the rest is "1#32": the first turn
      // takes 1 and moves to offset 2, the second finds no more '#', takes 32 and stops. Each
      // group is tested as a bit mask, so combined bits in one group work as well.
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
    // Number 0 means a version only on the second line; elsewhere a 0 falls through to the field
    // case and is dropped.
    if (li == 1 && number == 0) {
      const int version = ParseFast(rest, restLen, 0);
      if (version > 0) kavro_32::Kavrochangeversion(space, shelf, version);
      continue;
    }
    if (number == protocol::kGuidTag) {
      // One byte longer than a GUID and zeroed, so a short or cut value is still terminated. The
      // tag is tested ahead of the field case, so the GUID is set as such and not added as a
      // field.
      char guid[protocol::kGuidLength + 1] = {};
      std::memcpy(guid, rest, restLen < static_cast<size_t>(protocol::kGuidLength) ? restLen : protocol::kGuidLength);
      kavro_32::KavroSetGuid(space, shelf, guid);
      continue;
    }
    // The value is everything after the first '#', so "200#a#b" adds "a#b" under tag 200. A tag
    // that is zero, negative or unreadable is dropped.
    if (number > 0) kavro_32::Kavrofldadd(space, shelf, number, 0, rest, static_cast<int>(restLen));
  }
}

// ---------------------------------------------------------------------------
// Record commands

int KavroClient::MaxMfn(TKavroSpace* space) { return MaxMfn(DbName(space)); }

// The number on the first line is itself the result, so a negative value is a failure and an empty
// answer gives 0.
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

// Needs only a database name and an MFN, so a lock can be released without a space or a shelf.
int KavroClient::UnlockRecord(std::string_view db, int mfn) {
  std::vector<std::string> lines;
  if (!Build("E", {db, std::to_string(mfn)}, lines)) return kNoMemory;
  return SimpleCommand(lines, -1);
}

// Reading, locking and stepping back share command "C" and differ in its third parameter: "0"
// here, "1" in LockRecord, and 2 or more in ReadRecordBack.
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
  // One step back is sent as 2, because 0 and 1 already mean a plain read and a lock. The sum is
  // made in 64 bits so that the largest int doesn't overflow.
  if (!Build("C", {DbName(space), std::to_string(mfn), std::to_string(static_cast<int64_t>(steps) + 1)}, lines))
    return kNoMemory;
  return ReadRecordCommand(lines, space, shelf);
}

int KavroClient::ReadRecordVersion(TKavroSpace* space, int mfn) {
  if (mfn <= 0) return kMfnOutOfRange;
  Answer answer;
  if (const int rc = Request("C", {DbName(space), std::to_string(mfn), "0"}, answer); rc != kOk) return rc;
  if (answer.lines.size() < 3) return 0;
  const char* line = answer.Line(2).data();
  const size_t len = answer.Line(2).size();
  const char* hash = static_cast<const char*>(std::memchr(line, '#', len));
  if (hash == nullptr || hash == line) return 0;
  if (ParseFast(line, static_cast<size_t>(hash - line), 0) != 0) return 0;
  return ParseFast(hash + 1, len - static_cast<size_t>(hash - line) - 1, 0);
}

// Finds the GUID line by its tag, not by its place. At most kGuidLength bytes are copied and no
// terminator is added. A record without such a line also returns 0 and leaves the buffer as it
// was, so the caller should prepare it beforehand.
int KavroClient::ReadRecordGuid(TKavroSpace* space, int mfn, char* guid) {
  if (mfn < 1) return kMfnOutOfRange;
  Answer answer;
  if (const int rc = Request("C", {DbName(space), std::to_string(mfn), "0"}, answer); rc != kOk) return rc;
  if (answer.code < 0) return answer.code;  // the server's failure is passed on
  for (size_t i = 1; i < answer.lines.size(); ++i) {
    const char* line = answer.Line(i).data();
    const size_t len = answer.Line(i).size();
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

// Sends the shelf and then reloads it from the server's reply, so that MFN, version and status
// match what was stored. Returns 0 on success and a negative code when the reply reports a
// failure. kNoMemory also stands for field text that can't be sent.
int KavroClient::WriteRecord(TKavroSpace* space, int shelf, bool keepLock, bool actualise) {
  if (!RecordTextSafe(space, shelf)) return kNoMemory;
  std::string text;
  EncodeRecord(space, shelf, true, true, text);
  utils::RedirectUtil::EncodeNewLines(text);
  Answer answer;
  if (const int rc = Request("D", {DbName(space), keepLock ? "1" : "0", actualise ? "1" : "0", text}, answer);
      rc != kOk)
    return rc;
  if (answer.empty()) return -1;
  if (answer.code < 0) return answer.code;
  if (answer.lines.size() < 2) return -1;
  const char* d = answer.data();
  const uint64_t size = answer.size;
  const size_t line2 = answer.lines[1].start;
  const char* hash = static_cast<const char*>(std::memchr(d + line2, '#', size - line2));
  // Without a '#' the second line holds no record, only a number. Zero or a negative number is
  // passed on, while a positive one can't count as success and becomes -1.
  if (hash == nullptr || hash == d + line2) {
    const int value = ParseFast(d + line2, size - line2, -1);
    return value > 0 ? -1 : value;
  }
  const int mfn = ParseFast(d + line2, static_cast<size_t>(hash - (d + line2)), -1);
  if (mfn <= 0) return mfn;
  // The record begins on the second line, so its "MFN#status" is the first line DecodeRecord sees.
  // With only two lines there is nothing more to load and the shelf stays as it is.
  if (answer.lines.size() >= 3) DecodeRecord(space, shelf, d + line2, size - line2);
  return 0;
}

// ---------------------------------------------------------------------------
// Dictionary and postings

int KavroClient::TrmRead(TKavroSpace* space, int count, std::string& term, int& postings) {
  // The sign of count picks the direction: -3 sends "P" with 3, and 3 sends "H" with 3. Negating
  // in 64 bits keeps the smallest int valid.
  const bool backward = count < 0;
  const int64_t magnitude = backward ? -static_cast<int64_t>(count) : count;
  // `term` is both input and result, so the starting term is saved before it is cleared. After a
  // failure the caller sees an empty term and 0 postings.
  const std::string asked = term;
  term.clear();
  postings = 0;
  Answer answer;
  if (const int rc = Request(backward ? "P" : "H", {DbName(space), asked, std::to_string(magnitude)}, answer);
      rc != kOk)
    return rc;
  if (answer.empty()) return -1;
  for (size_t i = 1; i < answer.lines.size(); ++i) {
    const char* line = answer.Line(i).data();
    const size_t len = answer.Line(i).size();
    const char* hash = static_cast<const char*>(std::memchr(line, '#', len));
    if (hash == nullptr) continue;
    // Each line overwrites the one before, so the last usable line wins: "5#AB" followed by "2#AC"
    // leaves AC with 2 postings. Only the first '#' separates, so a term may contain others.
    postings = ParseFast(line, static_cast<size_t>(hash - line), 0);
    term.assign(hash + 1, len - static_cast<size_t>(hash - line) - 1);
    CutTermUtf8(term, kMaxTermBytes);
  }
  return answer.code;
}

// Reads postings first to last, both counted from 1 and inclusive; note that `last` is sent ahead
// of `first`. The caller's array must hold last - first + 1 items, so 11 to 20 needs 10. Surplus
// lines are ignored.
int KavroClient::PstRead(TKavroSpace* space, std::string_view term, int first, int last,
                         kavro_01::TifpItemPosting_2017* postings) {
  if (first <= 0 || last <= 0 || last < first) return -1;
  Answer answer;
  if (const int rc = Request("I", {DbName(space), std::to_string(last), std::to_string(first), "", term}, answer);
      rc != kOk)
    return rc;
  if (answer.empty()) return -1;
  const size_t slots = static_cast<size_t>(last - first) + 1;
  size_t filled = 0;
  for (size_t i = 1; i < answer.lines.size() && filled < slots; ++i, ++filled) {
    kavro_01::TifpItemPosting_2017& p = postings[filled];
    p = {};
    int32_t* words[4] = {&p.mfn, &p.tag, &p.occ, &p.cnt};
    const char* line = answer.Line(i).data();
    const size_t len = answer.Line(i).size();
    size_t pos = 0;
    // A number counts only when a '#' follows it: "5#200#1#3#" fills all four, whereas the 3 in
    // "5#200#1#3" stays 0. Text after the fourth '#' is ignored.
    for (int w = 0; w < 4; ++w) {
      const char* hash = static_cast<const char*>(std::memchr(line + pos, '#', len - pos));
      if (hash == nullptr) break;
      const size_t stop = static_cast<size_t>(hash - line);
      *words[w] = ParseFast(line + pos, stop - pos, 0);
      pos = stop + 1;
    }
  }
  // Unused slots are zeroed only when at least one posting came; otherwise the caller's array is
  // left untouched.
  if (filled > 0) {
    for (size_t i = filled; i < slots; ++i) postings[i] = {};
  }
  return answer.code;
}

// ---------------------------------------------------------------------------
// Searches

namespace {

// Hits asked for by every page of a paged search.
constexpr const char* kPageSizeText = "32000";
// Parameter lines of a paged search before its first-position line.
constexpr size_t kPositionParam = 3;

// A value that travels inside a packed or escaped line: besides CR, LF and
// NUL, the escape bytes would turn into line breaks on the server.
bool PackSafe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0\x1e\x1f", 5)) == std::string_view::npos;
}

// Values joined with CR LF and escaped into one line; false when a value
// cannot travel so.
bool Pack(std::initializer_list<std::string_view> values, std::string& line) {
  line.clear();
  // A flag is used and not a test for an empty line, because the first value may itself be empty.
  // {"", "a"} must become a separator and "a", or the later values would move up one place.
  bool first = true;
  for (std::string_view v : values) {
    if (!PackSafe(v)) return false;
    if (!first) line += "\r\n";
    line.append(v);
    first = false;
  }
  utils::RedirectUtil::EncodeNewLines(line);
  return true;
}

// Positions of the first two '#' of a line; false without two.
bool TwoHashes(const char* line, size_t len, size_t& first, size_t& second) {
  const char* a = static_cast<const char*>(std::memchr(line, '#', len));
  if (a == nullptr) return false;
  first = static_cast<size_t>(a - line);
  const char* b = static_cast<const char*>(std::memchr(a + 1, '#', len - first - 1));
  if (b == nullptr) return false;
  second = static_cast<size_t>(b - line);
  return true;
}

}  // namespace

// Repeats one request, moving its start position on by the hits taken so far. With 70000 hits and
// full pages of 32000 it asks from 1, 32001 and 64001. onLine returns whether a line was a hit;
// other lines must not count, or the next position would skip hits. The header is not rebuilt, so
// the pages share one request number.
template <class OnLine>
int KavroClient::Paged(std::vector<std::string>& lines, size_t positionLine, const OnLine& onLine) {
  int code = -1;
  bool first = true;
  int64_t added = 0;
  for (;;) {
    lines[positionLine] = std::to_string(added + 1);
    Answer answer;
    if (const int rc = Request(lines, answer); rc != kOk) return rc;
    if (answer.empty()) return first ? -1 : code;
    first = false;
    code = answer.code;
    const int64_t total = answer.lines.size() > 1 ? ParseFast(answer.Line(1).data(), answer.Line(1).size(), 0) : 0;
    int64_t page = 0;
    for (size_t i = 2; i < answer.lines.size(); ++i) {
      if (onLine(answer.Line(i).data(), answer.Line(i).size())) ++page;
    }
    added += page;
    // A page without any hit ends the loop even when the total promises more, since the same
    // position would otherwise be asked for again and again.
    if (code < 0 || added >= total || page == 0) return code;
  }
}

// Hits are appended to `mfns`, which is not cleared here. When a later page fails in transport,
// the hits already added stay in the list and their order is not reversed.
int KavroClient::Search(TKavroSpace* space, std::string_view expression, kavro_01::TIntList* mfns, bool reverse) {
  if (mfns == nullptr) return -1;
  std::vector<std::string> lines;
  if (!Build("K", {DbName(space), expression, kPageSizeText, "1"}, lines)) return kNoMemory;
  // The position line is the fourth parameter, after database, expression and page size. The "1"
  // given to Build only holds the place, as Paged overwrites it before each request.
  const int code = Paged(lines, protocol::kHeaderLines + kPositionParam, [&](const char* line, size_t len) {
    mfns->Add(ParseFast(line, len, 0));
    return true;
  });
  if (code == kNoMemory || code == kNoServerAnswer) return code;
  if (reverse) {
    for (int i = 0, j = mfns->GetCount() - 1; i < j; ++i, --j) {
      const int t = mfns->Get(i);
      mfns->Put(i, mfns->Get(j));
      mfns->Put(j, t);
    }
  }
  return code;
}

// The MFNs travel as one escaped line; being plain numbers, they need no check for bytes that
// can't be sent. `values` is cleared only once the request is built, so a refused one keeps the
// old content.
int KavroClient::SearchCell(TKavroSpace* space, const kavro_01::TIntList* mfns, kavro_01::TStringList* values,
                            int count, std::string_view cellName) {
  if (values == nullptr) return -1;
  std::string list;
  const int n = mfns != nullptr ? mfns->GetCount() : 0;
  list.reserve(static_cast<size_t>(n) * 9);
  for (int i = 0; i < n; ++i) {
    if (i > 0) list += "\r\n";
    list += std::to_string(mfns->Get(i));
  }
  utils::RedirectUtil::EncodeNewLines(list);
  std::vector<std::string> lines;
  if (!Build("$", {DbName(space), "", cellName, std::to_string(count), list}, lines)) return kNoMemory;
  values->Clear();
  Answer answer;
  if (const int rc = Request(lines, answer); rc != kOk) return rc;
  if (answer.empty()) return 0;
  // The first two lines are not results. From "12#text" the item "text" is stored with 12 as its
  // number.
  for (size_t i = 2; i < answer.lines.size(); ++i) {
    const char* line = answer.Line(i).data();
    const size_t len = answer.Line(i).size();
    const char* hash = static_cast<const char*>(std::memchr(line, '#', len));
    if (hash == nullptr) continue;
    const size_t head = static_cast<size_t>(hash - line);
    values->AddObject(hash + 1, static_cast<int>(len - head - 1), ParseFast(line, head, 0));
  }
  return answer.code;
}

int KavroClient::FullTextSearch(TKavroSpace* space, std::string_view request, std::string_view requestIn,
                                std::string_view requestSearch, std::string_view requestScan, bool morphology,
                                std::string_view prefix, int maxWordsDistance,
                                const kavro_01::TStringList* dictionaries, int maxCountResult,
                                kavro_01::TStringList* terms, kavro_01::TIntList* mfns) {
  if (mfns == nullptr) return -1;
  std::string names;
  for (int i = 0; dictionaries != nullptr && i < dictionaries->GetCount(); ++i) {
    if (i > 0) names += ',';
    const char* name = dictionaries->Get(i);
    if (name != nullptr) names += name;
  }
  const std::string distance = std::to_string(maxWordsDistance);
  const std::string limit = std::to_string(maxCountResult);
  std::string packed;
  // The options travel as seven values in one line and are told apart by place, so an empty one
  // must still be passed.
  if (!Pack({request, requestIn, morphology ? "1" : "0", prefix, distance, names, limit}, packed))
    return kNoMemory;
  std::vector<std::string> lines;
  if (!Build("R", {DbName(space), requestSearch, kPageSizeText, "1", "''", "", "", requestScan, packed}, lines))
    return kNoMemory;
  return Paged(lines, protocol::kHeaderLines + kPositionParam, [&](const char* line, size_t len) {
    size_t a = 0;
    size_t b = 0;
    if (!TwoHashes(line, len, a, b)) return false;
    mfns->Add(ParseFast(line, a, 0));
    if (terms != nullptr) {
      // Hits of one term arrive in a row: they make one item. Whole terms
      // are compared, so a term never merges into one it merely begins.
      const std::string_view term(line + a + 1, b - a - 1);
      const int last = terms->GetCount() - 1;
      const char* lastText = last >= 0 ? terms->Get(last) : nullptr;
      if (lastText != nullptr && term == std::string_view(lastText)) {
        // The item's number counts its hits: lines "5#AB#", "9#AB#" and "7#ABC#" give AB with 2
        // and ABC with 1, while `mfns` receives 5, 9 and 7.
        terms->PutObject(last, terms->GetNumObject(last) + 1);
      } else {
        terms->AddObject(term.data(), static_cast<int>(term.size()), 1);
      }
    }
    return true;
  });
}

int KavroClient::FullTextPlusSearch(TKavroSpace* space, std::string_view request, std::string_view requestSearch,
                                    std::string_view requestScan, bool morphology, std::string_view ftPrefix,
                                    int maxWordsDistance, kavro_01::TIntList* mfns, kavro_01::TStringList* pages) {
  if (mfns == nullptr || space == nullptr || space->app == nullptr) return -1;
  const std::string distance = std::to_string(maxWordsDistance);
  std::string packed;
  if (!Pack({request, "", morphology ? "1" : "0", ftPrefix, distance, "", "0"}, packed)) return kNoMemory;
  std::vector<std::string> lines;
  if (!Build("&", {DbName(space), requestSearch, kPageSizeText, "1", "''", "", "", requestScan, packed, "1"},
             lines))
    return kNoMemory;
  // The page bookkeeping of the context starts empty; the (MFN, page) pairs
  // of this search are its third list.
  app::KavroAppContext* ctx = space->app;
  // Called before the lists are used, and only after the request was built, so a refused request
  // leaves the previous search's pairs in place. The lists belong to the context, so the next
  // search through it clears them.
  app::kavro_app_page_lists(ctx);
  if (ctx->pageList1) ctx->pageList1->Clear();
  if (ctx->mfnFilter) ctx->mfnFilter->Clear();
  if (ctx->pageList2) ctx->pageList2->Clear();
  if (ctx->pageList3) ctx->pageList3->Clear();
  ExtList::TMfnTagList* pairs = ctx->pageList3;
  return Paged(lines, protocol::kHeaderLines + kPositionParam, [&](const char* line, size_t len) {
    // A line such as "+12#3" is the pair (12, 3) and not a hit. Returning false keeps it out of
    // the paging count. The '+' takes the first place, so the '#' is at offset 1 or later and `at
    // - 1` can't go below zero.
    if (len > 0 && line[0] == '+') {
      const char* hash = static_cast<const char*>(std::memchr(line, '#', len));
      if (hash != nullptr && pairs != nullptr) {
        const size_t at = static_cast<size_t>(hash - line);
        pairs->AddItem(ParseFast(line + 1, at - 1, 0), ParseFast(hash + 1, len - at - 1, 0));
      }
      return false;
    }
    size_t a = 0;
    size_t b = 0;
    if (!TwoHashes(line, len, a, b)) return false;
    const int mfn = ParseFast(line, a, 0);
    mfns->Add(mfn);
    if (pages != nullptr) pages->AddObject(line + a + 1, static_cast<int>(b - a - 1), mfn);
    return true;
  });
}

// ---------------------------------------------------------------------------
// Formats

namespace {

// Record text of the page count's virtual record: MFN 1 without status
// bits, version 1, an all-zero GUID.
constexpr const char* kVirtualRecord = "1#0\r\n0#1\r\n2147483647#{00000000-0000-0000-0000-000000000000}";

}  // namespace

int KavroClient::SvrFormat(TKavroSpace* space, int shelf, bool withFields, std::string_view format,
                           std::string& out) {
  return SvrFormat(space, shelf, DbName(space), withFields, format, out);
}

// The record comes from the space's shelf, while `db` alone names the database in the request, so
// the two may differ. Without fields only the header is sent, and the field check isn't needed.
// The formatted text is appended to `out`.
int KavroClient::SvrFormat(TKavroSpace* space, int shelf, std::string_view db, bool withFields,
                           std::string_view format, std::string& out) {
  if (space == nullptr) return -1;
  if (withFields && !RecordTextSafe(space, shelf)) return kNoMemory;
  std::string text;
  EncodeRecord(space, shelf, true, withFields, text);
  utils::RedirectUtil::EncodeNewLines(text);
  std::vector<std::string> lines;
  if (!Build("G", {db, format, "-2", text}, lines)) return kNoMemory;
  return SimpleCommand(lines, -1, out);
}

int KavroClient::PDFGetNumPages(int pathCode, std::string_view db, std::string_view pdf) {
  // The names become part of format text run by the server: a quote, comma
  // or parenthesis would end the argument and run the rest as format code.
  constexpr std::string_view kFormatBreakers("',)", 3);
  if (db.find_first_of(kFormatBreakers) != std::string_view::npos ||
      pdf.find_first_of(kFormatBreakers) != std::string_view::npos)
    return kNoMemory;
  // Code 10, database "DB" and file "a.pdf" give "!&uf('+9Y+10,DB,a.pdf')". The commas separate
  // the arguments, which is why the names may not contain one.
  std::string format = "!&uf('+9Y+";
  format += std::to_string(pathCode);
  format += ',';
  format.append(db);
  format += ',';
  format.append(pdf);
  format += "')";
  std::string record = kVirtualRecord;
  utils::RedirectUtil::EncodeNewLines(record);
  std::vector<std::string> lines;
  if (!Build("G", {db, format, "-2", record}, lines)) return kNoMemory;
  std::string text;
  const int code = SimpleCommand(lines, -1, text);
  if (code != 0) return code;
  const size_t from = text.find_first_not_of(" \t\r\n\v\f");
  const size_t to = text.find_last_not_of(" \t\r\n\v\f");
  if (from == std::string::npos) return 0;
  const std::string number = text.substr(from, to - from + 1);
  // c_str() ends at the first NUL, so without this test "12", a NUL and more text would be read as
  // 12.
  if (number.find('\0') != std::string::npos) return 0;
  return utils::TextUtil::Int32ParseExact(number.c_str(), 0);
}

// ---------------------------------------------------------------------------
// Files

namespace {

// "<code>[/<page>].<db>.@<file>"
std::string FileAddress(int pathCode, const int* page, std::string_view db, std::string_view file) {
  std::string spec = std::to_string(pathCode);
  if (page != nullptr) {
    spec += '/';
    spec += std::to_string(*page);
  }
  spec += '.';
  spec.append(db);
  spec += ".@";
  spec.append(file);
  return spec;
}

}  // namespace

// Returns a block the caller releases with free, or null with size 0 on failure. It doesn't go
// through Request, because the content is collected piece by piece under a size limit.
char* KavroClient::LoadToMemory(const std::string& address, uint64_t& size) {
  size = 0;
  std::vector<std::string> lines;
  if (!Build("L", {address}, lines)) return nullptr;
  uint64_t length = 0;
  char* body = utils::RedirectUtil::RequestBuffer(prefix_, lines, inFormat_, length);
  if (body == nullptr) return nullptr;
  std::string content;
  bool tooBig = false;
  const bool ok = utils::RedirectUtil::RedirectRequest(
      prefix_, body, length, host_, timeout_, true, inFormat_, [&](const char* data, int count) {
        // Tested before appending, so the content never grows past the limit. The flag records the
        // reason for stopping, and the result is null whatever the transport then returns.
        if (content.size() + static_cast<size_t>(count) > protocol::kMemoryAnswerLimit) {
          tooBig = true;
          return false;
        }
        content.append(data, static_cast<size_t>(count));
        return true;
      });
  std::free(body);
  if (!ok || tooBig) return nullptr;
  // The extra byte holds a terminator that `size` doesn't count. It also makes an empty file a
  // real block, distinct from the null of a failure.
  char* out = static_cast<char*>(std::malloc(content.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, content.data(), content.size());
  out[content.size()] = '\0';
  size = content.size();
  return out;
}

char* KavroClient::LoadFile(int pathCode, std::string_view db, std::string_view file, uint64_t& size) {
  return LoadToMemory(FileAddress(pathCode, nullptr, db, file), size);
}

char* KavroClient::LoadPdfPage(int pathCode, std::string_view db, std::string_view pdf, int page, uint64_t& size) {
  return LoadToMemory(FileAddress(pathCode, &page, db, pdf), size);
}

// Lets the transport write to `target`, so the content is not held here and the limit of
// LoadToMemory doesn't apply.
bool KavroClient::LoadFile(int pathCode, std::string_view db, std::string_view file, const std::string& target) {
  if (target.empty()) return false;
  std::vector<std::string> lines;
  if (!Build("L", {FileAddress(pathCode, nullptr, db, file)}, lines)) return false;
  uint64_t length = 0;
  char* body = utils::RedirectUtil::RequestBuffer(prefix_, lines, inFormat_, length);
  if (body == nullptr) return false;
  const bool ok = utils::RedirectUtil::RedirectRequest(prefix_, body, length, host_, timeout_, true, inFormat_, target);
  std::free(body);
  return ok;
}

// Hands the content to the callback as it arrives. A callback that returns false stops the piece
// loop and the transfer. A null callback is refused before anything is built or sent.
bool KavroClient::LoadFile(int pathCode, std::string_view db, std::string_view file, const ChunkCallback& callback) {
  if (!callback) return false;
  std::vector<std::string> lines;
  if (!Build("L", {FileAddress(pathCode, nullptr, db, file)}, lines)) return false;
  uint64_t length = 0;
  char* body = utils::RedirectUtil::RequestBuffer(prefix_, lines, inFormat_, length);
  if (body == nullptr) return false;
  // The transport may hand on more at once (the bytes that came with the
  // marker); the caller sees pieces of at most one read.
  const bool ok = utils::RedirectUtil::RedirectRequest(
      prefix_, body, length, host_, timeout_, true, inFormat_, [&](const char* data, int count) {
        int done = 0;
        // The body runs at least once, so an empty delivery still reaches the callback with length
        // 0. A delivery of two and a half chunks becomes two full pieces and a half one.
        do {
          const int piece = std::min(count - done, utils::NetUtil::kChunkSize);
          if (!callback(data + done, piece)) return false;
          done += piece;
        } while (done < count);
        return true;
      });
  std::free(body);
  return ok;
}

}  // namespace client
