/* The rendering library "libmupdf4fpc.so" over MuPDF.
 *
 * One fz_context serves every document of the process, so that the inner
 * document of one handle can be put behind another (mupdf_set_document) and
 * pages of a copy can be rendered through the original's handle. MuPDF
 * reports errors by longjmp (fz_try / fz_catch); every entry point catches
 * them and answers with its failure value. MuPDF's own messages are
 * silenced: the callers judge by results, and a message could carry a
 * document's password or path into a log. */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "pdf_runtime.h"

/* Wraps MuPDF objects in small heap handles, so that a C caller can open documents, load pages,
   read text, outlines and links, clean a file, or turn pages into PDF or PNG bytes. A document
   handle leads to pages; a page leads to text and links, or is drawn into a PDF or output handle
   whose bytes are then copied out. The calls share one context, made on first use without lock
   functions, so they must not run in several threads at once. A document must stay open while
   pages and links taken from it are in use. */
#define API __attribute__((visibility("default")))

/* Largest image a render may produce; a page at an absurd size or dpi is
 * refused instead of exhausting memory. */
#define MAX_RENDER_PIXELS (60LL * 1000 * 1000)

struct mupdf_document {
  fz_document* own; /* opened here, dropped with the handle */
  /* Equals own until mupdf_set_document changes it. It is borrowed: dropping the handle releases
     own, not this. */
  fz_document* cur; /* the document pages are loaded from */
};
struct mupdf_page {
  fz_page* page;
};
struct mupdf_outline {
  /* Each handle holds its own reference to its node, so handles of one outline can be dropped in
     any order. */
  fz_outline* node;
};
struct mupdf_link {
  fz_link* link;
  /* Borrowed without a reference; mupdf_link_next needs it to resolve the following link. */
  fz_document* doc;
  char* target; /* the target as the callers read it */
};
struct mupdf_pdf {
  pdf_document* pdf;
};
struct mupdf_output {
  /* PNG of the last successful draw, NULL before the first one. */
  fz_buffer* png;
};

static fz_context* g_ctx;

static void quiet(void* user, const char* message) {
  (void)user;
  (void)message;
}

/* Creates the shared context on the first call and returns NULL if that fails. Functions that take
   a handle don't test for NULL, since a handle can only come from a call that already had a
   context. */
static fz_context* ctx(void) {
  if (!g_ctx) {
    g_ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
    if (g_ctx) {
      fz_set_warning_callback(g_ctx, quiet, NULL);
      fz_set_error_callback(g_ctx, quiet, NULL);
      fz_try(g_ctx) fz_register_document_handlers(g_ctx);
      /* Without its handlers the context could open nothing, so it is thrown away; with g_ctx back
         at NULL the next call tries again. */
      fz_catch(g_ctx) {
        fz_drop_context(g_ctx);
        g_ctx = NULL;
      }
    }
  }
  return g_ctx;
}

/* The context lives as long as the library is loaded. */
__attribute__((destructor)) static void drop_ctx(void) {
  if (g_ctx) fz_drop_context(g_ctx);
  g_ctx = NULL;
}

/* Number text that does not depend on the process locale. */
static void put_g(char* out, size_t size, double value) {
  snprintf(out, size, "%g", value);
  for (char* p = out; *p; ++p)
    if (*p == ',') *p = '.';
}

/* Writes three decimals, rounded half away from zero, using integers only and so no locale:
   12.3456 becomes 12346 thousandths and then "12.346". The sign is written apart because -250 /
   1000 is 0 in C and -0.25 would lose its minus. A value that rounds to zero, such as -0.0004,
   gives "0.000". */
static void put_fixed(fz_context* c, fz_buffer* buf, double value) {
  long long milli = (long long)(value * 1000.0 + (value < 0 ? -0.5 : 0.5));
  if (milli < 0) {
    fz_append_byte(c, buf, '-');
    milli = -milli;
  }
  fz_append_printf(c, buf, "%d.%03d", (int)(milli / 1000), (int)(milli % 1000));
}

/* ---- documents and pages ------------------------------------------------- */

#ifdef KAVRO_PDF_COUNT_OPENS
/* Test builds only: how many documents were opened, so that tests can see
 * that a document is opened once per operation. */
static int g_opens;
API int mupdf_open_count(void) { return g_opens; }
#endif

