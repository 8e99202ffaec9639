/* A plain C front end that builds a developer part: every setting, three
   files in two folders, a string and a dword value, a shortcut.
   Usage: kvx_devpart_client MODE DATA_DIR BUILD_DIR SOURCE_DIR [LANGID [ROUNDS]]
   ROUNDS builds the part again in the same instance. Prints the File keys
   the kit gave, one a line; exits 0 when every call
   succeeded, else prints the failed call and the user log to stderr. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KvxCommon.h"

/* The ASCII part of a BSTR. */
static void Narrow(BSTR b, char* out, size_t size) {
  size_t i = 0;
  if (b)
    for (; b[i] && i + 1 < size; ++i) out[i] = b[i] < 128 ? (char)b[i] : '?';
  out[i] = 0;
}

static void PrintUserLog(void) {
  VARIANT v;
  char line[2048];
  for (;;) {
    VariantInit(&v);
    if (_KVXCommon_GetNextLogMessage(&v) != 0 || v.vt != VT_BSTR) break;
    Narrow(v.bstrVal, line, sizeof line);
    fprintf(stderr, "  %s\n", line);
    VariantClear(&v);
  }
}

#define CALL(expr)                                          \
  do {                                                      \
    int result_ = (expr);                                   \
    if (result_ != 0) {                                     \
      fprintf(stderr, "failed (%d): %s\n", result_, #expr); \
      PrintUserLog();                                       \
      _KVXCommon_Close();                                   \
      return 1;                                             \
    }                                                       \
  } while (0)

static int AddFile(const char* sourceDir, const char* name, const char* folder, char* key, size_t size) {
  char source[4096];
  VARIANT v;
  int result;
  snprintf(source, sizeof source, "%s/%s", sourceDir, name);
  VariantInit(&v);
  result = _KVXBuildDevPart_AddFile(source, folder, name, NULL, NULL, NULL, 0, 0, &v);
  if (result == 0) {
    Narrow(v.bstrVal, key, size);
    printf("%s\n", key);
  }
  VariantClear(&v);
  return result;
}

/* One developer part, from open to close. */
static int BuildPart(const char* sourceDir) {
  char keyA[200], keyB[200], keyC[200], zul[4096];
  snprintf(zul, sizeof zul, "%s/settings.zul", sourceDir);
  CALL(_KVXBuildDevPart_Open());
  CALL(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"));

  CALL(_KVXBuildDevPart_SetDefaultInstallDir("ProgramFilesFolder", "Maker\\KvxApp"));
  CALL(_KVXBuildDevPart_SetUpgradeInfo("{6F1B2A3C-4D5E-4F60-8172-93A4B5C6D7E8}", "1.2.3"));
  CALL(_KVXBuildDevPart_SetOtherProperties("Maker", "Kvx App", "Support", "http://help.example", "http://about.example",
                                           "Built by KvxCommon", 1));
  CALL(_KVXBuildDevPart_SetSummaryProperties("Kvx App", "Kvx App installer", "Maker", "kvx;test", "A test package",
                                             "KvxCommon", "KvxCommon"));
  CALL(_KVXBuildDevPart_SetDialogEnabled(5, 1));
  CALL(_KVXBuildDevPart_SetProperty("KVXTESTPROPERTY", "yes"));
  CALL(_KVXBuildDevPart_SetZULImportOptions(1, 0, "kvx"));
  CALL(_KVXBuildDevPart_SetZULConfigFiles(zul));
  CALL(_KVXBuildDevPart_ScheduleReboot(0));
  CALL(_KVXBuildDevPart_AddEntryToZqPathsRequested("KvxData"));
  CALL(_KVXBuildDevPartJEX_JEXRTEInstallRelocate(1));
  CALL(_KVXBuildDevPartJEX_BENCHSUPInstallRelocate(0));
  CALL(_KVXBuildDevPartJEX_JEXYWRTInstallRelocate(0));
  CALL(_KVXBuildDevPartJEX_TOLAInstallRelocate(1));

  CALL(AddFile(sourceDir, "readme.txt", "", keyA, sizeof keyA));
  CALL(AddFile(sourceDir, "app.dat", "", keyB, sizeof keyB));
  CALL(AddFile(sourceDir, "extra.txt", "data", keyC, sizeof keyC));
  {
    /* A missing source is the kit's failure; nothing is added. */
    char missing[4096];
    snprintf(missing, sizeof missing, "%s/missing.txt", sourceDir);
    if (_KVXBuildDevPart_AddFile(missing, "", "missing.txt", NULL, NULL, NULL, 0, 0, NULL) != KVX_INTERNAL_TOOL_ERROR) {
      fprintf(stderr, "a missing source was not refused with -21\n");
      _KVXCommon_Close();
      return 1;
    }
    PrintUserLog();
  }
  CALL(_KVXBuildDevPart_AddRegKey(2, NULL, "Software\\Maker\\KvxApp", "Name", "Kvx", 1));
  CALL(_KVXBuildDevPart_AddRegKey(2, NULL, "Software\\Maker\\KvxApp", "Level", "5", 4));
  CALL(_KVXBuildDevPart_AddShortcut("ProgramMenuFolder", keyA, NULL, "Kvx App readme", "KvxReadme", NULL, NULL, 1));

  CALL(_KVXBuildDevPart_Close());
  return 0;
}

int main(int argc, char** argv) {
  int round, rounds = argc > 6 ? atoi(argv[6]) : 1;
  if (argc < 5) {
    fprintf(stderr, "usage: %s MODE DATA_DIR BUILD_DIR SOURCE_DIR [LANGID [ROUNDS]]\n", argv[0]);
    return 2;
  }
  CALL(_KVXCommon_Open(KVX_API_VERSION, argv[2], argv[2]));
  CALL(_KVXConfig_SetDistributionLanguage((uint16_t)(argc > 5 ? atoi(argv[5]) : 1033)));
  CALL(_KVXConfig_SetBuildDir(argv[3]));
  CALL(_KVXConfig_SetBuildMode(atoi(argv[1])));
  for (round = 0; round < rounds; ++round)
    if (BuildPart(argv[4]) != 0) return 1;
  CALL(_KVXCommon_Close());
  return 0;
}
