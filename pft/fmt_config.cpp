// Configuration entry points of the formatter and its static tables.

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "IniFile.h"
#include "PathUtil.h"
#include "TextUtil.h"
#include "app_context.h"
#include "formatter.h"
#include "space.h"

namespace fmt_64 {

// Holds the constant lookup tables and fills an application context with folders, byte tables,
// limits and switches. Table data flows in two steps: parse_tab turns a file into 256 ints,
// init_tab packs the usable ones into bytes, and kavro_uatab_init falls back to built-in values
// where these yield nothing. kavro_MainIni_Init reads the context's execDir, so that folder has to
// be set first if it is to be used. InstallFormatServices stands apart and publishes the
// formatter's two entry points. Functions that take a context accept null and then leave context
// data alone.
const char* const rim[16] = {"",   "I",   "II",   "III", "IV", "V",   "VI",   "VII",
                             "VIII", "IX", "X", "XI",  "XII", "XIII", "XIV", "XV"};

// Several letters share a spelling ("i" at 8 and 9, "e" at 5 and 29), so transliterated text
// cannot be mapped back one to one.
const char* const trtab0[32] = {"a", "b",  "v",  "g",  "d",  "e",    "zh", "z",
                                "i", "i",  "k",  "l",  "m",  "n",    "o",  "p",
                                "r", "s",  "t",  "u",  "f",  "kh",   "ts", "ch",
                                "sh", "shch", "''", "y", "'", "e",   "iu", "ia"};

// Runs parallel to ArabicNumbers, index by index, in ascending order. The subtractive pairs are
// entries of their own, so taking the largest fitting value from the end downwards is enough: 14
// gives X (10), then IV (4).
const char* const RomeDigits[13] = {"I", "IV", "V", "IX", "X", "XL", "L",
                                    "XC", "C", "CD", "D", "CM", "M"};
const int ArabicNumbers[13] = {1, 4, 5, 9, 10, 40, 50, 90, 100, 400, 500, 900, 1000};

// Indexes match the RTF table in COLORTBL, where the empty entry before the first colour is number
// 0. Index 6, for example, is #FF0000 here and red255 there, so a change of order or colour has to
// be made in both.
const char* const COLORLIST[17] = {"#000000", "#000000", "#0000FF", "#00FFFF", "#00FF00", "#FF00FF",
                                   "#FF0000", "#FFFF00", "#FFFFFF", "#000080", "#008080", "#008000",
                                   "#800080", "#800000", "#808000", "#808080", "#C0C0C0"};

const char* const COLORTBL =
    "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green255\\blue255;"
    "\\red0\\green255\\blue0;\\red255\\green0\\blue255;\\red255\\green0\\blue0;"
    "\\red255\\green255\\blue0;\\red255\\green255\\blue255;\\red0\\green0\\blue128;"
    "\\red0\\green128\\blue128;\\red0\\green128\\blue0;\\red128\\green0\\blue128;"
    "\\red128\\green0\\blue0;\\red128\\green128\\blue0;\\red128\\green128\\blue128;"
    "\\red192\\green192\\blue192;}";

namespace {

// Replaces an owned folder copy; null or empty text leaves null.
void SetFolder(char*& field, const char* folder) {
  // The context owns a strdup copy, so the caller's text need not outlive the call, and the old
  // copy has to be released with free.
  std::free(field);
  field = nullptr;
  if (folder && *folder) field = strdup(folder);
}

std::string FolderOf(const char* field) { return field ? std::string(field) : std::string(); }

// The lower-case value of every byte 0..255 when no lower-case table file
// is configured: Latin capitals and the CP1251 Cyrillic capitals fold.
void BuiltInLowerCase(int entries[256]) {
  for (int c = 0; c < 256; ++c) entries[c] = c;
  entries[29] = 28;
  for (int c = 65; c <= 90; ++c) entries[c] = c + 32;
  for (int c = 128; c <= 143; ++c) entries[c] = c + 32;
  entries[168] = 184;
  for (int c = 192; c <= 223; ++c) entries[c] = c + 32;
}

// Text that the parser refuses yields def. A number it accepts is passed on without a range check,
// so zero and negative limits reach the context as written.
int MainIniInt(const utils::IniFile& ini, const char* key, int def) {
  std::string text = ini.Get("MAIN", key, "");
  bool ok = false;
  int value = utils::TextUtil::Int32ParseExact(text.c_str(), ok);
  return ok ? value : def;
}

}  // namespace

void kavro_set_options(app::KavroAppContext* ctx, bool cacheFormats, bool inlineUnifor6,
                       bool strictErrors) {
  if (!ctx) return;
  ctx->cacheFiles = cacheFormats;
  ctx->inlineUnifor6 = inlineUnifor6;
  ctx->throwOnSecondError = strictErrors;
}

void kavro_init_ExecDir(app::KavroAppContext* ctx, const char* folder) {
  if (ctx) SetFolder(ctx->execDir, folder);
}
void kavro_init_DataPath(app::KavroAppContext* ctx, const char* folder) {
  if (ctx) SetFolder(ctx->dataPath, folder);
}
void kavro_init_DepositPath(app::KavroAppContext* ctx, const char* folder) {
  if (ctx) SetFolder(ctx->depositPath, folder);
}

// An unset folder and a null context both read as an empty string, so a caller cannot tell them
// apart.
std::string GetExecDir(const app::KavroAppContext* ctx) { return ctx ? FolderOf(ctx->execDir) : ""; }
std::string GetDataPath(const app::KavroAppContext* ctx) { return ctx ? FolderOf(ctx->dataPath) : ""; }
std::string GetDepositPath(const app::KavroAppContext* ctx) {
  return ctx ? FolderOf(ctx->depositPath) : "";
}

bool parse_tab(const char* name, int entries[256]) {
  // Clearing comes before the checks, so every false return leaves all zeros. init_tab rejects
  // such an array, which is why kavro_uatab_init can ignore the result for the two case tables.
  for (int i = 0; i < 256; ++i) entries[i] = 0;
  if (!name || !*name) return false;
  std::string path = std::string(name) + ".tab";
  if (!utils::PathUtil::IsFile(path)) return false;
  size_t size = 0;
  char* bytes = utils::TextUtil::FileReadAllBytes(path, size);
  if (!bytes) return false;

  // Every non-digit ends an entry, so two separators in a row store a 0;
  // the one exception is a CR LF line end, which counts as one separator so
  // that a file written with CR LF lines loads every one of its values.
  int count = 0;
  long value = 0;
  bool afterCr = false;
  // The text "65 66", CR LF, "67" stores 65, 66 and 67: the space and the CR each end a number,
  // and the LF is passed over.
  for (size_t i = 0; i < size && count < 256; ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b >= '0' && b <= '9') {
      // Digits are dropped once the value reaches 100000000, which keeps it within nine digits and
      // so inside a 32-bit long.
      if (value < 100000000) value = value * 10 + (b - '0');
      afterCr = false;
      // A number that ends with the file has no separator after it and is stored here.
      if (i + 1 == size) entries[count++] = static_cast<int>(value);
      continue;
    }
    if (b == '\n' && afterCr) {
      afterCr = false;
      continue;
    }
    entries[count++] = static_cast<int>(value);
    value = 0;
    afterCr = (b == '\r');
  }
  std::free(bytes);
  return true;
}