API mupdf_document* mupdf_open_document(const char* path, const char* password) {
#ifdef KAVRO_PDF_COUNT_OPENS
  /* Counted before the checks below, so a refused or failed open counts too. */
  ++g_opens;
#endif
  fz_context* c = ctx();
  if (!c || !path) return NULL;
  fz_document* doc = NULL;
  mupdf_document* h = NULL;
  /* fz_var keeps the value of doc valid after the longjmp; the catch block needs it to drop a
     document that opened but then failed a later step. */
  fz_var(doc);
  fz_try(c) {
    doc = fz_open_document(c, path);
    /* A missing password is tried as the empty one. */
    if (fz_needs_password(c, doc) && !fz_authenticate_password(c, doc, password ? password : ""))
      fz_throw(c, FZ_ERROR_GENERIC, "wrong password");
    fz_count_pages(c, doc); /* a broken file fails here rather than later */
    /* The handle is allocated last: nothing after it can throw, so the catch block has only the
       document to release. */
    h = malloc(sizeof *h);
    if (!h) fz_throw(c, FZ_ERROR_GENERIC, "out of memory");
    h->own = h->cur = doc;
  }
  fz_catch(c) {
    fz_drop_document(c, doc);
    return NULL;
  }
  return h;
}

/* Drops what a handle holds (any of the three may be NULL) and frees the
 * handle. A drop may throw; the handle is freed all the same. */
static void drop_handle(void* handle, fz_document* doc, fz_page* page, pdf_document* pdf) {
  fz_context* c = ctx();
  fz_try(c) {
    /* Each caller passes just one object, so a throwing drop can't skip another one. */
    if (doc) fz_drop_document(c, doc);
    if (page) fz_drop_page(c, page);
    if (pdf) pdf_drop_document(c, pdf);
  }
  fz_catch(c) {}
  free(handle);
}

API void mupdf_drop_document(mupdf_document* doc) {
  /* Drops own even after a swap; the document put in by mupdf_set_document belongs to another
     handle. */
  if (doc) drop_handle(doc, doc->own, NULL, NULL);
}

API int mupdf_count_pages(mupdf_document* doc) {
  if (!doc) return 0;
  fz_context* c = ctx();
  int n = 0;
  /* Asks cur, so after a swap this is the page count of the document put in. */
  fz_try(c) n = fz_count_pages(c, doc->cur);
  fz_catch(c) n = 0;
  return n;
}

API mupdf_page* mupdf_load_page(mupdf_document* doc, int index) {
  if (!doc || index < 0) return NULL;
  fz_context* c = ctx();
  fz_page* page = NULL;
  fz_try(c) {
    /* With 10 pages, indexes 0 to 9 pass and 10 is refused before MuPDF is asked to load it. */
    if (index >= fz_count_pages(c, doc->cur)) fz_throw(c, FZ_ERROR_GENERIC, "no such page");
    page = fz_load_page(c, doc->cur, index);
  }
  fz_catch(c) return NULL;
  mupdf_page* h = malloc(sizeof *h);
  if (!h) {
    fz_drop_page(c, page);
    return NULL;
  }
  h->page = page;
  return h;
}

API void mupdf_drop_page(mupdf_page* page) {
  if (page) drop_handle(page, NULL, page->page, NULL);
}

API void mupdf_free(void* buffer) { free(buffer); }

/* ---- text ------------------------------------------------------------------- */

static int is_word_break(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || (c >= 0x2000 && c <= 0x200A) || c == 0x3000 ||
         c == 0x205F;
}

static void put_utf8(fz_context* c, fz_buffer* buf, int ch) {
  char bytes[8];
  int n = fz_runetochar(bytes, ch);
  fz_append_data(c, buf, bytes, (size_t)n);
}

/* Image blocks are skipped. Each line ends in LF, and nothing extra marks the end of a block. */
static void text_plain(fz_context* c, fz_stext_page* sp, fz_buffer* buf) {
  for (fz_stext_block* b = sp->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
      for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
        if (ch->c > 0) put_utf8(c, buf, ch->c);
      fz_append_byte(c, buf, '\n');
    }
  }
}

/* Writes one record: eleven numbers, then the word. The far corner (x1, y1) comes before the near
   one (x0, y0), an order that readers of the list depend on. As the word is last, a comma inside
   it can't shift a number. */
