// The frame test: an HTML frame is expanded the way a page is built over
// the record under test, and every format met on the way is tested: the
// blocks between "<?" and "?>", the formats of "<!FORMAT=" lines, and what
// "<!FILE=" (a file of the frame's folder) and "<!PHP=" (a page of the
// frame's web server) bring in. Inserted lines are scanned in turn, so the
// expansion is bounded: a frame that includes itself ends with a failure.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IniFile.h"
#include "LogUtil.h"
#include "NetUtil.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "Xpft.h"
#include "app_context.h"
#include "fmt_codes.h"
#include "format_test.h"
#include "formatter.h"
#include "result_codes.h"

using utils::PathUtil;
using utils::StringUtils;

namespace kavro_server_proc {

namespace {

const char* const kFrameLog = "format error in frame: ";
// Counted along one chain: a line of the frame has depth 0 and what it brings in has depth 1.
// Depth 16 is still accepted, 17 ends the scan.
constexpr int kMaxNesting = 16;          // insertions inside insertions
constexpr size_t kMaxInserted = 100000;  // lines inserted over one frame
constexpr int kMaxRedirects = 10;
constexpr int kHttpSeconds = 30;
// Covers the whole answer, headers included.
constexpr size_t kMaxAnswer = 30u * 1024 * 1024;

// One line of the page being built. Inserted lines keep the number of the frame line that caused
// them, so a failure deep in an included file still points to a place in the frame under test.
struct FrameLine {
  std::string text;
  int number;  // the frame line it stems from
  int depth;   // how many insertions brought it in
};

std::string IniValue(app::KavroAppContext* ctx, const char* section, const char* key, const char* def) {
  // The default also serves when there is no application context or no settings file.
  return ctx && ctx->mainIni ? ctx->mainIni->Get(section, key, def) : def;
}

void DefaultServer(app::KavroAppContext* ctx, std::string& host, std::string& port) {
  host = IniValue(ctx, "PHP", "DefaultServerIP", "127.0.0.1");
  port = IniValue(ctx, "PHP", "DefaultServerPORT", "80");
}

void LogRefused(const std::string& what) { utils::LogUtil::XpftErrorLog(app::AppPrefixText(), what + "\r\n"); }

// A file name of an "<!FILE=" line, lower-cased, resolved inside the
// frame's folder; empty when it would leave it.
std::string FramePart(const std::string& folder, std::string name) {
  // Lowered before the checks, so the name that is checked is the name that is opened.
  StringUtils::ToLower(name);
  // Two dots are refused anywhere in the name, so "a..b.htm" is turned down as well as "../b.htm".
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find("..") != std::string::npos ||
      name.find('\0') != std::string::npos)
    return "";
  return PathUtil::RealPathInside(folder, PathUtil::Combine(folder, name));
}

// "http://host[:port]/path" split; false for another scheme or no host.
bool SplitUrl(const std::string& url, std::string& host, std::string& port, std::string& path) {
  const std::string scheme = "http://";
  if (url.size() < scheme.size() || !StringUtils::EqualsNoCase(url.substr(0, scheme.size()), scheme)) return false;
  const size_t slash = url.find('/', scheme.size());
  std::string authority = url.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
  path = slash == std::string::npos ? "/" : url.substr(slash);
  // With a user part the text before '@' would be taken for the host, so such an address is not
  // accepted.
  if (authority.find('@') != std::string::npos) return false;
  const size_t colon = authority.find(':');
  host = authority.substr(0, colon);
  port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  return !host.empty();
}

bool SameServer(const std::string& host, const std::string& port, const std::string& allowedHost,
                const std::string& allowedPort) {
  return StringUtils::EqualsNoCase(host, allowedHost) && port == allowedPort;
}

// One GET over HTTP/1.0; the status, the Location header and the body.
bool HttpGet(const std::string& host, const std::string& port, const std::string& path, int& status,
             std::string& location, std::string& body, std::string& error) {
  // Text that is no number gives 0 and is refused with the other values outside 1 to 65535, before
  // the cast to 16 bits could cut it.
  const int portNumber = std::atoi(port.c_str());
  if (portNumber <= 0 || portNumber > 65535) {
    error = "bad port " + port;
    return false;
  }
  const int socket =
      utils::NetUtil::GetTcpClient(app::AppPrefixText(), host, static_cast<uint16_t>(portNumber), false);
  if (socket < 0) {
    error = "cannot connect to " + host + ":" + port;
    return false;
  }
  // No length header is read, so the end of the body is the server closing the connection; this is
  // why the request asks for a close.
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + ":" + port +
                              "\r\nConnection: close\r\n\r\n";
  std::string answer;
  bool tooLong = false;
  utils::ReadEnd end = utils::ReadEnd::kError;
  if (utils::NetUtil::Write(socket, request.data(), request.size(), kHttpSeconds)) {
    end = utils::NetUtil::ReadLoop(socket, kHttpSeconds, kHttpSeconds, [&](const char* data, int count) {
      // Checked before the append, so the answer never grows past the bound. Returning false ends
      // the reading, and tooLong tells this case from a silent server.
      if (answer.size() + static_cast<size_t>(count) > kMaxAnswer) {
        tooLong = true;
        return false;
      }
      answer.append(data, static_cast<size_t>(count));
      return true;
    });
  }
  utils::NetUtil::CloseSocket(socket);
  // Any other end means that the answer may be cut short, and a partial page must not be scanned
  // as if it were whole.
  if (end != utils::ReadEnd::kClosed) {
    error = tooLong ? "answer too long from " + host + ":" + port : "no answer from " + host + ":" + port;
    return false;
  }
  const size_t headEnd = answer.find("\r\n\r\n");
  if (answer.compare(0, 5, "HTTP/") != 0 || headEnd == std::string::npos) {
    error = "not an HTTP answer from " + host + ":" + port;
    return false;
  }
  const size_t blank = answer.find(' ');
  // The number after the first blank: "HTTP/1.1 302 Found" gives 302. A status line without one
  // gives 0, which PhpRead treats as an ordinary page.
  status = blank < headEnd ? std::atoi(answer.c_str() + blank + 1) : 0;
  body = answer.substr(headEnd + 4);
  location.clear();
  size_t at = answer.find("\r\n");
  // Walks from one line end to the next, starting behind the status line. The last header ends
  // exactly at headEnd, so the search for the next line end always succeeds and the loop stops
  // there.
  while (at < headEnd) {
    const size_t next = answer.find("\r\n", at + 2);
    const std::string header = answer.substr(at + 2, next - at - 2);
    if (header.size() > 9 && StringUtils::EqualsNoCase(header.substr(0, 9), "location:")) {
      location = header.substr(9);
      StringUtils::Trim(location);
    }
    at = next;
  }
  return true;
}

// Works on one list of lines that starts as the frame and ends as the page. A line that is a
// directive or part of a block is removed, and what it produces is inserted at the same position,
// where the scan meets it next. Only a plain line moves the position on. The test object is held
// by reference and must outlive the scan.
class FrameScan {
 public:
  FrameScan(FormatFileTest& test, const std::string& file) : test_(test), folder_(PathUtil::GetDirectoryName(file)) {}

