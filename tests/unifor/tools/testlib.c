/* Functions of a test library that '+8' calls: int fn(argument, buffer,
 * capacity), -1 asking for a larger buffer. */
#include <stdio.h>

/* The library's own name: two builds export the same function name. */
int which(const char* argument, char* buffer, int capacity) {
  (void)argument;
  snprintf(buffer, (size_t)capacity + 1, "%s", KAVRO_TESTLIB_NAME);
  return 0;
}

/* Answers -1 while the buffer holds less than 32000 bytes, then tells how
 * often it was called and with what. */
int grow_once(const char* argument, char* buffer, int capacity) {
  static int calls = 0;
  ++calls;
  if (capacity < 32000) return -1;
  snprintf(buffer, (size_t)capacity + 1, "calls=%d capacity=%d argument=%s", calls, capacity, argument);
  calls = 0;
  return 0;
}

/* Never satisfied. */
int always_more(const char* argument, char* buffer, int capacity) {
  (void)argument;
  (void)buffer;
  (void)capacity;
  return -1;
}
