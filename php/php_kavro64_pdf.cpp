// PDF documents in PHP: the "mupdf_document" resource, page counts, page
// texts and word lists, pages as PDF or PNG with searched words marked, the
// word search in a word list, and the page count and page extraction of a
// PDF file through the splitting library.
//
// The work is done by the PDF services of the full-text library; this file
// checks arguments, keeps the document open between calls and shapes the
// results.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "php_kavro64_shared.h"

#include "KavroClient.h"
#include "TextUtil.h"
#include "app_context.h"
#include "pdf_utils.h"

int le_mupdf_doc;

namespace {

// The value of a "mupdf_document" resource. It holds one counted reference
// on the application resource whose context reaches the library, so that
// the context outlives the document; webkavro_pdf_doc_close gives it back.
struct mupdf_doc_holder {
  mupdf_document* doc = nullptr;
  app::KavroAppContext* ctx = nullptr;
  zend_resource* appRes = nullptr;
};

constexpr const char* kDocResourceName = "mupdf document";
constexpr zend_long kMinDpi = 1;
constexpr zend_long kMaxDpi = 600;

void _mupdf_drop_document(zend_resource* rsrc) {
  auto* holder = static_cast<mupdf_doc_holder*>(rsrc->ptr);
  if (!holder) return;
  pdfutils::mupdf_drop_document(holder->ctx, holder->doc);
  delete holder;
  rsrc->ptr = nullptr;
}

mupdf_doc_holder* FetchDoc(zval* value) {
  return static_cast<mupdf_doc_holder*>(zend_fetch_resource(Z_RES_P(value), kDocResourceName, le_mupdf_doc));
}

// A warning; true when the script's error handler turned it into an
// exception, which ends the call at once.
template <class... Args>
bool Warn(const char* format, Args... args) {
  php_error_docref(nullptr, E_WARNING, format, args...);
  return EG(exception) != nullptr;
}

// Pointers to the usable words of a PHP array (strings, or references to
// strings, that are not empty): valid while the array lives, in one call.
struct Words {
  char** items = nullptr;
  int count = 0;
  Words() = default;
  explicit Words(zval* array) {
    if (!array || Z_TYPE_P(array) != IS_ARRAY) return;
    int capacity = 0;
    zval* entry;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(array), entry) {
      ZVAL_DEREF(entry);
      if (Z_TYPE_P(entry) != IS_STRING || Z_STRLEN_P(entry) == 0 || Z_STRVAL_P(entry)[0] == '\0') continue;
      if (count == capacity) {
        capacity += 10;
        auto** grown = static_cast<char**>(std::realloc(items, static_cast<size_t>(capacity) * sizeof(char*)));
        if (!grown) break;
        items = grown;
      }
      items[count++] = Z_STRVAL_P(entry);
    }
    ZEND_HASH_FOREACH_END();
  }
  ~Words() { std::free(items); }
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;
};

// Rectangles of the words on a loaded page (none when the words array is
// empty or nothing matched). False when the script's handler threw.
bool FindOnPage(mupdf_doc_holder* h, mupdf_page* page, const Words& words, zend_long pageNumber, float** rects,
                int* count) {
  *rects = nullptr;
  *count = 0;
  if (words.count == 0) return true;
  char* list = pdfutils::mupdf_page_text(h->ctx, page, 1);
  if (!list) return !Warn("failed to get page text %lld", static_cast<long long>(pageNumber));
  pdfutils::find_words(list, static_cast<int>(std::strlen(list)), words.items, words.count, rects, count);
  std::free(list);
  return true;
}

// Common checks of the page functions: page number, page count (when
// asked), and the first page against the document. The number of pages of
// the document, or -1 after a warning.
zend_long CheckRun(mupdf_doc_holder* h, zend_long pagenum, const zend_long* pagecount) {
  if (pagenum < 1) {
    Warn("error page num: %lld", static_cast<long long>(pagenum));
    return -1;
  }
  if (pagecount && *pagecount < 1) {
    Warn("error page count: %lld", static_cast<long long>(*pagecount));
    return -1;
  }
  const zend_long pages = pdfutils::mupdf_count_pages(h->ctx, h->doc);
  if (pages < pagenum) {
    Warn("not enough pages: requested %lld got %lld", static_cast<long long>(pagenum),
         static_cast<long long>(pages));
    return -1;
  }
  return pages;
}

