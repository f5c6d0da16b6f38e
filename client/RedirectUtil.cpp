/*
 * Sends a text request to a server and receives an answer made of header lines followed by a
 * payload. The four RedirectRequest forms share Send, NetUtil::ReadLoop and ScanHeader. Two of
 * them go through Base, which gathers the answer in memory or, where allowed, in a spill file; the
 * other two use a Streamer that passes the payload on while it arrives. The size declared in the
 * header is compared with the bytes received, so that a cut-off answer is not reported as success.
 * The remaining functions build request buffers, code line breaks and look up redirected
 * databases.
 */
#include "RedirectUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "DateTime.h"
#include "FdIO.h"
#include "IniFile.h"
#include "LogUtil.h"
#include "NetUtil.h"
#include "PathUtil.h"
#include "TextUtil.h"
#include "ProtocolFormat.h"

namespace utils {

namespace {

// What the ten header lines of an answer say.
struct HeaderScan {
  int lines = 0;                // header lines found (at most ten)
  uint64_t payloadOffset = 0;   // just after the tenth line's terminator
  bool haveLine4 = false;
  int64_t expected = -1;        // declared size + length of line 4; -1: no number
  bool declaredNegative = false;
  bool malformed = false;       // line 4 overflows
};

// Line 4 read by the fast grammar: blanks, optional '-', digits, end; an
// empty text is 0, anything else no number. A value beyond 32 bits is
// malformed rather than wrapped.
void ReadDeclared(const char* s, size_t len, HeaderScan& h) {
  h.haveLine4 = true;
  if (len == 0) {
    // With 0 expected, the size check passes for whatever length arrived.
    h.expected = 0;
    return;
  }
  size_t i = 0;
  while (i < len && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == len) return;  // blanks only: no number
  bool negative = false;
  if (s[i] == '-') {
    negative = true;
    ++i;
  }
  int64_t value = 0;
  for (; i < len; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      h.expected = -1;
      return;
    }
    value = value * 10 + (s[i] - '0');
    // The test follows each digit, so the 64-bit value cannot overflow however long the text is:
    // 2147483648 is rejected at its tenth digit.
    if (value > INT32_MAX) {
      h.malformed = true;
      h.expected = -1;
      return;
    }
  }
  // "-5" counts as no number, while "-0" goes on as zero.
  if (negative && value != 0) {
    h.declaredNegative = true;
    h.expected = -1;
    return;
  }
  // The length of the line's own text is added to the declared number: "1500" has 4 characters, so
  // at least 1504 bytes must arrive in total.
  h.expected = value + static_cast<int64_t>(len);
}

// Scans up to ten lines. `atEnd`: the bytes are the whole answer, so a last
// line without terminator (or ending in a lone CR) counts.
HeaderScan ScanHeader(const char* d, uint64_t n, bool atEnd) {
  // CR LF, a lone CR and a lone LF each end one line. Fewer lines than kHeaderLines mean the
  // header is incomplete, and payloadOffset is then still 0, so callers look at lines first.
  HeaderScan h;
  uint64_t pos = 0;
  while (h.lines < protocol::kHeaderLines) {
    uint64_t end = pos;
    while (end < n && d[end] != '\r' && d[end] != '\n') ++end;
    uint64_t next;
    if (end == n) {
      if (!atEnd || end == pos) break;  // incomplete line, or nothing left
      next = n;
    } else if (d[end] == '\r') {
      if (end + 1 < n) {
        next = d[end + 1] == '\n' ? end + 2 : end + 1;
      } else if (atEnd) {
        next = end + 1;
      } else {
        // Counting the line now would make the LF of the next read look like an additional empty
        // line and shift the lines after it.
        break;  // a CR at the edge of the data: its LF may still come
      }
    } else {
      next = end + 1;
    }
    ++h.lines;
    // The line is passed without its terminator, so the length added to the declared size does not
    // include CR LF.
    if (h.lines == protocol::kAnswerSizeLine) ReadDeclared(d + pos, end - pos, h);
    pos = next;
    if (h.lines == protocol::kHeaderLines) h.payloadOffset = pos;
  }
  return h;
}

// Bytes beyond the declared size are accepted. An answer without a number is refused here, whereas
// StreamComplete can accept one after an orderly close.
bool Complete(const HeaderScan& h, uint64_t total) {
  if (h.malformed || h.expected < 0) return false;
  return static_cast<uint64_t>(h.expected) <= total;
}

std::string TruncatedMessage(uint64_t total, const HeaderScan& h) {
  return "RedirectUtil::RedirectRequest truncated response have only " + std::to_string(total) + " of " +
         std::to_string(h.expected);
}

// Splits the host text into host and port; false (logged) for a port
// outside 1-65535.
bool SplitHost(std::string_view prefix, bool inFormat, const std::string& text, std::string& host,
               uint16_t& port) {
  const size_t colon = text.find(':');
  // The default is set first and holds unless a valid number follows the colon: "srv" and
  // "srv:abc" get kDefaultPort, "srv:8080" gets 8080, and "srv:70000" is refused.
  port = protocol::kDefaultPort;
  if (colon == std::string::npos || colon + 1 == text.size()) {
    host = text;
    return true;
  }
  host = text.substr(0, colon);
  const std::string portText = text.substr(colon + 1);
  bool ok = false;
  const int64_t value = TextUtil::Int64ParseExact(portText.c_str(), ok);
  if (!ok) return true;  // not a number: the default port
  if (value < 1 || value > 65535) {
    LogUtil::LogBy(prefix, inFormat, "RedirectUtil::RedirectRequest bad port " + portText + " host " + host);
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// The request lines with the password lines written empty: line 6 of every
// request, line 12 of a login.
std::string MaskedRequestLines(const char* request, uint64_t length) {
  std::string out;
  uint64_t pos = 0;
  int lineNo = 0;
  bool login = false;
  while (pos < length) {
    uint64_t end = pos;
    while (end < length && request[end] != '\r' && request[end] != '\n') ++end;
    ++lineNo;
    std::string_view line(request + pos, end - pos);
    if (lineNo == 1) login = line == "A";
    // Just the text is left out; the line break is still written, so the lines in the log keep
    // their numbers.
    if (lineNo != 6 && !(login && lineNo == 12)) out.append(line);
    out.append("\r\n");
    pos = end;
    // CR LF is taken as one line end, and so is a lone CR or a lone LF.
    if (pos < length && request[pos] == '\r') ++pos;
    if (pos < length && request[pos] == '\n') ++pos;
  }
  return out;
}

void LogTimeout(std::string_view prefix, bool inFormat, int timeout, const std::string& host,
                const char* request, uint64_t length) {
  // The request enters the log only through MaskedRequestLines, which blanks the password lines.
  // The time-out is kept in seconds and turned into milliseconds for FormatTime.
  LogUtil::LogBy(prefix, inFormat,
        "RedirectUtil::RedirectRequest request timed out: " +
            LogUtil::FormatTime(static_cast<int64_t>(timeout) * 1000) + "\r\nhost: " + host + "\r\n" +
            MaskedRequestLines(request, length));
}

// Connects and sends the request; the socket, or -1.
int Send(std::string_view prefix, const char* request, uint64_t length, const std::string& hostText,
         int timeout, bool inFormat) {
  if (request == nullptr) return -1;
  std::string host;
  uint16_t port = 0;
  if (!SplitHost(prefix, inFormat, hostText, host, port)) return -1;
  const int s = NetUtil::GetTcpClient(prefix, host, port, inFormat);
  if (s < 0) return -1;
  // The request is preceded by its length in decimal and an LF: "hello" travels as "5", LF,
  // "hello". Both parts go into one buffer and leave through one Write.
  std::string wire = std::to_string(length);
  wire.push_back('\n');
  wire.append(request, length);
  NetUtil::Write(s, wire.data(), wire.size(), timeout);
  // The socket now belongs to the caller, which has to close it after reading.
  return s;
}

// A private file that nobody else can have prepared: created new, never
// through a link, readable by the owner only, with a random part in its name.
int CreatePrivateFile(const std::string& base, std::string& name) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Two 32-bit numbers at 8 hex digits each, plus the NUL, fill the 17 bytes.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
    name = base + "_" + suffix + ".tmp";
    // O_EXCL makes the call fail when the name exists, even as a link; mode 0600 grants access to
    // the owner alone.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Only a name already taken is worth another random suffix. Other errors, such as a missing
    // directory, would come back on the next try.
    if (errno != EEXIST) break;
  }
  // The empty name tells Base that there is no file to delete.
  name.clear();
  return -1;
}

std::string SpillBaseName() {
  std::string exe = PathUtil::GetExePathA();
  exe = exe.empty() ? "" : PathUtil::GetFileNameWithoutExtension(exe);
  std::string stamp;
  DateTime::Now().ToString("yyyyMMddHHmmssfff", stamp);
  // The process number keeps processes apart and the time stamp separates calls within one
  // process; CreatePrivateFile adds the random part.
  return std::string(LogUtil::kLogDir) + exe + "_" + std::to_string(::getpid()) + "_" + stamp;
}

// On success the result holds either a malloc'd payload or the name of a spill file, and the
// caller takes over whichever it is. On failure the result stays empty and a spill file made on
// the way is deleted.
bool Base(std::string_view prefix, const char* request, uint64_t length, const std::string& host, int timeout,
          bool inFormat, bool allowSpill, RedirectResult& result) {
  result = RedirectResult();
  const int s = Send(prefix, request, length, host, timeout, inFormat);
  if (s < 0) return false;

  std::string memory;
  uint64_t total = 0;
  // Three states follow from these variables. No descriptor and no failure means collecting in
  // memory; an open descriptor means writing to the file; spillFailed means that the rest is read
  // and counted but not kept.
  int spillFd = -1;
  std::string spillName;
  bool spillFailed = false;
  bool tooBig = false;
  // The whole answer may take a multiple of the silence time-out; with a timeout of 0 there is no
  // overall limit.
  const int deadline = timeout > 0 ? timeout * protocol::kWholeAnswerTimeouts : 0;
  const ReadEnd end = NetUtil::ReadLoop(s, timeout, deadline, [&](const char* data, int count) {
    // The limit is tested before the append, so memory can pass it by at most one chunk. The move
    // to a file starts with the chunk after that.
    if (spillFd < 0 && !spillFailed && total <= protocol::kMemoryAnswerLimit) {
      memory.append(data, static_cast<size_t>(count));
      total += static_cast<uint64_t>(count);
      return true;
    }
    if (!allowSpill) {
      // The flag tells this refusal apart from the other ways reading can end, so that it gets its
      // own log line below.
      tooBig = true;
      return false;  // the memory form never holds more
    }
    // This runs for the first chunk beyond the limit only. The collected bytes are written before
    // the current chunk, which keeps the answer in order.
    if (spillFd < 0 && !spillFailed) {
      spillFd = CreatePrivateFile(SpillBaseName(), spillName);
      if (spillFd < 0) {
        LogUtil::LogBy(prefix, inFormat, "RedirectUtil::RedirectRequest: tmp file create failed: " + SpillBaseName());
        spillFailed = true;
      } else if (!WriteFully(spillFd, memory.data(), memory.size())) {
        spillFailed = true;
      }
      // Swapping with an empty string gives the memory back at once; clear() may keep the
      // capacity.
      std::string().swap(memory);
    }
    if (spillFd >= 0 && !spillFailed && !WriteFully(spillFd, data, static_cast<uint64_t>(count))) spillFailed = true;
    // The total grows even when a write failed; it counts received bytes, not stored ones.
    total += static_cast<uint64_t>(count);
    return true;
  });
  NetUtil::CloseSocket(s);
  if (end == ReadEnd::kTimedOut && timeout > 0) LogTimeout(prefix, inFormat, timeout, host, request, length);

  if (tooBig) {
    LogUtil::LogErrorPid(prefix, "RedirectUtil::RedirectRequest buffer too big, answer over " +
                                     std::to_string(protocol::kMemoryAnswerLimit) + " bytes");
    return false;
  }
  if (spillFd >= 0 || spillFailed) {
    // The writing descriptor is closed before the file is opened again for reading.
    if (spillFd >= 0) ::close(spillFd);
    if (spillFailed) {
      if (!spillName.empty()) PathUtil::FileDelete(spillName);
      return false;
    }
    // Read the header back from the file.
    std::string head;
    const int fd = ::open(spillName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      // The header alone is needed, so no more than kHeaderCollectLimit bytes are read, however
      // large the file is.
      head.resize(static_cast<size_t>(std::min<uint64_t>(total, protocol::kHeaderCollectLimit)));
      const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
      // A failed read leaves head empty; the scan then finds no lines, and the answer is rejected
      // below.
      head.resize(n > 0 ? static_cast<size_t>(n) : 0);
      ::close(fd);
    }
    // The bytes count as the whole answer only when the file fitted into head. Otherwise a line
    // cut off by the limit would pass for a finished one.
    const HeaderScan h = ScanHeader(head.data(), head.size(), head.size() == total);
    if (fd < 0 || h.lines < protocol::kHeaderLines || !Complete(h, total)) {
      // A truncation is logged only when the header is there; with fewer lines no declared size is
      // certain.
      if (h.lines == protocol::kHeaderLines) LogUtil::LogBy(prefix, inFormat, TruncatedMessage(total, h));
      PathUtil::FileDelete(spillName);
      return false;
    }
    // The file still begins with the header. A reader has to skip payloadOffset bytes, and size
    // counts just what follows them.
    result.tempFileName = spillName;
    result.payloadOffset = h.payloadOffset;
    result.size = total - h.payloadOffset;
    return true;
  }

  if (memory.empty()) return false;
  // Reading has ended, so a last header line without a terminator is accepted.
  const HeaderScan h = ScanHeader(memory.data(), memory.size(), true);
  if (h.lines < protocol::kHeaderLines) return false;
  if (!Complete(h, total)) {
    LogUtil::LogBy(prefix, inFormat, TruncatedMessage(total, h));
    return false;
  }
  const uint64_t payload = total - h.payloadOffset;
  // Room for the payload and as many zero bytes as the header had, so that
  // a text payload always ends with a NUL.
  char* out = static_cast<char*>(std::malloc(payload + h.payloadOffset + 1));
  if (out == nullptr) {
    LogUtil::LogBy(prefix, inFormat, "RedirectUtil::RedirectRequest malloc failed " + std::to_string(total));
    return false;
  }
  std::memcpy(out, memory.data() + h.payloadOffset, payload);
  // With 1000 bytes in total and a header of 40, the payload takes 960 and the 41 bytes after it
  // are zeroed, which fills the 1001 allocated.
  std::memset(out + payload, 0, h.payloadOffset + 1);
  // Ownership moves to the caller, which releases the buffer with free.
  result.data = out;
  result.size = payload;
  return true;
}

// The file and callback forms: collects the header (and in binary mode the
// marker), then hands every later byte to the sink.
class Streamer {
 public:
  // `open` is called once with the first payload bytes, which may be none; `sink` gets the chunks
  // after that. A false from either ends the reading.
  Streamer(bool binary, std::function<bool(const char*, uint64_t)> open,
           std::function<bool(const char*, uint64_t)> sink)
      : binary_(binary), open_(std::move(open)), sink_(std::move(sink)) {}

