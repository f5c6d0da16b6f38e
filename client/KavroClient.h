// The client of one database server: one object per connection setting
// (server address, user, workstation, client id), one operation per server
// command. Each operation builds the request lines (ten header lines, then
// its parameters), sends them through RedirectUtil and reads the answer,
// whose first line is the command's return code.
//
// Codes the client itself returns: -100 when the request cannot be built
// (no memory, or a CR, LF or NUL in a one-line parameter, or a CR, LF, 0x1E
// or 0x1F in a record value or in a value packed into one line, which the
// server would read as line breaks: nothing is sent), -500 when no usable
// answer came. Every other negative code is the server's. Operations with a
// boolean or pointer result give false or null in the same cases.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Lists.h"
#include "space.h"

namespace utils {
class IniFile;
}

namespace client {

using kavro_01::TKavroSpace;

class KavroClient {
 public:
  KavroClient() = default;

  void InitClient(std::string_view prefix, std::string_view host, std::string_view user,
                  std::string_view password, std::string_view clientId, std::string_view arm);
  void InitRedirect(std::string_view prefix, std::string_view host, std::string_view user,
                    std::string_view password, std::string_view arm);
  // [REDIRECT] TIMEOUT_SHORT (30 when missing or not a number, a negative
  // value as 0); returns the stored time-out.
  int LoadIni(const std::shared_ptr<utils::IniFile>& ini);

  int GetRequestNum() const { return requestNum_; }
  void SetRequestNum(int n) { requestNum_ = n; }
  bool GetLogin() const { return loggedIn_; }
  bool GetInFormat() const { return inFormat_; }
  void SetInFormat(bool on) { inFormat_ = on; }
  int GetTimeout() const { return timeout_; }
  bool IsRedirect() const { return redirect_; }
  const std::string& GetClientId() const { return clientId_; }

  // Advances the request number and appends the ten header lines.
  void FillHeader(std::string_view command, std::vector<std::string>& lines);

  // "A": true when the answer holds a second line; the text after it (the
  // user's ini) is appended to `ini`. Any answer sets the logged-in flag.
  bool Login(std::string& ini);
  // "B": any answer clears the logged-in flag.
  void Logout();

  int SimpleCommand(const std::vector<std::string>& lines, int def);
  int SimpleCommand(const std::vector<std::string>& lines, int def, std::string& text);
  int ReadRecordCommand(const std::vector<std::string>& lines, TKavroSpace* space, int shelf);

  // ---- record text ----
  static void EncodeRecord(TKavroSpace* space, int shelf, bool withHeader, bool withFields, std::string& text);
  static void DecodeRecord(TKavroSpace* space, int shelf, const char* text, uint64_t length);
  // False when a field value holds a byte that record text cannot carry.
  static bool RecordTextSafe(TKavroSpace* space, int shelf);

  // ---- record commands ----
  int MaxMfn(TKavroSpace* space);
  int MaxMfn(std::string_view db);
  int ActualRecord(TKavroSpace* space, int mfn);
  int UnlockRecord(TKavroSpace* space, int mfn);
  int UnlockRecord(std::string_view db, int mfn);
  int ReadRecord(TKavroSpace* space, int shelf, int mfn);
  int LockRecord(TKavroSpace* space, int shelf, int mfn);
  int ReadRecordBack(TKavroSpace* space, int shelf, int mfn, int steps);
  int ReadRecordVersion(TKavroSpace* space, int mfn);
  int ReadRecordGuid(TKavroSpace* space, int mfn, char* guid);
  int WriteRecord(TKavroSpace* space, int shelf, bool keepLock, bool actualise);

  // ---- dictionary and postings ----
  // count >= 0: "H" (forward), count < 0: "P" with |count|. The last term
  // line of the answer wins; terms are cut to 255 bytes on a character
  // boundary.
  int TrmRead(TKavroSpace* space, int count, std::string& term, int& postings);
  int PstRead(TKavroSpace* space, std::string_view term, int first, int last,
              kavro_01::TifpItemPosting_2017* postings);

