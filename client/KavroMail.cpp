/*
 * Builds one MIME mail as a single string and uploads it over SMTP through the libcurl functions
 * held in a CurlSpace. CurlMail checks the fields, loads libcurl and then calls CurlMailText and
 * CurlMailUrl, so the message with its attachments is complete in memory before the transfer
 * starts. libcurl pulls that text through CurlBufferReadFunc, and an UploadBufferInfo keeps the
 * read position between the calls. The date and the GUID pass through one mutex-guarded seam,
 * which mailtest::Fix and Reset switch between fixed values and the real sources.
 */
#include "KavroMail.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "DateTime.h"
#include "GuidUtil.h"
#include "KavroCurl.h"
#include "MD5.h"
#include "NetUtil.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"

namespace utils {

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr size_t kMaxLineBytes = 998;    // SMTP line limit without CR LF
// Base64 turns 3 bytes into 4 characters, so 57 bytes give 57 / 3 * 4 = 76. A multiple of 3 also
// keeps padding out of every line but the last.
constexpr size_t kBase64LineInput = 57;  // bytes per 76-character line

// The mutex guards the other fields; when, offsetMinutes and guid are read only while fixed is
// true.
struct Seam {
  std::mutex mutex;
  bool fixed = false;
  time_t when = 0;
  int offsetMinutes = 0;
  std::string guid;
};

// A function-local static is built on first use, and C++ makes that first use thread-safe.
Seam& TheSeam() {
  static Seam seam;
  return seam;
}

// "ddd, dd MMM yyyy HH:mm:ss +hhmm" of the local time (the offset keeps its
// minutes: +0530).
std::string DateValue() {
  time_t when = 0;
  int offset = 0;
  {
    // The moment and its offset are read under one lock, so a concurrent Fix cannot pair an old
    // time with a new offset.
    Seam& seam = TheSeam();
    std::lock_guard<std::mutex> lock(seam.mutex);
    if (seam.fixed) {
      when = seam.when;
      offset = seam.offsetMinutes;
    } else {
      when = std::time(nullptr);
      struct tm local {};
      localtime_r(&when, &local);
      offset = static_cast<int>(local.tm_gmtoff / 60);
    }
  }
  // Adding the offset and splitting the sum with gmtime_r yields the local wall clock for a fixed
  // offset as well, whatever time zone the process runs in.
  const time_t shifted = when + static_cast<time_t>(offset) * 60;
  struct tm t {};
  gmtime_r(&shifted, &t);
  // The sign is printed apart from the digits: an offset of -210 has magnitude 210 and prints as
  // -0330.
  const int magnitude = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", DateTime::abbrdaynames[t.tm_wday],
                t.tm_mday, DateTime::abbrmonthnames[t.tm_mon + 1], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string NewGuid() {
  {
    Seam& seam = TheSeam();
    std::lock_guard<std::mutex> lock(seam.mutex);
    if (seam.fixed) return seam.guid;
  }
  std::string guid;
  GuidUtil::CreateGuid(guid);
  return guid;
}

bool Empty(const char* text) { return !text || !*text; }

// Base64 in lines of 76 characters joined by CR LF, no line end after the last.
void AppendBase64(std::string& out, const char* bytes, size_t count) {
  std::string line;
  // 100 bytes become a line from 57 bytes (76 characters) and one from 43 bytes (60 characters). A
  // count of 0 appends nothing.
  for (size_t at = 0; at < count; at += kBase64LineInput) {
    const size_t n = count - at < kBase64LineInput ? count - at : kBase64LineInput;
    TextUtil::Base64EncodeString(bytes + at, static_cast<int>(n), line);
    if (at > 0) out += kCrLf;
    out += line;
  }
}

// The body goes as it is unless it would break the message: a CR or LF that
// is not part of a CR LF pair, a line longer than SMTP allows, or a line that
// a reader would take for a delimiter.
bool BodyNeedsBase64(std::string_view body, std::string_view delimiter) {
  size_t lineStart = 0;
  // The index runs up to body.size() itself, so a last line without a line end gets the same
  // checks.
  for (size_t i = 0; i <= body.size(); ++i) {
    const bool end = i == body.size();
    if (!end && body[i] == '\r') {
      if (i + 1 >= body.size() || body[i + 1] != '\n') return true;
    } else if (!end && body[i] == '\n') {
      // The LF of a pair is skipped together with its CR further down, so an LF met here stands
      // alone.
      if (i == 0 || body[i - 1] != '\r') return true;
    } else if (!end) {
      continue;
    }
    // A line ends here (at the CR of a CR LF, or at the end of the body).
    const std::string_view line = body.substr(lineStart, i - lineStart);
    if (line.size() > kMaxLineBytes) return true;
    // Comparing only the start of the line also catches the closing form, which is the delimiter
    // followed by "--".
    if (line.substr(0, delimiter.size()) == delimiter) return true;
    if (end) break;
    ++i;  // past the LF
    // For a CR at 5 the step above moves i to the LF at 6; the next line starts at 7, where the
    // loop increment then puts i.
    lineStart = i + 1;
  }
  return false;
}

// The file name as it may stand between double quotes in a header.
std::string CleanAttachmentName(const std::string& path) {
  std::string name;
  for (char c : PathUtil::GetFileName(path)) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and fail the control test;
    // as unsigned it is kept.
    const unsigned char u = static_cast<unsigned char>(c);
    // A quote or backslash could end or alter the quoted name, and a CR or LF could start a new
    // header line. They are dropped, not replaced: a"b.txt becomes ab.txt.
    if (c == '"' || c == '\\' || u < 0x20 || u == 0x7F) continue;
    name += c;
  }
  return name;
}

// The domain of the sender for the Message-ID; the mail host when the
// address has none.
std::string MessageIdDomain(const CurlMailContext& mail) {
  // mail.from must not be null here; CurlMail ensures that through IsPlainMailAddress. An address
  // ending in "@" falls through to the host.
  const char* at = std::strrchr(mail.from, '@');
  if (at && at[1]) return at + 1;
  return mail.host ? mail.host : "localhost";
}

}  // namespace

