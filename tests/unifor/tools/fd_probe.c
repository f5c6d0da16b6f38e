/* The program the '+2' tests start: writes its arguments and its open
 * descriptors to probe.out beside itself (through a temporary name, so that
 * the file appears complete). */
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  char* slash = strrchr(self, '/');
  if (!slash) return 1;
  slash[1] = '\0';
  char temp[PATH_MAX + 16], done[PATH_MAX + 16];
  snprintf(temp, sizeof temp, "%sprobe.tmp", self);
  snprintf(done, sizeof done, "%sprobe.out", self);

  char fds[4096] = "";
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 1;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(dir)) continue;
    strncat(fds, entry->d_name, sizeof fds - strlen(fds) - 2);
    strcat(fds, " ");
  }
  closedir(dir);

  FILE* out = fopen(temp, "w");
  if (!out) return 1;
  fprintf(out, "argv:");
  for (int i = 0; i < argc; ++i) fprintf(out, " [%s]", argv[i]);
  fprintf(out, "\nfds: %s\n", fds);
  fclose(out);
  return rename(temp, done) == 0 ? 0 : 1;
}