  // ---- searches ----
  // Searches page by 32000 hits, every page under the one request number;
  // they stop at a negative code, at the server's total, or at a page that
  // brought no hit, and return the last code (-1 when the first answer was
  // empty). Hits are appended to the lists.
  //
  // "K": the MFNs of the expression, reversed at the end when asked (not
  // after -100 or -500).
  int Search(TKavroSpace* space, std::string_view expression, kavro_01::TIntList* mfns, bool reverse);
  // "$": the value list is emptied, then gets one item per value (the
  // count as its int object). 0 for an empty answer.
  int SearchCell(TKavroSpace* space, const kavro_01::TIntList* mfns, kavro_01::TStringList* values, int count,
                 std::string_view cellName);
  // "R": ranked search run by the server. Hits of one term in a row become
  // one item of `terms` (when given), the number of hits as its int object.
  int FullTextSearch(TKavroSpace* space, std::string_view request, std::string_view requestIn,
                     std::string_view requestSearch, std::string_view requestScan, bool morphology,
                     std::string_view prefix, int maxWordsDistance, const kavro_01::TStringList* dictionaries,
                     int maxCountResult, kavro_01::TStringList* terms, kavro_01::TIntList* mfns);
  // "&": ranked search of a plus database. Hit lines give an MFN and its
  // page text (into `pages`, the MFN as the int object); "+MFN#page" lines
  // go to the context's third ranked-search list, which is emptied first
  // (with the other page lists and the MFN filter).
  int FullTextPlusSearch(TKavroSpace* space, std::string_view request, std::string_view requestSearch,
                         std::string_view requestScan, bool morphology, std::string_view ftPrefix,
                         int maxWordsDistance, kavro_01::TIntList* mfns, kavro_01::TStringList* pages);

  // ---- formats ----
  // "G": the server formats the shelf's record (header, and the fields when
  // asked); at a code of 0 or more the answer after its code line is
  // appended to `out`. -1 for an empty answer.
  int SvrFormat(TKavroSpace* space, int shelf, bool withFields, std::string_view format, std::string& out);
  int SvrFormat(TKavroSpace* space, int shelf, std::string_view db, bool withFields, std::string_view format,
                std::string& out);
  // "G" with the server's page-count function over a virtual record: the
  // number of pages (0 when the answer is not exactly a number) or a
  // negative code. Names holding "'", "," or ")" are refused (-100).
  int PDFGetNumPages(int pathCode, std::string_view db, std::string_view pdf);

  // ---- files ----
  // "L": the file (path code, database, file name) in a malloc'd buffer
  // with a NUL after it, or null.
  char* LoadFile(int pathCode, std::string_view db, std::string_view file, uint64_t& size);
  // "L" into a file: written beside `target` and renamed onto it when the
  // answer is complete, so `target` is never seen half written.
  bool LoadFile(int pathCode, std::string_view db, std::string_view file, const std::string& target);
  // "L" piece by piece: the callback gets the bytes in pieces of at most
  // 1024 bytes (one call with no bytes for an empty file) and answers false
  // to stop, which fails the call.
  using ChunkCallback = std::function<bool(const char* data, int count)>;
  bool LoadFile(int pathCode, std::string_view db, std::string_view file, const ChunkCallback& callback);
  // "L" of one page of a PDF document ("<code>/<page>.<db>.@<file>"): the
  // page's bytes in a malloc'd buffer, or null.
  char* LoadPdfPage(int pathCode, std::string_view db, std::string_view pdf, int page, uint64_t& size);

  // ---- global correction ----
  // "J": runs the program (UTF-8, sent as CP1251) on the server against the
  // shelf's record. True when an answer came; the server's protocol and
  // error values then replace `protocol` and `errors` (each only when the
  // answer carries some). False, nothing sent, when the program or the
  // record cannot travel (CP1251 cannot hold the program, or a value holds
  // CR, LF, 0x1E or 0x1F).
  bool GblCommand(TKavroSpace* space, int shelf, std::string_view program, std::string& protocol,
                  std::string& errors);

 private:
  // An answer of the server split into lines (KavroClient.cpp).
  struct Answer;
  // Sends the lines; the payload (malloc'd) or null; `code` -100 or -500 on failure.
  char* Send(const std::vector<std::string>& lines, uint64_t& size, int& code);
  // Sends the lines and splits the answer: 0, or the failure (-100, -500).
  int Request(const std::vector<std::string>& lines, Answer& answer);
  // The same for a request built from the command and its parameters (-100
  // when a parameter cannot travel).
  int Request(std::string_view command, std::initializer_list<std::string_view> params, Answer& answer);
  // Header plus parameter lines; false when a parameter cannot travel as one line.
  bool Build(std::string_view command, std::initializer_list<std::string_view> params,
             std::vector<std::string>& lines);
  std::string DbName(TKavroSpace* space) const;
  // One request sent once per page (see the searches).
  template <class OnLine>
  int Paged(std::vector<std::string>& lines, size_t positionLine, const OnLine& onLine);
  char* LoadToMemory(const std::string& address, uint64_t& size);

  std::string host_;
  std::string user_;
  std::string password_;
  std::string clientId_;
  bool redirect_ = false;
  int32_t requestNum_ = 0;
  std::string arm_;
  int32_t timeout_ = 0;
  bool loggedIn_ = false;
  std::string prefix_;
  bool inFormat_ = false;
};

// Cuts a term to at most `max` bytes without splitting a UTF-8 character.
void CutTermUtf8(std::string& term, size_t max);

}  // namespace client