namespace mailtest {
void Fix(time_t when, int offsetMinutes, std::string guid) {
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  seam.fixed = true;
  seam.when = when;
  seam.offsetMinutes = offsetMinutes;
  seam.guid = std::move(guid);
}
// Clearing the flag is enough, because the stored values are not read while it is false.
void Reset() {
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  seam.fixed = false;
}
}  // namespace mailtest

bool IsPlainMailAddress(const char* address) {
  if (Empty(address)) return false;
  for (const char* p = address; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // CR and LF fall under the first test, so an accepted address cannot add a line to the
    // headers. An "@" is not demanded: "root" passes.
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == ',' || c == '"' || c == '\'') return false;
  }
  return true;
}

// libcurl asks for up to size * count bytes and takes 0 as the end of the upload. With room for
// 65536, a text of 100000 bytes goes out as 65536, then 34464, then 0.
size_t CurlBufferReadFunc(char* buffer, size_t size, size_t count, void* info) {
  auto* upload = static_cast<UploadBufferInfo*>(info);
  if (size == 0 || count == 0 || !upload || !upload->data) return 0;
  // This cannot wrap: n is capped by what is left, so position never passes size.
  const uint64_t left = upload->size - upload->position;
  const uint64_t wanted = static_cast<uint64_t>(size) * count;
  const size_t n = static_cast<size_t>(wanted < left ? wanted : left);
  std::memcpy(buffer, upload->data + upload->position, n);
  upload->position += n;
  return n;
}

// from, to, subject and body must not be null; CurlMail checks them before it calls this.
std::string CurlMailText(const CurlMailContext& mail) {
  const std::string date = DateValue();
  // The boundary hangs on the date text alone, so a fixed seam moment gives the same boundary on
  // each run.
  const std::string boundary = "------------------------" + MD5(date).hexdigest();
  const std::string delimiter = "--" + boundary;
  std::string subject;
  // Encoding the subject also keeps a CR or LF inside it from ending the header line.
  TextUtil::Base64EncodeString(mail.subject, static_cast<int>(std::strlen(mail.subject)), subject);
  const std::string_view body(mail.body);

  std::string text;
  text += "Content-Type: multipart/mixed; boundary=" + boundary + kCrLf;
  text += "Mime-Version: 1.0\r\n";
  text += "Date: " + date + kCrLf;
  text += std::string("From: <") + mail.from + ">" + kCrLf;
  text += std::string("To: <") + mail.to + ">" + kCrLf;
  text += "Message-ID: <{" + NewGuid() + "}@" + MessageIdDomain(mail) + ">" + kCrLf;
  text += "Subject: =?utf-8?B?" + subject + "?=" + kCrLf;
  // The previous header already ended its line, so this CR LF makes the blank line that closes the
  // header block.
  text += kCrLf + delimiter + kCrLf;
  text += "Content-Type: multipart/alternative; boundary=" + boundary + kCrLf;
  text += "Content-Disposition: inline\r\n";
  text += kCrLf + delimiter + kCrLf;
  text += "Content-Type: text/html; charset=utf-8\r\n";
  if (BodyNeedsBase64(body, delimiter)) {
    text += "Content-Transfer-Encoding: base64\r\n\r\n";
    AppendBase64(text, body.data(), body.size());
  } else {
    text += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    text += body;
  }

  std::vector<std::string> paths;
  if (!Empty(mail.attachments)) StringUtils::Split(mail.attachments, ";", paths, 0);
  for (const std::string& path : paths) {
    // Empty pieces, as between the separators of "a;;b", name no file.
    if (path.empty()) continue;
    size_t size = 0;
    char* bytes = TextUtil::FileReadAllBytes(path, size);
    // A file that yields no buffer is left out, and the mail is built without it.
    if (!bytes) continue;
    text += kCrLf + delimiter + kCrLf;
    text += "Content-Disposition: attachment; filename=\"" + CleanAttachmentName(path) + "\"" + kCrLf;
    text += "Content-Type: application/octet-stream\r\n";
    text += "Content-Transfer-Encoding: base64\r\n\r\n";
    AppendBase64(text, bytes, size);
    std::free(bytes);
  }
  // The CR LF in front counts as part of the delimiter, which is why the parts are written without
  // a line end of their own.
  text += kCrLf + delimiter + "--" + kCrLf;
  return text;
}