// Last page of a run, kept inside the document; `past` is set when the run
// asked for pages beyond it.
zend_long RunEnd(zend_long pagenum, zend_long pagecount, zend_long pages, bool& past) {
  const zend_long room = pages - pagenum + 1;  // >= 1 after CheckRun
  past = pagecount > room;
  return past ? pages : pagenum + pagecount - 1;
}

// The library's bytes as a binary string (FALSE for a negative length or no
// bytes); the bytes are freed.
void ReturnBytes(unsigned char* bytes, int size, zval* return_value) {
  if (size < 0 || !bytes) {
    RETVAL_FALSE;
  } else {
    RETVAL_STRINGL(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
  }
  std::free(bytes);
}

// The warning of a call that needs the splitting library when it does not
// load: which library, where it was looked for, and why.
void WarnSplittingLibrary(app::KavroAppContext* ctx) {
  std::string problem = pdfutils::QpdfLoadProblem(ctx);
  if (problem.empty()) problem = std::string("the PDF library ") + pdfutils::kQpdfLibrary + " cannot be loaded";
  Warn("%s", problem.c_str());
}

}  // namespace

void RegisterPdfResources(int module_number) {
  le_mupdf_doc = zend_register_list_destructors_ex(_mupdf_drop_document, nullptr, "mupdf_document", module_number);
}

// ===========================================================================
// Documents

PHP_FUNCTION(webkavro_pdf_doc_open) {
  zval* zctx;
  char *filename, *password;
  size_t filenameLength, passwordLength;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rps", &zctx, &filename, &filenameLength, &password,
                            &passwordLength) == FAILURE)
    RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  // The password goes to the library only; it is never repeated in a warning.
  const std::string pass(password, passwordLength);
  mupdf_document* doc = pdfutils::mupdf_open_document(app->context, filename, pass.c_str());
  if (!doc) {
    // A library that does not load is no fault of the document: say which
    // library, where it was looked for, and why.
    const bool bound = app->context && app->context->mupdfLib;
    const std::string problem = bound ? std::string() : pdfutils::MupdfLoadProblem(app->context);
    if (problem.empty()) {
      php_error_docref(nullptr, E_WARNING, "failed to open pdf document %s", filename);
    } else {
      php_error_docref(nullptr, E_WARNING, "failed to open pdf document %s: %s", filename, problem.c_str());
    }
    RETURN_FALSE;
  }
  auto* holder = new (std::nothrow) mupdf_doc_holder;
  if (!holder) {
    pdfutils::mupdf_drop_document(app->context, doc);
    php_error_docref(nullptr, E_WARNING, "malloc error %d", static_cast<int>(sizeof(mupdf_doc_holder)));
    RETURN_FALSE;
  }
  holder->doc = doc;
  holder->ctx = app->context;
  holder->appRes = Z_RES_P(zctx);
  GC_ADDREF(holder->appRes);
  RETURN_RES(zend_register_resource(holder, le_mupdf_doc));
}

PHP_FUNCTION(webkavro_pdf_doc_close) {
  zval* zdoc;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zdoc) == FAILURE) RETURN_THROWS();
  mupdf_doc_holder* h = FetchDoc(zdoc);
  if (!h) RETURN_THROWS();
  zend_resource* appRes = h->appRes;
  zend_list_close(Z_RES_P(zdoc));
  zend_list_delete(appRes);
}

PHP_FUNCTION(webkavro_pdf_page_count) {
  zval* zdoc;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zdoc) == FAILURE) RETURN_THROWS();
  mupdf_doc_holder* h = FetchDoc(zdoc);
  if (!h) RETURN_THROWS();
  RETURN_LONG(pdfutils::mupdf_count_pages(h->ctx, h->doc));
}

// ===========================================================================
// Page text and word lists

