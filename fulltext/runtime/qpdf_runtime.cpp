// The splitting library "libqpdf4fpc.so" over libqpdf's C++ interface.
//
// The system needs page counts and single-page copies; the other sixteen
// names only have to exist and answer 0. libqpdf throws on every failure, so
// each entry point catches everything: no exception may cross into the C
// caller. libqpdf's own messages go nowhere (they could name the document).
#include <memory>
#include <new>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_runtime.h"

// Reads one PDF into a handle, keeps its page list, and from that answers the page count and
// writes single pages to new files. The order is qpdf_init, one successful qpdf_read, any number
// of counts and extractions, then qpdf_cleanup. Source and extracted documents share the handle's
// silent logger, and exceptions end as return values.
#define API extern "C" __attribute__((visibility("default")))

// Members are destroyed in reverse order, so the page helpers, which refer to objects of pdf, go
// before pdf does.
struct qpdf_handle_s {
  std::shared_ptr<QPDFLogger> logger;
  QPDF pdf;
  std::vector<QPDFPageObjectHelper> pages;
  bool read = false;
};

namespace {

// A logger made by create() is separate from libqpdf's default one, so other users of the library
// in the process keep their messages.
std::shared_ptr<QPDFLogger> SilentLogger() {
  auto logger = QPDFLogger::create();
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  return logger;
}

void Silence(QPDF& pdf, const std::shared_ptr<QPDFLogger>& logger) {
  pdf.setLogger(logger);
  pdf.setSuppressWarnings(true);
}

}  // namespace

API qpdf_handle qpdf_init(void) {
  try {
    auto* h = new qpdf_handle_s;
    h->logger = SilentLogger();
    Silence(h->pdf, h->logger);
    return h;
  } catch (...) {
    return nullptr;
  }
}

// Takes the address of the handle to set it to null, so a second call with the same variable
// deletes null, which does nothing.
API void qpdf_cleanup(qpdf_handle* handle) {
  if (!handle) return;
  try {
    delete *handle;
  } catch (...) {
  }
  *handle = nullptr;
}

API int qpdf_read(qpdf_handle handle, const char* path, const char* password) {
  // A handle serves one file: a further read after a success is refused and leaves the loaded
  // pages as they are.
  if (!handle || !path || handle->read) return 2;
  try {
    handle->pdf.processFile(path, password && *password ? password : nullptr);
    // Listing the pages now makes a broken page tree fail the read. The flag is set last, so after
    // a failure the count stays 0 and extraction is refused.
    handle->pages = QPDFPageDocumentHelper(handle->pdf).getAllPages();
    handle->read = true;
    return 0;
  } catch (...) {
    handle->pages.clear();
    return 2;
  }
}

API int qpdf_get_page_count(qpdf_handle handle) {
  if (!handle || !handle->read) return 0;
  return static_cast<int>(handle->pages.size());
}

API int qpdf_extract_page(qpdf_handle handle, const char* out_path, int page) {
  // The test for page < 1 comes before the cast, which would turn a negative number into a huge
  // one. Page 3 is pages[2].
  if (!handle || !handle->read || !out_path || page < 1 || static_cast<size_t>(page) > handle->pages.size())
    return -1;
  try {
    QPDF out;
    Silence(out, handle->logger);
    out.emptyPDF();
    // Adding a page of another QPDF copies its objects, but stream data may be fetched only on
    // writing, so handle->pdf must stay alive until write() returns.
    QPDFPageDocumentHelper(out).addPage(handle->pages[static_cast<size_t>(page) - 1], false);
    QPDFWriter writer(out, out_path);
    writer.setStaticID(false);
    writer.write();
    return 0;
  } catch (...) {
    return -1;
  }
}

API int qpdf_get_outline_count(qpdf_handle) { return 0; }
// The functions returning text answer a null pointer, not an empty string.
API const char* qpdf_get_outline_title(qpdf_handle, int) { return nullptr; }
API int qpdf_get_outline_page(qpdf_handle, int) { return 0; }
API int qpdf_get_parent_outline(qpdf_handle, int) { return 0; }
API int qpdf_select_page(qpdf_handle, int) { return 0; }
API float qpdf_get_cropbox_left(qpdf_handle) { return 0; }
API float qpdf_get_cropbox_top(qpdf_handle) { return 0; }
API int qpdf_get_annotation_count(qpdf_handle) { return 0; }
API float qpdf_get_annotation_left(qpdf_handle, int) { return 0; }
API float qpdf_get_annotation_top(qpdf_handle, int) { return 0; }
API float qpdf_get_annotation_width(qpdf_handle, int) { return 0; }
API float qpdf_get_annotation_height(qpdf_handle, int) { return 0; }
API const char* qpdf_get_annotation_dest_uri(qpdf_handle, int) { return nullptr; }
API int qpdf_get_annotation_goto_page(qpdf_handle, int) { return 0; }
API int qpdf_get_annotation_dest_page(qpdf_handle, int) { return 0; }
#ifndef KAVRO_QPDF_WITHOUT_DEST_TOP
API float qpdf_get_annotation_dest_top(qpdf_handle, int) { return 0; }
#endif
