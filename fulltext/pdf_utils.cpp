/*
 * Turns PDF documents into page texts, single-page files, page records and JSON lists of outlines
 * and links, and finds the rectangles of searched words. Two libraries do the PDF work, one
 * rendering and one splitting; their entry points are resolved at run time into tables in the
 * application context, and a call through a table needs its binding first. Opening a document or a
 * splitting handle makes that binding, so whoever holds one may use the other calls. The group
 * writers leave existing work alone when the first page's file is there, and page files appear
 * under their names only when complete.
 */
#include "pdf_utils.h"
#include "extract_job.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <sstream>
#include <utility>

#include "FdIO.h"
#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "Lists.h"
#include "fields.h"
#include "word_chars.h"

using utils::PathUtil;
using utils::StringUtils;
using utils::TextUtil;

namespace {

// ---- binding ------------------------------------------------------------------

// Rendering library: the order of the slots in the context.
enum MupdfSlot {
  // The enumerators index both the name table and the context's slots, so a new entry point has to
  // go to the same place in each.
  kOpenDocument,
  kDropDocument,
  kCountPages,
  kLoadPage,
  kDropPage,
  kPageText,
  kFree,
  kLoadOutline,
  kOutlineNext,
  kOutlineDown,
  kOutlineTitle,
  kOutlinePage,
  kDropOutline,
  kLoadLinks,
  kLinkNext,
  kLinkX0,
  kLinkX1,
  kLinkY0,
  kLinkY1,
  kLinkUri,
  kDropLink,
  kClean,
  kCreatePdf,
  kDrawPageAsPdf,
  kGetPdf,
  kDropPdf,
  kCreateOutput,
  kDrawPageAsPng,
  kGetOutput,
  kDropOutput,
  kGetDocument,
  kGetPdfDocument,
  kSetDocument,
  kMupdfSlots
};
constexpr const char* kMupdfNames[kMupdfSlots] = {
    "mupdf_open_document", "mupdf_drop_document", "mupdf_count_pages",     "mupdf_load_page",
    "mupdf_drop_page",     "mupdf_page_text",     "mupdf_free",            "mupdf_load_outline",
    "mupdf_outline_next",  "mupdf_outline_down",  "mupdf_outline_title",   "mupdf_outline_page",
    "mupdf_drop_outline",  "mupdf_load_links",    "mupdf_link_next",       "mupdf_link_x0",
    "mupdf_link_x1",       "mupdf_link_y0",       "mupdf_link_y1",         "mupdf_link_uri",
    "mupdf_drop_link",     "mupdf_clean",         "mupdf_create_pdf",      "mupdf_draw_page_as_pdf",
    "mupdf_get_pdf",       "mupdf_drop_pdf",      "mupdf_create_output",   "mupdf_draw_page_as_png",
    "mupdf_get_output",    "mupdf_drop_output",   "mupdf_get_document",    "mupdf_get_pdf_document",
    "mupdf_set_document"};

// Splitting library, in binding order.
enum QpdfSlot { kQInit, kQCleanup, kQRead, kQExtractPage, kQGetPageCount, kQpdfSlots = 21 };
// Only the first five have an enumerator and are called here, but all 21 must be present in the
// library: none is optional for LoadQpdf.
constexpr const char* kQpdfNames[kQpdfSlots] = {
    "qpdf_init",
    "qpdf_cleanup",
    "qpdf_read",
    "qpdf_extract_page",
    "qpdf_get_page_count",
    "qpdf_get_outline_count",
    "qpdf_get_outline_title",
    "qpdf_get_outline_page",
    "qpdf_get_parent_outline",
    "qpdf_select_page",
    "qpdf_get_cropbox_left",
    "qpdf_get_cropbox_top",
    "qpdf_get_annotation_count",
    "qpdf_get_annotation_left",
    "qpdf_get_annotation_top",
    "qpdf_get_annotation_width",
    "qpdf_get_annotation_height",
    "qpdf_get_annotation_dest_uri",
    "qpdf_get_annotation_goto_page",
    "qpdf_get_annotation_dest_page",
    "qpdf_get_annotation_dest_top"};

// These checks compare only the counts. Two names in swapped order would compile and lead to calls
// of the wrong function.
static_assert(sizeof(app::KavroAppContext::mupdfFuncs) / sizeof(void*) == kMupdfSlots, "one slot per name");
static_assert(sizeof(app::KavroAppContext::qpdfFuncs) / sizeof(void*) == kQpdfSlots, "one slot per name");

// Typed access to a bound entry point: the pointer type is that of the
// library's own declaration.
#define MU(ctx, slot, fn) (reinterpret_cast<decltype(&::fn)>((ctx)->mupdfFuncs[slot]))
// The cast is right only when slot and function name the same entry point; the compiler cannot
// check that.
#define QP(ctx, slot, fn) (reinterpret_cast<decltype(&::fn)>((ctx)->qpdfFuncs[slot]))

// Resolves every name into its slot; the index of the first name that is
// missing, the optional one aside, or -1 when none is.
int Resolve(void* handle, const char* const* names, int count, void** slots, int optionalSlot) {
  // The loop goes on after a missing name, so every slot is written and an optional entry point
  // that is absent leaves a null the caller can test.
  int missing = -1;
  for (int i = 0; i < count; ++i) {
    slots[i] = ::dlsym(handle, names[i]);
    if (!slots[i] && i != optionalSlot && missing < 0) missing = i;
  }
  return missing;
}

// The handle is stored last and so marks a complete table: later calls return at once on it. After
// a failure it stays null and the next call tries again.
bool Bind(app::KavroAppContext* ctx, const char* library, const char* const* names, int count, void** slots,
          void*& handleSlot, int optionalSlot) {
  if (!ctx) return false;
  if (handleSlot) return true;
  if (!ctx->libraries) return false;
  void* handle = ctx->libraries->GetLibrary(ctx->mainIni, library);
  if (!handle) return false;
  if (Resolve(handle, names, count, slots, optionalSlot) >= 0) {
    // No half-filled table is left behind for a call to go through.
    for (int i = 0; i < count; ++i) slots[i] = nullptr;
    return false;
  }
  handleSlot = handle;
  return true;
}

// Repeats the steps of Bind to name the first one that fails. It resolves into a table of its own
// and leaves the context's slots alone; an empty text means that no obstacle was found.
std::string BindProblem(app::KavroAppContext* ctx, const char* library, const char* const* names, int count,
                        int optionalSlot) {
  const std::string what = std::string("the PDF library ") + library + " cannot be loaded";
  if (!ctx || !ctx->libraries) return what;
  if (!ctx->mainIni) return what + ": the application has no main ini to name its folder in [MAIN] LIBDIR";
  const std::string dir = ctx->mainIni->Get("MAIN", "LIBDIR", "");
  if (dir.empty()) {
    const std::string& ini = ctx->mainIni->GetFileName();
    return what + ": [MAIN] LIBDIR, the folder of the run-time libraries, is not set in " +
           (ini.empty() ? std::string("the main ini") : ini);
  }
  std::string error;
  void* handle = ctx->libraries->GetLibrary(ctx->mainIni, library, &error);
  if (!handle) {
    // The folder is put in front of the file name as it stands.
    const char* hint = dir.back() == '/' ? "" : " (end [MAIN] LIBDIR with \"/\")";
    return what + " from [MAIN] LIBDIR " + dir + ": " + error + hint;
  }
  std::vector<void*> slots(static_cast<size_t>(count));
  const int missing = Resolve(handle, names, count, slots.data(), optionalSlot);
  if (missing >= 0) return what + " from [MAIN] LIBDIR " + dir + ": it lacks the entry point " + names[missing];
  return "";
}

// ---- small helpers ----------------------------------------------------------------

// The classic "C" locale for number text, whatever the host set.
locale_t CLocale() {
  // Made once, at the first call, and kept for the life of the process.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// %g as the classic locale writes it.
std::string FormatG(double value) {
  // Six significant digits are kept: 123.456789 becomes 123.457. The format writes no thousands
  // separators, so a comma can only be the decimal mark of the process locale, and JSON and record
  // fields need a point.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", value);
  for (char* p = buf; *p; ++p)
    if (*p == ',') *p = '.';
  return buf;
}
std::string FormatLG(long double value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%Lg", value);
  for (char* p = buf; *p; ++p)
    if (*p == ',') *p = '.';
  return buf;
}

// Whitespace as the C library's UTF-8 locales class it (no-break spaces
// excluded), whatever the process locale.
bool IsSpaceChar(wchar_t c) {
  // The gap at 0x2007 is the figure space, which does not break either.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1680 || (c >= 0x2000 && c <= 0x2006) ||
         (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

bool IsLetter(wchar_t c) { return backup::IsWordLetter(c); }

// The lines of a text of given length: CR, LF or CR LF end a line; empty
// lines are kept; a final line break adds no empty line.
std::vector<std::string_view> Lines(const char* text, size_t length) {
  // The views point into the given text, which must outlive them. The text a CR LF LF b gives
  // three lines: a, an empty one and b.
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text + start, i - start);
      if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < length) lines.emplace_back(text + start, length - start);
  return lines;
}

// Pure ASCII is handled without the detour through wide characters, which counts when find_words
// calls this for the word of every row.
std::string UpperUtf8(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  std::wstring wide;
  TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), wide);
  StringUtils::ToUpper(wide);
  std::string out;
  TextUtil::ConvertToUTF8(wide, out);
  return out;
}