PHP_FUNCTION(webkavro_pdf_page_text) {
  zval* zdoc;
  zend_long pagenum, pagecount;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll", &zdoc, &pagenum, &pagecount) == FAILURE) RETURN_THROWS();
  mupdf_doc_holder* h = FetchDoc(zdoc);
  if (!h) RETURN_THROWS();
  if (!IntArg(pagenum, "pagenum") || !IntArg(pagecount, "pagecount")) RETURN_FALSE;
  const zend_long pages = CheckRun(h, pagenum, &pagecount);
  if (pages < 0) RETURN_FALSE;
  bool past = false;
  const zend_long last = RunEnd(pagenum, pagecount, pages, past);
  std::string joined;
  bool any = false;
  for (zend_long p = pagenum; p <= last; ++p) {
    mupdf_page* page = pdfutils::mupdf_load_page(h->ctx, h->doc, static_cast<int>(p - 1));
    if (!page) {
      if (Warn("failed to load page %lld", static_cast<long long>(p))) return;
      continue;
    }
    char* text = pdfutils::mupdf_page_text(h->ctx, page, 0);
    pdfutils::mupdf_drop_page(h->ctx, page);
    if (!text) {
      if (Warn("failed to get page text %lld", static_cast<long long>(p))) return;
      continue;
    }
    pdfutils::fix_word_breaks(text);
    if (any) joined += "\r\n";
    joined += text;
    any = true;
    std::free(text);
  }
  if (past && Warn("failed to load page %lld", static_cast<long long>(pages + 1))) return;
  if (!any) RETURN_FALSE;
  RETURN_STRINGL(joined.data(), joined.size());
}

PHP_FUNCTION(webkavro_pdf_page_words) {
  zval* zdoc;
  zend_long pagenum;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zdoc, &pagenum) == FAILURE) RETURN_THROWS();
  mupdf_doc_holder* h = FetchDoc(zdoc);
  if (!h) RETURN_THROWS();
  if (!IntArg(pagenum, "pagenum") || CheckRun(h, pagenum, nullptr) < 0) RETURN_FALSE;
  mupdf_page* page = pdfutils::mupdf_load_page(h->ctx, h->doc, static_cast<int>(pagenum - 1));
  if (!page) {
    Warn("failed to load page %lld", static_cast<long long>(pagenum));
    RETURN_FALSE;
  }
  char* text = pdfutils::mupdf_page_text(h->ctx, page, 1);
  pdfutils::mupdf_drop_page(h->ctx, page);
  if (!text) {
    Warn("failed to get page text %lld", static_cast<long long>(pagenum));
    RETURN_FALSE;
  }
  pdfutils::fix_word_breaks(text);
  RETVAL_STRING(text);
  std::free(text);
}

PHP_FUNCTION(webkavro_pdf_find_words) {
  char* text;
  size_t length;
  zval* zwords;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "sa", &text, &length, &zwords) == FAILURE) RETURN_THROWS();
  array_init(return_value);
  Words words(zwords);
  if (words.count == 0 || length > static_cast<size_t>(INT32_MAX)) return;
  float* rects = nullptr;
  int count = 0;
  pdfutils::find_words(text, static_cast<int>(length), words.items, words.count, &rects, &count);
  for (int i = 0; i < count; ++i) {
    zval rect;
    array_init_size(&rect, 4);
    for (int k = 0; k < 4; ++k) add_next_index_double(&rect, static_cast<double>(rects[i * 4 + k]));
    add_index_zval(return_value, i, &rect);
  }
  std::free(rects);
}

// ===========================================================================
// Pages as PDF and PNG