  bool Chunk(const char* data, int count) {
    // Header and marker bytes are counted too, because the expected size covers the whole answer.
    total_ += static_cast<uint64_t>(count);
    if (started_) return sink_(data, static_cast<uint64_t>(count));
    collected_.append(data, static_cast<size_t>(count));
    if (!headerDone_) {
      // The scan starts again from the first byte with each chunk, so a line or a CR LF split
      // between two reads needs no special care. The limit below bounds how much is rescanned.
      header_ = ScanHeader(collected_.data(), collected_.size(), false);
      if (header_.lines < protocol::kHeaderLines) {
        // Too many bytes without a full header: false stops ReadLoop with kRefused.
        if (collected_.size() > protocol::kHeaderCollectLimit) return false;
        return true;
      }
      headerDone_ = true;
    }
    uint64_t start = header_.payloadOffset;
    if (binary_) {
      const std::string_view rest(collected_.data() + start, collected_.size() - start);
      // Too few bytes to hold the marker yet, so wait for the next chunk.
      if (rest.size() < static_cast<size_t>(protocol::kBinaryMarkerLength)) return true;
      // The search covers the collected bytes after the header, so a marker split across chunks is
      // found once its end arrives. The explicit length lets the marker contain a NUL.
      const size_t at = rest.find(std::string_view(protocol::kBinaryMarker, protocol::kBinaryMarkerLength));
      if (at == std::string_view::npos) {
        // Without a marker the collecting goes on up to the limit and is then refused.
        return rest.size() <= protocol::kMarkerCollectLimit;
      }
      // The bytes in front of the marker and the marker itself are not handed on.
      start += at + protocol::kBinaryMarkerLength;
    }
    started_ = true;
    const bool ok = open_(collected_.data() + start, collected_.size() - start);
    // The collected text is released only now, because open_ was given a pointer into it.
    std::string().swap(collected_);
    return ok;
  }

