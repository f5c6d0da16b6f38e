// The client of one database server: one object per connection setting
// (server address, user, workstation, client id), one operation per server
// command. Each operation builds the request lines (ten header lines, then
// its parameters), sends them through RedirectUtil and reads the answer,
// whose first line is the command's return code.
//
// Codes the client itself returns: -100 when the request cannot be built
// (no memory, or a CR, LF or NUL in a one-line parameter, or a CR, LF, 0x1E
// or 0x1F in a record value, which record text cannot carry: nothing is
// sent), -500 when no usable answer came. Every other negative code is the
// server's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kavro_01.h"
#include "kavro_space.h"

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

  // ---- files ----
  // "L": the file (path code, database, file name) in a malloc'd buffer
  // with a NUL after it, or null.
  char* LoadFile(int pathCode, std::string_view db, std::string_view file, uint64_t& size);

 private:
  // Sends the lines; the payload (malloc'd) or null; `code` -100 or -500 on failure.
  char* Send(const std::vector<std::string>& lines, uint64_t& size, int& code);
  // Header plus parameter lines; false when a parameter cannot travel as one line.
  bool Build(std::string_view command, std::initializer_list<std::string_view> params,
             std::vector<std::string>& lines);
  std::string DbName(TKavroSpace* space) const;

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
