/* The failure count and CHECK of the plain C test programs: a failed check
   prints its place and expression, and the program exits non-zero at the end
   when any failed. */
#ifndef KVX_TESTS_CCLIENT_CHECK_H
#define KVX_TESTS_CCLIENT_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(expr)                                                      \
  do {                                                                   \
    if (!(expr)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #expr); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

#endif