// Packs rather than copies by index: values outside 1..255 are skipped and later ones move down.
// Entries 0, 97, 0, 98 give 97 in slot 0 and 98 in slot 1.
bool init_tab(const int entries[256], unsigned char table[256]) {
  int copied = 0;
  for (int i = 0; i < 256; ++i) {
    if (entries[i] >= 1 && entries[i] <= 255) table[copied++] = static_cast<unsigned char>(entries[i]);
  }
  if (copied == 0) {
    table[0] = 0;
    return false;
  }
  return true;
}

void kavro_uatab_init(app::KavroAppContext* ctx, const char* ucName, const char* lcName,
                      const char* alphaName, const char* execDir, const char* dataPath) {
  if (!ctx) return;
  int entries[256];

  // Alphabet: index c - 1 holds 1 for a letter byte c.
  for (int c = 1; c <= 256; ++c) ctx->alphaTab[c - 1] = (c >= 128 && c <= 255) ? 1 : 0;
  if (parse_tab(alphaName, entries)) {
    for (int i = 0; i < 256; ++i) {
      if (entries[i] >= 1 && entries[i] <= 255) ctx->alphaTab[entries[i] - 1] = 1;
    }
  } else {
    for (int c = 'A'; c <= 'Z'; ++c) ctx->alphaTab[c - 1] = 1;
    for (int c = 'a'; c <= 'z'; ++c) ctx->alphaTab[c - 1] = 1;
  }

  // The result is not needed, because a failed read leaves zeros and init_tab then returns false.
  parse_tab(ucName, entries);
  if (!init_tab(entries, ctx->ucTab)) {
    // Slot c - 1 belongs to byte c, so 'A' (65) sits at 64. The mapping follows the current C
    // locale.
    for (int c = 1; c <= 255; ++c) ctx->ucTab[c - 1] = static_cast<unsigned char>(std::toupper(c));
    ctx->ucTab[255] = 0;
  }

  parse_tab(lcName, entries);
  if (!init_tab(entries, ctx->lcTab)) {
    // Entry 0 of the built-in list is 0 and is skipped by init_tab. This shifts the rest down by
    // one and gives the same c - 1 layout as the other tables.
    BuiltInLowerCase(entries);
    init_tab(entries, ctx->lcTab);
  }

  kavro_init_ExecDir(ctx, execDir);
  kavro_init_DataPath(ctx, dataPath);
}

