// Preparing a format in a space: inline text or a format file named by "@",
// comments cut off, text turned into UTF-8, UNIFOR "6" calls optionally
// turned into inline inclusions of other format files, and file formats
// kept in the application's format cache.
//
// Format and inclusion names come from format text, so they are resolved
// only inside the folders a database may take description files from: the
// database folder, the deposit and the user deposit. A name that leads
// anywhere else through "..", an absolute path or a symbolic link is not
// found. The user deposit is searched first; the deposit comes before the
// database folder when [MAIN] DepositPriority is "1".

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "formatter.h"
#include "Lists.h"
#include "result_codes.h"
#include "space.h"

namespace fmt_64 {

namespace {

constexpr char kIncludeOpen = 28;
constexpr char kIncludeClose = 29;
constexpr int kMaxInclusionsPerText = 101;

using utils::PathUtil;

// Refuses a format holding a NUL as a character that begins nothing; no
// earlier format stays prepared.
int RefuseNul(TKavroSpace* space) {
  if (space->fmtText) space->fmtText[0] = '\0';
  return kFmtErrUnexpected;
}

std::string Absolute(const std::string& path) {
  return path.empty() ? std::string() : PathUtil::CanonicalizePath(PathUtil::GetFullPath(path));
}

// The folders format files may come from, in absolute canonical form.
struct FormatFolders {
  std::string dbDir;        // folder of the master file
  std::string deposit;
  std::string userDeposit;  // sibling of the deposit with "_user"
  bool depositPriority = false;

  // The innermost of the folders that holds `dir`, or null.
  const std::string* RootOf(const std::string& dir) const {
    const std::string* found = nullptr;
    for (const std::string* root : {&dbDir, &deposit, &userDeposit}) {
      if (Inside(dir, *root) && (!found || root->size() > found->size())) found = root;
    }
    return found;
  }
  bool Allowed(const std::string& dir) const { return RootOf(dir) != nullptr; }