PHP_FUNCTION(webkavro_pdf_page_pdf) {
  zval* zdoc;
  zend_long pagenum, pagecount;
  zval* zwords = nullptr;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll|a", &zdoc, &pagenum, &pagecount, &zwords) == FAILURE)
    RETURN_THROWS();
  mupdf_doc_holder* h = FetchDoc(zdoc);
  if (!h) RETURN_THROWS();
  if (!IntArg(pagenum, "pagenum") || !IntArg(pagecount, "pagecount")) RETURN_FALSE;
  const zend_long pages = CheckRun(h, pagenum, &pagecount);
  if (pages < 0) RETURN_FALSE;
  bool past = false;
  const zend_long last = RunEnd(pagenum, pagecount, pages, past);
  mupdf_pdf* pdf = pdfutils::mupdf_create_pdf(h->ctx, h->doc);
  if (!pdf) RETURN_FALSE;
  Words words(zwords);
  bool thrown = false;
  for (zend_long p = pagenum; p <= last && !thrown; ++p) {
    mupdf_page* page = pdfutils::mupdf_load_page(h->ctx, h->doc, static_cast<int>(p - 1));
    if (!page) {
      thrown = Warn("failed to load page %lld", static_cast<long long>(p));
      continue;
    }
    float* rects = nullptr;
    int count = 0;
    thrown = !FindOnPage(h, page, words, p, &rects, &count);
    if (!thrown && !pdfutils::mupdf_draw_page_as_pdf(h->ctx, page, pdf, count > 0 ? rects : nullptr, count))
      thrown = Warn("failed to draw page as pdf %lld", static_cast<long long>(p));
    std::free(rects);
    pdfutils::mupdf_drop_page(h->ctx, page);
  }
  if (!thrown && past) thrown = Warn("failed to load page %lld", static_cast<long long>(pages + 1));
  if (thrown) {
    pdfutils::mupdf_drop_pdf(h->ctx, pdf);
    return;
  }
  unsigned char* bytes = nullptr;
  const int size = pdfutils::mupdf_get_pdf(h->ctx, pdf, &bytes);
  pdfutils::mupdf_drop_pdf(h->ctx, pdf);
  ReturnBytes(bytes, size, return_value);
}

PHP_FUNCTION(webkavro_pdf_page_png) {
  zval* zdoc;
  zend_long pagenum, dpi = 72;
  zval* zwords = nullptr;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl|la", &zdoc, &pagenum, &dpi, &zwords) == FAILURE) RETURN_THROWS();
  mupdf_doc_holder* h = FetchDoc(zdoc);
  if (!h) RETURN_THROWS();
  if (!IntArg(pagenum, "pagenum") || !IntArg(dpi, "dpi") || CheckRun(h, pagenum, nullptr) < 0) RETURN_FALSE;
  if (dpi < kMinDpi || dpi > kMaxDpi) {
    Warn("error dpi: %lld", static_cast<long long>(dpi));
    RETURN_FALSE;
  }
  mupdf_page* page = pdfutils::mupdf_load_page(h->ctx, h->doc, static_cast<int>(pagenum - 1));
  if (!page) {
    Warn("failed to load page %lld", static_cast<long long>(pagenum));
    RETURN_FALSE;
  }
  Words words(zwords);
  float* rects = nullptr;
  int count = 0;
  mupdf_pdf* pdf = nullptr;
  bool thrown = !FindOnPage(h, page, words, pagenum, &rects, &count);
  if (!thrown && count > 0) {
    // Mark the words on a one-page copy and render that copy through the
    // document's handle.
    pdf = pdfutils::mupdf_create_pdf(h->ctx, h->doc);
    if (pdf) {
      if (!pdfutils::mupdf_draw_page_as_pdf(h->ctx, page, pdf, rects, count))
        thrown = Warn("failed to draw page as pdf %lld", static_cast<long long>(pagenum));
      mupdf_inner_document* saved = pdfutils::mupdf_get_document(h->ctx, h->doc);
      pdfutils::mupdf_set_document(h->ctx, h->doc, pdfutils::mupdf_get_pdf_document(h->ctx, pdf));
      mupdf_page* marked = pdfutils::mupdf_load_page(h->ctx, h->doc, 0);
      pdfutils::mupdf_set_document(h->ctx, h->doc, saved);
      if (marked) {
        pdfutils::mupdf_drop_page(h->ctx, page);
        page = marked;
      }
    }
  }
  std::free(rects);
  unsigned char* bytes = nullptr;
  int size = -1;
  if (!thrown) {
    mupdf_output* out = pdfutils::mupdf_create_output(h->ctx, h->doc);
    if (out) {
      if (!pdfutils::mupdf_draw_page_as_png(h->ctx, page, out, static_cast<int>(dpi)))
        thrown = Warn("failed to draw page as png %lld", static_cast<long long>(pagenum));
      if (!thrown) size = pdfutils::mupdf_get_output(h->ctx, out, &bytes);
      pdfutils::mupdf_drop_output(h->ctx, out);
    }
  }
  pdfutils::mupdf_drop_page(h->ctx, page);
  pdfutils::mupdf_drop_pdf(h->ctx, pdf);
  if (thrown) {
    std::free(bytes);
    return;
  }
  ReturnBytes(bytes, size, return_value);
}