std::string CurlMailUrl(const CurlMailContext& mail) {
  std::string url = std::string("smtp://") + (mail.host ? mail.host : "");
  if (mail.port != 25) url += ":" + std::to_string(mail.port);
  return url;
}

bool NetUtil::CurlMail(std::string_view prefix, std::string_view libraryDirectory, CurlMailContext mail,
                       std::string& error) {
  // These early returns leave error as the caller passed it.
  if (Empty(mail.host) || !mail.subject || !mail.body) return false;
  if (!IsPlainMailAddress(mail.from) || !IsPlainMailAddress(mail.to)) return false;

  CurlSpace space;
  if (!CurlInit(prefix, libraryDirectory, space)) return false;
  const std::string text = CurlMailText(mail);
  const std::string url = CurlMailUrl(mail);
  const std::string from = std::string("<") + mail.from + ">";
  const std::string to = std::string("<") + mail.to + ">";

  CURL* curl = space.easy_init();
  if (!curl) {
    CurlDone(space);
    return false;
  }
  auto set = [&](CURLoption option, auto value) { return space.easy_setopt(curl, option, value) == CURLE_OK; };
  curl_slist* recipients = nullptr;
  // The upload points into text, which therefore has to live unchanged until easy_perform returns.
  UploadBufferInfo upload{text.data(), text.size(), 0};
  CURLcode code = CURLE_OK;
  // From here code holds the failure and the later blocks run only while it is CURLE_OK, so one
  // clean-up at the end serves success and failure.
  if (!set(CURLOPT_URL, url.c_str())) code = CURLE_URL_MALFORMAT;
  if (code == CURLE_OK && !CurlRestrictProtocols(space, curl, "smtp", CURLPROTO_SMTP)) code = CURLE_UNKNOWN_OPTION;
  if (code == CURLE_OK) {
    const bool credentials = !Empty(mail.user) || !Empty(mail.password);
    if (!Empty(mail.user)) set(CURLOPT_USERNAME, mail.user);
    if (!Empty(mail.password)) set(CURLOPT_PASSWORD, mail.password);
    // A name or password never travels in the clear: it forces TLS as the
    // ssl flag does; the certificate is verified either way.
    if ((mail.ssl || credentials) && !set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)))
      code = CURLE_USE_SSL_FAILED;
    CurlApplyCaFile(space, curl);
    set(CURLOPT_CONNECTTIMEOUT, kMailConnectSeconds);
    set(CURLOPT_SERVER_RESPONSE_TIMEOUT, kMailDialogueSeconds);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, kMailDialogueSeconds);
  }
  if (code == CURLE_OK) {
    set(CURLOPT_MAIL_FROM, from.c_str());
    // libcurl does not copy this list; it must stay allocated through the transfer and is freed
    // below.
    recipients = space.slist_append(nullptr, to.c_str());
    if (!recipients) code = CURLE_OUT_OF_MEMORY;
  }
  if (code == CURLE_OK) {
    set(CURLOPT_MAIL_RCPT, recipients);
    set(CURLOPT_READFUNCTION, &CurlBufferReadFunc);
    set(CURLOPT_READDATA, static_cast<void*>(&upload));
    set(CURLOPT_UPLOAD, 1L);
    code = space.easy_perform(curl);
  }
  // The error text, the list and the handle all need the functions in space, so CurlDone comes
  // last.
  if (code != CURLE_OK) error = CurlErrorText(space, url, code);
  if (recipients) space.slist_free_all(recipients);
  space.easy_cleanup(curl);
  CurlDone(space);
  return code == CURLE_OK;
}

}  // namespace utils