  static bool Inside(const std::string& dir, const std::string& root) {
    if (root.empty() || dir.size() < root.size() || dir.compare(0, root.size(), root) != 0) return false;
    return dir.size() == root.size() || root == "/" || dir[root.size()] == '/';
  }
};

FormatFolders FoldersOf(TKavroSpace* space) {
  FormatFolders f;
  if (space->mstPath && *space->mstPath) f.dbDir = Absolute(PathUtil::GetDirectoryName(space->mstPath));
  const std::string deposit = GetDepositPath(space->app);
  if (!deposit.empty()) {
    f.deposit = Absolute(deposit);
    f.userDeposit = Absolute(backup::ConcatDepositPath(deposit));
  }
  const auto& ini = space->app->mainIni;
  f.depositPriority = ini && ini->Get("MAIN", "DepositPriority", "0") == "1";
  return f;
}

// The format file `fileName` (already lower-cased, with ".pft") for a name
// whose own folder part is `dirPart` (empty for a bare name, which belongs
// to the database folder). Empty when it exists in no allowed place.
std::string ResolveFormatFile(const FormatFolders& folders, const std::string& dirPart,
                              const std::string& fileName) {
  std::string ownDir;
  if (dirPart.empty()) {
    ownDir = folders.dbDir;
  } else if (PathUtil::IsPathRooted(dirPart)) {
    ownDir = Absolute(dirPart);
  } else if (!folders.dbDir.empty()) {
    ownDir = Absolute(PathUtil::Combine(folders.dbDir, dirPart));
  }
  if (!ownDir.empty() && !folders.Allowed(ownDir)) ownDir.clear();

  const std::string* order[3] = {&folders.userDeposit, &ownDir, &folders.deposit};
  if (folders.depositPriority) std::swap(order[1], order[2]);
  for (const std::string* dir : order) {
    if (dir->empty()) continue;
    std::string path = Absolute(PathUtil::Combine(*dir, fileName));
    // Neither the name nor a link on the way may lead out of the folder: a
    // file that does counts as missing.
    const std::string* root = folders.RootOf(PathUtil::GetDirectoryName(path));
    if (root && PathUtil::IsFileInside(*root, path)) return path;
  }
  return {};
}

// Lines of a format file joined without separator, each cut at its first
// comment outside a literal.
// The lines of a format file joined, each cut at its first "/*" outside a
// literal.
std::string FormatLinesOf(const char* bytes, size_t size, bool& nul) {
  if (HoldsNul(std::string_view(bytes, size))) nul = true;
  std::vector<std::string> lines;
  utils::StringUtils::AppendList(bytes, static_cast<int>(size), lines, true);
  std::string text;
  for (std::string& line : lines) {
    int comment = backup::MyNotLiteralPos("/*", line);
    if (comment >= 0) line.resize(static_cast<size_t>(comment));
    text += line;
  }
  return text;
}

std::string ReadFormatLines(const std::string& path, bool& nul) {
  size_t size = 0;
  char* bytes = utils::TextUtil::FileReadAllBytes(path, size);
  if (!bytes) return {};
  std::string text = FormatLinesOf(bytes, size, nul);
  std::free(bytes);
  return text;
}

// A client-mode space asks the server for a format file that is not found
// locally. False when the space is local or the server gives no file.
bool ServerFormat(TKavroSpace* space, const std::string& file, bool& nul, std::string& text) {
  app::KavroAppContext* a = space->app;
  if (!a->clientMode || !a->client || !a->services.clientLoadFile) return false;
  uint64_t size = 0;
  char* bytes = a->services.clientLoadFile(a->client.get(), 2, space->mstPath ? space->mstPath : "", file.c_str(),
                                           &size, true);
  if (!bytes) return false;
  text = FormatLinesOf(bytes, static_cast<size_t>(size), nul);
  std::free(bytes);
  return true;
}

// A format that is to be read as CP1251 but whose bytes are UTF-8 gets one
// warning, naming the file it came from or, for a format given as text
// (`file` empty), its beginning.
void WarnIfUtf8(TKavroSpace* space, std::string_view text, const std::string& file) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; })) return;
  const std::string what =
      file.empty() ? "Format \"" + app::TextSnippet(text, 60) + "\"" : "Format file \"" + file + "\"";
  app::WarnIfUtf8ReadAsCp1251(space->app, what, text, "; begin it with \"!\" to have it read as UTF-8");
}

// Format text is UTF-8 when it begins with "!" (which is dropped), CP1251
// otherwise.
void ToUtf8(TKavroSpace* space, std::string& text, const std::string& file) {
  if (!text.empty() && text[0] == '!') {
    text.erase(0, 1);
  } else {
    WarnIfUtf8(space, text, file);
    backup::AnsiToUtf8(text);
  }
}

class Preparer {
 public:
  explicit Preparer(TKavroSpace* space) : space_(space) {}

  // Resolved on first use: most formats include no file, and resolving
  // costs a file-system look-up per folder on every preparation.
  const FormatFolders& folders() {
    if (!foldersKnown_) {
      folders_ = FoldersOf(space_);
      foldersKnown_ = true;
    }
    return folders_;
  }
  // True once a format file read by this preparation held a NUL.
  bool SawNul() const { return nul_; }
  bool& nulFlag() { return nul_; }

  // Every "&UNIFOR('6name')" becomes ",S(" 28 name 29 "),", so that the
  // named format runs inline inside S() where the call stood.
  void RewriteUnifor6(std::string& text) const {
    if (!space_->app->inlineUnifor6) return;
    static const char kCall[] = "&UNIFOR('6";
    const size_t callLength = sizeof kCall - 1;
    for (size_t pos = 0; pos + callLength <= text.size();) {
      if (!utils::StringUtils::EqualsNoCase(text.c_str() + pos, kCall, static_cast<int>(callLength))) {
        ++pos;
        continue;
      }
      const size_t nameStart = pos + callLength;
      const size_t quote = text.find('\'', nameStart);
      if (quote == std::string::npos) return;
      std::string name = text.substr(nameStart, quote - nameStart);
      utils::StringUtils::ToLower(name);
      const size_t end = std::min(quote + 2, text.size());  // the quote and the ")"
      std::string replacement = ",S(";
      replacement += kIncludeOpen;
      replacement += name;
      replacement += kIncludeClose;
      replacement += "),";
      text.replace(pos, end - pos, replacement);
      pos += replacement.size();
    }
  }