void kavro_MainIni_Init(app::KavroAppContext* ctx, const char* path) {
  if (!ctx) return;
  // The old settings go first, so a bad path leaves no ini at all, while the three limits keep
  // their earlier values.
  ctx->mainIni.reset();
  if (!path || !utils::PathUtil::IsFile(path)) return;
  std::string folder = ctx->execDir ? std::string(ctx->execDir)
                                    : utils::PathUtil::GetDirectoryName(utils::PathUtil::GetExePathA());
  // The file checked above is the one read, whatever the folder: a
  // relative path is made absolute against the working directory first.
  ctx->mainIni = utils::IniFile::ParseFile(folder, utils::PathUtil::GetFullPath(path));
  if (!ctx->mainIni) return;
  ctx->maxCycle = MainIniInt(*ctx->mainIni, "MAXCYCLE", app::kMaxCycleDefault);
  ctx->guidOption = MainIniInt(*ctx->mainIni, "GUID_OPTION", 0);
  ctx->maxDocSearch = MainIniInt(*ctx->mainIni, "MAXDOCSEARCH", app::kMaxDocSearchDefault);
}

void kavro_enable_xpft(app::KavroAppContext* ctx, bool enabled, int cacheMode) {
  if (!ctx) return;
  ctx->xpftEnabled = enabled;
  ctx->xpftCacheMode = cacheMode;
}

void kavro_enable_xpft_update(app::KavroAppContext* ctx, bool enabled) {
  if (ctx) ctx->xpftUpdate = enabled;
}

const char* kavro_xpft_error(TKavroSpace* space) {
  // Null is also the answer when the feature is off or no error service is installed, so it does
  // not prove that a run succeeded.
  if (!space || !space->app || !space->app->xpftEnabled || !space->app->services.xpftErrorText) return nullptr;
  return space->app->services.xpftErrorText(space);
}

void InstallFormatServices(app::KavroAppContext* ctx) {
  const auto set = [](app::KavroServices& services) {
    services.formatPrepare = &Kavro_InitPFT;
    services.formatRun = &Kavro_Format;
  };
  // The current set is read, changed and written back so that the other services stay installed. A
  // context holds a set of its own, which therefore needs the same change.
  app::KavroServices services = app::GetServices();
  set(services);
  app::SetServices(services);
  if (ctx) set(ctx->services);
}

}  // namespace fmt_64