// Writes a file under a temporary name in the same folder and renames it to
// its name: a reader (or a crash) never meets a partial file under the name.
// The temporary file is created exclusively, so no link planted in the
// folder redirects the write.
class TempFile {
 public:
  // Used in the order construct, test ok, write through fd or SelfPath, Commit. The temporary name
  // lies in the target's folder because a rename cannot cross file systems.
  explicit TempFile(const std::string& target) : target_(target) {
    const std::string dir = PathUtil::GetDirectoryName(target);
    const std::string name = PathUtil::GetFileName(target);
    tmp_ = (dir.empty() ? std::string(".") : dir);
    if (tmp_.back() != '/') tmp_ += '/';
    tmp_ += "." + name + ".XXXXXX";
    fd_ = ::mkostemp(&tmp_[0], O_CLOEXEC | O_NOFOLLOW);
    if (fd_ >= 0) {
      // mkostemp creates the file with mode 0600. The mask, which can be read only by setting it,
      // gives the mode of an ordinary new file: with mask 022 that is 0644.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd_, 0664 & ~mask);
    }
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    // Whatever was not committed disappears here, so callers can return early at any step without
    // cleaning up.
    if (!committed_ && fd_ != -2) ::unlink(tmp_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // A path that reaches this very file even if the folder changes under it.
  std::string SelfPath() const {
    // For library calls that want a path and not a descriptor. The path under /proc is good only
    // while the descriptor is open, so before Commit.
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc ? "/proc/self/fd/" + std::to_string(fd_) : tmp_;
  }

  bool Write(const char* bytes, size_t size) { return utils::WriteFully(fd_, bytes, size); }
  bool Commit() {
    if (fd_ < 0) return false;
    // Closing comes before the rename, so a write error that shows only at the close keeps the old
    // file in place. The descriptor is then marked gone so that the destructor does not close it
    // twice.
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return false;
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  std::string target_;
  std::string tmp_;
  int fd_ = -1;
  bool committed_ = false;
};

// When any step fails, a file already under the name keeps its old content.
bool WriteWholeFile(const std::string& path, const std::string& content) {
  TempFile file(path);
  return file.ok() && file.Write(content.data(), content.size()) && file.Commit();
}

// Items of a text as TStringList::SetText makes them, each followed by CR LF.
std::string CrLfText(const std::string& text) {
  // Mixed line breaks become uniform and the last line gets one as well: a LF b turns into a CR LF
  // b CR LF.
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::string_view line : Lines(text.data(), text.size())) {
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

bool IsRegularFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts as one.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// JSON string content: quotes, backslashes and control characters escaped.
void JsonEscape(std::string_view text, std::string& out) {
  // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable in the result, unlike
  // Coded, which escapes every character.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// A null text counts as empty, so results of the library can be passed in directly.
std::string Coded(const char* text) {
  std::wstring wide;
  if (text) TextUtil::ReadAllText(text, static_cast<int>(std::strlen(text)), wide);
  std::ostringstream os;
  coding(wide, os);
  return os.str();
}

}  // namespace

// ===========================================================================
// Binding and the bridge to the rendering library

namespace pdfutils {

// The clean entry point is the one that may be missing, so its slot can be null even after success
// and PdfClean tests it.
bool LoadMupdf(app::KavroAppContext* ctx) {
  return ctx && Bind(ctx, kMupdfLibrary, kMupdfNames, kMupdfSlots, ctx->mupdfFuncs, ctx->mupdfLib, kClean);
}

bool LoadQpdf(app::KavroAppContext* ctx) {
  return ctx && Bind(ctx, kQpdfLibrary, kQpdfNames, kQpdfSlots, ctx->qpdfFuncs, ctx->qpdfLib, -1);
}

// Uses the same table and the same optional slot as LoadMupdf, so the two agree on what is
// missing; they have to be changed together.
std::string MupdfLoadProblem(app::KavroAppContext* ctx) {
  return BindProblem(ctx, kMupdfLibrary, kMupdfNames, kMupdfSlots, kClean);
}

std::string QpdfLoadProblem(app::KavroAppContext* ctx) {
  return BindProblem(ctx, kQpdfLibrary, kQpdfNames, kQpdfSlots, -1);
}

// The one wrapper here that binds the library itself. A null result means either no library or no
// document; MupdfLoadProblem tells the first case apart.
mupdf_document* mupdf_open_document(app::KavroAppContext* ctx, const char* path, const char* password) {
  if (!LoadMupdf(ctx)) return nullptr;
  return MU(ctx, kOpenDocument, mupdf_open_document)(path, password ? password : "");
}
void mupdf_drop_document(app::KavroAppContext* ctx, mupdf_document* doc) {
  // Null is accepted, so a failed open needs no case of its own at the end.
  if (doc && ctx->mupdfLib) MU(ctx, kDropDocument, mupdf_drop_document)(doc);
}
// This and the wrappers below go through their slots without a check: they need a context whose
// binding succeeded, as a document from mupdf_open_document proves.
int mupdf_count_pages(app::KavroAppContext* ctx, mupdf_document* doc) {
  return MU(ctx, kCountPages, mupdf_count_pages)(doc);
}
// The index counts from 0, while page numbers in this code count from 1; callers pass the number
// less one.
mupdf_page* mupdf_load_page(app::KavroAppContext* ctx, mupdf_document* doc, int index) {
  return MU(ctx, kLoadPage, mupdf_load_page)(doc, index);
}
void mupdf_drop_page(app::KavroAppContext* ctx, mupdf_page* page) {
  // A page that failed to load may be passed as well.
  if (page) MU(ctx, kDropPage, mupdf_drop_page)(page);
}
mupdf_inner_document* mupdf_get_document(app::KavroAppContext* ctx, mupdf_document* doc) {
  return MU(ctx, kGetDocument, mupdf_get_document)(doc);
}
void mupdf_set_document(app::KavroAppContext* ctx, mupdf_document* doc, mupdf_inner_document* inner) {
  MU(ctx, kSetDocument, mupdf_set_document)(doc, inner);
}
mupdf_pdf* mupdf_create_pdf(app::KavroAppContext* ctx, mupdf_document* doc) {
  return MU(ctx, kCreatePdf, mupdf_create_pdf)(doc);
}
void mupdf_drop_pdf(app::KavroAppContext* ctx, mupdf_pdf* pdf) {
  if (pdf) MU(ctx, kDropPdf, mupdf_drop_pdf)(pdf);
}
int mupdf_get_pdf(app::KavroAppContext* ctx, mupdf_pdf* pdf, unsigned char** bytes) {
  return MU(ctx, kGetPdf, mupdf_get_pdf)(pdf, bytes);
}
mupdf_inner_document* mupdf_get_pdf_document(app::KavroAppContext* ctx, mupdf_pdf* pdf) {
  return MU(ctx, kGetPdfDocument, mupdf_get_pdf_document)(pdf);
}
mupdf_output* mupdf_create_output(app::KavroAppContext* ctx, mupdf_document* doc) {
  return MU(ctx, kCreateOutput, mupdf_create_output)(doc);
}
void mupdf_drop_output(app::KavroAppContext* ctx, mupdf_output* out) {
  if (out) MU(ctx, kDropOutput, mupdf_drop_output)(out);
}
int mupdf_get_output(app::KavroAppContext* ctx, mupdf_output* out, unsigned char** bytes) {
  return MU(ctx, kGetOutput, mupdf_get_output)(out, bytes);
}
char* mupdf_page_text(app::KavroAppContext* ctx, mupdf_page* page, int mode) {
  return MU(ctx, kPageText, mupdf_page_text)(page, mode);
}
int mupdf_draw_page_as_pdf(app::KavroAppContext* ctx, mupdf_page* page, mupdf_pdf* pdf, const float* rects,
                           int count) {
  return MU(ctx, kDrawPageAsPdf, mupdf_draw_page_as_pdf)(page, pdf, rects, count);
}
int mupdf_draw_page_as_png(app::KavroAppContext* ctx, mupdf_page* page, mupdf_output* out, int dpi) {
  return MU(ctx, kDrawPageAsPng, mupdf_draw_page_as_png)(page, out, dpi);
}

}  // namespace pdfutils

// ===========================================================================
// Page text

void GetPageText(app::KavroAppContext* ctx, mupdf_page* page, bool wordList, std::string& text) {
  // Cleared first, so a page without text does not leave the caller with the text of the page
  // before.
  text.clear();
  char* buffer = MU(ctx, kPageText, mupdf_page_text)(page, wordList ? 1 : 0);
  if (!buffer) return;
  // A word list keeps its breaks, because PDFPageRecAdvText makes one entry of each of its lines.
  if (!wordList) pdfutils::fix_word_breaks(buffer);
  text.append(buffer);
  // The buffer comes from the library and goes back through the library's own release function,
  // after the copy is made.
  MU(ctx, kFree, mupdf_free)(buffer);
}

namespace pdfutils {

// Joins words hyphenated across a line end and moves the break behind the joined word: "exam-",
// LF, "ple text" becomes "example", LF, "text". A hyphen inside a line, as in well-known, stays.
void fix_word_breaks(char* text) {
  if (!text) return;
  // One pass with a read and a write position (write <= read): removed
  // breaks are simply not copied, so the repair is linear in the text.
  const size_t length = std::strlen(text);
  const char* end = text + length;
  const char* r = text;
  char* w = text;
  bool pending = false;  // a join waits for the whitespace after its word
  auto isBlank = [](const char* p, int used) {
    // Only one-byte characters count as blank here, among them 0xA0 as a single byte.
    return used == 1 && (*p == ' ' || *p == '\t' || static_cast<unsigned char>(*p) == 0xA0);
  };
  while (r < end) {
    int used = 0;
    const wchar_t c = TextUtil::ReadCharUTF8CP1251(r, static_cast<int>(end - r), used);
    // An unreadable character ends the scan; the rest of the text is then moved up unchanged
    // below.
    if (used <= 0) break;
    // The first whitespace after a joined word becomes the line break. A word broken twice keeps
    // the join pending, so "ab-", "cd-", "ef gh" on three lines gives "abcdef" and "gh" on two.
    if (pending && c != 0 && IsSpaceChar(c)) {
      pending = false;
      if (r + used < end) {  // the last character of the text stays as it is
        *w++ = '\n';
        r += used;
        continue;
      }
    }
    // Source and target may overlap once a break has been dropped, hence a move and not a copy.
    std::memmove(w, r, static_cast<size_t>(used));
    w += used;
    r += used;
    if (c == 0 || !IsLetter(c) || r >= end || *r != '-') continue;
    // A letter followed by a hyphen: blanks, one line break, blanks, letter?
    const char* q = r + 1;
    int u = 0;
    while (q < end) {
      TextUtil::ReadCharUTF8CP1251(q, static_cast<int>(end - q), u);
      if (!isBlank(q, u)) break;
      q += u;
    }
    if (q < end && *q == '\n') {
      ++q;
    } else if (q + 1 < end && q[0] == '\r' && q[1] == '\n') {
      q += 2;
    } else {
      continue;
    }
    // Only one line break is passed over. After an empty line the next character is another break
    // and no letter, so the hyphen stays.
    while (q < end) {
      TextUtil::ReadCharUTF8CP1251(q, static_cast<int>(end - q), u);
      if (!isBlank(q, u)) break;
      q += u;
    }
    // With nothing behind the break, the hyphen and the break stay in the text.
    if (q >= end) continue;
    const wchar_t f = TextUtil::ReadCharUTF8CP1251(q, static_cast<int>(end - q), u);
    if (u <= 0 || f == 0 || !IsLetter(f)) continue;
    r = q;  // the break is dropped; scanning goes on at the continuation
    pending = true;
  }
  if (w != r) std::memmove(w, r, static_cast<size_t>(end - r));
  // The text never grows, so the terminator always falls within the original buffer.
  w[end - r] = '\0';
}

void PDFToTXT(app::KavroAppContext* ctx, const std::string& path, const std::string& password, int first,
              int count, std::string& text) {
  text.clear();
  mupdf_document* doc = mupdf_open_document(ctx, path.c_str(), password.c_str());
  if (!doc) return;
  const int pages = mupdf_count_pages(ctx, doc);
  kavro_01::TStringList list;
  // Without a positive count the range runs to the last page; first 3 and count 2 give pages 3 and
  // 4. The sum is made in 64 bits because first plus count could overflow an int.
  const long long last = count < 1 ? pages : std::min<long long>(pages, static_cast<long long>(first) + count - 1);
  std::string pageText;
  for (long long p = first; p <= last; ++p) {
    mupdf_page* page = mupdf_load_page(ctx, doc, static_cast<int>(p - 1));
    // A page that cannot be loaded is left out and the others still follow.
    if (!page) continue;
    GetPageText(ctx, page, false, pageText);
    if (!pageText.empty()) list.Add(pageText.c_str(), static_cast<int>(pageText.size()));
    mupdf_drop_page(ctx, page);
  }
  int size = 0;
  // The joined text is handed over in allocated memory, which has to be freed here once it is
  // copied.
  if (char* all = list.GetTextWithSize(size)) {
    text.assign(all, static_cast<size_t>(size));
    std::free(all);
  }
  mupdf_drop_document(ctx, doc);
}

}  // namespace pdfutils

// Turns whole items round in place, for words held in the opposite letter order. Every $ is
// dropped on the way, wherever it stands: three letters and a $ come back as the three letters in
// reverse.
void InvertArabicHebrewWords(kavro_01::TStringList* words) {
  if (!words) return;
  for (int i = 0; i < words->GetCount(); ++i) {
    const char* item = words->Get(i);
    if (!item || std::strlen(item) < 2) continue;
    std::wstring wide;
    TextUtil::ReadUTF8(item, static_cast<int>(std::strlen(item)), true, wide);
    // The second character decides, not the first, so a leading sign does not hide the script. The
    // range covers the Hebrew and Arabic blocks; items outside it are left untouched.
    if (wide.size() < 2 || wide[1] < 0x0580 || wide[1] > 0x06FF) continue;
    std::wstring reversed;
    for (auto it = wide.rbegin(); it != wide.rend(); ++it)
      if (*it != L'$') reversed += *it;
    std::string utf8;
    TextUtil::ConvertToUTF8(reversed, utf8);
    words->Put(i, utf8.c_str(), static_cast<int>(utf8.size()));
  }
}

// ===========================================================================
// Page count, page groups, cleaning

namespace pdfutils {

// The number goes in front of the template's file name: /tmp/x/flc_a.pdf and page 3 give
// /tmp/x/3flc_a.pdf. Writers and those who look for the result both use this function, so they
// agree on the name.
std::string PageFileName(const std::string& documentPath, const std::string& outTemplate, int page) {
  std::string dir = PathUtil::GetDirectoryName(outTemplate);
  // A template without a folder puts the pages beside the document.
  if (dir.empty()) dir = PathUtil::GetDirectoryName(documentPath);
  if (dir.empty()) dir = ".";
  if (dir.back() != '/') dir += '/';
  return dir + std::to_string(page) + PathUtil::GetFileName(outTemplate);
}

// Every failure, from a missing library to an unreadable document, comes back as 0, so callers
// treat a count below 1 as failure.
int PDFGetNumPages(app::KavroAppContext* ctx, const std::string& path, const std::string& password) {
  if (!LoadQpdf(ctx)) return 0;
  qpdf_handle handle = QP(ctx, kQInit, qpdf_init)();
  if (!handle) return 0;
  int pages = 0;
  // As an unsigned number a negative code becomes very large, so the one comparison accepts 0 and
  // 1 and nothing else.
  const unsigned read = static_cast<unsigned>(QP(ctx, kQRead, qpdf_read)(handle, path.c_str(), password.c_str()));
  if (read <= 1) pages = QP(ctx, kQGetPageCount, qpdf_get_page_count)(handle);
  QP(ctx, kQCleanup, qpdf_cleanup)(&handle);
  return pages;
}

void InstallPdfServices(app::KavroAppContext* ctx) {
  // The current set is read, changed and put back so that the other services survive. The context
  // carries its own set, which needs the same entry.
  app::KavroServices services = app::GetServices();
  services.pdfPageCount = &PDFGetNumPages;
  app::SetServices(services);
  if (ctx) ctx->services.pdfPageCount = &PDFGetNumPages;
  // The full-text extraction of field-selection method 9 and of the
  // full-text actualisation.
  kavroextractfulltext64::InstallFullTextJob();
}

// A result of 0 does not prove that a page was written: it also comes back when the library cannot
// be loaded or a stop was asked for. Callers that need the page look for its file, as PdfPageCheck
// does.
int ExtractPDFPageGroup(app::KavroAppContext* ctx, const std::string& path, const std::string& password,
                        int first, const std::string& outTemplate, int count, int& totalPages) {
  // An existing first page ends the call before the document is read, so totalPages keeps the
  // caller's value.
  if (IsRegularFile(PageFileName(path, outTemplate, first))) return 0;
  if (!LoadQpdf(ctx)) return 0;
  qpdf_handle handle = QP(ctx, kQInit, qpdf_init)();
  if (!handle) return 0;
  int result = 0;
  const unsigned read = static_cast<unsigned>(QP(ctx, kQRead, qpdf_read)(handle, path.c_str(), password.c_str()));
  if (read > 1) {
    result = -1;
  } else {
    const int pages = QP(ctx, kQGetPageCount, qpdf_get_page_count)(handle);
    totalPages = pages;
    // Without a positive count the range is empty and only totalPages is filled, whereas in
    // RenderGroup the same count means all pages to the end.
    const long long last = count < 1 ? first - 1LL : std::min<long long>(pages, static_cast<long long>(first) + count - 1);
    for (long long p = first; p <= last; ++p) {
      if (app::CheckStopProcess(ctx)) break;
      const std::string target = PageFileName(path, outTemplate, static_cast<int>(p));
      // The library writes into the temporary file, and only a page it reports as good gets its
      // final name. The first failure ends the run; pages committed before it stay.
      TempFile file(target);
      if (!file.ok() ||
          QP(ctx, kQExtractPage, qpdf_extract_page)(handle, file.SelfPath().c_str(), static_cast<int>(p)) != 0 ||
          !file.Commit()) {
        result = -1;
        break;
      }
    }
  }
  QP(ctx, kQCleanup, qpdf_cleanup)(&handle);
  return result;
}

namespace {

// The frame of the two rendering-library group writers: `write` makes the
// content of one loaded page.
template <class PageContent>
int RenderGroup(app::KavroAppContext* ctx, const std::string& path, const std::string& password, int first,
                const std::string& outTemplate, int count, int& totalPages, PageContent content) {
  const std::string firstFile = PageFileName(path, outTemplate, first);
  // An existing first page counts as the whole group done. totalPages is then not set.
  if (IsRegularFile(firstFile)) return 0;
  mupdf_document* doc = mupdf_open_document(ctx, path.c_str(), password.c_str());
  if (!doc) return -1;
  const int pages = mupdf_count_pages(ctx, doc);
  totalPages = pages;
  const long long last = count < 1 ? pages : std::min<long long>(pages, static_cast<long long>(first) + count - 1);
  std::string text;
  for (long long p = first; p <= last; ++p) {
    if (app::CheckStopProcess(ctx)) break;
    mupdf_page* page = mupdf_load_page(ctx, doc, static_cast<int>(p - 1));
    if (!page) continue;
    // One text serves all pages, so a content function has to replace it and not append to it;
    // both callers below do.
    content(doc, page, static_cast<int>(p), text);
    mupdf_drop_page(ctx, page);
    WriteWholeFile(PageFileName(path, outTemplate, static_cast<int>(p)), text);
  }
  mupdf_drop_document(ctx, doc);
  // The file of the first page alone decides: 0 says that it exists, not that later pages do.
  return IsRegularFile(firstFile) ? 0 : -1;
}

}  // namespace

int PDF_TXTGroup(app::KavroAppContext* ctx, const std::string& path, const std::string& password, int first,
                 const std::string& outTemplate, int count, int& totalPages) {
  return RenderGroup(ctx, path, password, first, outTemplate, count, totalPages,
                     [ctx](mupdf_document*, mupdf_page* page, int, std::string& out) {
                       std::string text;
                       GetPageText(ctx, page, false, text);
                       // Page files end every line with CR LF, whatever mixture of breaks the page
                       // text holds.
                       out = CrLfText(text);
                     });
}

int PDF_RecAdvGroup(app::KavroAppContext* ctx, const std::string& path, const std::string& password, int first,
                    const std::string& outTemplate, int count, int& totalPages) {
  return RenderGroup(ctx, path, password, first, outTemplate, count, totalPages,
                     [ctx](mupdf_document* doc, mupdf_page* page, int p, std::string& out) {
                       PDFPageRecAdvText(ctx, doc, page, p, out);
                     });
}

// Returns -1 without the library or without its optional clean entry point, otherwise the
// library's own code.
int PdfClean(app::KavroAppContext* ctx, const std::string& inPath, const std::string& outPath,
             const std::string& password) {
  if (!LoadMupdf(ctx) || !ctx->mupdfFuncs[kClean]) return -1;
  return MU(ctx, kClean, mupdf_clean)(inPath.c_str(), outPath.c_str(), password.c_str());
}

}  // namespace pdfutils

// ===========================================================================
// Outlines and links as JSON

void coding(const std::wstring& text, std::ostream& out) {
  char buf[16];
  for (wchar_t c : text) {
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
    out << buf;
  }
  out << std::dec;
}

// Entries are numbered in the order of the visit. A chapter with one section, followed by a second
// chapter, gives id1, id2 with parent 1, and id3 with an empty parent. The web form carries the
// level in place of the parent. The document stays open for the caller.
void GetPDFTOCEx_base_read(app::KavroAppContext* ctx, mupdf_document* doc, bool web, std::string& out) {
  out.clear();
  mupdf_outline* root = MU(ctx, kLoadOutline, mupdf_load_outline)(doc);
  if (!root) return;
  // Depth-first: a node, its children, then its next sibling. The stack
  // holds the node still to visit with its level and parent number; nodes
  // are dropped once visited.
  struct Pending {
    mupdf_outline* node;
    int level;
    int parent;
  };
  // The root starts at level 1, and parent 0 stands for none.
  std::vector<Pending> stack{{root, 1, 0}};
  int k = 0;
  std::string entries;
  while (!stack.empty()) {
    // Copied before the pop, because the pushes below may overwrite or move the stack's storage.
    const Pending item = stack.back();
    stack.pop_back();
    const int id = ++k;
    if (id > 1) entries += ',';
    entries += "\"id" + std::to_string(id) + "\": {";
    if (web) {
      entries += "\"level\": \"" + std::to_string(item.level);
    } else {
      entries += "\"parentID\": \"";
      if (item.parent > 0) entries += std::to_string(item.parent);
    }
    entries += "\",\"title\": \"";
    entries += Coded(MU(ctx, kOutlineTitle, mupdf_outline_title)(item.node));
    entries += "\", \"page\": ";
    // The library counts pages from 0, the JSON from 1.
    entries += std::to_string(static_cast<long long>(MU(ctx, kOutlinePage, mupdf_outline_page)(item.node)) + 1);
    entries += '}';
    // Both neighbours have to be read before the node is dropped, since it cannot be asked
    // afterwards.
    mupdf_outline* next = MU(ctx, kOutlineNext, mupdf_outline_next)(item.node);
    mupdf_outline* down = MU(ctx, kOutlineDown, mupdf_outline_down)(item.node);
    MU(ctx, kDropOutline, mupdf_drop_outline)(item.node);
    // The sibling is pushed first so that the child lies on top and is visited next; the other
    // order would number all chapters before their sections.
    if (next) stack.push_back({next, item.level, item.parent});
    if (down) stack.push_back({down, item.level + 1, id});
  }
  out = "{" + entries + "}";
}

// A missing file, a document that does not open and a document without an outline all leave the
// text empty.
void GetPDFTOCEx_base(app::KavroAppContext* ctx, const std::string& path, const std::string& password, bool web,
                      std::string& out) {
  out.clear();
  if (!IsRegularFile(path)) return;
  mupdf_document* doc = pdfutils::mupdf_open_document(ctx, path.c_str(), password.c_str());
  if (!doc) return;
  GetPDFTOCEx_base_read(ctx, doc, web, out);
  pdfutils::mupdf_drop_document(ctx, doc);
}

namespace pdfutils {

void GetPDFTOCExWeb(app::KavroAppContext* ctx, const std::string& path, const std::string& password,
                    std::string& out) {
  GetPDFTOCEx_base(ctx, path, password, true, out);
}

namespace {

// Field n (1-based directory index) as text; empty when absent.
std::string FieldText(kavro_01::TKavroSpace* space, int shelf, int n) {
  // Zero or less is what the index lookup gives for an absent occurrence, so its result can be
  // passed in untested.
  if (n <= 0) return {};
  int tag = 0, length = 0;
  const char* value = kavro_32::Kavrofield(space, shelf, n, tag, length);
  return value && length > 0 ? std::string(value, static_cast<size_t>(length)) : std::string();
}

std::string Subfield(const std::string& field, char code) {
  // A subfield is never longer than its field, so this buffer with its extra byte for the
  // terminator is large enough. The resize below cuts off the unused zeros.
  std::string dest(field.size() + 1, '\0');
  if (!kavro_32::getsubfield(field.data(), static_cast<int>(field.size()), &dest[0],
                             static_cast<int>(dest.size()), code))
    return {};
  dest.resize(std::strlen(dest.c_str()));
  return dest;
}

// An absent subfield or unreadable number counts as 0, so coordinates always have a value.
long double Number(const std::string& text) { return TextUtil::DoubleParseExact(text.c_str(), 0.0L); }

}  // namespace

void GetTOCEx(kavro_01::TKavroSpace* space, int shelf, std::string& out) {
  // Field 4 is where PDFPageRecAdvText puts the outline, and only in the record of page 1; other
  // pages give an empty text.
  out = FieldText(space, shelf, kavro_32::Kavrofieldn(space, shelf, 4, 1));
}

// Lists the links of one page with positions scaled from points, 72 to the inch, to pixels: at 144
// dpi a left edge of 36 becomes 72. Without links the result is empty, not an empty object.
void GetPDFPageLinksWeb(app::KavroAppContext* ctx, const std::string& path, const std::string& password,
                        int pageNumber, int dpi, std::string& out) {
  out.clear();
  mupdf_document* doc = mupdf_open_document(ctx, path.c_str(), password.c_str());
  if (!doc) return;
  mupdf_page* page = mupdf_load_page(ctx, doc, pageNumber - 1);
  // With a page that failed to load the loop has nothing to do, and the drops at the end accept
  // the null page.
  mupdf_link* link = page ? MU(ctx, kLoadLinks, mupdf_load_links)(page) : nullptr;
  std::string entries;
  int k = 0;
  const float fdpi = static_cast<float>(dpi);
  while (link) {
    const float x0 = MU(ctx, kLinkX0, mupdf_link_x0)(link), x1 = MU(ctx, kLinkX1, mupdf_link_x1)(link);
    const float y0 = MU(ctx, kLinkY0, mupdf_link_y0)(link), y1 = MU(ctx, kLinkY1, mupdf_link_y1)(link);
    const float left = x0 * fdpi / 72.0f, top = y0 * fdpi / 72.0f;
    const float width = fdpi * (x1 - x0) / 72.0f, height = fdpi * (y1 - y0) / 72.0f;
    if (++k > 1) entries += ',';
    entries += "\"id" + std::to_string(k) + "\": {\"left\": \"" + FormatG(left) + "\",\"top\": \"" + FormatG(top) +
               "\", \"width\": \"" + FormatG(width) + "\",\"height\": \"" + FormatG(height) + "\"";
    const char* uri = MU(ctx, kLinkUri, mupdf_link_uri)(link);
    const std::string target = uri ? uri : "";
    // A target starting with # points into the document as page, x and y. At 144 dpi #3,0,144
    // gives type 0, par1 3 and par2 288; a missing or non-positive y gives 0.
    if (!target.empty() && target[0] == '#') {
      std::vector<std::string> pieces;
      StringUtils::Split(target.substr(1), ",", pieces, 0);
      if (!pieces.empty()) {
        const int p = TextUtil::Int32ParseExact(pieces[0].c_str(), 0);
        const long double y = pieces.size() >= 3 ? Number(pieces[2]) : 0.0L;
        // Without a valid page number the entry keeps its rectangle but gets no type.
        if (p > 0) {
          entries += ",\"type\": \"0\",\"par1\": \"" + std::to_string(p) + "\",";
          if (y > 0)
            entries += "\"par2\": \"" + FormatLG(static_cast<long double>(dpi) * y / 72.0L) + "\"";
          else
            entries += "\"par2\": \"0\"";
        }
      }
    } else {
      entries += ",\"type\": \"1\",\"par1\": \"" + Coded(target.c_str()) + "\"";
    }
    entries += '}';
    // The next link is read before this one is dropped, which ends its use.
    mupdf_link* next = MU(ctx, kLinkNext, mupdf_link_next)(link);
    MU(ctx, kDropLink, mupdf_drop_link)(link);
    link = next;
  }
  if (k > 0) out = "{" + entries + "}";
  mupdf_drop_page(ctx, page);
  mupdf_drop_document(ctx, doc);
}

// Makes link entries from a stored record instead of an open document, reading the fields 2 and 3
// that PDFPageRecAdvText writes.
void GetJpgPageLinksWeb(kavro_01::TKavroSpace* space, int shelf, int dpi, std::string& out) {
  out.clear();
  // A resolution of 0 or less falls back to 72, at which coordinates keep their stored size.
  const long double d = dpi <= 0 ? 72.0L : static_cast<long double>(dpi);
  const std::string origin = FieldText(space, shelf, kavro_32::Kavrofieldn(space, shelf, 3, 1));
  const long double ox = Number(Subfield(origin, '1')), oy = Number(Subfield(origin, '2'));
  std::string entries;
  for (int i = 1;; ++i) {
    // Occurrences are asked for from 1 upwards until one is absent, so the entry numbers have no
    // gaps.
    const int n = kavro_32::Kavrofieldn(space, shelf, 2, i);
    if (n <= 0) break;
    const std::string field = FieldText(space, shelf, n);
    if (i > 1) entries += ',';
    entries += "\"id" + std::to_string(i) + "\": {\"left\": \"" + FormatLG(d * (Number(Subfield(field, '1')) - ox) / 72.0L) +
               "\",\"top\": \"" + FormatLG((Number(Subfield(field, '2')) - oy) * d / 72.0L) +
               "\", \"width\": \" " + FormatLG((Number(Subfield(field, '3')) - oy) * d / 72.0L) +
               "\",\"height\": \"" + FormatLG((Number(Subfield(field, '4')) - oy) * d / 72.0L) + "\",\"type\": \"";
    // Text taken from the record may hold quotes or backslashes, which would end the JSON string
    // early.
    JsonEscape(Subfield(field, '5'), entries);
    entries += "\",\"par1\": \"";
    JsonEscape(Subfield(field, '6'), entries);
    entries += "\",\"par2\": \"";
    const long double top = Number(Subfield(field, '7'));
    entries += top > 0 ? FormatLG((top - oy) * d / 72.0L) : std::string("0");
    entries += "\"}";
  }
  if (!entries.empty()) out = "{" + entries + "}";
}

// ===========================================================================
// Advanced page records

void PDFPageRecAdvText(app::KavroAppContext* ctx, mupdf_document* doc, mupdf_page* page, int pageNumber,
                       std::string& text) {
  // Builds the record as lines of tag, colon, blank and value, the form PDFPageRecAdvParse reads
  // back: tag 1 for word entries, 2 for links, 3 for the origin and 4 for the outline.
  text.clear();
  std::string words;
  GetPageText(ctx, page, true, words);
  for (std::string_view line : Lines(words.data(), words.size())) {
    text += "1: ";
    text.append(line);
    text += "\r\n";
  }
  for (mupdf_link* link = MU(ctx, kLoadLinks, mupdf_load_links)(page); link;) {
    const float x0 = MU(ctx, kLinkX0, mupdf_link_x0)(link), x1 = MU(ctx, kLinkX1, mupdf_link_x1)(link);
    const float y0 = MU(ctx, kLinkY0, mupdf_link_y0)(link), y1 = MU(ctx, kLinkY1, mupdf_link_y1)(link);
    // Position and size are stored unscaled; the resolution is applied only when a list for
    // display is made.
    text += "2: ^1" + FormatG(x0) + "^2" + FormatG(y0) + "^3" + FormatG(x1 - x0) + "^4" + FormatG(y1 - y0);
    const char* uri = MU(ctx, kLinkUri, mupdf_link_uri)(link);
    const std::string target = uri ? uri : "";
    if (!target.empty() && target[0] == '#') {
      std::vector<std::string> pieces;
      StringUtils::Split(target.substr(1), ",", pieces, 0);
      const int p = pieces.size() == 3 ? TextUtil::Int32ParseExact(pieces[0].c_str(), 0) : 0;
      // Subfield 5 tells the kind of link, 0 inside the document and 1 outside. The target
      // #3,0,144 becomes ^50^63^7144. All three parts are required here, otherwise the link is
      // stored with its rectangle alone.
      if (p > 0) text += "^50^6" + std::to_string(p) + "^7" + FormatLG(Number(pieces[2]));
    } else {
      // "^" would open a subfield inside the address.
      std::string address = target;
      StringUtils::Replace(address, std::string("^"), std::string("%5E"));
      std::string cleaned;
      // A line break in the address would end the record line, and the rest would be read as a
      // line of its own.
      for (char c : address) cleaned += (c == '\r' || c == '\n') ? ' ' : c;
      text += "^51^6" + cleaned;
    }
    text += "\r\n";
    mupdf_link* next = MU(ctx, kLinkNext, mupdf_link_next)(link);
    MU(ctx, kDropLink, mupdf_drop_link)(link);
    link = next;
  }
  // The origin is zero in both directions, subfields 1 and 2.
  text += "3: ^10^20\r\n";
  // The outline belongs to the whole document and is stored once. Its titles are escaped, so it
  // fits on one line.
  if (pageNumber == 1) {
    std::string outline;
    GetPDFTOCEx_base_read(ctx, doc, false, outline);
    if (!outline.empty()) text += "4: " + outline + "\r\n";
  }
}

// Adds the fields to what the shelf already holds. The result is -1 only for a null text or one
// without lines; lines that cannot be used are passed over and still give 0.
int PDFPageRecAdvParse(const char* text, kavro_01::TKavroSpace* space, int shelf, bool linksOnly) {
  if (!text) return -1;
  const auto lines = Lines(text, std::strlen(text));
  if (lines.empty()) return -1;
  for (std::string_view line : lines) {
    // The first colon with a blank separates tag and value, so later ones stay part of the value.
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) continue;
    const int tag = TextUtil::Int32ParseExact(std::string(line.substr(0, colon)).c_str(), 0);
    const std::string_view value = line.substr(colon + 2);
    if (tag <= 0 || value.empty()) continue;
    // One line with broken UTF-8 is left out by itself and the rest of the record is kept.
    if (!TextUtil::CheckUTF8(value.data(), static_cast<int>(value.size()))) continue;
    if (linksOnly && tag != 2 && tag != 4) continue;
    kavro_32::Kavrofldadd(space, shelf, tag, 0, value.data(), static_cast<int>(value.size()));
  }
  return 0;
}

int PDFPageRecAdvLoad(const std::string& path, kavro_01::TKavroSpace* space, int shelf, bool linksOnly) {
  if (!IsRegularFile(path)) return -1;
  kavro_01::TStringList lines;
  lines.LoadFromFile(path.c_str());
  // The text is an allocated copy, released below whatever the parser returns.
  char* text = lines.GetText();
  if (!text) return -1;
  // An empty file counts as a failed load, like a missing one.
  const int rc = *text ? PDFPageRecAdvParse(text, space, shelf, linksOnly) : -1;
  std::free(text);
  return rc;
}

}  // namespace pdfutils

// ===========================================================================
// Word lists

void extract_csv(const char* line, int length, std::vector<std::string>& values) {
  // Splits one row at the commas outside quotes and appends to values, so a caller that wants just
  // this row clears the vector first. The row 1,"a,b",c gives three values: 1, then a,b without
  // its quotes, then c.
  if (!line || length <= 0) return;
  const size_t firstValue = values.size();
  bool quoted = false;
  std::string value;
  auto finish = [&values](std::string& v) {
    // Only one quote at either end is removed; quotes further inside stay in the value.
    if (!v.empty() && v.front() == '"') v.erase(0, 1);
    if (!v.empty() && v.back() == '"') v.pop_back();
    values.push_back(std::move(v));
    // The state of a moved-from string is not specified, so it is cleared before the next value is
    // collected.
    v.clear();
  };
  for (int i = 0; i < length; ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      finish(value);
      continue;
    }
    value += c;
    // The last value is finished with the last character, even inside an open quote. A comma at
    // the very end adds no empty value behind it.
    if (i == length - 1) finish(value);
  }
  // Only a row of exactly twelve values carries a word, in the last one. Other rows are left as
  // split.
  if (values.size() - firstValue != 12 || values.back().empty()) return;
  std::string& word = values.back();
  std::wstring wide;
  TextUtil::ReadAllText(word.data(), static_cast<int>(word.size()), wide);
  // Punctuation around the word is cut off, but a hyphen at its end stays because find_words
  // recognises a broken word by it: (exam-, becomes exam-. A word made of signs alone becomes
  // empty.
  size_t b = 0, e = wide.size();
  while (b < e && !backup::IsWordLetter(wide[b]) && !backup::IsWordDigit(wide[b])) ++b;
  while (e > b && !backup::IsWordLetter(wide[e - 1]) && !backup::IsWordDigit(wide[e - 1]) && wide[e - 1] != L'-') --e;
  if (b == 0 && e == wide.size()) return;
  std::string trimmed;
  TextUtil::ConvertToUTF8(wide.substr(b, e - b), trimmed);
  word = trimmed;
}

namespace pdfutils {

// Returns four numbers for each rectangle in one allocated block, which the caller releases with
// free. When nothing is found, count is 0 and rects is left untouched, so count has to be looked
// at first.
void find_words(const char* text, int length, char** words, int wordCount, float** rects, int* count) {
  if (count) *count = 0;
  if (!text || length <= 0 || !words || wordCount <= 0 || !rects || !count) return;
  struct Searched {
    std::string word;
    bool prefix;
  };
  std::vector<Searched> searched;
  for (int i = 0; i < wordCount; ++i) {
    if (!words[i]) continue;
    std::string w = UpperUtf8(words[i]);
    // A $ at the end asks for all words with that beginning: comp$ finds COMPUTER.
    const bool prefix = !w.empty() && w.back() == '$';
    if (prefix) w.pop_back();
    // A lone $ leaves an empty word, which as a prefix would match everything, so it is dropped.
    if (!w.empty()) searched.push_back({w, prefix});
  }
  if (searched.empty()) return;
  auto matches = [&searched](const std::string& piece) {
    for (const Searched& s : searched) {
      if (s.prefix ? piece.compare(0, s.word.size(), s.word) == 0 : piece == s.word) return true;
    }
    return false;
  };

  // Lines are parsed once each; the values of the current and the next line
  // are kept (a hyphenated pair needs both).
  const auto lines = Lines(text, static_cast<size_t>(length));
  std::vector<std::string> cur, next;
  size_t nextIndex = SIZE_MAX;
  std::vector<float> found;
  auto rectOf = [&found](const std::vector<std::string>& v) {
    static const int kOrder[4] = {9, 10, 7, 8};  // values 10, 11, 8, 9
    // Read in the classic locale, so that 12.5 is not cut to 12 where the process locale has a
    // decimal comma.
    for (int k : kOrder) found.push_back(static_cast<float>(strtod_l(v[static_cast<size_t>(k)].c_str(), nullptr, CLocale())));
  };
  std::vector<std::string> candidates, pieces;
  for (size_t i = 0; i < lines.size(); ++i) {
    // nextIndex tells which line next holds. After a broken word the following row is already
    // parsed and only changes places.
    if (nextIndex == i) {
      cur.swap(next);
    } else {
      cur.clear();
      extract_csv(lines[i].data(), static_cast<int>(lines[i].size()), cur);
    }
    nextIndex = SIZE_MAX;
    // Rows without twelve values or without a word have nothing to search and may lack the
    // coordinates rectOf reads.
    if (cur.size() < 12 || cur[11].empty()) continue;
    std::string w = UpperUtf8(cur[11]);
    candidates.clear();
    bool pair = false;
    // A word broken at the line end is tried alone and joined to the word of the next row: EXAM-
    // followed by PLE gives EXAM and EXAMPLE. A match of either marks both rectangles, because
    // pair is set.
    if (w.back() == '-') {
      w.pop_back();
      std::wstring chars;
      TextUtil::ReadAllText(w.data(), static_cast<int>(w.size()), chars);
      // A single character before the hyphen is not searched at all.
      if (chars.size() < 2) continue;
      candidates.push_back(w);
      if (i + 1 < lines.size()) {
        next.clear();
        extract_csv(lines[i + 1].data(), static_cast<int>(lines[i + 1].size()), next);
        nextIndex = i + 1;
        if (next.size() >= 12) {
          candidates.push_back(w + UpperUtf8(next[11]));
          pair = true;
        }
      }
    } else if (const size_t dash = w.find('-'); dash != std::string::npos) {
      // WELL-KNOWN is found as a whole and by either part. Only the first hyphen splits, so A-B-C
      // gives A and B-C. Each candidate that matches adds the rectangle again, so duplicates are
      // possible.
      candidates.push_back(w);
      candidates.push_back(w.substr(0, dash));
      candidates.push_back(w.substr(dash + 1));
    } else {
      candidates.push_back(std::move(w));
    }
    for (const std::string& candidate : candidates) {
      if (candidate.find("\xC2\xA0") == std::string::npos) {
        pieces.assign(1, candidate);
        if (candidate.empty()) pieces.clear();
      } else {
        // Words held together by a no-break space share one row and one rectangle; each is
        // compared by itself.
        StringUtils::Split(candidate, "\xC2\xA0", pieces, 0);
      }
      for (const std::string& piece : pieces) {
        if (!matches(piece)) continue;
        rectOf(cur);
        if (pair) rectOf(next);
      }
    }
  }
  if (found.empty()) return;
  // A plain allocation, because the block passes to the caller. If it fails, count stays 0, as
  // when nothing was found.
  auto* block = static_cast<float*>(std::malloc(found.size() * sizeof(float)));
  if (!block) return;
  std::memcpy(block, found.data(), found.size() * sizeof(float));
  *rects = block;
  *count = static_cast<int>(found.size() / 4);
}

}  // namespace pdfutils
