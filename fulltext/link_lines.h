// Link lines of page records: the record's ordinary terms and every word of
// its text fields with eight numbers, in the link-file form the index
// loads; appended to a shared file under a named mutex or written to an
// open link file.
#pragma once

#include <string>

#include "Lists.h"
#include "space.h"

namespace app {
struct KavroAppContext;
}

namespace kavroextractfulltextcommon {

// Longest text-word term, in bytes (cut at a character boundary).
constexpr int kMaxWordTerm = 250;
// Words collected into the opening text before it stops taking fields.
constexpr int kOpeningWords = 30;

// The lines of the record in `shelf`. termsDone clear: the record's
// ordinary terms by the field-selection table first ("n n n n 0 0 0 0 "
// and the term). Then one line per word of every field `textTag`: the
// record's MFN, firstCode, thirdCode, the word's position in the record,
// the word count of its field, secondCode, the field's occurrence and the
// word's position in it, and prefix + word. wordCount and leadingText are
// always filled; with `write` the lines go to fd (0 or above) or are
// appended to path under mutexName. `lines` is empty afterwards. Returns 0,
// or the code of a failed write.
int PDF_RecTerms(bool termsDone, bool write, int firstCode, int secondCode, kavro_01::TKavroSpace* space, int shelf,
                 int thirdCode, int textTag, std::string prefix, kavro_01::TStringList* lines, std::string path,
                 std::string mutexName, int& wordCount, std::string& leadingText, int fd);

// Appends bytes to the file under the named mutex AppPrefix + mutexName, or
// with an empty mutexName under the mutex of the file's writers
// (utils::NamedMutex::CreateWriter: named by the file's folder and name, and
// held only while that folder is the one at the path), waited for at most
// 100 s: the file is made when missing and never followed through a link.
// False when nothing was written.
bool WriteBufferToFile(const std::string& path, const std::string& mutexName, const char* bytes, long long count);
// Test seam: the wait for that mutex in seconds (0 restores 100).
void SetWriteWaitForTesting(int seconds);

// Downloads the URL into the file through the HTTP library of [MAIN] LIBDIR.
bool GetURLFile(app::KavroAppContext* ctx, const std::string& url, const std::string& target);

}  // namespace kavroextractfulltextcommon
