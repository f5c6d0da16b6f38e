// The classic formatting language: preparing a format in a space, running
// it over the record of a shelf, the output post-passes, the configuration
// entry points of the formatter, its static tables, the growable-buffer
// helpers shared with the UNIFOR functions and the format global variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fmt_codes.h"

namespace kavro_01 {
struct TKavroSpace;
}
namespace app {
struct KavroAppContext;
}

namespace fmt_64 {

using kavro_01::TKavroSpace;

// ---------------------------------------------------------------------------
// Static tables (read-only, shared by every context).
extern const char* const rim[16];            // "", "I" .. "XV"
extern const char* const trtab0[32];         // Latin for the Russian letters a .. ya
extern const char* const RomeDigits[13];     // "I", "IV", "V" .. "M"
extern const int ArabicNumbers[13];          // 1, 4, 5 .. 1000
extern const char* const COLORLIST[17];      // HTML colours of the markup
extern const char* const COLORTBL;           // the RTF colour table

// ---------------------------------------------------------------------------
// Configuration entry points.
void kavro_set_options(app::KavroAppContext* ctx, bool cacheFormats, bool inlineUnifor6,
                       bool strictErrors);
void kavro_init_ExecDir(app::KavroAppContext* ctx, const char* folder);
void kavro_init_DataPath(app::KavroAppContext* ctx, const char* folder);
void kavro_init_DepositPath(app::KavroAppContext* ctx, const char* folder);
std::string GetExecDir(const app::KavroAppContext* ctx);
std::string GetDataPath(const app::KavroAppContext* ctx);
std::string GetDepositPath(const app::KavroAppContext* ctx);
// Reads the table file name + ".tab" (decimal numbers) into 256 entries, the
// ones past the file's end 0. True when the file exists and was read.
bool parse_tab(const char* name, int entries[256]);
// Copies the entries from 1 to 255, in order, to the front of the table; the
// rest of the table keeps its bytes. False (first byte set to 0) when none.
bool init_tab(const int entries[256], unsigned char table[256]);
void kavro_uatab_init(app::KavroAppContext* ctx, const char* ucName, const char* lcName,
                      const char* alphaName, const char* execDir, const char* dataPath);
void kavro_MainIni_Init(app::KavroAppContext* ctx, const char* path);
// cacheMode is the XPFT record-cache option (0 none, 1 lazy, 2 whole record).
void kavro_enable_xpft(app::KavroAppContext* ctx, bool enabled, int cacheMode);
void kavro_enable_xpft_update(app::KavroAppContext* ctx, bool enabled);
// The error text of the space's XPFT context when XPFT is enabled; null
// otherwise (and while no XPFT runtime is present).
const char* kavro_xpft_error(TKavroSpace* space);

// ---------------------------------------------------------------------------
// Preparing and running formats.

// Prepares a format in the space: inline text, or "@" and a format file
// name. 0, -100 (memory), -5555 (format file not found), -404 while formats
// are to run as XPFT and no XPFT runtime is present, 99 (kFmtErrUnexpected)
// when the text holds a NUL byte before its trailing control bytes; after a
// refusal no format is prepared.
int Kavro_InitPFT(TKavroSpace* space, const char* text, int length);
// True when the text holds a NUL byte followed by more text (a byte from 32
// up). A format is run up to its first NUL, so such a format would silently
// lose its rest: it is refused with kFmtErrUnexpected. A NUL followed only
// by control bytes is part of the tail that preparation drops anyway.
bool HoldsNul(std::string_view text);
int Kavro_InitPFT_0(TKavroSpace* space, const char* text, int length, bool flag);

// Runs the prepared format over the record of `shelf`; the NUL-terminated
// output is left in space->out. `baseShelf` is the first shelf REF may use
// (callers pass shelf + 1); REF never uses the run's own shelf or one below
// it. `callerTag` non-null lets host functions ("&name(...)") reach the
// host hook. Returns 0, the first format error, -102 for a shelf the space
// does not have, -1 when the run's own state cannot be allocated, or -404
// while formats are to run as XPFT and no XPFT runtime is present.
int Kavro_Format(TKavroSpace* space, int shelf, int baseShelf, int uniforValue, int unused,
                 const void* callerTag);
int Kavro_Format0(TKavroSpace* space, int shelf, int baseShelf, int uniforValue, int unused,
                  const void* callerTag);

// Installs the formatter as the services formatPrepare / formatRun of every
// application context made from now on, and of `ctx` when given: the
// layers below the formatter (search) run formats through them.
void InstallFormatServices(app::KavroAppContext* ctx = nullptr);

// ---------------------------------------------------------------------------
// Output post-passes.

// Turns [[b]], [[i]], [[u]], [[p]], [[d]], [[cN]], [[sN]] and their closing
// forms into RTF or HTML (output starting with "{" or "\" / with "</>").
void KavroContextCommand(char*& text, int& capacity);
// Turns [[N]] into a link to internal resource N of the shelf's record.
void CheckInternalResource(TKavroSpace* space, int shelf, char*& text, int& capacity);
void ClearRTFStructures(char* text);
void cleardots(char* text);
void ClearKavroContextCommand(char* text);

// ---------------------------------------------------------------------------
// Growable buffers: a malloc'd text of capacity + 1 bytes; a write that does
// not fit grows it by length + 32000. When growing fails the buffer and the
// capacity stay and the write is dropped.
char* SP2_StrLCopy(char*& buffer, const char* text, int length, int& capacity);
char* SP2_StrLCopy(char*& buffer, const char* text, int& capacity);
char* SP2_StrLCat(char*& buffer, const char* text, int length, int& capacity);
char* SP2_StrLCat(char*& buffer, int& currentLength, const char* text, int length, int& capacity);
char* SP2_StrLCat(char*& buffer, const char* text, int& capacity);
// One byte into the application's result / argument work buffer.
void SetRes(app::KavroAppContext* ctx, int position, char c);
void SetSp1(app::KavroAppContext* ctx, int position, char c);

void safesubstr(const std::string& text, std::string& out, int position, int length);
int MyPos(const std::string& needle, const std::string& text, int from);
double MyStrToFloat(const std::string& text, int& error);
const char* MyGetSubString(const char* text, char mode, const std::string& left,
                           const std::string& right, int count, int& length);
int memtoint(const char* bytes, int length);
std::string ArabicToRome(int n);
int RomeToArabic(const std::string& text);
void DecodeTime(int64_t ticks, uint16_t& hours, uint16_t& minutes, uint16_t& seconds,
                uint16_t& milliseconds);
std::string JulToGreg(const std::string& text);

// ---------------------------------------------------------------------------
// Format global variables (the application's globalVars and their mirror
// record, shelf 0 of the application's global space).
void GlobalVarListAsRecord0(TKavroSpace* space);
void GlobalVarListAsRecord1(TKavroSpace* space, int tag, const std::string& text);
void GlobalVarListAsRecord2(TKavroSpace* space, int tag, const std::string& text, int position);
void ReadGlobal(TKavroSpace* space, const std::string& reference, int current, std::string& result);
void AdditGlobal(const std::string& a, const std::string& b, std::string& result);
void SubstrGlobal(const std::string& a, const std::string& b, std::string& result);
void MultiplGlobal(const std::string& a, const std::string& b, std::string& result);
void SortGlobal(const std::string& text, bool descending, std::string& result);
void OriginGlobal(const std::string& text, int mode, std::string& result);

}  // namespace fmt_64
