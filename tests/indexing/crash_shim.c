/* Crash-point shim, preloaded into a test child (LD_PRELOAD).
 *
 * Counts the calls that change a file inside one directory - write, pwrite,
 * pwrite64, writev, pwritev(64), ftruncate(64), posix_fallocate(64), and
 * with KAVRO_CRASH_NAMES=1 also unlink, unlinkat, rename, renameat(2) and
 * rmdir of a name there - and raises SIGKILL on
 * the process right before the Nth of them, so that a test can stop an
 * operation at each of its writes in turn.
 *
 *   KAVRO_CRASH_DIR     the directory whose files are watched (required)
 *   KAVRO_CRASH_AT      N: die before the Nth counted call; unset or 0: only count
 *   KAVRO_CRASH_SIGNAL  "STOP": stop (SIGSTOP) before the Nth call instead of
 *                       dying, and make the call once continued (SIGCONT)
 *   KAVRO_CRASH_NAMES   "1": count removals and renames of names too
 *   KAVRO_CRASH_REPORT  a file outside that directory; every counted call
 *                       appends one line "<n> <call> <file name> <bytes>"
 *
 * A descriptor's file is found through /proc/self/fd, so every way of
 * opening a file is covered. Shared writable mappings of watched files are
 * covered too: they are handed out read-only, and the first store to each
 * of their pages faults, counts as one change ("store <file> <page
 * offset>"), and makes that page writable. (Later stores to the same page
 * are not counted separately.) The child must leave SIGSEGV to the shim:
 * with AddressSanitizer, handle_segv=0. A library that the child opens
 * with RTLD_DEEPBIND (PHP's extensions) would bind to the C library's calls
 * past the shim: the flag is dropped. Nothing here allocates after
 * start-up. */
/* The shim defines both the plain and the 64-bit entry points itself, so
 * the plain names must not be redirected to the 64-bit ones. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef ssize_t (*pwrite64_fn)(int, const void*, size_t, off64_t);
typedef ssize_t (*writev_fn)(int, const struct iovec*, int);
typedef ssize_t (*pwritev_fn)(int, const struct iovec*, int, off_t);
typedef ssize_t (*pwritev64_fn)(int, const struct iovec*, int, off64_t);
typedef int (*ftruncate_fn)(int, off_t);
typedef int (*ftruncate64_fn)(int, off64_t);

static write_fn real_write;
static pwrite_fn real_pwrite;
static pwrite64_fn real_pwrite64;
static writev_fn real_writev;
static pwritev_fn real_pwritev;
static pwritev64_fn real_pwritev64;
static ftruncate_fn real_ftruncate;
static ftruncate64_fn real_ftruncate64;

static char watched[PATH_MAX]; /* the directory, with a trailing slash */
static size_t watched_len;
typedef void* (*mmap_fn)(void*, size_t, int, int, int, off_t);
typedef void* (*mmap64_fn)(void*, size_t, int, int, int, off64_t);
typedef int (*munmap_fn)(void*, size_t);
typedef int (*fallocate_fn)(int, off_t, off_t);
typedef int (*fallocate64_fn)(int, off64_t, off64_t);
static fallocate_fn real_fallocate;
static fallocate64_fn real_fallocate64;
static mmap_fn real_mmap;
static mmap64_fn real_mmap64;
static munmap_fn real_munmap;

static long crash_at;
static int stop_instead;
static int count_names;
static long counted;
static int report_fd = -1;

static void resolve(void) {
  if (real_write) return;
  real_write = (write_fn)dlsym(RTLD_NEXT, "write");
  real_pwrite = (pwrite_fn)dlsym(RTLD_NEXT, "pwrite");
  real_pwrite64 = (pwrite64_fn)dlsym(RTLD_NEXT, "pwrite64");
  real_writev = (writev_fn)dlsym(RTLD_NEXT, "writev");
  real_pwritev = (pwritev_fn)dlsym(RTLD_NEXT, "pwritev");
  real_pwritev64 = (pwritev64_fn)dlsym(RTLD_NEXT, "pwritev64");
  real_ftruncate = (ftruncate_fn)dlsym(RTLD_NEXT, "ftruncate");
  real_ftruncate64 = (ftruncate64_fn)dlsym(RTLD_NEXT, "ftruncate64");
  real_mmap = (mmap_fn)dlsym(RTLD_NEXT, "mmap");
  real_mmap64 = (mmap64_fn)dlsym(RTLD_NEXT, "mmap64");
  real_munmap = (munmap_fn)dlsym(RTLD_NEXT, "munmap");
  real_fallocate = (fallocate_fn)dlsym(RTLD_NEXT, "posix_fallocate");
  real_fallocate64 = (fallocate64_fn)dlsym(RTLD_NEXT, "posix_fallocate64");
}