  // Replaces every inclusion mark by the text of the format it names.
  void IncludePass(std::string& text, int depth) {
    RewriteUnifor6(text);
    // Marks past the limits are replaced by a refusal written into the
    // output, never left in the text (where they would end the run).
    size_t pos = 0;
    for (int inclusions = 0;;) {
      const size_t open = text.find(kIncludeOpen, pos);
      if (open == std::string::npos) return;
      const size_t close = text.find(kIncludeClose, open + 1);
      if (close == std::string::npos) {
        text[open] = ',';
        pos = open + 1;
        continue;
      }
      const std::string name = text.substr(open + 1, close - open - 1);
      const bool allowed = inclusions++ < kMaxInclusionsPerText && ++totalInclusions_ <= kMaxInclusionsTotal;
      const std::string included = allowed ? Included(name, depth + 1) : Message(name, "TOO MANY INCLUSIONS!");
      text.replace(open, close - open + 1, included);
      pos = open + included.size();
    }
  }

 private:
  // The message stands inside an apostrophe literal of the format, so the
  // name is written without apostrophes.
  static std::string Message(std::string name, const char* what) {
    name.erase(std::remove(name.begin(), name.end(), '\''), name.end());
    return ",' !" + name + ".pft: " + what + " ',";
  }

  std::string Included(const std::string& name, int depth) {
    if (depth > kMaxInclusionDepth) return Message(name, "INCLUSION TOO DEEP!");
    std::string lowered = name + ".pft";
    utils::StringUtils::ToLower(lowered);
    std::string dirPart, fileName;
    PathUtil::GetFileName(lowered, dirPart, fileName);
    const std::string path = ResolveFormatFile(folders(), dirPart, fileName);
    std::string text;
    if (path.empty()) {
      if (!ServerFormat(space_, lowered, nul_, text)) return Message(name, "FILE NOT FOUND!");
    } else {
      text = ReadFormatLines(path, nul_);
    }
    RewriteUnifor6(text);
    ToUtf8(space_, text, path.empty() ? lowered : path);
    IncludePass(text, depth);
    if (text.empty()) return Message(name, "FILE NOT FOUND!");
    return text;
  }

  TKavroSpace* space_;
  FormatFolders folders_;
  bool foldersKnown_ = false;
  int totalInclusions_ = 0;  // over every level of this preparation
  bool nul_ = false;
};

// Copies the prepared text into fmtText, growing it when needed.
int StoreFormat(TKavroSpace* space, const std::string& text) {
  const int length = static_cast<int>(text.size());
  if (length > space->fmtCap || !space->fmtText) {
    char* grown = static_cast<char*>(std::realloc(space->fmtText, static_cast<size_t>(length) + 1));
    if (!grown) return kNoMemory;
    space->fmtText = grown;
    space->fmtCap = length;
  }
  std::memcpy(space->fmtText, text.data(), text.size());
  space->fmtText[length] = '\0';
  return kOk;
}

int SetFormatName(TKavroSpace* space, const std::string& name) {
  char* copy = strdup(name.c_str());
  if (!copy) return kNoMemory;
  std::free(space->fmtName);
  space->fmtName = copy;
  return kOk;
}

// Bytes below 32 at the end are dropped, down to `keep` bytes.
void TrimControlTail(std::string& text, size_t keep) {
  while (text.size() > keep && static_cast<unsigned char>(text.back()) < 32) text.pop_back();
}

