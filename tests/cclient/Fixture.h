/* The test folder of the plain C test programs: root names it, Folder and
   Write make folders and files below it, Text reads a VARIANT's BSTR. Each
   program sets root (mkdtemp) before its first call. */
#ifndef KVX_TESTS_CCLIENT_FIXTURE_H
#define KVX_TESTS_CCLIENT_FIXTURE_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "Check.h"
#include "KvxCommon.h"

static char root[256];

/* Makes a folder below the test folder, with the folders above it. */
static inline void Folder(const char* name) {
  char path[4096], *p;
  snprintf(path, sizeof path, "%s/%s", root, name);
  for (p = path + strlen(root) + 1; *p; ++p)
    if (*p == '/') {
      *p = 0;
      mkdir(path, 0700);
      *p = '/';
    }
  mkdir(path, 0700);
}

/* Writes a file below the test folder from a printf format; its folder is
   made when missing. */
static inline void Write(const char* name, const char* format, ...) {
  char path[4096], folder[4096], *slash;
  va_list args;
  FILE* f;
  snprintf(folder, sizeof folder, "%s", name);
  slash = strrchr(folder, '/');
  if (slash) {
    *slash = 0;
    Folder(folder);
  }
  snprintf(path, sizeof path, "%s/%s", root, name);
  f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "cannot write %s\n", path);
    ++failures;
    return;
  }
  va_start(args, format);
  vfprintf(f, format, args);
  va_end(args);
  fclose(f);
}

/* The ASCII text of a VARIANT's BSTR; the VARIANT is cleared. */
static inline const char* Text(VARIANT* v) {
  static char out[8][512];
  static int next = 0;
  char* text = out[next++ % 8];
  size_t i = 0;
  if (v->vt == VT_BSTR && v->bstrVal)
    for (; v->bstrVal[i] && i + 1 < 512; ++i) text[i] = v->bstrVal[i] < 128 ? (char)v->bstrVal[i] : '?';
  text[i] = 0;
  VariantClear(v);
  return text;
}

#endif