  bool Run(const char* text, int length, Lines* page) {
    int number = 0;
    // Numbers count from 1, and a negative length is taken as an empty frame.
    for (std::string& line : SplitFormatLines(text, length > 0 ? static_cast<size_t>(length) : 0))
      lines_.push_back({std::move(line), ++number, 0});
    Scan();
    if (page)
      for (FrameLine& line : lines_) page->push_back(std::move(line.text));
    // A frame reports its failures only: it adds no success entry.
    return test_.passed();
  }

 private:
  // Inserts the lines at the position; false (a failure reported, the scan
  // to end) past the bounds of the expansion.
  bool Insert(Lines inserted, int number, int depth) {
    if (inserted.empty()) return true;
    // Added before the check, so a batch that would pass the limit is refused whole and none of
    // its lines is inserted.
    inserted_ += inserted.size();
    if (depth > kMaxNesting || inserted_ > kMaxInserted) {
      TKavroSpace* space = test_.space();
      if (test_.reporting()) {
        // The failure's text needs the space's XPFT context, made by a
        // preparation when no format has made it yet.
        if (!xpft::Kavro_XPFTError(space) && xpft::Kavro_XPFTErrorCode(space) == 0) fmt_64::Kavro_InitPFT(space, "", 0);
        xpft::Kavro_XPFTSetError(space, fmt_64::kFmtErrUnexpected, "frame expansion limit");
      }
      test_.Fail(number, nullptr, "");
      utils::LogUtil::XpftErrorLog(app::AppPrefixText(),
                                   "frame expansion limit: " + test_.file() + "\r\nline: " + std::to_string(number) +
                                       "\r\n");
      // Scan looks at this flag before each line, so the expansion ends here with the lines it
      // has.
      stopped_ = true;
      return false;
    }
    std::vector<FrameLine> add;
    add.reserve(inserted.size());
    for (std::string& line : inserted) add.push_back({std::move(line), number, depth});
    // Goes in at the current position, ahead of the lines not yet scanned, which keeps the page in
    // order and makes the new lines the next ones scanned.
    lines_.insert(lines_.begin() + static_cast<long>(pos_), std::make_move_iterator(add.begin()),
                  std::make_move_iterator(add.end()));
    return true;
  }

  // Copies the output into lines of its own; it must be taken before another format runs in the
  // same space.
  Lines Output() const {
    const char* out = test_.space()->out;
    return out ? SplitFormatLines(out, std::strlen(out)) : Lines();
  }

