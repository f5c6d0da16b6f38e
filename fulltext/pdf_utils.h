// PDF services of the full-text subsystem: binding the two run-time PDF
// libraries, page counts, page groups written one file per page (single-page
// PDFs, page texts, advanced page records), page text with end-of-line
// hyphenation repaired, outlines and page links as JSON, and the word search
// in a page's word list.
//
// Page numbers are 1-based at every interface here; the rendering library
// counts from 0 and the conversion is made at the call.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_runtime.h"

namespace app {
struct KavroAppContext;
}
namespace kavro_01 {
struct TKavroSpace;
class TStringList;
}  // namespace kavro_01

namespace pdfutils {

constexpr const char kMupdfLibrary[] = "libmupdf4fpc.so";
constexpr const char kQpdfLibrary[] = "libqpdf4fpc.so";

// Bind the library into the context (once; a failed binding is retried by
// the next call). True when bound.
bool LoadMupdf(app::KavroAppContext* ctx);
bool LoadQpdf(app::KavroAppContext* ctx);

// Why the library does not bind, for a warning of a call that needed it:
// the library file, the folder it was looked for in ([MAIN] LIBDIR, or that
// the main ini sets none) and the cause. Empty when it binds after all.
std::string MupdfLoadProblem(app::KavroAppContext* ctx);
std::string QpdfLoadProblem(app::KavroAppContext* ctx);

// ---- the rendering library through the context ------------------------------
// Only mupdf_open_document binds; the others take handles that came from an
// opened document, so the library is bound by then.
mupdf_document* mupdf_open_document(app::KavroAppContext* ctx, const char* path, const char* password);
void mupdf_drop_document(app::KavroAppContext* ctx, mupdf_document* doc);
int mupdf_count_pages(app::KavroAppContext* ctx, mupdf_document* doc);
mupdf_page* mupdf_load_page(app::KavroAppContext* ctx, mupdf_document* doc, int index);
void mupdf_drop_page(app::KavroAppContext* ctx, mupdf_page* page);
mupdf_inner_document* mupdf_get_document(app::KavroAppContext* ctx, mupdf_document* doc);
void mupdf_set_document(app::KavroAppContext* ctx, mupdf_document* doc, mupdf_inner_document* inner);
mupdf_pdf* mupdf_create_pdf(app::KavroAppContext* ctx, mupdf_document* doc);
void mupdf_drop_pdf(app::KavroAppContext* ctx, mupdf_pdf* pdf);
int mupdf_get_pdf(app::KavroAppContext* ctx, mupdf_pdf* pdf, unsigned char** bytes);
mupdf_inner_document* mupdf_get_pdf_document(app::KavroAppContext* ctx, mupdf_pdf* pdf);
mupdf_output* mupdf_create_output(app::KavroAppContext* ctx, mupdf_document* doc);
void mupdf_drop_output(app::KavroAppContext* ctx, mupdf_output* out);
int mupdf_get_output(app::KavroAppContext* ctx, mupdf_output* out, unsigned char** bytes);
char* mupdf_page_text(app::KavroAppContext* ctx, mupdf_page* page, int mode);
int mupdf_draw_page_as_pdf(app::KavroAppContext* ctx, mupdf_page* page, mupdf_pdf* pdf, const float* rects,
                           int count);
int mupdf_draw_page_as_png(app::KavroAppContext* ctx, mupdf_page* page, mupdf_output* out, int dpi);

// ---- page text ------------------------------------------------------------------
// Joins words split by a hyphen at a line end, in place; the text only gets
// shorter. The line break moves to the first whitespace after the joined
// word (a multi-byte whitespace becomes one LF).
void fix_word_breaks(char* text);
// Text of pages first .. first + count - 1 (count < 1: all), one item per
// non-empty page, each followed by CR LF; empty when the document cannot be
// opened.
void PDFToTXT(app::KavroAppContext* ctx, const std::string& path, const std::string& password, int first,
              int count, std::string& text);

// ---- page count, page groups, cleaning --------------------------------------------
int PDFGetNumPages(app::KavroAppContext* ctx, const std::string& path, const std::string& password);
// Installs PDFGetNumPages as the service pdfPageCount of every application
// context made from now on, and of `ctx` when given: the maintenance
// library's full-text diagnostics count pages through it. Also installs the
// full-text extraction job of the maintenance library.
void InstallPdfServices(app::KavroAppContext* ctx = nullptr);
// The file of page p is the folder of the template, "/", p and the file name
// of the template (a template without a folder: the folder of the document).
// Files are written under a temporary name and renamed, so a page's name
// never holds a partial file.
int ExtractPDFPageGroup(app::KavroAppContext* ctx, const std::string& path, const std::string& password,
                        int first, const std::string& outTemplate, int count, int& totalPages);
int PDF_TXTGroup(app::KavroAppContext* ctx, const std::string& path, const std::string& password, int first,
                 const std::string& outTemplate, int count, int& totalPages);
int PDF_RecAdvGroup(app::KavroAppContext* ctx, const std::string& path, const std::string& password, int first,
                    const std::string& outTemplate, int count, int& totalPages);
// The output file of one page, as the group writers name it.
std::string PageFileName(const std::string& documentPath, const std::string& outTemplate, int page);
int PdfClean(app::KavroAppContext* ctx, const std::string& inPath, const std::string& outPath,
             const std::string& password);

// ---- outlines and links as JSON ----------------------------------------------------
void GetPDFTOCExWeb(app::KavroAppContext* ctx, const std::string& path, const std::string& password,
                    std::string& out);
void GetTOCEx(kavro_01::TKavroSpace* space, int shelf, std::string& out);
void GetPDFPageLinksWeb(app::KavroAppContext* ctx, const std::string& path, const std::string& password,
                        int page, int dpi, std::string& out);
void GetJpgPageLinksWeb(kavro_01::TKavroSpace* space, int shelf, int dpi, std::string& out);

// ---- advanced page records ----------------------------------------------------------
// The record text of one loaded page; page is 1-based (the outline goes to
// page 1 only).
void PDFPageRecAdvText(app::KavroAppContext* ctx, mupdf_document* doc, mupdf_page* page, int pageNumber,
                       std::string& text);
int PDFPageRecAdvParse(const char* text, kavro_01::TKavroSpace* space, int shelf, bool linksOnly);
int PDFPageRecAdvLoad(const std::string& path, kavro_01::TKavroSpace* space, int shelf, bool linksOnly);

// ---- word search ------------------------------------------------------------------------
// Rectangles (four floats: values 10, 11, 8, 9 of a matching line) in one
// malloc'd block, set only when something matched; count always set.
void find_words(const char* text, int length, char** words, int wordCount, float** rects, int* count);

}  // namespace pdfutils

// Page text of a loaded page: mode 1 (word list) as the library gives it,
// mode 0 repaired by fix_word_breaks. Empty when the library gives nothing.
void GetPageText(app::KavroAppContext* ctx, mupdf_page* page, bool wordList, std::string& text);
// Reverses right-to-left (Hebrew, Arabic) words of a word list in place.
void InvertArabicHebrewWords(kavro_01::TStringList* words);
// Appends the comma-separated values of one word-list line.
void extract_csv(const char* line, int length, std::vector<std::string>& values);
// Writes every character as \u and at least four upper-case hex digits.
void coding(const std::wstring& text, std::ostream& out);
// The outline JSON of an open document (web form: levels; else parent ids);
// empty without an outline.
void GetPDFTOCEx_base_read(app::KavroAppContext* ctx, mupdf_document* doc, bool web, std::string& out);
void GetPDFTOCEx_base(app::KavroAppContext* ctx, const std::string& path, const std::string& password, bool web,
                      std::string& out);