int PrepareInline(TKavroSpace* space, std::string text) {
  ToUtf8(space, text, std::string());
  const int comment = backup::MyNotLiteralPos("/*", text);
  if (comment >= 0) text.resize(static_cast<size_t>(comment));
  Preparer preparer(space);
  preparer.IncludePass(text, 0);
  if (preparer.SawNul()) return RefuseNul(space);
  TrimControlTail(text, 0);
  if (StoreFormat(space, text) != kOk) return kNoMemory;
  return SetFormatName(space, "*");
}

int PrepareFile(TKavroSpace* space, const std::string& atText) {
  // "@dir/Name" names dir/name.pft; a bare name has no folder of its own.
  const std::string name = atText.substr(1);
  const std::string dirPart = PathUtil::GetDirectoryName(name);
  std::string fileName = PathUtil::GetFileName(name);
  utils::StringUtils::ToLower(fileName);
  const std::string normalized = "@" + dirPart + "/" + fileName;
  // What a server is asked for: the same name, so "@Brief" and "@brief"
  // are one file also on a server whose file names are case-sensitive.
  const std::string serverName = normalized.substr(1) + ".pft";

  Preparer preparer(space);
  app::KavroAppContext* a = space->app;
  const std::string path = ResolveFormatFile(preparer.folders(), dirPart, fileName + ".pft");
  // The cache is keyed by the file actually read and by the database folder
  // its inclusions were resolved in, never by the name alone. A file only a
  // server has is keyed by the request it answered (database and name),
  // which no absolute path begins like.
  const std::string key = !path.empty()
                              ? path + '\n' + preparer.folders().dbDir
                              : std::string("2.") + (space->mstPath ? space->mstPath : "") + ".@" + serverName;
  int found = -1;
  if (a->formatCache && a->formatCache->Find(key.c_str(), found)) {
    const char* cached = static_cast<const char*>(a->formatCache->GetObject(found));
    if (StoreFormat(space, cached ? cached : "") != kOk) return kNoMemory;
    return SetFormatName(space, normalized);
  }

  std::string text;
  if (!path.empty()) {
    text = ReadFormatLines(path, preparer.nulFlag());
  } else if (!ServerFormat(space, serverName, preparer.nulFlag(), text)) {
    if (space->fmtText) space->fmtText[0] = '\0';
    return kParFileMissing;
  }
  ToUtf8(space, text, path.empty() ? serverName : path);
  preparer.IncludePass(text, 0);
  if (preparer.SawNul()) return RefuseNul(space);
  TrimControlTail(text, 1);
  if (StoreFormat(space, text) != kOk) return kNoMemory;
  if (SetFormatName(space, normalized) != kOk) return kNoMemory;

  if (a->cacheFiles && a->formatCache) {
    char* copy = strdup(space->fmtText);
    if (!copy) return kNoMemory;
    a->formatCache->AddObject(key.c_str(), copy);
  }
  return kOk;
}

}  // namespace

bool HoldsNul(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return false;
  for (size_t i = nul + 1; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 32) return true;
  return false;
}

int Kavro_InitPFT(TKavroSpace* space, const char* text, int length) {
  if (!space || !space->app) return kNotOpen;
  // Formats that are to run as XPFT go to the XPFT runtime; without it they
  // are refused rather than run as classic formats.
  if (space->app->xpftEnabled) {
    const std::string_view t(text != nullptr && length > 0 ? text : "", text != nullptr && length > 0 ? length : 0);
    if (!t.empty() && t[0] != '@' && t[0] != '!') WarnIfUtf8(space, t, std::string());
    const auto init = space->app->services.xpftInit;
    return init ? init(space, text, length) : kNotApplicable;
  }
  return Kavro_InitPFT_0(space, text, length, true);
}

int Kavro_InitPFT_0(TKavroSpace* space, const char* text, int length, bool flag) {
  (void)flag;
  if (!space || !space->app) return kNotOpen;
  try {
    std::string t;
    if (text && length > 0) t.assign(text, static_cast<size_t>(length));
    if (HoldsNul(t)) return RefuseNul(space);
    if (t.empty() || t[0] == '@') return PrepareFile(space, t.empty() ? std::string("@") : t);
    return PrepareInline(space, std::move(t));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

}  // namespace fmt_64
