/* Entry points of the two PDF libraries that the system loads at run time
 * from the library folder: "libmupdf4fpc.so" (documents, page text, outlines,
 * links, cleaning, drawing pages as PDF or PNG) and "libqpdf4fpc.so" (page
 * counts and single-page extraction). Both speak plain C: opaque handles,
 * ints, floats and NUL-terminated strings. The engine never links them; it
 * resolves these names with dlsym and calls them through the pointer types
 * below.
 *
 * Ownership: every handle a function returns is the caller's and is released
 * once with the matching drop function; texts returned by the library
 * (titles, link targets) stay the library's; text buffers and byte blocks
 * are allocated with malloc and become the caller's (free or mupdf_free). */
#ifndef KAVRO_PDF_RUNTIME_H
#define KAVRO_PDF_RUNTIME_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mupdf_document mupdf_document;
typedef struct mupdf_page mupdf_page;
typedef struct mupdf_outline mupdf_outline;
typedef struct mupdf_link mupdf_link;
typedef struct mupdf_pdf mupdf_pdf;
typedef struct mupdf_output mupdf_output;
/* The document behind a document handle (see mupdf_set_document). */
typedef struct mupdf_inner_document mupdf_inner_document;

/* ---- rendering library ---------------------------------------------------- */
mupdf_document* mupdf_open_document(const char* path, const char* password);
void mupdf_drop_document(mupdf_document* doc);
int mupdf_count_pages(mupdf_document* doc);
/* index counts from 0; null on failure */
mupdf_page* mupdf_load_page(mupdf_document* doc, int index);
void mupdf_drop_page(mupdf_page* page);
/* mode 0: the page text, lines ended by LF, UTF-8.
 * mode 1: the word list, one line per word:
 *   block,line,word,chars,size,origin x,origin y,x1,y1,x0,y0,"word"
 *   (points, top-left origin). */
char* mupdf_page_text(mupdf_page* page, int mode);
void mupdf_free(void* buffer);

mupdf_outline* mupdf_load_outline(mupdf_document* doc);
mupdf_outline* mupdf_outline_next(mupdf_outline* node);
mupdf_outline* mupdf_outline_down(mupdf_outline* node);
const char* mupdf_outline_title(mupdf_outline* node);
int mupdf_outline_page(mupdf_outline* node); /* 0-based; -1 without a target */
void mupdf_drop_outline(mupdf_outline* node);

mupdf_link* mupdf_load_links(mupdf_page* page);
mupdf_link* mupdf_link_next(mupdf_link* link);
float mupdf_link_x0(mupdf_link* link);
float mupdf_link_x1(mupdf_link* link);
float mupdf_link_y0(mupdf_link* link);
float mupdf_link_y1(mupdf_link* link);
/* "#page,x,y" (page from 1) for a target in the document, else the address */
const char* mupdf_link_uri(mupdf_link* link);
void mupdf_drop_link(mupdf_link* link);

/* 0 when the cleaned copy was written to out_path (optional entry point) */
int mupdf_clean(const char* in_path, const char* out_path, const char* password);

mupdf_pdf* mupdf_create_pdf(mupdf_document* doc);
/* rects: four floats each (x0, y0, x1, y1), marked on the copied page */
int mupdf_draw_page_as_pdf(mupdf_page* page, mupdf_pdf* pdf, const float* rects, int count);
int mupdf_get_pdf(mupdf_pdf* pdf, unsigned char** bytes);
void mupdf_drop_pdf(mupdf_pdf* pdf);

mupdf_output* mupdf_create_output(mupdf_document* doc);
int mupdf_draw_page_as_png(mupdf_page* page, mupdf_output* out, int dpi);
int mupdf_get_output(mupdf_output* out, unsigned char** bytes);
void mupdf_drop_output(mupdf_output* out);

mupdf_inner_document* mupdf_get_document(mupdf_document* doc);
mupdf_inner_document* mupdf_get_pdf_document(mupdf_pdf* pdf);
void mupdf_set_document(mupdf_document* doc, mupdf_inner_document* inner);

/* ---- splitting library ------------------------------------------------------ */
typedef struct qpdf_handle_s* qpdf_handle;

qpdf_handle qpdf_init(void);
void qpdf_cleanup(qpdf_handle* handle);
/* 0 or 1 when read; anything else (compared unsigned) is a failure */
int qpdf_read(qpdf_handle handle, const char* path, const char* password);
/* page counts from 1; 0 when a one-page PDF was written */
int qpdf_extract_page(qpdf_handle handle, const char* out_path, int page);
int qpdf_get_page_count(qpdf_handle handle);
/* Present for binding, not used by the system: each answers 0. */
int qpdf_get_outline_count(qpdf_handle handle);
const char* qpdf_get_outline_title(qpdf_handle handle, int index);
int qpdf_get_outline_page(qpdf_handle handle, int index);
int qpdf_get_parent_outline(qpdf_handle handle, int index);
int qpdf_select_page(qpdf_handle handle, int page);
float qpdf_get_cropbox_left(qpdf_handle handle);
float qpdf_get_cropbox_top(qpdf_handle handle);
int qpdf_get_annotation_count(qpdf_handle handle);
float qpdf_get_annotation_left(qpdf_handle handle, int index);
float qpdf_get_annotation_top(qpdf_handle handle, int index);
float qpdf_get_annotation_width(qpdf_handle handle, int index);
float qpdf_get_annotation_height(qpdf_handle handle, int index);
const char* qpdf_get_annotation_dest_uri(qpdf_handle handle, int index);
int qpdf_get_annotation_goto_page(qpdf_handle handle, int index);
int qpdf_get_annotation_dest_page(qpdf_handle handle, int index);
float qpdf_get_annotation_dest_top(qpdf_handle handle, int index);

#ifdef __cplusplus
}
#endif

#endif