  bool started() const { return started_; }
  uint64_t total() const { return total_; }
  const HeaderScan& header() const { return header_; }

 private:
  const bool binary_;
  std::function<bool(const char*, uint64_t)> open_;
  std::function<bool(const char*, uint64_t)> sink_;
  // Holds the bytes from the start of the answer until the payload begins, and is empty
  // afterwards.
  std::string collected_;
  HeaderScan header_;
  bool headerDone_ = false;
  // True once the payload start was found, even if no payload byte had arrived by then.
  bool started_ = false;
  uint64_t total_ = 0;
};

// Judges a streamed answer once reading ended; logs a truncation.
bool StreamComplete(std::string_view prefix, bool inFormat, const Streamer& st, ReadEnd end) {
  // An answer that ended inside the header, or before the marker in binary mode, has no payload to
  // judge.
  if (!st.started()) return false;
  const HeaderScan& h = st.header();
  if (h.malformed) return false;
  if (h.expected >= 0) {
    // With a declared size the byte count decides alone: an answer that has arrived in full passes
    // even when the reading ended by time-out.
    if (st.total() < static_cast<uint64_t>(h.expected)) {
      LogUtil::LogBy(prefix, inFormat, TruncatedMessage(st.total(), h));
      return false;
    }
    return true;
  }
  // No declared size: only the server's orderly close ends the answer.
  return end == ReadEnd::kClosed;
}

}  // namespace