static void word_line(fz_context* c, fz_buffer* buf, int block, int line, int word, int chars, float size,
                      fz_point origin, fz_rect r, fz_buffer* text) {
  fz_append_printf(c, buf, "%d,%d,%d,%d,", block, line, word, chars);
  put_fixed(c, buf, size);
  fz_append_byte(c, buf, ',');
  put_fixed(c, buf, origin.x);
  fz_append_byte(c, buf, ',');
  put_fixed(c, buf, origin.y);
  fz_append_byte(c, buf, ',');
  put_fixed(c, buf, r.x1);
  fz_append_byte(c, buf, ',');
  put_fixed(c, buf, r.y1);
  fz_append_byte(c, buf, ',');
  put_fixed(c, buf, r.x0);
  fz_append_byte(c, buf, ',');
  put_fixed(c, buf, r.y0);
  fz_append_string(c, buf, ",\"");
  unsigned char* data;
  size_t len = fz_buffer_storage(c, text, &data);
  fz_append_data(c, buf, data, len);
  fz_append_string(c, buf, "\"\n");
}

/* Splits each line at word breaks and writes a record per word. "Hi  Bob" gives word 0 with 2
   characters and word 1 with 3; the second space finds chars at 0 and writes nothing, so word
   numbers have no gaps. The inner fz_try exists to drop the scratch buffer when an append throws;
   the error then goes on to mupdf_page_text. */
static void text_words(fz_context* c, fz_stext_page* sp, fz_buffer* buf) {
  fz_buffer* word = fz_new_buffer(c, 64);
  fz_try(c) {
    int bno = 0;
    for (fz_stext_block* b = sp->first_block; b; b = b->next) {
      /* Skips the ++bno below as well, so block numbers count text blocks only. */
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      int lno = 0;
      for (fz_stext_line* l = b->u.t.first_line; l; l = l->next, ++lno) {
        int wno = 0, chars = 0;
        float size = 0;
        fz_point origin = {0, 0};
        fz_rect box = fz_empty_rect;
        fz_clear_buffer(c, word);
        /* The loop has no end condition on purpose: it runs once more with ch NULL, so that the
           last word of a line is written even without a space after it. */
        for (fz_stext_char* ch = l->first_char;; ch = ch->next) {
          if (!ch || is_word_break(ch->c)) {
            if (chars > 0) word_line(c, buf, bno, lno, wno++, chars, size, origin, box, word);
            if (!ch) break;
            chars = 0;
            /* Box and buffer must be reset together with chars, or the next word would carry this
               one's area and letters. */
            box = fz_empty_rect;
            fz_clear_buffer(c, word);
            continue;
          }
          /* Such a character neither counts nor ends the word. */
          if (ch->c <= 0) continue;
          /* Size and origin are those of the word's first character; the box grows over all of its
             characters. */
          if (chars == 0) {
            size = ch->size;
            origin = ch->origin;
          }
          ++chars;
          box = fz_union_rect(box, fz_rect_from_quad(ch->quad));
          put_utf8(c, word, ch->c);
        }
      }
      ++bno;
    }
  }
  fz_always(c) fz_drop_buffer(c, word);
  fz_catch(c) fz_rethrow(c);
}

API char* mupdf_page_text(mupdf_page* page, int mode) {
  if (!page || (mode != 0 && mode != 1)) return NULL;
  fz_context* c = ctx();
  fz_stext_page* sp = NULL;
  fz_buffer* buf = NULL;
  char* out = NULL;
  fz_var(sp);
  fz_var(buf);
  fz_try(c) {
    fz_stext_options opts;
    memset(&opts, 0, sizeof opts);
    /* Ligatures stay single characters instead of being split into letters, which also affects the
       character counts. Whitespace keeps its own code points instead of becoming plain spaces, so
       the wider spaces in is_word_break do occur. */
    opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE;
    sp = fz_new_stext_page_from_page(c, page->page, &opts);
    buf = fz_new_buffer(c, 4096);
    if (mode == 0)
      text_plain(c, sp, buf);
    else
      text_words(c, sp, buf);
    unsigned char* data;
    size_t len = fz_buffer_storage(c, buf, &data);
    /* The storage belongs to buf, which is dropped below, so the text is copied into malloc memory
       that the caller can free. The extra byte holds the terminating NUL, and an empty page gives
       "" rather than NULL. */
    out = malloc(len + 1);
    if (!out) fz_throw(c, FZ_ERROR_GENERIC, "out of memory");
    if (len) memcpy(out, data, len);
    out[len] = 0;
  }
  fz_always(c) {
    fz_drop_buffer(c, buf);
    fz_drop_stext_page(c, sp);
  }
  fz_catch(c) {
    free(out);
    return NULL;
  }
  return out;
}