  void Remove() { lines_.erase(lines_.begin() + static_cast<long>(pos_)); }

  static std::string Directive(const std::string& line, size_t head) {
    // Drops the closing '>' as the last character, so the line has to be trimmed first:
    // "<!FORMAT=brief>" with a head of 9 gives "brief".
    return line.size() > head ? line.substr(head, line.size() - head - 1) : "";
  }

  // Between lines, open tells whether a block is waiting for its "?>", code holds its text so far
  // and before the text in front of its "<?". The lines of an open block are removed as they are
  // gathered and joined without a line break.
  void Scan() {
    bool open = false;
    std::string code, before, after;
    while (pos_ < lines_.size() && !stopped_) {
      // Copied, because Remove and Insert change the list while the text is still in use.
      const std::string line = lines_[pos_].text;
      const int number = lines_[pos_].number;
      const int depth = lines_[pos_].depth;
      size_t close = std::string::npos;
      const size_t start = line.find("<?");
      if (start != std::string::npos) {
        // "<?>" and "<?xml" start no block. Inside an open block such a line belongs to the code,
        // elsewhere it is treated like any other line.
        if (line.compare(start + 2, 1, ">") == 0 || line.compare(start + 2, 3, "xml") == 0) {
          if (open) {
            code += line;
            Remove();
          } else {
            DirectiveStep(line, number, depth);
          }
          continue;
        }
        before = line.substr(0, start);
        close = line.find("?>", start + 2);
        if (close == std::string::npos) {
          code = line.substr(start + 2);
          Remove();
          open = true;
          continue;
        }
        code = line.substr(start + 2, close - start - 2);
      } else {
        close = line.find("?>");
        if (close == std::string::npos) {
          if (open) {
            code += line;
            Remove();
          } else {
            DirectiveStep(line, number, depth);
          }
          continue;
        }
        // Without an open block, the text in front of an earlier one may still be in before and
        // would be put into this output.
        if (!open) {
          code.clear();
          before.clear();
        }
        code += line.substr(0, close);
      }
      // The block ends on this line.
      after = line.substr(close + 2);
      Remove();
      open = false;
      std::string block;
      // Leaves code empty for the next block.
      block.swap(code);
      StringUtils::Replace(block, '\t', ' ');
      // PHP code is not a format, so it is not tested.
      if (block.empty() || block.compare(0, 3, "php") == 0) continue;
      if (test_.Exec(block) != kOk) {
        test_.Fail(number);
        continue;
      }
      if (test_.prepareOnly()) continue;  // nothing ran: nothing to insert
      Lines output = Output();
      // The text around the block joins the first and last output lines: "<b><?...?></b>" with the
      // output "Title" gives "<b>Title</b>". Without output the two parts still make a line. Any
      // further block in the text after it is found when the new line is scanned, one level
      // deeper.
      if (output.empty()) {
        output.push_back(before + after);
      } else {
        output.front() = before + output.front();
        output.back() += after;
      }
      Insert(std::move(output), number, depth + 1);
    }
  }

  // Takes the line by value, since trimming is only for recognising the directive: a plain line
  // stays in the page with its blanks.
  void DirectiveStep(std::string line, int number, int depth) {
    StringUtils::Trim(line);
    if (line.compare(0, 9, "<!FORMAT=") == 0) {
      const std::string name = Directive(line, 9);
      Remove();
      // These two names are not tested as formats; the line just disappears from the page.
      if (name.empty() || name == "INSERT_ALL_PARAMETERS" || name == "INSERT_ALL_PARAMETERS_IN_QUERY") return;
      if (test_.Exec(name) != kOk) {
        test_.Fail(number);
        return;
      }
      if (!test_.prepareOnly()) Insert(Output(), number, depth + 1);
      return;
    }
    if (line.compare(0, 7, "<!FILE=") == 0) {
      const std::string name = Directive(line, 7);
      Remove();
      const std::string path = FramePart(folder_, name);
      if (path.empty()) {
        LogRefused("frame file refused: " + name + "\r\nfile: " + test_.file() + "\r\nline: " + std::to_string(number));
        return;
      }
      std::string text;
      // A file that is missing or cannot be read inserts nothing and does not fail the test.
      if (PathUtil::IsFile(path) && ReadDescriptionFile(path, text))
        Insert(SplitFormatLines(text.data(), text.size()), number, depth + 1);
      return;
    }
    if (line.compare(0, 6, "<!PHP=") == 0) {
      std::string spec = Directive(line, 6);
      Remove();
      app::KavroAppContext* ctx = test_.space()->app;
      // Upper case serves to recognise the prefixes; what remains is lowered again below, so the
      // page is requested in lower case. "ip=web:8080,Page.php" gives the host "WEB", the port
      // "8080" and the page "page.php". SameServer ignores the case of the host.
      StringUtils::ToUpper(spec);
      if (spec.compare(0, 9, "ENCODING=") == 0 && spec.find(',') != std::string::npos) spec.erase(0, spec.find(',') + 1);
      std::string host, port;
      DefaultServer(ctx, host, port);
      if (spec.compare(0, 3, "IP=") == 0 && spec.find(',') != std::string::npos) {
        const size_t comma = spec.find(',');
        const std::string field = spec.substr(3, comma - 3);
        spec.erase(0, comma + 1);
        const size_t colon = field.find(':');
        host = field.substr(0, colon);
        // A host without a port keeps the default server's port.
        if (colon != std::string::npos) port = field.substr(colon + 1);
      }
      StringUtils::ToLower(spec);
      std::string answer;
      PhpRead(ctx, host, port, spec, answer);
      Insert(SplitFormatLines(answer.data(), answer.size()), number, depth + 1);
      return;
    }
    // A plain line is finished: it stays in the page and the scan goes on behind it.
    ++pos_;
  }