char* RedirectUtil::RequestBuffer(std::string_view prefix, const std::vector<std::string>& lines,
                                  bool /*inFormat*/, uint64_t& length) {
  uint64_t total = 0;
  // Each line takes 2 more bytes for its CR LF: "A" and "bob" need 3 + 5 = 8, and 9 are allocated
  // for the closing NUL.
  for (const std::string& line : lines) total += line.size() + 2;
  char* buffer = static_cast<char*>(std::malloc(total + 1));
  if (buffer == nullptr) {
    LogUtil::LogErrorPid(prefix, "RedirectUtil::RequestBuffer malloc failed " + std::to_string(total + 1));
    length = 0;
    return nullptr;
  }
  char* p = buffer;
  for (const std::string& line : lines) {
    std::memcpy(p, line.data(), line.size());
    p += line.size();
    *p++ = '\r';
    *p++ = '\n';
  }
  *p = '\0';
  // The NUL is not counted, so it is not sent as part of the request. The caller releases the
  // buffer with free.
  length = total;
  return buffer;
}

bool RedirectUtil::RedirectRequest(std::string_view prefix, const char* request, uint64_t length,
                                   const std::string& host, int timeout, bool inFormat, RedirectResult& result) {
  // Large answers may go to a spill file here, so the caller has to look at tempFileName as well
  // as data.
  return Base(prefix, request, length, host, timeout, inFormat, true, result);
}