/* ---- outline ------------------------------------------------------------------ */

static mupdf_outline* wrap_outline(fz_outline* node, int keep) {
  if (!node) return NULL;
  mupdf_outline* h = malloc(sizeof *h);
  if (!h) {
    if (!keep) fz_drop_outline(ctx(), node);
    return NULL;
  }
  h->node = keep ? fz_keep_outline(ctx(), node) : node;
  return h;
}

API mupdf_outline* mupdf_load_outline(mupdf_document* doc) {
  if (!doc) return NULL;
  fz_context* c = ctx();
  fz_outline* root = NULL;
  fz_try(c) root = fz_load_outline(c, doc->cur);
  fz_catch(c) return NULL;
  /* A document without an outline gives NULL, the same answer as a failure. */
  return wrap_outline(root, 0);
}

API mupdf_outline* mupdf_outline_next(mupdf_outline* node) { return node ? wrap_outline(node->node->next, 1) : NULL; }
API mupdf_outline* mupdf_outline_down(mupdf_outline* node) { return node ? wrap_outline(node->node->down, 1) : NULL; }
/* The text lies inside the node, so it must not be used after the outline handles are dropped. */
API const char* mupdf_outline_title(mupdf_outline* node) {
  return node && node->node->title ? node->node->title : "";
}
API int mupdf_outline_page(mupdf_outline* node) { return node ? node->node->page.page : -1; }

API void mupdf_drop_outline(mupdf_outline* node) {
  if (!node) return;
  fz_drop_outline(ctx(), node->node);
  free(node);
}

/* ---- links ------------------------------------------------------------------------ */

static mupdf_link* wrap_link(fz_link* link, fz_document* doc, int keep) {
  if (!link) return NULL;
  fz_context* c = ctx();
  mupdf_link* h = calloc(1, sizeof *h);
  if (!h) {
    if (!keep) fz_drop_link(c, link);
    return NULL;
  }
  h->link = keep ? fz_keep_link(c, link) : link;
  h->doc = doc;
  const char* uri = link->uri ? link->uri : "";
  if (fz_is_external_link(c, uri) || !doc) {
    h->target = strdup(uri);
  } else {
    /* A target inside the document: "#" page (from 1), x, y. */
    float x = 0, y = 0;
    int page = -1;
    fz_var(page);
    fz_try(c) {
      fz_location loc = fz_resolve_link(c, doc, uri, &x, &y);
      page = fz_page_number_from_location(c, doc, loc);
    }
    /* An address that can't be resolved still yields a link: page -1 is written as "#0", which no
       real page has. */
    fz_catch(c) page = -1;
    char sx[32], sy[32], text[96];
    /* x == x is false only for NaN, which stands for a coordinate the target doesn't give; it is
       written as 0. */
    put_g(sx, sizeof sx, x == x ? x : 0);
    put_g(sy, sizeof sy, y == y ? y : 0);
    snprintf(text, sizeof text, "#%d,%s,%s", page + 1, sx, sy);
    h->target = strdup(text);
  }
  if (!h->target) {
    /* Whether kept or taken over, the reference is the handle's by now, so it is dropped in both
       cases. */
    fz_drop_link(c, h->link);
    free(h);
    return NULL;
  }
  return h;
}

API mupdf_link* mupdf_load_links(mupdf_page* page) {
  if (!page) return NULL;
  fz_context* c = ctx();
  fz_link* links = NULL;
  fz_try(c) links = fz_load_links(c, page->page);
  fz_catch(c) return NULL;
  /* Only the first link of the chain is wrapped; the rest follow through mupdf_link_next, each
     with its own reference and target text. */
  return wrap_link(links, page->page->doc, 0);
}

API mupdf_link* mupdf_link_next(mupdf_link* link) { return link ? wrap_link(link->link->next, link->doc, 1) : NULL; }
API float mupdf_link_x0(mupdf_link* link) { return link ? link->link->rect.x0 : 0; }
API float mupdf_link_x1(mupdf_link* link) { return link ? link->link->rect.x1 : 0; }
API float mupdf_link_y0(mupdf_link* link) { return link ? link->link->rect.y0 : 0; }
API float mupdf_link_y1(mupdf_link* link) { return link ? link->link->rect.y1 : 0; }
API const char* mupdf_link_uri(mupdf_link* link) { return link ? link->target : ""; }

