/* A plain C front end that builds a developer part: every setting, three
   files in two folders, a string and a dword value, a shortcut; programs run
   after the installation (an installed SOURCE_DIR/cmd.exe and the machine's
   own), and, when given, a merge module and two ActiveX servers.
   Usage: kvx_devpart_client MODE DATA_DIR BUILD_DIR SOURCE_DIR [LANGID [ROUNDS
          [MODULE [SERVERS]]]]
   ROUNDS builds the part again in the same instance. MODULE is the test
   merge module, asked about and merged ("" for none); SERVERS 1 registers
   SOURCE_DIR/server.dll and tool.exe. Prints the File keys the kit gave for
   the first three files, one a line; exits 0 when every call succeeded and
   every answer was the expected one, else prints what failed and the user
   log to stderr. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Check.h"
#include "KvxCommon.h"

#define UTILITIES_ID "ZQVornUtils.5A1C7E93_2B4D_4F68_9D03_7E8B1A2C4F56"
#define TEST_MODULE_ID "KvxTestMod.9B3D5F71_6A2C_4E84_B1F0_3C7D9E5A2B68"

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

/* Adds a file, in a component of its own when component is given; prints
   its key when print is set. */
static int AddFileTo(const char* sourceDir, const char* name, const char* folder, const char* component, char* key,
                     size_t size, int print) {
  char source[4096];
  VARIANT v;
  int result;
  snprintf(source, sizeof source, "%s/%s", sourceDir, name);
  VariantInit(&v);
  result = _KVXBuildDevPart_AddFile(source, folder, name, component, NULL, NULL, 0, 0, &v);
  if (result == 0) {
    Narrow(v.bstrVal, key, size);
    if (print) printf("%s\n", key);
  }
  VariantClear(&v);
  return result;
}

static int AddFile(const char* sourceDir, const char* name, const char* folder, char* key, size_t size) {
  return AddFileTo(sourceDir, name, folder, NULL, key, size, 1);
}

/* The text of a BSTR output, cleared. */
static void Take(VARIANT* v, char* out, size_t size) {
  Narrow(v->vt == VT_BSTR ? v->bstrVal : NULL, out, size);
  VariantClear(v);
}

/* Two programs that write ran.txt and ran2.txt into the install folder. */
static int AddPrograms(const char* sourceDir) {
  char key[200];
  CALL(AddFileTo(sourceDir, "cmd.exe", "", "Runner", key, sizeof key, 0));
  CALL(_KVXBuildDevPart_RunInstalledProgram("Runner", "/c echo ok> \"[INSTALLDIR]ran.txt\"", NULL, 0, 2));
  CALL(_KVXBuildDevPart_RunExistingProgram("[System64Folder]cmd.exe", "/c echo ok> \"[INSTALLDIR]ran2.txt\"", NULL, 0,
                                           2));
  return 0;
}

/* A .dll and an .exe server, each the only file of its component. */
static int AddServers(const char* sourceDir) {
  char key[200];
  CALL(AddFileTo(sourceDir, "server.dll", "bin", "ServerDll", key, sizeof key, 0));
  CALL(AddFileTo(sourceDir, "tool.exe", "bin", "ServerExe", key, sizeof key, 0));
  CALL(_KVXBuildDevPart_RegisterActiveXServer("ServerDll"));
  CALL(_KVXBuildDevPart_RegisterActiveXServer("ServerExe"));
  return 0;
}

/* The merger's answers about the test module, then the merge. */
static int MergeModule(const char* module) {
  VARIANT a, b;
  char text[4096], folder[4096];
  const char* slash = strrchr(module, '/');
  snprintf(folder, sizeof folder, "%.*s", slash ? (int)(slash - module) : 1, slash ? module : ".");
  VariantInit(&a);
  VariantInit(&b);
  CALL(_KVXBuildDevPartMerger_GetSignature(module, &a));
  Take(&a, text, sizeof text);
  CHECK(strcmp(text, TEST_MODULE_ID) == 0);
  CALL(_KVXBuildDevPartMerger_ListDirectDepends(module, &a));
  Take(&a, text, sizeof text);
  CHECK(strcmp(text, UTILITIES_ID ";0;1.0\n") == 0);
  /* The utilities module, merged when the files were named, meets it. */
  CALL(_KVXBuildDevPartMerger_CheckDepends(module, &a));
  Take(&a, text, sizeof text);
  CHECK(strcmp(text, "") == 0);
  CALL(_KVXBuildDevPartMerger_GenerateMap(folder, 0, 1, &a));
  Take(&a, text, sizeof text);
  CHECK(strlen(text) > 17 && strcmp(text + strlen(text) - 17, "\\MergeModules.map") == 0);
  CALL(_KVXBuildDevPartMerger_Load(module, 1, &a, &b));
  Take(&a, text, sizeof text);
  if (text[0]) fprintf(stderr, "the module was not merged: %s\n", text);
  CHECK(text[0] == 0);
  Take(&b, text, sizeof text);
  return 0;
}

/* One developer part, from open to close. */
static int BuildPart(const char* sourceDir, const char* module, int servers) {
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
  if (AddPrograms(sourceDir) != 0) return 1;
  if (servers && AddServers(sourceDir) != 0) return 1;
  if (*module && MergeModule(module) != 0) return 1;

  CALL(_KVXBuildDevPart_Close());
  return 0;
}

int main(int argc, char** argv) {
  int round, rounds = argc > 6 ? atoi(argv[6]) : 1;
  if (argc < 5) {
    fprintf(stderr, "usage: %s MODE DATA_DIR BUILD_DIR SOURCE_DIR [LANGID [ROUNDS [MODULE [SERVERS]]]]\n", argv[0]);
    return 2;
  }
  CALL(_KVXCommon_Open(KVX_API_VERSION, argv[2], argv[2]));
  CALL(_KVXConfig_SetDistributionLanguage((uint16_t)(argc > 5 ? atoi(argv[5]) : 1033)));
  CALL(_KVXConfig_SetBuildDir(argv[3]));
  CALL(_KVXConfig_SetBuildMode(atoi(argv[1])));
  for (round = 0; round < rounds; ++round)
    if (BuildPart(argv[4], argc > 7 ? argv[7] : "", argc > 8 && atoi(argv[8]) != 0) != 0) return 1;
  CALL(_KVXCommon_Close());
  return failures ? 1 : 0;
}
