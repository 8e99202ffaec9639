/* The sample front end: builds a distribution of the sample products through
   the exports of KvxCommon.h alone, printing each step, its progress and the
   user log, then each volume with its folder, label, size and products.

     frontend WORK_DIR MODULE_DIR [--language LANGID] [--no-licence] [--devpart]

   --language builds the distribution in another language (9, the
   language-neutral default, or 1031, 1033, 1036, 1041, 1042; 1033 without
   it); --no-licence builds the developer part without a licence of its own;
   --devpart builds the developer part alone, as a stand-alone installer in
   the build directory (build mode 0).
   WORK_DIR holds data/ (with KVXInfo.xml) and receives debug.log (and
   readback.log of the second process) and the build directory out/; MODULE_DIR is the folder of the shipped files. The
   sample's own files are read from M:, its products from the source
   distributions on D: and E: (KVX_DRIVES). The products on each volume are
   read back by a second, fresh process ("frontend readback ..."). Exits 0
   when the distribution was built and every product was found on a volume. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KvxCommon.h"

static char work[2048], module[2048], data[4096], build[4096];
/* The distribution language, and whether the developer part has a licence. */
static uint16_t language = 1033;
static int customLicence = 1;
/* The developer part's build mode: 0 for --devpart. */
static int buildMode = 1;
#define MAX_VOLUMES 16
static char labels[MAX_VOLUMES][256];

/* The ASCII text of a VARIANT's BSTR; the VARIANT is cleared. */
static const char* Text(VARIANT* v) {
  static char out[8][1024];
  static int next = 0;
  char* text = out[next++ % 8];
  size_t i = 0;
  if (v->vt == VT_BSTR && v->bstrVal)
    for (; v->bstrVal[i] && i + 1 < sizeof out[0]; ++i) text[i] = v->bstrVal[i] < 128 ? (char)v->bstrVal[i] : '?';
  text[i] = 0;
  VariantClear(v);
  return text;
}

/* Takes the waiting user-log lines, printing them when show is non-zero. */
static void TakeUserLog(int show) {
  for (;;) {
    VARIANT v;
    const char* line;
    VariantInit(&v);
    if (_KVXCommon_GetNextLogMessage(&v) != 0 || v.vt != VT_BSTR) break;
    line = Text(&v);
    if (show) printf("  | %s\n", line);
  }
}

/* One line per new progress text, with the percentage reached. */
static void Progress(int value, int range, const char* message, int reserved) {
  static char last[512];
  (void)reserved;
  if (!message || strcmp(message, last) == 0) return;
  snprintf(last, sizeof last, "%s", message);
  printf("  [%3d%%] %s\n", range > 0 ? (int)(100.0 * value / range) : 0, message);
}