// ===========================================================================
// Page count and page extraction of a PDF file

PHP_FUNCTION(KavroPDFGetNumPages) {
  zval* zctx;
  char *pdfname, *password;
  size_t pdfnameLength, passwordLength;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rps", &zctx, &pdfname, &pdfnameLength, &password,
                            &passwordLength) == FAILURE)
    RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  if (!pdfutils::LoadQpdf(app->context)) {
    WarnSplittingLibrary(app->context);
    RETURN_LONG(0);
  }
  RETURN_LONG(pdfutils::PDFGetNumPages(app->context, std::string(pdfname, pdfnameLength),
                                       std::string(password, passwordLength)));
}

PHP_FUNCTION(KavroExtractPDFPageGroup) {
  zval* zctx;
  char *pdfname, *password, *pdfpagename;
  size_t pdfnameLength, passwordLength, pdfpagenameLength;
  zend_long page, count;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rpslpl", &zctx, &pdfname, &pdfnameLength, &password, &passwordLength,
                            &page, &pdfpagename, &pdfpagenameLength, &count) == FAILURE)
    RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  int first = 0, pages = 0;
  if (!IntArg(page, "page", first) || !IntArg(count, "extractpagecount", pages)) RETURN_LONG(-1);
  // Without the splitting library nothing can be extracted: a failure, not
  // "nothing to do".
  if (!pdfutils::LoadQpdf(app->context)) {
    WarnSplittingLibrary(app->context);
    RETURN_LONG(-1);
  }
  int total = 0;
  const int rc = pdfutils::ExtractPDFPageGroup(app->context, std::string(pdfname, pdfnameLength),
                                               std::string(password, passwordLength), first,
                                               std::string(pdfpagename, pdfpagenameLength), pages, total);
  RETURN_LONG(rc < 0 ? -1 : total);
}

// ===========================================================================
// Page count and page extraction through the database server

namespace {

// Folders on the server: page counts and single pages of stored documents.
constexpr int kPathPdfPage = 11;
constexpr int kPathPdfCount = 12;

client::KavroClient* ServerClient(kavro64_app_ctx* app) {
  app::KavroAppContext* ctx = app->context;
  return ctx != nullptr && ctx->clientMode ? ctx->client.get() : nullptr;
}

}  // namespace

PHP_FUNCTION(KavroPDFGetNumPagesClient) {
  zval* zctx;
  char *dbname, *pdfname;
  size_t dbnameLength, pdfnameLength;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rss", &zctx, &dbname, &dbnameLength, &pdfname, &pdfnameLength) ==
      FAILURE)
    RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  client::KavroClient* c = ServerClient(app);
  if (!c) RETURN_LONG(0);
  RETURN_LONG(c->PDFGetNumPages(kPathPdfCount, std::string_view(dbname, dbnameLength),
                                std::string_view(pdfname, pdfnameLength)));
}

PHP_FUNCTION(KavroExtractPDFPageClient) {
  zval* zctx;
  char *dbname, *pdfname, *pdfpagename;
  size_t dbnameLength, pdfnameLength, pdfpagenameLength;
  zend_long page;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsslp", &zctx, &dbname, &dbnameLength, &pdfname, &pdfnameLength,
                            &page, &pdfpagename, &pdfpagenameLength) == FAILURE)
    RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  int p = 0;
  if (!IntArg(page, "page", p)) RETURN_LONG(-1);
  client::KavroClient* c = ServerClient(app);
  if (!c) RETURN_LONG(-1);
  uint64_t size = 0;
  char* bytes = c->LoadPdfPage(kPathPdfPage, std::string_view(dbname, dbnameLength),
                               std::string_view(pdfname, pdfnameLength), p, size);
  if (!bytes) RETURN_LONG(-1);
  // A page that could not be stored was not extracted.
  const bool written = utils::TextUtil::FileWriteAllBytes(std::string(pdfpagename, pdfpagenameLength), bytes,
                                                          static_cast<size_t>(size));
  std::free(bytes);
  RETURN_LONG(written ? 0 : -1);
}
