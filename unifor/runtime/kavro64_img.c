/* The image library of the engine's QR codes, loaded at run time from
 * [MAIN] LIBDIR: a text as a QR code, drawn black on white with a quiet
 * zone of four modules, as a greyscale JPEG in memory.
 *
 *   libkavro64_img_qrcodememjpeg(text, size, level, caseSensitive, &image,
 *                                &length, quality)
 *
 * `size` is the width of the image in pixels, rounded down to whole pixels
 * per module (at least one); `level` the error correction (0 L, 1 M, 2 Q,
 * 3 H; any other value Q); `caseSensitive` as libqrencode takes it; `quality`
 * the JPEG quality (1 to 100). 0 and the image on success, -1 and no image
 * otherwise. The image is freed with libkavro64_img_free. */
#ifdef KAVRO_IMG_LOG_CALLS
#define _GNU_SOURCE /* dladdr */
#include <dlfcn.h>
#endif

#include <stdio.h>
#include <jpeglib.h>
#include <qrencode.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#define KAVRO_EXPORT __attribute__((visibility("default")))

enum { kQuietZone = 4 };

struct ErrorJump {
  struct jpeg_error_mgr manager;
  jmp_buf jump;
};

static void JumpOnError(j_common_ptr info) {
  struct ErrorJump* error = (struct ErrorJump*)info->err;
  longjmp(error->jump, 1);
}

#ifdef KAVRO_IMG_LOG_CALLS
/* The test build appends each call's arguments to qr_calls.log beside the
 * library. */
static void LogCall(const char* text, int size, int level, int caseSensitive, int quality) {
  Dl_info info;
  if (!dladdr((void*)&LogCall, &info) || !info.dli_fname) return;
  char path[4096];
  const char* slash = strrchr(info.dli_fname, '/');
  const int folder = slash ? (int)(slash - info.dli_fname) + 1 : 0;
  snprintf(path, sizeof path, "%.*sqr_calls.log", folder, info.dli_fname);
  FILE* log = fopen(path, "a");
  if (!log) return;
  fprintf(log, "%d %d %d %d %s\n", size, level, caseSensitive, quality, text);
  fclose(log);
}
#endif

/* Writes the rows of the code, each module `scale` pixels square. */
static int Compress(const QRcode* code, int scale, int quality, unsigned char** image, unsigned long* length) {
  const int modules = code->width + 2 * kQuietZone;
  const int pixels = modules * scale;
  struct jpeg_compress_struct info;
  struct ErrorJump error;
  unsigned char* row = malloc((size_t)pixels);
  if (!row) return -1;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JumpOnError;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    free(row);
    free(*image);
    *image = NULL;
    return -1;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, image, length);
  info.image_width = (JDIMENSION)pixels;
  info.image_height = (JDIMENSION)pixels;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < pixels; ++y) {
    const int my = y / scale - kQuietZone;
    for (int x = 0; x < pixels; ++x) {
      const int mx = x / scale - kQuietZone;
      const int dark = my >= 0 && my < code->width && mx >= 0 && mx < code->width &&
                       (code->data[my * code->width + mx] & 1);
      row[x] = dark ? 0 : 255;
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  free(row);
  return 0;
}

KAVRO_EXPORT int libkavro64_img_qrcodememjpeg(const char* text, int size, int level, int caseSensitive,
                                              unsigned char** image, int* length, int quality) {
#ifdef KAVRO_IMG_LOG_CALLS
  LogCall(text ? text : "", size, level, caseSensitive, quality);
#endif
  if (!text || !image || !length) return -1;
  *image = NULL;
  *length = 0;
  if (level < QR_ECLEVEL_L || level > QR_ECLEVEL_H) level = QR_ECLEVEL_Q;
  QRcode* code = QRcode_encodeString(text, 0, (QRecLevel)level, QR_MODE_8, caseSensitive);
  if (!code) return -1;
  const int modules = code->width + 2 * kQuietZone;
  const int scale = size / modules > 1 ? size / modules : 1;
  unsigned char* bytes = NULL;
  unsigned long count = 0;
  const int rc = Compress(code, scale, quality, &bytes, &count);
  QRcode_free(code);
  if (rc != 0 || !bytes || count > 0x7fffffffUL) {
    free(bytes);
    return -1;
  }
  *image = bytes;
  *length = (int)count;
  return 0;
}

KAVRO_EXPORT void libkavro64_img_free(unsigned char* image) { free(image); }