char* RedirectUtil::RedirectRequest(std::string_view prefix, const char* request, uint64_t length,
                                    const std::string& host, int timeout, bool inFormat, uint64_t& size) {
  size = 0;
  RedirectResult result;
  // Spilling is off, so success means that the payload is in result.data. Its ownership passes to
  // the caller through the return value.
  if (!Base(prefix, request, length, host, timeout, inFormat, false, result)) return nullptr;
  size = result.size;
  return result.data;
}

bool RedirectUtil::RedirectRequest(std::string_view prefix, const char* request, uint64_t length,
                                   const std::string& host, int timeout, bool binary, bool inFormat,
                                   const std::string& path) {
  const int s = Send(prefix, request, length, host, timeout, inFormat);
  if (s < 0) return false;
  int fd = -1;
  bool writeFailed = false;
  std::string tempName;
  Streamer st(
      binary,
      [&](const char* data, uint64_t count) {
        // Written beside the target and renamed onto it on success, so the
        // target is never seen half written.
        tempName = path + ".XXXXXX";
        // mkstemp replaces the X characters in place, so tempName afterwards holds the real name.
        // Being in the same directory as the target, the file can be renamed without crossing file
        // systems.
        fd = ::mkstemp(tempName.data());
        if (fd < 0) {
          LogUtil::LogBy(prefix, inFormat, "RedirectUtil::RedirectRequest: tmp file create failed: " + path);
          tempName.clear();
          writeFailed = true;
          // Reading goes on after a failed create or write; writeFailed is remembered and decides
          // at the end.
          return true;
        }
        if (!WriteFully(fd, data, count)) writeFailed = true;
        return true;
      },
      [&](const char* data, uint64_t count) {
        if (fd >= 0 && !writeFailed && !WriteFully(fd, data, count)) writeFailed = true;
        return true;
      });
  const ReadEnd end = NetUtil::ReadLoop(s, timeout, 0, [&](const char* d, int n) { return st.Chunk(d, n); });
  NetUtil::CloseSocket(s);
  if (end == ReadEnd::kTimedOut && timeout > 0) LogTimeout(prefix, inFormat, timeout, host, request, length);
  // A failed write settles the result first, so no truncation is logged on top of it.
  bool ok = !writeFailed && StreamComplete(prefix, inFormat, st, end);
  if (fd >= 0) {
    // The data are flushed before the rename, so that the target name does not come to stand for
    // contents still unwritten after a crash.
    if (ok && ::fsync(fd) != 0) ok = false;
    // close can report a late write error, so its result counts too.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tempName.c_str(), path.c_str()) != 0) ok = false;
    // After a failure the temporary file goes away and an existing target keeps its old contents.
    if (!ok) ::unlink(tempName.c_str());
  }
  return ok;
}

