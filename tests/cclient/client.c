/* A plain C front end: opens the instance, sets every configuration value,
   reads the user log as BSTR and closes. Exits 0 when all went as expected. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Check.h"
#include "KvxCommon.h"

/* The ASCII part of a BSTR. */
static void Narrow(BSTR b, char* out, size_t size) {
  /* size counts the terminator and must be at least 1. A null BSTR gives an empty text, and the
     BSTR stays with the caller. */
  size_t i = 0;
  if (b)
    for (; b[i] && i + 1 < size; ++i) out[i] = b[i] < 128 ? (char)b[i] : '?';
  out[i] = 0;
}

/* Makes an empty file, or empties an existing one. */
static void Touch(const char* dir, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "wb");
  if (f) fclose(f);
}

int main(void) {
  char dir[] = "/tmp/kvxcclient-XXXXXX";
  char registry[4096], command[4200], buildDir[4096], longDir[400], state[4096], shipped[4096];
  VARIANT v;
  int sawNote = 0, messages = 0;

  if (!mkdtemp(dir)) return 2;
  snprintf(registry, sizeof registry, "%s/registry.reg", dir);
  setenv("KVX_REGISTRY", registry, 1);
  setenv("KVX_MUTEX_DIR", dir, 1);
  /* The user's writable state (KVXInfo.xml) and the shipped files, which an
     installed front end finds under `pkg-config --variable=kvxdatadir`. */
  snprintf(state, sizeof state, "%s/state", dir);
  snprintf(shipped, sizeof shipped, "%s/shipped", dir);
  if (mkdir(state, 0777) != 0 || mkdir(shipped, 0777) != 0) return 2;
  Touch(shipped, "RIZerurodi1036.msi");
  snprintf(buildDir, sizeof buildDir, "%s/build", dir);

  CHECK(_KVXConfig_SetBuildMode(0) == KVX_UNKNOWN_INTERNAL_ERROR);
  CHECK(_KVXCommon_Open(KVX_API_VERSION, state, shipped) == KVX_NO_ERROR);
  CHECK(_KVXCommon_Open(KVX_API_VERSION, state, shipped) == KVX_INCORRECT_CALL_ORDER);

  CHECK(_KVXConfig_SetDeveloperLanguage(1033) == 0);
  CHECK(_KVXConfig_SetDistributionLanguage(1036) == 0);
  CHECK(_KVXConfig_SetBuildDir(buildDir) == 0);
  CHECK(_KVXConfig_SetBuildMode(1) == 0);
  CHECK(_KVXConfig_SetDirectoryDlgInfo(0, "[INSTALLDIR]") == 0);
  CHECK(_KVXConfig_SetDirectoryDlgString(0, "Install to:") == 0);
  CHECK(_KVXConfig_SetDirectoryDlgInfo(6, "x") == KVX_IMPROPER_CALL);
  CHECK(_KVXConfig_SetCustomLicense("Z:\\tmp\\eula.rtf") == 0);
  CHECK(_KVXConfig_AddLaunchCondition("VersionNT>=600", "Windows Vista or later") == 0);
  CHECK(_KVXConfig_SuppressReboot(1) == 0);
  CHECK(_KVXConfig_SetReadme("Z:\\tmp\\readme.txt") == 0);

  /* A version roll-over puts a note into the user log. */
  VariantInit(&v);
  {
    static const OLECHAR text[] = {'1', '.', '0', '.', '6', '5', '5', '3', '5', 0};
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
  }
  CHECK(_KVXCommon_IncrementProductVersionStr(&v) == 0);
  {
    char out[64];
    Narrow(v.bstrVal, out, sizeof out);
    CHECK(strcmp(out, "1.1.0") == 0);
  }
  VariantClear(&v);

  /* A refused build directory puts an error report there. */
  memset(longDir, 'a', sizeof longDir - 1);
  longDir[sizeof longDir - 1] = 0;
  CHECK(_KVXConfig_SetBuildDir(longDir) == KVX_IMPROPER_CALL);

  for (;;) {
    char line[1024];
    VariantInit(&v);
    CHECK(_KVXCommon_GetNextLogMessage(&v) == 0);
    if (v.vt == VT_EMPTY) break;
    CHECK(v.vt == VT_BSTR);
    Narrow(v.bstrVal, line, sizeof line);
    if (strstr(line, "Note: Product Version rolled over from 1.0.65535 to 1.1.0")) sawNote = 1;
    ++messages;
    VariantClear(&v);
  }
  CHECK(sawNote);
  CHECK(messages > 2);

  VariantInit(&v);
  CHECK(_KVXCommon_GenerateGUID(&v) == 0);
  CHECK(v.vt == VT_BSTR && SysStringLen(v.bstrVal) == 38);
  VariantClear(&v);

  /* Configuration-import support: no file yet, a reset, then a search of a
     catalogue without manifests. */
  CHECK(_KVXProdInfoZULSupport_GetCountProductIds() == KVX_INCORRECT_CALL_ORDER);
  CHECK(_KVXProdInfoZULSupport_SetConfigFiles(NULL) == 0);
  CHECK(_KVXProdInfoZULSupport_SetConfigFiles("setup.wrb") == 0);
  CHECK(_KVXProdInfoZULSupport_GetCountProductIds() == -1);
  {
    VARIANT product, flavor;
    CHECK(_KVXProdInfoZULSupport_GetProductAndFlavorId(0, &product, &flavor) == KVX_IMPROPER_CALL);
    CHECK(product.vt == VT_EMPTY && flavor.vt == VT_EMPTY);
  }

  CHECK(_KVXCommon_Close() == 0);
  CHECK(_KVXCommon_Close() == 0);

  snprintf(command, sizeof command, "rm -rf '%s'", dir);
  if (system(command) != 0) fprintf(stderr, "could not remove %s\n", dir);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
