/* Preloaded only for the sanitizer run of the .phpt tests. PHP loads its
 * extensions with RTLD_DEEPBIND, which the AddressSanitizer runtime refuses;
 * this dlopen drops that flag and hands the call on. Symbol binding of the
 * module is the same for this purpose: it exports only get_module. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

void* dlopen(const char* file, int mode) {
  static void* (*next)(const char*, int) = NULL;
  if (!next) next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return next ? next(file, mode & ~RTLD_DEEPBIND) : NULL;
}