API void mupdf_drop_link(mupdf_link* link) {
  if (!link) return;
  fz_drop_link(ctx(), link->link);
  free(link->target);
  free(link);
}

/* ---- cleaning ------------------------------------------------------------------------ */

#ifndef KAVRO_PDF_NO_CLEAN
API int mupdf_clean(const char* in_path, const char* out_path, const char* password) {
  fz_context* c = ctx();
  if (!c || !in_path || !out_path) return -1;
  pdf_document* doc = NULL;
  int rc = 0;
  fz_var(doc);
  fz_try(c) {
    doc = pdf_open_document(c, in_path);
    if (pdf_needs_password(c, doc) && !pdf_authenticate_password(c, doc, password ? password : ""))
      fz_throw(c, FZ_ERROR_GENERIC, "wrong password");
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = 1;
    opts.do_compress = 1;
    opts.do_compress_fonts = 1;
    opts.do_compress_images = 1;
    opts.do_clean = 1;
    pdf_save_document(c, doc, out_path, &opts);
  }
  /* Runs on success and failure alike; dropping NULL, when the open itself failed, does nothing. */
  fz_always(c) pdf_drop_document(c, doc);
  fz_catch(c) rc = -1;
  return rc;
}
#endif

/* ---- pages as PDF ---------------------------------------------------------------------- */

API mupdf_pdf* mupdf_create_pdf(mupdf_document* doc) {
  (void)doc;
  fz_context* c = ctx();
  if (!c) return NULL;
  mupdf_pdf* h = malloc(sizeof *h);
  if (!h) return NULL;
  fz_try(c) h->pdf = pdf_create_document(c);
  fz_catch(c) {
    free(h);
    return NULL;
  }
  return h;
}

/* Appends a copy of the page to pdf and highlights the given rectangles on that copy, so the
   source document is left unmarked. Without rects the page is copied only. Answers 1 on success
   and 0 on failure. */
API int mupdf_draw_page_as_pdf(mupdf_page* page, mupdf_pdf* pdf, const float* rects, int count) {
  if (!page || !pdf) return 0;
  fz_context* c = ctx();
  pdf_page* copy = NULL;
  int ok = 1;
  fz_var(copy);
  fz_try(c) {
    /* pdf_specifics gives NULL for other formats, whose pages have no PDF objects to copy. */
    pdf_document* src = pdf_specifics(c, page->page->doc);
    if (!src) fz_throw(c, FZ_ERROR_GENERIC, "not a PDF");
    pdf_graft_page(c, pdf->pdf, -1, src, page->page->number);
    if (rects && count > 0) {
      /* Position -1 above means the end, so the copy is the last page: if pdf had 2 pages, it now
         has 3 and index 2 is loaded. */
      copy = pdf_load_page(c, pdf->pdf, pdf_count_pages(c, pdf->pdf) - 1);
      static const float yellow[3] = {1, 1, 0};
      for (int i = 0; i < count; ++i) {
        /* The cast makes the offset a size_t before multiplying, so a large count can't overflow
           int. */
        const float* r = rects + 4 * (size_t)i;
        fz_rect box = fz_make_rect(r[0], r[1], r[2], r[3]);
        if (fz_is_empty_rect(box)) continue;
        pdf_annot* annot = pdf_create_annot(c, copy, PDF_ANNOT_HIGHLIGHT);
        pdf_set_annot_color(c, annot, 3, yellow);
        pdf_add_annot_quad_point(c, annot, fz_quad_from_rect(box));
        pdf_update_annot(c, annot);
        /* Gives up only our reference; the page keeps the annotation. */
        pdf_drop_annot(c, annot);
      }
    }
  }
  fz_always(c) fz_drop_page(c, (fz_page*)copy);
  fz_catch(c) ok = 0;
  return ok;
}

/* Returns the length, or 0 with *bytes untouched when the data exceeds an int or memory runs out.
   Both callers therefore set *bytes to NULL first. Empty data still gets one byte, so the pointer
   is not NULL. */
static int copy_out(fz_context* c, fz_buffer* buf, unsigned char** bytes) {
  unsigned char* data;
  size_t len = fz_buffer_storage(c, buf, &data);
  if (len > INT_MAX) return 0;
  unsigned char* out = malloc(len ? len : 1);
  if (!out) return 0;
  if (len) memcpy(out, data, len);
  *bytes = out;
  return (int)len;
}