__attribute__((constructor)) static void shim_init(void) {
  resolve();
  const char* dir = getenv("KAVRO_CRASH_DIR");
  if (dir && *dir) {
    char resolved[PATH_MAX];
    if (!realpath(dir, resolved)) snprintf(resolved, sizeof resolved, "%s", dir);
    watched_len = strlen(resolved);
    if (watched_len > sizeof watched - 2) watched_len = sizeof watched - 2;
    memcpy(watched, resolved, watched_len);
    if (watched_len && watched[watched_len - 1] != '/') watched[watched_len++] = '/';
    watched[watched_len] = '\0';
  }
  const char* at = getenv("KAVRO_CRASH_AT");
  crash_at = at ? strtol(at, NULL, 10) : 0;
  const char* sig = getenv("KAVRO_CRASH_SIGNAL");
  stop_instead = sig && strcmp(sig, "STOP") == 0;
  const char* names = getenv("KAVRO_CRASH_NAMES");
  count_names = names && strcmp(names, "1") == 0;
  const char* report = getenv("KAVRO_CRASH_REPORT");
  if (report && *report) report_fd = open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

/* The file of fd when it lies inside the watched directory (its name from
 * there on), else null. */
static const char* watched_name(int fd, char* buf, size_t size) {
  if (watched_len == 0 || fd < 0 || fd == report_fd) return NULL;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, buf, size - 1);
  if (n <= 0) return NULL;
  buf[n] = '\0';
  if ((size_t)n <= watched_len || strncmp(buf, watched, watched_len) != 0) return NULL;
  return buf + watched_len;
}

/* Counts a change of the watched file `name`; dies (or stops) before it
 * when it is the chosen one. */
