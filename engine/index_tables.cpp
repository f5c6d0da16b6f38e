// Loading the field-selection table, the stop words and the character tables
// of a space.
#include "index_tables.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "Lists.h"
#include "space.h"

using kavro_01::TIntList;
using kavro_01::TList;
using kavro_01::TStringList;

namespace {

// Turns a field-selection table and a stop-word file into the lists kept in a space. The lines of
// an .ifs table first lose their trigger tags, which go into parallel lists of tags and line
// groups; then each line is split into tag, method and format, all kept at the line's own index.
// Stop words are converted from CP1251 to UTF-8 and sorted last. KavroInitInvContext drives both
// loads, or just the stop words in client mode.
constexpr int kMaxMethod = 9;

// Exact decimal parse: an optional sign and digits only, within int range.
bool ParseInt(std::string_view text, int& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Tested after each digit, so v cannot overflow however long the text is. The extra 1 lets
    // 2147483648 through for the sake of -2147483648; the range check below refuses it without the
    // minus sign.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  v = negative ? -v : v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// Text that is not entirely a number, such as "12a", " 5" or an empty string, gives the fallback.
int NumberOr(std::string_view text, int fallback) {
  int v = 0;
  return ParseInt(text, v) ? v : fallback;
}

// Deletes every entry as a TIntList before clearing, so the list may hold only groups allocated as
// AddToGroup does.
void FreeGroups(TList* lists) {
  if (lists == nullptr) return;
  for (int i = 0; i < lists->GetCount(); ++i) delete static_cast<TIntList*>(lists->Get(i));
  lists->Clear();
}

// tags and lists run in parallel: the group at index n belongs to the tag at index n, so a new tag
// must be added to both. A line that names the same tag twice is entered once.
void AddToGroup(TIntList* tags, TList* lists, int tag, int line) {
  const int at = tags->IndexOf(tag);
  if (at < 0) {
    auto* group = new TIntList();
    group->Add(line);
    tags->Add(tag);
    lists->Add(group);
    return;
  }
  auto* group = static_cast<TIntList*>(lists->Get(at));
  if (group != nullptr && group->IndexOf(line) < 0) group->Add(line);
}

std::string FileNameOf(const char* path) {
  if (path == nullptr) return std::string();
  const std::string p(path);
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The old text is freed before the new one is copied, so value must not point into field.
void ReplaceName(char*& field, const char* value) {
  std::free(field);
  field = value != nullptr ? strdup(value) : nullptr;
}

const char* DepositOf(const kavro_01::TKavroSpace* space) {
  return space->app != nullptr && space->app->depositPath != nullptr ? space->app->depositPath : "";
}

// The table of fstBase: ".ifs" (its trigger groups built when both lists
// are given), else ".fst".
void LoadTable(const kavro_01::TKavroSpace* space, const char* db, const char* fstBase, TStringList* lines,
               TIntList* triggerTags, TList* triggerLists) {
  const std::string base(fstBase);
  // Only the line count decides the fallback, so an .ifs file without lines counts as absent.
  // Lines from the .fst file skip the trigger step and yield no groups.
  backup::LoadEmbededResourse(lines, db, (base + ".ifs").c_str(), DepositOf(space));
  if (lines->GetCount() > 0)
    FSTforInvContext_NEW(lines, triggerTags, triggerLists);
  else
    backup::LoadEmbededResourse(lines, db, (base + ".fst").c_str(), DepositOf(space));
}

}  // namespace

void FSTforInvContext_NEW(TStringList* lines, TIntList* triggerTags, TList* triggerLists) {
  if (lines == nullptr) return;
  const bool grouping = triggerTags != nullptr && triggerLists != nullptr;
  std::vector<int> everyGroup;  // lines with a 0 entry: triggered by every tag
  for (int i = 0; i < lines->GetCount(); ++i) {
    const char* text = lines->Get(i);
    if (text == nullptr) continue;
    const std::string line(text);
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string token = line.substr(0, space);
    const size_t comma = token.find(',');
    if (comma == std::string::npos) {
      // A line without a comma is triggered by its own tag: "10 0 v10" at index 4 puts 4 into the
      // group of tag 10.
      if (grouping) AddToGroup(triggerTags, triggerLists, NumberOr(token, 0), i);
      continue;
    }
    // Only the first number stays: "10,20,30 0 v10" becomes "10 0 v10", and the line joins the
    // groups of 20 and 30, not of 10. This is done even without grouping, since
    // ParseIndexTableLine would refuse "10,20,30" as a tag.
    lines->Put(i, (token.substr(0, comma) + line.substr(space)).c_str());
    if (!grouping) continue;
    size_t start = comma + 1;
    for (;;) {
      const size_t end = token.find(',', start);
      const std::string entry = token.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // An entry that is empty or not a number also counts as 0, so "10," makes the line triggered
      // by every tag.
      const int tag = NumberOr(entry, 0);
      if (tag != 0)
        AddToGroup(triggerTags, triggerLists, tag, i);
      else
        everyGroup.push_back(i);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (!grouping) return;
  // Runs after all lines are read, so tags first met further down the file get these lines too. A
  // tag without a group gets none here.
  for (int g = 0; g < triggerLists->GetCount(); ++g) {
    auto* group = static_cast<TIntList*>(triggerLists->Get(g));
    if (group == nullptr) continue;
    for (int line : everyGroup)
      if (group->IndexOf(line) < 0) group->Add(line);
  }
}

void FSTforInvContext(kavro_01::TKavroSpace* space, const char* db, const char* fstBase, TStringList* lines,
                      TIntList* methods, TStringList* ifsLines, TIntList* ifsMethods, TIntList* triggerTags,
                      TList* triggerLists) {
  if (space == nullptr || fstBase == nullptr || lines == nullptr || methods == nullptr) return;
  // The four trigger arguments work together: if one is null, the others are neither cleared nor
  // filled.
  const bool ifs = ifsLines != nullptr && ifsMethods != nullptr && triggerTags != nullptr && triggerLists != nullptr;
  lines->Clear();
  methods->Clear();
  if (ifs) {
    ifsLines->Clear();
    ifsMethods->Clear();
    triggerTags->Clear();
    FreeGroups(triggerLists);
  }

  // The groups store line indexes taken here, before the lines are split, so no later step may
  // insert or drop a line.
  LoadTable(space, db, fstBase, lines, ifs ? triggerTags : nullptr, ifs ? triggerLists : nullptr);

  // "tag method format": invalid lines keep their place as empty lines so
  // that indexes stay aligned with the file.
  for (int i = 0; i < lines->GetCount(); ++i) {
    // A copy, because format is a view into it while Put replaces the entry in the list.
    const std::string line(lines->Get(i) != nullptr ? lines->Get(i) : "");
    int tag = 0;
    int method = 0;
    std::string_view format;
    if (kavro_32::ParseIndexTableLine(line, tag, method, format)) {
      lines->Put(i, std::string(format).c_str());
      lines->PutObject(i, tag);
      methods->Add(method);
    } else {
      lines->Put(i, "");
      lines->PutObject(i, 0);
      methods->Add(0);
    }
  }

  if (ifs) {
    // Copied after the split, so these hold formats and methods, also when the lines came from the
    // .fst file; the trigger groups are then empty.
    ifsLines->Assign(lines);
    ifsMethods->Assign(methods);
  }
}

namespace {

// The space's stop words from the lines of a stop-word file, which is CP1251
// whatever it holds; a file whose words are UTF-8 gets one warning, since
// those words would never match.
void SetStopWords(kavro_01::TKavroSpace* space, const TStringList& lines, const std::string& file) {
  space->stopWords->Clear();
  bool warned = false;
  std::string utf8;
  for (int i = 0; i < lines.GetCount(); ++i) {
    const char* w = lines.Get(i) != nullptr ? lines.Get(i) : "";
    if (!warned)
      warned = app::WarnIfUtf8ReadAsCp1251(space->app, "Stop-word file \"" + file + "\"", w,
                                           "; stop words are always read as CP1251: save the file in CP1251");
    backup::AnsiToUtf8(w, static_cast<int>(std::strlen(w)), utf8);
    space->stopWords->AddString(utf8);
  }
}

// Stop words of a client-mode space: a local description file when there is
// one, else the server's file; kept in the context's file cache when it
// caches files.
void LoadClientStopWords(kavro_01::TKavroSpace* space) {
  // Used without a null test: the caller has already checked space->app.
  app::KavroAppContext* ctx = space->app;
  const std::string db = FileNameOf(space->mstPath);
  std::string lowered = db;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A database with "--text" in its name, in any letter case, uses text.stw; "books" uses
  // books.stw.
  const std::string file = lowered.find("--text") != std::string::npos ? "text.stw" : db + ".stw";
  ReplaceName(space->stwName, db.c_str());
  if (space->stopWords == nullptr) return;
  std::string key = db + file;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int at = -1;
  if (ctx->cacheFiles && ctx->fileCache != nullptr && ctx->fileCache->Find(key.c_str(), at)) {
    // The cached list was stored after conversion, so its words are not converted or warned about
    // again. It was stored unsorted; the sort at the end serves both paths.
    space->stopWords->Assign(static_cast<TStringList*>(ctx->fileCache->GetObject(at)));
  } else {
    TStringList lines;
    backup::LoadFromLibFile(db.c_str(), file.c_str(), ctx->depositPath ? ctx->depositPath : "", &lines);
    // The server is asked only when the local lookup gave no lines.
    if (lines.GetCount() == 0 && ctx->client && ctx->services.clientLoadFile) {
      uint64_t size = 0;
      char* text = ctx->services.clientLoadFile(ctx->client.get(), 3, db.c_str(), file.c_str(), &size, false);
      if (text != nullptr) {
        lines.SetText(text, static_cast<int>(size));
        std::free(text);
      }
    }
    SetStopWords(space, lines, file);
    if (ctx->cacheFiles && ctx->fileCache != nullptr) {
      // An empty result is cached too, so a missing file is not looked up again. If the allocation
      // fails, the words are still used and just not cached.
      auto* kept = new (std::nothrow) TStringList();
      if (kept != nullptr) {
        kept->Assign(space->stopWords);
        ctx->fileCache->AddObject(key.c_str(), kept);
      }
    }
  }
  space->stopWords->Sort(kavro_01::stAscending);
}

}  // namespace

namespace kavro_32 {

// A null base name skips that load and leaves the lists and name it would replace as they were. In
// client mode the return comes early, so deflex, fstName and the compiled table also stay
// unchanged.
void KavroInitInvContext(kavro_01::TKavroSpace* space, const char* fstBase, const char* stwBase, const char*,
                         const char*, bool deflex) {
  if (space == nullptr || space->mst == nullptr) return;
  KavroInitUACTAB(space);
  // A client-mode space takes its stop words from the server; its table is
  // not loaded here.
  if (space->app != nullptr && space->app->clientMode) {
    LoadClientStopWords(space);
    return;
  }

  const std::string db = FileNameOf(space->mstPath);
  if (fstBase != nullptr && space->fstLines != nullptr && space->fstMethods != nullptr)
    FSTforInvContext(space, db.c_str(), fstBase, space->fstLines, space->fstMethods, space->ifsLines,
                     space->ifsMethods, space->ifsFieldTags, space->ifsLists);

  if (stwBase != nullptr && space->stopWords != nullptr) {
    TStringList words;
    const std::string file = std::string(stwBase) + ".stw";
    backup::LoadFromLibFile(db.c_str(), file.c_str(), &words);
    SetStopWords(space, words, file);
    space->stopWords->Sort(kavro_01::stAscending);
  }

  space->deflex = deflex;
  if (fstBase != nullptr) ReplaceName(space->fstName, fstBase);
  if (stwBase != nullptr) ReplaceName(space->stwName, stwBase);
  // The compiled table of the XPFT runtime is rebuilt from the new lines.
  space->xpftFst.reset();
}

// Gives whole lines, not split into tag, method and format; trigger tags of an .ifs table are
// removed but not collected.
void LoadIndexTable(const kavro_01::TKavroSpace* space, const char* fstBase, TStringList* lines) {
  if (space == nullptr || fstBase == nullptr || lines == nullptr) return;
  LoadTable(space, FileNameOf(space->mstPath).c_str(), fstBase, lines, nullptr, nullptr);
}

std::vector<std::string> IndexTableCandidates(const kavro_01::TKavroSpace* space, const char* fstBase) {
  std::vector<std::string> files;
  if (space == nullptr || fstBase == nullptr) return files;
  // The same order in which LoadTable tries the two extensions.
  for (const char* ext : {".ifs", ".fst"})
    for (std::string& file : backup::LibFileCandidates((std::string(fstBase) + ext).c_str(), DepositOf(space)))
      files.push_back(std::move(file));
  return files;
}

// Splits at the first two spaces only, so the format keeps its own: "200 4 v200, v300" gives 200,
// 4 and "v200, v300". Two spaces after the tag leave the method empty and the line is refused.
// format points into line and is valid only as long as that text; on false, tag and method may
// already have been overwritten.
bool ParseIndexTableLine(std::string_view line, int& tag, int& method, std::string_view& format) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  tag = NumberOr(line.substr(0, first), 0);
  // The fallback is -1 because 0 is a valid method.
  method = NumberOr(line.substr(first + 1, second - first - 1), -1);
  if (tag <= 0 || method < 0 || method > kMaxMethod) return false;
  format = line.substr(second + 1);
  return true;
}

}  // namespace kavro_32