#define CALL(expr)                                 \
  do {                                             \
    int result_ = (expr);                          \
    TakeUserLog(1);                                \
    if (result_ != 0) {                            \
      printf("FAILED (%d): %s\n", result_, #expr); \
      printf("See %s/debug.log\n", work);          \
      return 1;                                    \
    }                                              \
  } while (0)

static void Step(const char* title) { printf("\n== %s\n", title); }

/* logName: the debug log's file in the work folder. */
static int Open(const char* logName) {
  char log[4096];
  snprintf(data, sizeof data, "%s/data", work);
  snprintf(build, sizeof build, "%s/out", work);
  snprintf(log, sizeof log, "%s/%s", work, logName);
  CALL(_KVXCommon_Open(KVX_API_VERSION, data, module));
  CALL(_KVXCommon_SetDebugLogFileName(log));
  CALL(_KVXCommon_EnableDebugLog(1));
  CALL(_KVXCommon_SetCProgressCallback(Progress));
  return 0;
}

static int Configure(void) {
  Step("Configuration");
  CALL(_KVXConfig_SetDeveloperLanguage(1033));
  CALL(_KVXConfig_SetDistributionLanguage(language));
  CALL(_KVXConfig_SetBuildDir(build));
  CALL(_KVXConfig_SetBuildMode(buildMode));
  CALL(_KVXConfig_SetDirectoryDlgInfo(0, "DevPartInstallDir"));
  CALL(_KVXConfig_SetDirectoryDlgString(0, "Install Sample App to:"));
  CALL(_KVXConfig_SetReadme("M:\\readme.rtf"));
  if (customLicence) CALL(_KVXConfig_SetCustomLicense("M:\\devpart\\license.txt"));
  CALL(_KVXConfig_AddLaunchCondition("VersionNT >= 601", "The sample needs Windows 7 or later."));
  CALL(_KVXConfig_SuppressReboot(1));
  printf("  language %u, build mode %d, %s, build directory %s\n", (unsigned)language, buildMode,
         customLicence ? "the developer part's own licence" : "no licence of the developer part", build);
  return 0;
}

/* The catalogue's products with their names and sources. */
static int Catalogue(void) {
  int count, i;
  Step("Catalogue");
  CALL(_KVXProdInfoList_Open());
  count = _KVXProdInfoList_GetCount();
  for (i = 0; i < count; ++i) {
    VARIANT id, name, description, location, locationText;
    char productId[256];
    VariantInit(&id);
    CALL(_KVXProdInfoList_GetItemId(i, &id));
    snprintf(productId, sizeof productId, "%s", Text(&id));
    VariantInit(&name);
    VariantInit(&description);
    VariantInit(&location);
    VariantInit(&locationText);
    CALL(_KVXProdInfo_GetInfo(productId, &name, &description, &location, &locationText, NULL));
    VariantClear(&description);
    printf("  %s: %s, from %s (%s)\n", productId, Text(&name), Text(&location), Text(&locationText));
  }
  CALL(_KVXProdInfoList_Close());
  return 0;
}

static int BuildList(void) {
  Step("Build list");
  CALL(_KVXDistBuildList_Open());
  CALL(_KVXDistBuildList_AddProduct("SampleViewer", "Full"));
  CALL(_KVXDistBuildList_Close());
  printf("  SampleViewer/Full and what it needs\n");
  return 0;
}

static int DeveloperPart(void) {
  VARIANT key;
  Step("Developer part");
  CALL(_KVXBuildDevPart_Open());
  CALL(_KVXBuildDevPart_SetFileNames("SampleApp.msi", "SampleApp.cab"));
  CALL(_KVXBuildDevPart_SetDefaultInstallDir("ProgramFilesFolder", "Kvx Sample\\Sample App"));
  CALL(_KVXBuildDevPart_SetUpgradeInfo("{5A3D1C20-7B44-4E1A-9C51-0A1B2C3D4E21}", "1.0.0"));
  CALL(_KVXBuildDevPart_SetOtherProperties("Kvx Sample", "Sample App", "Kvx Sample support",
                                           "http://example.invalid/help", "http://example.invalid/about",
                                           "The developer part of the sample", 1));
  VariantInit(&key);
  CALL(_KVXBuildDevPart_AddFile("M:\\devpart\\app.txt", "", "app.txt", NULL, NULL, NULL, 0, 0, &key));
  printf("  app.txt as file %s\n", Text(&key));
  CALL(_KVXBuildDevPart_AddOSLaunchCondition("WinNT", "6.1", NULL, "Sample App needs Windows 7 or later."));
  CALL(_KVXBuildDevPart_Close());
  return 0;
}

static int Distribution(void) {
  Step("Distribution");
  CALL(_KVXBuildDist_Open("{5A3D1C20-7B44-4E1A-9C51-0A1B2C3D4E30}", "1.0"));
  CALL(_KVXBuildDist_SetVolumeInfo("Volume[Volume]", "Sample Disc [Volume]"));
  CALL(_KVXBuildDist_SetMediaSpanning(1, 64));
  return 0;
}

static int CopyList(void) {
  int count, i;
  Step("Copy list");
  CALL(_KVXDistCopyList_Open());
  count = _KVXDistCopyList_GetCount();
  for (i = 0; i < count; ++i) {
    VARIANT path, title;
    int status = -1;
    VariantInit(&path);
    VariantInit(&title);
    CALL(_KVXDistCopyList_GetItemInfo(i, &path, &title));
    printf("  %s (%s)", Text(&title), Text(&path));
    if (!_KVXDistCopyList_VerifyItemPresent(i, &status)) {
      printf(": not present (status %d)\n", status);
      return 1;
    }
    printf(": present\n");
    CALL(_KVXDistCopyList_CopyItem(i, 0, NULL));
  }
  CALL(_KVXDistCopyList_Close());
  return 0;
}

static int Build(void) {
  Step("Build");
  CALL(_KVXBuildDist_Build());
  return 0;
}

static int Volumes(int* count) {
  int i;
  Step("Volumes");
  *count = _KVXBuildDist_GetVolumeCount();
  if (*count < 0) CALL(*count);
  if (*count > MAX_VOLUMES) *count = MAX_VOLUMES;
  for (i = 0; i < *count; ++i) {
    VARIANT label;
    uint32_t size = 0;
    const char* text;
    VariantInit(&label);
    CALL(_KVXBuildDist_GetVolumeInfo(i, &label, &size));
    text = Text(&label);
    snprintf(labels[i], sizeof labels[i], "%s", text);
    printf("  volume %d: label \"%s\", folder %s/%s, %u MB\n", i + 1, text, build, text, (unsigned)size);
  }
  return 0;
}

/* A fresh process: each catalogue product must be found on one volume. */
static int ReadBack(int volumes, char** volumeLabels) {
  int count, i, v, missing = 0;
  if (Open("readback.log") != 0) return 1;
  CALL(_KVXProdInfoList_Open());
  count = _KVXProdInfoList_GetCount();
  for (i = 0; i < count; ++i) {
    VARIANT id;
    char productId[256];
    int found = 0;
    VariantInit(&id);
    CALL(_KVXProdInfoList_GetItemId(i, &id));
    snprintf(productId, sizeof productId, "%s", Text(&id));
    for (v = 0; v < volumes && !found; ++v) {
      char folder[8192];
      snprintf(folder, sizeof folder, "%s/%s", build, volumeLabels[v]);
      int result = _KVXProdInfo_SetDistributionPath(productId, folder);
      TakeUserLog(0); /* a volume without the product says why */
      if (result == 0) {
        VARIANT name, description, location, locationText;
        VariantInit(&name);
        VariantInit(&description);
        VariantInit(&location);
        VariantInit(&locationText);
        CALL(_KVXProdInfo_GetInfo(productId, &name, &description, &location, &locationText, NULL));
        VariantClear(&description);
        VariantClear(&locationText);
        printf("  volume %d holds %s (%s) at %s\n", v + 1, Text(&name), productId, Text(&location));
        found = 1;
      }
    }
    if (!found) {
      printf("  %s is on no volume\n", productId);
      missing = 1;
    }
  }
  CALL(_KVXProdInfoList_Close());
  CALL(_KVXCommon_Close());
  return missing;
}

/* Runs this program again as a fresh process to read the volumes back. */
static int RunReadBack(const char* self, int volumes) {
  char command[16384];
  int i, n;
  n = snprintf(command, sizeof command, "'%s' readback '%s' '%s'", self, work, module);
  for (i = 0; i < volumes && n > 0 && (size_t)n < sizeof command; ++i)
    n += snprintf(command + n, sizeof command - (size_t)n, " '%s'", labels[i]);
  fflush(stdout);
  return system(command) == 0 ? 0 : 1;
}

/* The options after WORK_DIR and MODULE_DIR; non-zero for a bad command line. */
static int ReadOptions(int argc, char** argv) {
  int i;
  if (argc < 3) return 1;
  for (i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--no-licence") == 0)
      customLicence = 0;
    else if (strcmp(argv[i], "--devpart") == 0)
      buildMode = 0;
    else if (strcmp(argv[i], "--language") == 0 && i + 1 < argc)
      language = (uint16_t)atoi(argv[++i]);
    else
      return 1;
  }
  return 0;
}

/* The developer part alone, from open to close. */
static int DeveloperPartAlone(void) {
  int failed;
  printf("Building the sample's developer part in %s/out\n", work);
  failed = Open("debug.log") || Configure() || DeveloperPart();
  if (_KVXCommon_Close() != 0) failed = 1;
  TakeUserLog(1);
  if (failed)
    printf("\nThe developer part was not built.\n");
  else
    printf("\nThe developer part is built in %s.\n", build);
  return failed ? 1 : 0;
}

int main(int argc, char** argv) {
  int volumes = 0, failed;
  if (argc >= 4 && strcmp(argv[1], "readback") == 0) {
    snprintf(work, sizeof work, "%s", argv[2]);
    snprintf(module, sizeof module, "%s", argv[3]);
    setvbuf(stdout, NULL, _IOLBF, 0);
    return ReadBack(argc - 4, argv + 4);
  }
  if (ReadOptions(argc, argv) != 0) {
    fprintf(stderr, "usage: %s WORK_DIR MODULE_DIR [--language LANGID] [--no-licence] [--devpart]\n", argv[0]);
    return 2;
  }
  snprintf(work, sizeof work, "%s", argv[1]);
  snprintf(module, sizeof module, "%s", argv[2]);
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (buildMode == 0) return DeveloperPartAlone();
  printf("Building the sample distribution in %s/out\n", work);
  failed = Open("debug.log") || Configure() || Catalogue() || BuildList() || DeveloperPart() || Distribution() ||
           CopyList() || Build() || Volumes(&volumes);
  /* Closing releases the installer mutex that the fresh process takes. */
  if (_KVXBuildDist_Close() != 0) failed = 1;
  TakeUserLog(1);
  if (_KVXCommon_Close() != 0) failed = 1;
  TakeUserLog(1);
  if (!failed) {
    Step("Products on the volumes (read back by a fresh process)");
    failed = RunReadBack(argv[0], volumes);
  }
  if (failed)
    printf("\nThe sample distribution was not built.\n");
  else
    printf("\nThe sample distribution is built: %d volume(s) in %s, the debug log in %s/debug.log.\n", volumes, build,
           work);
  return failed ? 1 : 0;
}