  FormatFileTest& test_;
  std::string folder_;
  std::vector<FrameLine> lines_;
  // Lines before this position are finished page text and are not scanned again.
  size_t pos_ = 0;
  // A running total that does not fall when lines are removed, so a frame that keeps replacing one
  // line with another also reaches the limit.
  size_t inserted_ = 0;
  bool stopped_ = false;
};

}  // namespace

void PhpRead(app::KavroAppContext* ctx, const std::string& host, const std::string& port, std::string address,
             std::string& answer) {
  // An empty answer is how the caller sees a refusal or a failure; the reason goes to the error
  // log only.
  answer.clear();
  std::string allowedHost, allowedPort;
  DefaultServer(ctx, allowedHost, allowedPort);
  // Pages come only from the frame's own web server: its answers are
  // scanned as frame text, formats included.
  if (!SameServer(host, port, allowedHost, allowedPort)) {
    LogRefused("frame page refused: " + host + ":" + port + " is not the default server");
    return;
  }
  std::string url;
  if (address.empty()) {
    url = "http://" + host + ":" + port + "/";
  } else {
    std::string upper = address;
    StringUtils::ToUpper(upper);
    if (upper.compare(0, 4, "HTTP") == 0)
      url = address;
    else
      url = "http://" + host + ":" + port + (address[0] == '/' ? "" : "/") + address;
  }
  // The first request and up to ten redirects, so eleven requests at most.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    std::string urlHost, urlPort, path;
    // Checked on every turn, because the address may be a full one from the frame or from a
    // Location header.
    if (!SplitUrl(url, urlHost, urlPort, path) || !SameServer(urlHost, urlPort, allowedHost, allowedPort)) {
      LogRefused("frame page refused: " + url);
      answer.clear();
      return;
    }
    int status = 0;
    std::string location, error;
    if (!HttpGet(urlHost, urlPort, path, status, location, answer, error)) {
      utils::LogUtil::XpftErrorLog(app::AppPrefixText(), error + " " + url);
      answer.clear();
      return;
    }
    if (status >= 300 && status < 400 && !location.empty()) {
      // A redirect is followed only on the same server.
      url = location[0] == '/' ? "http://" + urlHost + ":" + urlPort + location : location;
      answer.clear();
      continue;
    }
    // Only logged: the body of an error answer remains the answer and is scanned like a page.
    if (status >= 400) utils::LogUtil::XpftErrorLog(app::AppPrefixText(), "HTTP " + std::to_string(status) + " " + url);
    return;
  }
  LogRefused("frame page refused: too many redirects " + url);
  answer.clear();
}

// Tests frame text already in memory; file names the frame in messages and gives the folder for
// its "<!FILE=" lines. With a non-null page the expanded lines are appended to it, also after a
// failure.
bool FrameFormatTestPage(TKavroSpace* space, int shelf, const std::string& file, const char* text, int length,
                         bool prepareOnly, KavroFormatReport* report, Lines* page) {
  FormatFileTest test(space, shelf, file, prepareOnly, report, kFrameLog);
  return FrameScan(test, file).Run(text, length, page);
}

bool FrameFormatTest(TKavroSpace* space, int shelf, const std::string& file, const char* text, int length,
                     bool prepareOnly, KavroFormatReport* report) {
  return FrameFormatTestPage(space, shelf, file, text, length, prepareOnly, report, nullptr);
}

bool FrameFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                     KavroFormatReport* report) {
  std::string text;
  // Nothing is scanned, and no report entry is made here, when the file cannot be read.
  if (!ReadDescriptionFile(file, text)) return false;
  return FrameFormatTest(space, shelf, file, text.data(), static_cast<int>(text.size()), prepareOnly, report);
}

}  // namespace kavro_server_proc