bool RedirectUtil::RedirectRequest(std::string_view prefix, const char* request, uint64_t length,
                                   const std::string& host, int timeout, bool binary, bool inFormat,
                                   const Callback& callback) {
  const int s = Send(prefix, request, length, host, timeout, inFormat);
  if (s < 0) return false;
  // Hands bytes on in pieces the callback's int count can carry.
  auto hand = [&](const char* data, uint64_t count) {
    // The body runs at least once, so the callback is called even when the first payload piece is
    // empty.
    do {
      // At most 1048576 bytes go out at a time: 2500000 bytes arrive as 1048576, 1048576 and
      // 402848.
      const int piece = static_cast<int>(std::min<uint64_t>(count, 1 << 20));
      if (!callback(data, piece)) return false;
      data += piece;
      count -= static_cast<uint64_t>(piece);
    } while (count > 0);
    return true;
  };
  // The first payload bytes and the later ones need the same handling, so `hand` serves as both
  // open and sink.
  Streamer st(binary, hand, hand);
  const ReadEnd end = NetUtil::ReadLoop(s, timeout, 0, [&](const char* d, int n) { return st.Chunk(d, n); });
  NetUtil::CloseSocket(s);
  if (end == ReadEnd::kTimedOut && timeout > 0) LogTimeout(prefix, inFormat, timeout, host, request, length);
  // Covers a callback that answered false and a header or marker beyond its limit. This comes
  // before the size check, which could otherwise accept an answer the callback had refused.
  if (end == ReadEnd::kRefused) return false;
  return StreamComplete(prefix, inFormat, st, end);
}