API int mupdf_get_pdf(mupdf_pdf* pdf, unsigned char** bytes) {
  if (bytes) *bytes = NULL;
  if (!pdf || !bytes) return 0;
  fz_context* c = ctx();
  fz_buffer* buf = NULL;
  fz_output* out = NULL;
  int len = 0;
  fz_var(buf);
  fz_var(out);
  fz_try(c) {
    buf = fz_new_buffer(c, 8192);
    out = fz_new_output_with_buffer(c, buf);
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = 1;
    opts.do_compress = 1;
    pdf_write_document(c, pdf->pdf, out, &opts);
    /* Must come before the copy: closing the output completes what buf holds. */
    fz_close_output(c, out);
    len = copy_out(c, buf, bytes);
  }
  fz_always(c) {
    fz_drop_output(c, out);
    fz_drop_buffer(c, buf);
  }
  fz_catch(c) len = 0;
  return len;
}

API void mupdf_drop_pdf(mupdf_pdf* pdf) {
  if (pdf) drop_handle(pdf, NULL, NULL, pdf->pdf);
}

/* ---- pages as PNG ---------------------------------------------------------------------- */

API mupdf_output* mupdf_create_output(mupdf_document* doc) {
  (void)doc;
  /* calloc leaves png NULL, which mupdf_get_output takes as nothing drawn yet. */
  mupdf_output* h = calloc(1, sizeof *h);
  return h;
}

API int mupdf_draw_page_as_png(mupdf_page* page, mupdf_output* out, int dpi) {
  if (!page || !out || dpi < 1) return 0;
  fz_context* c = ctx();
  fz_pixmap* pix = NULL;
  fz_buffer* png = NULL;
  int ok = 1;
  fz_var(pix);
  fz_var(png);
  fz_try(c) {
    /* Page units are 1/72 inch. A page of 612 by 792 at 144 dpi has scale 2 and gives 1224 by 1584
       pixels. */
    float scale = dpi / 72.0f;
    fz_matrix m = fz_scale(scale, scale);
    fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(c, page->page), m));
    /* The size is checked before any pixel memory is requested, in long long because 50000 by
       50000 already exceeds an int. A 612 by 792 page passes at 600 dpi (33.66 million pixels) and
       is refused at 1200 (134.64 million). */
    long long w = (long long)box.x1 - box.x0, h = (long long)box.y1 - box.y0;
    if (w <= 0 || h <= 0 || w * h > MAX_RENDER_PIXELS) fz_throw(c, FZ_ERROR_GENERIC, "page too large");
    pix = fz_new_pixmap_from_page(c, page->page, m, fz_device_rgb(c), 0);
    png = fz_new_buffer_from_pixmap_as_png(c, pix, fz_default_color_params);
    /* The old picture goes only once the new one exists, so a failed draw keeps it. Clearing png
       hands ownership to out; otherwise the always block would drop the buffer just stored. */
    fz_drop_buffer(c, out->png);
    out->png = png;
    png = NULL;
  }
  fz_always(c) {
    fz_drop_pixmap(c, pix);
    fz_drop_buffer(c, png);
  }
  fz_catch(c) ok = 0;
  return ok;
}

API int mupdf_get_output(mupdf_output* out, unsigned char** bytes) {
  if (bytes) *bytes = NULL;
  if (!out || !bytes || !out->png) return 0;
  /* Each call makes a fresh copy for the caller to free; the picture stays in the handle. */
  return copy_out(ctx(), out->png, bytes);
}

API void mupdf_drop_output(mupdf_output* out) {
  if (!out) return;
  fz_drop_buffer(ctx(), out->png);
  free(out);
}

/* ---- swapping documents ----------------------------------------------------------------- */

API mupdf_inner_document* mupdf_get_document(mupdf_document* doc) {
  return doc ? (mupdf_inner_document*)doc->cur : NULL;
}

API mupdf_inner_document* mupdf_get_pdf_document(mupdf_pdf* pdf) {
  /* Borrowed as well: it is valid only until mupdf_drop_pdf. */
  return pdf ? (mupdf_inner_document*)&pdf->pdf->super : NULL;
}

/* Takes no reference, so inner must outlive its use through doc. Pages already loaded stay with
   their old document, and a NULL inner changes nothing. */
API void mupdf_set_document(mupdf_document* doc, mupdf_inner_document* inner) {
  if (doc && inner) doc->cur = (fz_document*)inner;
}