static void count_change(const char* name, const char* call, size_t bytes) {
  ++counted;
  if (report_fd >= 0) {
    char line[PATH_MAX + 96];
    const int len = snprintf(line, sizeof line, "%ld %s %s %zu\n", counted, call, name, bytes);
    if (len > 0) real_write(report_fd, line, (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
  }
  if (crash_at > 0 && counted == crash_at) {
    if (stop_instead) {
      raise(SIGSTOP);
      return;
    }
    raise(SIGKILL);
    for (;;) pause();
  }
}

/* Counts a call on fd when its file is watched. */
static void before_change(int fd, const char* call, size_t bytes) {
  char path[PATH_MAX];
  const char* name = watched_name(fd, path, sizeof path);
  if (name) count_change(name, call, bytes);
}

ssize_t write(int fd, const void* buf, size_t count) {
  resolve();
  before_change(fd, "write", count);
  return real_write(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  resolve();
  before_change(fd, "pwrite", count);
  return real_pwrite(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  resolve();
  before_change(fd, "pwrite", count);
  return real_pwrite64(fd, buf, count, offset);
}

static size_t iov_bytes(const struct iovec* iov, int n) {
  size_t total = 0;
  for (int i = 0; i < n; ++i) total += iov[i].iov_len;
  return total;
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
  resolve();
  before_change(fd, "writev", iov_bytes(iov, iovcnt));
  return real_writev(fd, iov, iovcnt);
}

ssize_t pwritev64(int fd, const struct iovec* iov, int iovcnt, off64_t offset) {
  resolve();
  before_change(fd, "pwritev", iov_bytes(iov, iovcnt));
  return real_pwritev64(fd, iov, iovcnt, offset);
}

ssize_t pwritev(int fd, const struct iovec* iov, int iovcnt, off_t offset) {
  resolve();
  before_change(fd, "pwritev", iov_bytes(iov, iovcnt));
  return real_pwritev(fd, iov, iovcnt, offset);
}

int ftruncate(int fd, off_t length) {
  resolve();
  before_change(fd, "ftruncate", (size_t)length);
  return real_ftruncate(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  resolve();
  before_change(fd, "ftruncate", (size_t)length);
  return real_ftruncate64(fd, length);
}

/* ---- names ---------------------------------------------------------------- */

typedef int (*unlink_fn)(const char*);
typedef int (*unlinkat_fn)(int, const char*, int);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned int);

/* The name of path (relative to dirfd) inside the watched directory, else
 * null. Only the folder part is resolved, so that links are never
 * followed at the end. */
static const char* watched_path(int dirfd, const char* path, char* buf, size_t size) {
  if (watched_len == 0 || path == NULL) return NULL;
  char full[PATH_MAX];
  if (path[0] == '/') {
    snprintf(full, sizeof full, "%s", path);
  } else {
    char dir[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (!getcwd(dir, sizeof dir)) return NULL;
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      const ssize_t n = readlink(link, dir, sizeof dir - 1);
      if (n <= 0) return NULL;
      dir[n] = '\0';
    }
    if (snprintf(full, sizeof full, "%s/%s", dir, path) >= (int)sizeof full) return NULL;
  }
  char* slash = strrchr(full, '/');
  char folder[PATH_MAX];
  if (slash == full) {
    snprintf(folder, sizeof folder, "/");
  } else {
    *slash = '\0';
    if (!realpath(full, folder)) return NULL;
  }
  if (snprintf(buf, size, "%s/%s", strcmp(folder, "/") == 0 ? "" : folder, slash + 1) >= (int)size) return NULL;
  if (strlen(buf) <= watched_len || strncmp(buf, watched, watched_len) != 0) return NULL;
  return buf + watched_len;
}

static void before_name_change(int dirfd, const char* path, const char* call) {
  if (!count_names) return;
  char buf[PATH_MAX];
  const char* name = watched_path(dirfd, path, buf, sizeof buf);
  if (name) count_change(name, call, 0);
}

int unlink(const char* path) {
  before_name_change(AT_FDCWD, path, "unlink");
  return ((unlink_fn)dlsym(RTLD_NEXT, "unlink"))(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  before_name_change(dirfd, path, (flags & AT_REMOVEDIR) ? "rmdir" : "unlink");
  return ((unlinkat_fn)dlsym(RTLD_NEXT, "unlinkat"))(dirfd, path, flags);
}

int rmdir(const char* path) {
  before_name_change(AT_FDCWD, path, "rmdir");
  return ((unlink_fn)dlsym(RTLD_NEXT, "rmdir"))(path);
}

int rename(const char* from, const char* to) {
  before_name_change(AT_FDCWD, from, "rename");
  return ((rename_fn)dlsym(RTLD_NEXT, "rename"))(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  before_name_change(fromfd, from, "rename");
  return ((renameat_fn)dlsym(RTLD_NEXT, "renameat"))(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
  before_name_change(fromfd, from, "rename");
  return ((renameat2_fn)dlsym(RTLD_NEXT, "renameat2"))(fromfd, from, tofd, to, flags);
}

/* ---- shared writable mappings ------------------------------------------- */

#define MAX_REGIONS 64
struct region {
  char* start;
  size_t len;
  off_t offset; /* file offset of start */
  char name[256];
};
static struct region regions[MAX_REGIONS];
static struct sigaction previous_segv;
static int segv_installed;

static void on_segv(int sig, siginfo_t* info, void* context) {
  char* addr = (char*)info->si_addr;
  const long page = sysconf(_SC_PAGESIZE);
  for (int i = 0; i < MAX_REGIONS; ++i) {
    struct region* r = &regions[i];
    if (r->start == NULL || addr < r->start || addr >= r->start + r->len) continue;
    char* at = r->start + ((size_t)(addr - r->start) / (size_t)page) * (size_t)page;
    count_change(r->name, "store", (size_t)(r->offset + (at - r->start)));
    mprotect(at, (size_t)page, PROT_READ | PROT_WRITE);
    return; /* the store runs again, now allowed */
  }
  /* Not ours: let the fault take its usual course. */
  if (previous_segv.sa_flags & SA_SIGINFO) {
    if (previous_segv.sa_sigaction) {
      previous_segv.sa_sigaction(sig, info, context);
      return;
    }
  } else if (previous_segv.sa_handler != SIG_DFL && previous_segv.sa_handler != SIG_IGN) {
    previous_segv.sa_handler(sig);
    return;
  }
  signal(SIGSEGV, SIG_DFL);
}

static void* watch_mapping(void* addr, size_t len, int prot, int flags, int fd, off_t offset, int is64) {
  char path[PATH_MAX];
  const char* name = ((prot & PROT_WRITE) && (flags & MAP_SHARED)) ? watched_name(fd, path, sizeof path) : NULL;
  const int asked = name ? (prot & ~PROT_WRITE) : prot;
  void* m;
  if (is64 ? real_mmap64 == NULL : real_mmap == NULL) /* asked for while the shim resolves its names */
    m = (void*)syscall(SYS_mmap, addr, len, asked, flags, fd, offset);
  else
    m = is64 ? real_mmap64(addr, len, asked, flags, fd, (off64_t)offset)
             : real_mmap(addr, len, asked, flags, fd, offset);
  if (!name || m == MAP_FAILED) return m;
  if (!segv_installed) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_segv;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &previous_segv);
    segv_installed = 1;
  }
  for (int i = 0; i < MAX_REGIONS; ++i)
    if (regions[i].start == NULL) {
      regions[i].start = (char*)m;
      regions[i].len = len;
      regions[i].offset = offset;
      snprintf(regions[i].name, sizeof regions[i].name, "%s", name);
      return m;
    }
  /* No room to watch it: hand it out writable as asked. */
  mprotect(m, len, prot);
  return m;
}

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  resolve();
  return watch_mapping(addr, len, prot, flags, fd, offset, 0);
}

void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset) {
  resolve();
  return watch_mapping(addr, len, prot, flags, fd, (off_t)offset, 1);
}

int munmap(void* addr, size_t len) {
  resolve();
  for (int i = 0; i < MAX_REGIONS; ++i)
    if (regions[i].start != NULL && regions[i].start >= (char*)addr &&
        regions[i].start + regions[i].len <= (char*)addr + len)
      regions[i].start = NULL;
  return real_munmap ? real_munmap(addr, len) : (int)syscall(SYS_munmap, addr, len);
}

int posix_fallocate(int fd, off_t offset, off_t len) {
  resolve();
  before_change(fd, "fallocate", (size_t)len);
  return real_fallocate(fd, offset, len);
}

int posix_fallocate64(int fd, off64_t offset, off64_t len) {
  resolve();
  before_change(fd, "fallocate", (size_t)len);
  return real_fallocate64(fd, offset, len);
}

/* ---- opens -----------------------------------------------------------------
 * Opens of files inside the watched directory (open, open64, openat,
 * openat64, fopen, fopen64) are counted too, never as crash points; the
 * preloaded process reads the count through kavro_crash_shim_opens(), found
 * with dlsym. */

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef FILE* (*fopen_fn)(const char*, const char*);

static long opened;

long kavro_crash_shim_opens(void) { return opened; }

static void count_open(int fd) {
  char path[PATH_MAX];
  if (fd >= 0 && watched_name(fd, path, sizeof path)) ++opened;
}

/* The mode argument exists only when the flags create a file. */
#define OPEN_MODE(flags, last)              \
  int mode = 0;                             \
  if ((flags) & (O_CREAT | O_TMPFILE)) {    \
    va_list ap;                             \
    va_start(ap, last);                     \
    mode = va_arg(ap, int);                 \
    va_end(ap);                             \
  }

int open(const char* path, int flags, ...) {
  static open_fn real;
  OPEN_MODE(flags, flags);
  if (!real) real = (open_fn)dlsym(RTLD_NEXT, "open");
  const int fd = real(path, flags, mode);
  count_open(fd);
  return fd;
}

int open64(const char* path, int flags, ...) {
  static open_fn real;
  OPEN_MODE(flags, flags);
  if (!real) real = (open_fn)dlsym(RTLD_NEXT, "open64");
  const int fd = real(path, flags, mode);
  count_open(fd);
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  static openat_fn real;
  OPEN_MODE(flags, flags);
  if (!real) real = (openat_fn)dlsym(RTLD_NEXT, "openat");
  const int fd = real(dirfd, path, flags, mode);
  count_open(fd);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static openat_fn real;
  OPEN_MODE(flags, flags);
  if (!real) real = (openat_fn)dlsym(RTLD_NEXT, "openat64");
  const int fd = real(dirfd, path, flags, mode);
  count_open(fd);
  return fd;
}

FILE* fopen(const char* path, const char* mode) {
  static fopen_fn real;
  if (!real) real = (fopen_fn)dlsym(RTLD_NEXT, "fopen");
  FILE* f = real(path, mode);
  if (f) count_open(fileno(f));
  return f;
}

FILE* fopen64(const char* path, const char* mode) {
  static fopen_fn real;
  if (!real) real = (fopen_fn)dlsym(RTLD_NEXT, "fopen64");
  FILE* f = real(path, mode);
  if (f) count_open(fileno(f));
  return f;
}

void* dlopen(const char* file, int mode) {
  static void* (*next)(const char*, int) = NULL;
  if (!next) next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return next ? next(file, mode & ~RTLD_DEEPBIND) : NULL;
}