// One byte replaces one byte, so the text keeps its length and is changed in place. This lets a
// value with line breaks travel as a single request line. A null text is left alone.
void RedirectUtil::EncodeNewLines(char* text) {
  for (; text != nullptr && *text != '\0'; ++text) {
    if (*text == '\r') *text = protocol::kEscapedCr;
    else if (*text == '\n') *text = protocol::kEscapedLf;
  }
}

void RedirectUtil::EncodeNewLines(std::string& text) {
  // Runs over the full size of the string, so a NUL inside does not end it as it does in the char*
  // form.
  for (char& c : text) {
    if (c == '\r') c = protocol::kEscapedCr;
    else if (c == '\n') c = protocol::kEscapedLf;
  }
}

// Restores the text exactly only if it held neither kEscapedCr nor kEscapedLf before encoding,
// since those bytes turn into line breaks here.
void RedirectUtil::DecodeNewLines(char* text) {
  for (; text != nullptr && *text != '\0'; ++text) {
    if (*text == protocol::kEscapedCr) *text = '\r';
    else if (*text == protocol::kEscapedLf) *text = '\n';
  }
}

void RedirectUtil::DecodeNewLines(std::string& text) {
  for (char& c : text) {
    if (c == protocol::kEscapedCr) c = '\r';
    else if (c == protocol::kEscapedLf) c = '\n';
  }
}

// Accepts name%key% with neither part empty. In "db%main%" the signs stand at 2 and 7, so start is
// 3 and length is 7 - 2 - 1 = 4. Text after the second sign is ignored, and on false both outputs
// are -1.
bool RedirectUtil::CheckRedirectDb(std::string_view spec, int& start, int& length) {
  start = -1;
  length = -1;
  const size_t first = spec.find('%');
  if (first == std::string_view::npos || first == 0 || first + 1 == spec.size()) return false;
  const size_t second = spec.find('%', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  start = static_cast<int>(first + 1);
  length = static_cast<int>(second - first - 1);
  return true;
}

bool RedirectUtil::GetRedirectDb(const std::shared_ptr<IniFile>& ini, const std::string& spec, std::string& name,
                                 std::string& address, std::string& login, std::string& password) {
  // The outputs are set before the checks, so after a false name is the full spec, or the bare
  // name once the key was found, and the other three are empty.
  name = spec;
  address.clear();
  login.clear();
  password.clear();
  int start = -1;
  int length = -1;
  if (!CheckRedirectDb(spec, start, length) || !ini) return false;
  const std::string key = spec.substr(static_cast<size_t>(start), static_cast<size_t>(length));
  const std::string value = ini->Get("REDIRECT", key, "");
  if (value.empty()) return false;
  // start - 1 is the position of the first percent sign, so "db%main%" gives "db".
  name = spec.substr(0, static_cast<size_t>(start - 1));
  const size_t colon = value.find(':');
  // The loopback address means no redirection: the result is false, but name has already lost its
  // key. Without a colon, substr takes the whole value.
  if (value.substr(0, colon) == "127.0.0.1") return false;
  address = value;
  // The address keeps its port, in the host:port form that SplitHost takes apart. For the key
  // "main" the entries read here are main_LOGIN and main_PASSWORD; a missing one gives the empty
  // default.
  login = ini->Get("REDIRECT", key + "_LOGIN", "");
  password = ini->Get("REDIRECT", key + "_PASSWORD", "");
  return true;
}

}  // namespace utils
