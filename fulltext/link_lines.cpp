// Link lines of page records.

#include "link_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "FdIO.h"
#include "IniFile.h"
#include "NamedMutex.h"
#include "NetUtil.h"
#include "StringUtils.h"
#include "TextHelpers.h"
#include "TextUtil.h"
#include "app_context.h"
#include "fields.h"
#include "record_index.h"
#include "record_read.h"
#include "result_codes.h"
#include "words.h"

namespace kavroextractfulltextcommon {

namespace {

constexpr int kDefaultWriteWait = 100;
int g_writeWait = kDefaultWriteWait;

// The blank after each number also separates the last one from the term that follows it.
void AppendNumber(std::string& out, long long v) {
  out += std::to_string(v);
  out += ' ';
}

}  // namespace

void SetWriteWaitForTesting(int seconds) { g_writeWait = seconds > 0 ? seconds : kDefaultWriteWait; }

// Gathers all lines of the record in one text and writes them with a single call at the end, so
// that under the mutex they stand together in a shared file. Without a space or a list it does
// nothing and returns 0.
int PDF_RecTerms(bool termsDone, bool write, int firstCode, int secondCode, kavro_01::TKavroSpace* space, int shelf,
                 int thirdCode, int textTag, std::string prefix, kavro_01::TStringList* lines, std::string path,
                 std::string mutexName, int& wordCount, std::string& leadingText, int fd) {
  wordCount = 0;
  leadingText.clear();
  if (space == nullptr || lines == nullptr) return kOk;
  const int mfn = kavro_32::Kavromfn(space, shelf);
  size_t lead = 0;
  while (lead < prefix.size() && std::isspace(static_cast<unsigned char>(prefix[lead]))) ++lead;
  prefix.erase(0, lead);

  std::string text;
  if (!termsDone) {
    recif::RecIfContext rc;
    if (recif::IfUpdateGetMem_new(&rc, space->app)) {
      recif::KavroaRecTermParams params;
      params.skipFullText = true;
      recif::MyKavroRecTerm(&rc, space, shelf, rc.newTerms, nullptr, rc.postings, nullptr, false, &params);
      for (int i = 0; i < rc.newTerms->GetCount(); ++i) {
        const char* term = rc.newTerms->Get(i);
        if (term == nullptr || *term == '\0') continue;
        // The number stored with a term is the index of its posting; the two lists do not run in
        // parallel.
        const kavro_01::TifpItemPosting& p = rc.postings->Get(rc.newTerms->GetNumObject(i));
        AppendNumber(text, p.mfn);
        AppendNumber(text, p.tag);
        AppendNumber(text, p.occ);
        AppendNumber(text, p.cnt);
        text += "0 0 0 0 ";
        text += term;
        text += "\r\n";
      }
      recif::IfUpdateFreeMem_new(&rc);
    }
  }

  kavro_01::TStringList words;
  int occurrence = 0;
  int collected = 0;
  const int fields = kavro_32::Kavronfields(space, shelf);
  for (int f = 1; f <= fields; ++f) {
    // A stop is noticed between fields. The lines gathered so far are still written and the result
    // does not tell of the stop.
    if (app::CheckStopProcess(space->app)) break;
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, f, tag, length);
    if (tag != textTag || value == nullptr) continue;
    ++occurrence;
    const std::string v(value, static_cast<size_t>(length));
    backup::TextToWords2014(space, v, space->alphaTab, &words);
    const int count = words.GetCount();
    // The test comes before the field is added, so the field that crosses the limit is taken
    // whole: with fields of 20, 25 and 10 words the opening text holds the first two, 45 words.
    if (collected < kOpeningWords) {
      leadingText += v;
      leadingText += ' ';
      collected += count;
    }
    for (int k = 0; k < count; ++k) {
      const char* w = words.Get(k);
      if (w == nullptr || *w == '\0') continue;
      std::string term = prefix + w;
      // The term is cut first, then translated, then trimmed, because the cut can leave a blank at
      // its end. The UTF-8 check comes last and so sees the term exactly as it would be written.
      backup::concatUtf8(term, kMaxWordTerm);
      backup::Translate(term, space->ucTab);
      utils::StringUtils::TrimRight(term);
      if (term.empty() || !utils::TextUtil::CheckUTF8(term.data(), static_cast<int>(term.size()))) continue;
      const int position = words.GetNumObject(k);
      AppendNumber(text, mfn);
      AppendNumber(text, firstCode);
      AppendNumber(text, thirdCode);
      // wordCount still holds the words of the earlier fields here: after a field of 20 words,
      // position 3 of the next one is written as 23. It grows only after the loop, by the full
      // count, skipped words included.
      AppendNumber(text, static_cast<long long>(wordCount) + position);
      AppendNumber(text, count);
      AppendNumber(text, secondCode);
      AppendNumber(text, occurrence);
      AppendNumber(text, position);
      text += term;
      text += "\r\n";
    }
    wordCount += count;
  }

  int rc = kOk;
  if (write && !text.empty()) {
    // An open link file is written without a mutex; only the way through the path takes one.
    if (fd >= 0) {
      if (!utils::WriteFully(fd, text.data(), text.size())) rc = kFileError;
    } else if (!WriteBufferToFile(path, mutexName, text.data(), static_cast<long long>(text.size()))) {
      rc = kFileError;
    }
  }
  lines->Clear();
  return rc;
}

bool WriteBufferToFile(const std::string& path, const std::string& mutexName, const char* bytes, long long count) {
  if (bytes == nullptr || count <= 0 || path.empty()) return false;
  utils::NamedMutexGuard guard;
  // The mutex is taken before the file is opened and held until the return, so blocks of different
  // writers do not mix. A wait that runs out gives false with the file untouched.
  if (!(mutexName.empty() ? guard.AcquireWriter(path, g_writeWait)
                          : guard.Acquire(std::string(app::AppPrefixText()) + mutexName, g_writeWait)))
    return false;
  // An existing regular file is appended to; a missing one is made. A
  // symbolic link is never followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  // With O_EXCL the second open only ever creates: if the name has appeared since the first
  // attempt, it fails and the result is false.
  if (fd < 0 && errno == ENOENT)
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The check is made on the open descriptor and so concerns the very file that gets the bytes; a
  // device or a pipe is refused.
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            utils::WriteFully(fd, bytes, static_cast<size_t>(count));
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Without a context or an ini the library folder is the empty text. The error text is dropped;
// callers learn only whether it worked.
bool GetURLFile(app::KavroAppContext* ctx, const std::string& url, const std::string& target) {
  const std::string libdir = ctx != nullptr && ctx->mainIni ? ctx->mainIni->Get("MAIN", "LIBDIR", "") : "";
  std::string error;
  return utils::NetUtil::CurlHttpGetFile(app::AppPrefixText(), libdir, url, target, error);
}

}  // namespace kavroextractfulltextcommon
