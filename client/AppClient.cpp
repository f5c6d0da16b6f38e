/*
 * Creates application contexts that work through a network client instead of local database files.
 * A table of service functions in the context forwards record, dictionary, file and search calls
 * to the client passed with them. A context can start from a login that returns the ini text, from
 * ini text the caller already has, or from an ini that is already parsed. All three ways then
 * follow the same order: store the client, set mainIni, copy the numeric settings out of it, hand
 * it to the client and mark the context as being in client mode.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "IniFile.h"
#include "KavroClient.h"
#include "NetUtil.h"
#include "PathUtil.h"
#include "TextUtil.h"
#include "ClientContext.h"

namespace client {

// The functions capture nothing and get the client as their first argument, so the table holds no
// state of its own and is the same for every context.
void FillClientServices(app::KavroServices& s) {
  // For a client without a login this does nothing.
  s.clientLogout = [](KavroClient* c) {
    if (c->GetLogin()) c->Logout();
  };
  s.clientGetRequestNum = [](KavroClient* c) { return c->GetRequestNum(); };
  s.clientSetRequestNum = [](KavroClient* c, int n) { c->SetRequestNum(n); };
  s.clientReadRecord = [](KavroClient* c, TKavroSpace* sp, int shelf, int mfn) {
    return c->ReadRecord(sp, shelf, mfn);
  };
  s.clientLockRecord = [](KavroClient* c, TKavroSpace* sp, int shelf, int mfn) {
    return c->LockRecord(sp, shelf, mfn);
  };
  s.clientReadRecordBack = [](KavroClient* c, TKavroSpace* sp, int shelf, int mfn, int steps) {
    return c->ReadRecordBack(sp, shelf, mfn, steps);
  };
  s.clientReadRecordVersion = [](KavroClient* c, TKavroSpace* sp, int mfn) { return c->ReadRecordVersion(sp, mfn); };
  s.clientReadRecordGuid = [](KavroClient* c, TKavroSpace* sp, int mfn, char* guid) {
    return c->ReadRecordGuid(sp, mfn, guid);
  };
  s.clientMaxMfn = [](KavroClient* c, TKavroSpace* sp) { return c->MaxMfn(sp); };
  s.clientUnlockRecord = [](KavroClient* c, TKavroSpace* sp, int mfn) { return c->UnlockRecord(sp, mfn); };
  s.clientActualRecord = [](KavroClient* c, TKavroSpace* sp, int mfn) { return c->ActualRecord(sp, mfn); };
  s.clientWriteRecord = [](KavroClient* c, TKavroSpace* sp, int shelf, bool keep, bool actualise) {
    return c->WriteRecord(sp, shelf, keep, actualise);
  };
  s.clientTrmRead = [](KavroClient* c, TKavroSpace* sp, int count, std::string& term, int& postings) {
    return c->TrmRead(sp, count, term, postings);
  };
  // A null term is passed on as an empty string. The cast checks nothing, so out must point to
  // items of exactly this posting type.
  s.clientPstRead = [](KavroClient* c, TKavroSpace* sp, const char* term, int first, int last, void* out) {
    return c->PstRead(sp, term ? term : "", first, last, static_cast<kavro_01::TifpItemPosting_2017*>(out));
  };
  s.clientLoadFile = [](KavroClient* c, int pathCode, const char* db, const char* file, uint64_t* size,
                        bool inFormat) -> char* {
    // The in-format flag belongs to the client and outlasts the call, so it is set for this one
    // load and then put back; otherwise later loads would inherit it.
    const bool was = c->GetInFormat();
    c->SetInFormat(inFormat);
    uint64_t n = 0;
    char* text = c->LoadFile(pathCode, db ? db : "", file ? file : "", n);
    c->SetInFormat(was);
    // n starts at 0, and the size is written whatever pointer LoadFile returned.
    if (size) *size = n;
    return text;
  };
  s.clientSearchCell = [](KavroClient* c, TKavroSpace* sp, const kavro_01::TIntList* mfns,
                          kavro_01::TStringList* out, int count, const std::string& cellName) {
    return c->SearchCell(sp, mfns, out, count, cellName);
  };
  s.clientSearch = [](KavroClient* c, TKavroSpace* sp, const std::string& expression, kavro_01::TIntList* mfns,
                      bool descending) { return c->Search(sp, expression, mfns, descending); };
  s.clientFullTextSearch = [](KavroClient* c, TKavroSpace* sp, const std::string& request,
                              const std::string& requestIn, const std::string& requestSearch,
                              const std::string& requestScan, bool morphology, const std::string& prefix,
                              int maxWordsDistance, const kavro_01::TStringList* contexts, int maxCountResult,
                              kavro_01::TStringList* requests, kavro_01::TIntList* mfns) {
    return c->FullTextSearch(sp, request, requestIn, requestSearch, requestScan, morphology, prefix,
                             maxWordsDistance, contexts, maxCountResult, requests, mfns);
  };
  s.clientFullTextPlusSearch = [](KavroClient* c, TKavroSpace* sp, const std::string& request,
                                  const std::string& requestSearch, const std::string& requestScan, bool morphology,
                                  const std::string& ftPrefix, int maxWordsDistance, kavro_01::TIntList* mfns,
                                  kavro_01::TStringList* pages) {
    return c->FullTextPlusSearch(sp, request, requestSearch, requestScan, morphology, ftPrefix, maxWordsDistance,
                                 mfns, pages);
  };
}

}  // namespace client

namespace app {

namespace {

// The parser asks for the received text under this name. The leading control byte keeps it apart
// from ordinary file names, and the escape ends before "l", which is not a hexadecimal digit.
constexpr const char* kLoginIniName = "\x01login";

// The cast gives the same answer whether plain char is signed or not: zero and bytes from 128 up
// are refused, so 'C' (67) passes while 0xC0 becomes -64 and fails.
bool ArgsOk(const char* host, char arm) {
  return host != nullptr && *host != '\0' && static_cast<signed char>(arm) > 0;
}

std::string ExeDir() {
  const std::string exe = utils::PathUtil::GetExePathA();
  return exe.empty() ? std::string() : utils::PathUtil::GetDirectoryName(exe);
}

// The server's ini text is network data: it may include other ini files
// only by plain file name from the executable's folder, and it never names
// the folder that shared libraries are loaded from.
std::shared_ptr<utils::IniFile> ParseServerIni(const std::string& text) {
  const std::string dir = ExeDir();
  // The reader returns a malloc buffer with a closing zero that length does not count, or null
  // with length 0 to refuse a name. It refers to text and dir by reference, so it must not be used
  // after this function has returned.
  utils::IniFile::Reader reader = [&](const std::string& name, int& length) -> char* {
    length = 0;
    std::string content;
    if (name == kLoginIniName) {
      content = text;
    } else {
      // The name must equal the executable's folder joined with its own last part. With the folder
      // /opt/app, /opt/app/extra.ini passes, while /opt/app/../extra.ini is rebuilt as
      // /opt/app/extra.ini, differs and is refused.
      const std::string file = utils::PathUtil::GetFileName(name);
      if (dir.empty() || file.empty() || file == "." || file == ".." ||
          utils::PathUtil::Combine(dir, file) != name)
        return nullptr;
      // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and O_CLOEXEC
      // keeps the descriptor out of programs started later.
      const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return nullptr;
      // Reading stops once 1 048 576 bytes are held, a limit that can be passed by less than one
      // block. A longer file is cut there and not refused.
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0 && content.size() < (1u << 20)) content.append(buf, n);
      ::close(fd);
    }
    // The extra byte also gives an empty file a buffer of its own, so it does not look like a
    // refusal.
    char* out = static_cast<char*>(std::malloc(content.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, content.data(), content.size());
    out[content.size()] = '\0';
    length = static_cast<int>(content.size());
    return out;
  };
  std::shared_ptr<utils::IniFile> ini = utils::IniFile::Parse(dir, kLoginIniName, reader);
  // This runs after Parse has returned, so a value brought in by an included file is blanked too.
  // An ini without the key is left as it is.
  if (ini) {
    bool found = false;
    ini->Get("MAIN", "LIBDIR", "", found);
    if (found) ini->Put("MAIN", "LIBDIR", "");
  }
  return ini;
}

// Without an ini, or when the parser rejects the text, the default is returned.
int MainInt(const std::shared_ptr<utils::IniFile>& ini, const char* key, int def) {
  if (!ini) return def;
  bool ok = false;
  const std::string text = ini->Get("MAIN", key, "");
  const int value = utils::TextUtil::Int32ParseExact(text.c_str(), ok);
  return ok ? value : def;
}

// mainIni has to be set before this call; with a null ini all three settings take their defaults.
void ApplyMain(KavroAppContext* ctx) {
  ctx->maxCycle = MainInt(ctx->mainIni, "MAXCYCLE", kMaxCycleDefault);
  ctx->guidOption = MainInt(ctx->mainIni, "GUID_OPTION", 0);
  ctx->maxDocSearch = MainInt(ctx->mainIni, "MAXDOCSEARCH", kMaxDocSearchDefault);
}

KavroAppContext* NewClientContext() {
  utils::NetUtil::Init();
  KavroAppContext* ctx = kavro_app_init();
  if (ctx) client::FillClientServices(ctx->services);
  return ctx;
}

}  // namespace

KavroAppContext* kavro_app_init_client(const char* host, const char* user, const char* password, char arm) {
  if (!ArgsOk(host, arm) || user == nullptr || password == nullptr) return nullptr;
  KavroAppContext* ctx = NewClientContext();
  if (!ctx) return nullptr;
  // The client identifier is a random number from 0 to 2147483647 written as text, where the
  // variant without login takes it from the caller.
  std::random_device device;
  std::mt19937 generator(device());
  std::uniform_int_distribution<int> draw(0, 2147483647);
  auto c = std::make_shared<client::KavroClient>();
  c->InitClient(AppPrefixText(), host, user, password, std::to_string(draw(generator)), std::string(1, arm));
  // The client is attached before the login, so on failure closing the context is the only cleanup
  // needed.
  ctx->client = c;
  std::string text;
  text.reserve(30000);
  if (!c->Login(text)) {
    kavro_app_close(ctx);
    return nullptr;
  }
  // The order matters: ApplyMain reads mainIni, and the client is given the same parsed object.
  ctx->mainIni = ParseServerIni(text);
  ApplyMain(ctx);
  c->LoadIni(ctx->mainIni);
  // The mode is set last, so the close after a failed login meets a context not yet marked as a
  // client.
  ctx->clientMode = true;
  return ctx;
}

// Login is not called here; the caller supplies the client identifier and the ini text, which
// passes through the same include and LIBDIR rules as text received at login.
KavroAppContext* kavro_app_init_client_nologin(const char* ini, const char* host, const char* clientId,
                                               const char* user, const char* password, char arm) {
  if (!ArgsOk(host, arm) || ini == nullptr || clientId == nullptr || user == nullptr || password == nullptr)
    return nullptr;
  KavroAppContext* ctx = NewClientContext();
  if (!ctx) return nullptr;
  auto c = std::make_shared<client::KavroClient>();
  c->InitClient(AppPrefixText(), host, user, password, clientId, std::string(1, arm));
  ctx->client = c;
  ctx->mainIni = ParseServerIni(ini);
  ApplyMain(ctx);
  c->LoadIni(ctx->mainIni);
  ctx->clientMode = true;
  return ctx;
}

KavroAppContext* kavro_app_init_client_redirect(const std::shared_ptr<utils::IniFile>& ini, const char* host,
                                                const char* user, const char* password, char arm) {
  if (!ArgsOk(host, arm) || user == nullptr || password == nullptr) return nullptr;
  KavroAppContext* ctx = NewClientContext();
  if (!ctx) return nullptr;
  auto c = std::make_shared<client::KavroClient>();
  c->InitRedirect(AppPrefixText(), host, user, password, std::string(1, arm));
  ctx->client = c;
  // The ini is shared with the caller and not parsed or copied, so a change made through either
  // pointer shows in both.
  ctx->mainIni = ini;
  ApplyMain(ctx);
  c->LoadIni(ctx->mainIni);
  ctx->clientMode = true;
  return ctx;
}

}  // namespace app
