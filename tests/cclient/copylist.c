/* A plain C front end of the distribution copy list: a developer part, then
   products on a disc in D:, on a fixed disk and on a missing disc, copied
   into the build directory and into a product cache. Run with no argument;
   it runs itself again with "reread" ROOT to read the cache as a fresh
   process. Exits 0 when all went as expected. */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Fixture.h"

static int Exists(const char* name) {
  char path[4096];
  struct stat st;
  snprintf(path, sizeof path, "%s/%s", root, name);
  return stat(path, &st) == 0;
}

static void PrintUserLog(void) {
  VARIANT v;
  for (;;) {
    VariantInit(&v);
    if (_KVXCommon_GetNextLogMessage(&v) != 0 || v.vt != VT_BSTR) break;
    fprintf(stderr, "  %s\n", Text(&v));
  }
}

/* The Windows form of a folder under the root: Z:\...\name, with a doubled
   backslash when escaped (for the registry file). */
static const char* Win(const char* name, int escaped) {
  static char out[4][4096];
  static int next = 0;
  char host[4096], *o = out[next++ % 4];
  const char* p;
  size_t n = 0;
  snprintf(host, sizeof host, "%s%s%s", root, *name ? "/" : "", name);
  o[n++] = 'Z';
  o[n++] = ':';
  for (p = host; *p && n + 3 < sizeof out[0]; ++p) {
    if (*p == '/') {
      o[n++] = '\\';
      if (escaped) o[n++] = '\\';
    } else
      o[n++] = *p;
  }
  o[n] = 0;
  return o;
}

/* A product whose core part (product code {id}) copies bin\*.dll; name is its
   display name; inputRoot may name a depot. */
static void Manifest(const char* id, const char* code, const char* name, const char* inputRoot) {
  char file[256];
  snprintf(file, sizeof file, "manifests/%s.xml", id);
  Write(file,
        "<?xml version=\"1.0\"?>\n"
        "<manifest schemaVersion=\"1.0.0.0\" productID=\"%s\">\n"
        " <productDefinition>\n"
        "  <name language=\"1033\">%s</name><description language=\"1033\">d</description>\n"
        "  <parts><corePart MSIName=\"core.msi\">%s<outputRoot>bin</outputRoot>"
        "<file>*.dll</file></corePart></parts>\n"
        "  <flavor id=\"Full\"><name language=\"1033\">Full</name><description language=\"1033\">d</description>"
        "<EULA>l</EULA><visibleForDeployment>true</visibleForDeployment><partSelection MSIName=\"core.msi\"/>"
        "</flavor>\n"
        " </productDefinition>\n"
        " <parts><corePart MSIName=\"core.msi\" productCode=\"%s\"><upgradeCode>{%s-0000-0000-0000-000000000001}"
        "</upgradeCode><partVersion>1.2</partVersion><mediaCost>10</mediaCost></corePart></parts>\n"
        " <flavorInfo id=\"Full\"><mediaCost>1048576</mediaCost></flavorInfo>\n"
        "</manifest>\n",
        id, name, inputRoot, code, code + 1);
}

/* A source distribution root under the root: zqdist.id and setup.ini. */
static void Distribution(const char* folder, const char* guid) {
  char name[512];
  snprintf(name, sizeof name, "%s/zqdist.id", folder);
  Write(name,
        "[Volume Id]\r\nDistPackageGUID={PKG}\r\nDistributionGUID=%s\r\nDistributionVersion=1.0\r\n"
        "DistributionLanguage=1033\r\nVolume=1\r\nExePath=setup.exe\r\n",
        guid);
  snprintf(name, sizeof name, "%s/setup.ini", folder);
  Write(name, "[Parts]\r\n");
}

struct Product {
  const char* id;
  const char* code;
  const char* location; /* distLocation */
  const char* guid;
};
/* In build-list order: A and B on the disc in D:, C on the fixed disk E:, U
   on the missing disc in F:, P (a depot part) on D:, Z cached. */
static const struct Product products[] = {
    {"A", "{AAAAAAAA-1111-1111-1111-111111111111}", "D:\\distA\\", "{DA}"},
    {"B", "{BBBBBBBB-1111-1111-1111-111111111111}", "D:\\distA\\", "{DA}"},
    {"C", "{CCCCCCCC-1111-1111-1111-111111111111}", "E:\\distC\\", "{DC}"},
    {"U", "{DDDDDDDD-1111-1111-1111-111111111111}", "F:\\distU\\", "{DU}"},
    {"P", "{EEEEEEEE-1111-1111-1111-111111111111}", "D:\\distP\\", "{DP}"},
    {"Z", "{FFFFFFFF-1111-1111-1111-111111111111}", "D:\\distZ\\", "{DZ}"},
};
#define PRODUCT_COUNT 6

static void MakeFixtures(const char* dataSource) {
  char entries[8192] = "";
  DIR* dir;
  struct dirent* entry;
  int i;
  Folder("data");
  /* The shipped data files, for the developer part and template.ini. */
  if ((dir = opendir(dataSource)) != NULL) {
    while ((entry = readdir(dir)) != NULL) {
      char command[8192];
      if (entry->d_name[0] == '.') continue;
      snprintf(command, sizeof command, "cp '%s/%s' '%s/data/'", dataSource, entry->d_name, root);
      if (system(command) != 0) ++failures;
    }
    closedir(dir);
  }
  Manifest("A", products[0].code, "Same Name", "<inputRoot>bin</inputRoot>");
  Manifest("B", products[1].code, "Same Name", "<inputRoot>bin</inputRoot>");
  Manifest("C", products[2].code, "C Name", "<inputRoot>bin</inputRoot>");
  Manifest("U", products[3].code, "U Name", "<inputRoot>bin</inputRoot>");
  Manifest("P", products[4].code, "P Name", "<inputRoot pathType=\"P4\">//depot/p/bin</inputRoot>");
  Manifest("Z", products[5].code, "Z Name", "<inputRoot>bin</inputRoot>");
  for (i = 0; i < PRODUCT_COUNT; ++i) {
    char one[1024];
    snprintf(one, sizeof one,
             "<manifest productID=\"%s\"><distribution GUID=\"%s\" version=\"1.0\" language=\"1033\" volume=\"1\">"
             "<distLocation>%s</distLocation><distTitle>Disc %s</distTitle><productPath>p%s</productPath>"
             "</distribution></manifest>",
             products[i].id, products[i].guid, products[i].location, products[i].id, products[i].id);
    strncat(entries, one, sizeof entries - strlen(entries) - 1);
  }
  Write("data/KVXInfo.xml", "<KVXInfo>%s</KVXInfo>", entries);
  Distribution("cd/distA", "{DA}");
  Distribution("cd/distP", "{DP}");
  Distribution("cd/distZ", "{DZ}");
  Distribution("fixed/distC", "{DC}");
  Write("cd/distA/pA/bin/a.dll", "a");
  Write("cd/distA/pA/bin/b.dll", "b");
  Write("cd/distA/pA/bin/skip.txt", "skip");
  Write("cd/distA/pB/bin/c.dll", "c");
  Write("cd/distP/pP/bin/p.dll", "p");
  Write("cd/distZ/pZ/bin/z.dll", "z");
  Write("fixed/distC/pC/bin/d.dll", "d");
  Write("zcache/Z Name [1.2]/bin/z.dll", "z");
  Write("src/readme.txt", "Read me.\r\n");
  Folder("cache");
  Write("cd/empty/.keep", "");
  Distribution("cd/other", "{OTHER}");
  Write("registry.reg",
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Manifests]\r\n\"Path\"=\"%s\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\ProductCache\\%s]\r\n"
        "\"FullProductPath\"=\"%s\\\\Z Name [1.2]\\\\\"\r\n\"UserProductRoot\"=\"%s\\\\\"\r\n\r\n",
        Win("manifests", 1), products[5].code, Win("zcache", 1), Win("zcache", 1));
}

static void Environment(void) {
  char registry[4096], drives[4096];
  snprintf(registry, sizeof registry, "%s/registry.reg", root);
  snprintf(drives, sizeof drives, "D=%s/cd:cdrom;E=%s/fixed:fixed;F=%s/nocd:cdrom;\\\\srv\\share=%s/noshare:remote",
           root, root, root, root);
  setenv("KVX_REGISTRY", registry, 1);
  setenv("KVX_DRIVES", drives, 1);
  setenv("KVX_MUTEX_DIR", root, 1);
}

#define CALL(expr)                                          \
  do {                                                      \
    int result_ = (expr);                                   \
    if (result_ != 0) {                                     \
      fprintf(stderr, "failed (%d): %s\n", result_, #expr); \
      PrintUserLog();                                       \
      return 1;                                             \
    }                                                       \
  } while (0)

/* Opens the library, lists the products, builds a developer part, opens
   the distribution and its copy list. */
static int Start(int productCount) {
  char data[4096], source[4096];
  int i;
  snprintf(data, sizeof data, "%s/data", root);
  snprintf(source, sizeof source, "%s/src/readme.txt", root);
  CALL(_KVXCommon_Open(KVX_API_VERSION, data, data));
  snprintf(source, sizeof source, "%s/debug.log", root);
  CALL(_KVXCommon_SetDebugLogFileName(source));
  CALL(_KVXCommon_EnableDebugLog(1));
  snprintf(source, sizeof source, "%s/src/readme.txt", root);
  CALL(_KVXConfig_SetDistributionLanguage(1033));
  CALL(_KVXConfig_SetBuildDir(Win("out", 0)));
  CALL(_KVXConfig_SetBuildMode(1));
  CALL(_KVXDistBuildList_Open());
  for (i = 0; i < productCount; ++i) CALL(_KVXDistBuildList_AddProduct(products[i].id, "Full"));
  CALL(_KVXDistBuildList_Close());
  CALL(_KVXBuildDevPart_Open());
  CALL(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"));
  CALL(_KVXBuildDevPart_SetDefaultInstallDir("ProgramFilesFolder", "Maker\\KvxApp"));
  CALL(_KVXBuildDevPart_SetUpgradeInfo("{6F1B2A3C-4D5E-4F60-8172-93A4B5C6D7E8}", "1.2.3"));
  CALL(_KVXBuildDevPart_SetOtherProperties("Maker", "Kvx App", "Support", "http://help.example", "http://about.example",
                                           "Built by KvxCommon", 1));
  CALL(_KVXBuildDevPart_AddFile(source, "", "readme.txt", NULL, NULL, NULL, 0, 0, NULL));
  CALL(_KVXBuildDevPart_Close());
  CALL(_KVXBuildDist_Open("{D1D1D1D1-2222-2222-2222-222222222222}", "1.0"));
  CALL(_KVXDistCopyList_Open());
  return 0;
}

static const char* ItemPath(int index) {
  VARIANT path, title;
  VariantInit(&path);
  VariantInit(&title);
  CHECK(_KVXDistCopyList_GetItemInfo(index, &path, &title) == 0);
  VariantClear(&title);
  return Text(&path);
}

static const char* ItemTitle(int index) {
  VARIANT path, title;
  VariantInit(&path);
  VariantInit(&title);
  CHECK(_KVXDistCopyList_GetItemInfo(index, &path, &title) == 0);
  VariantClear(&path);
  return Text(&title);
}

static void AbortAtOnce(int value, int range, const char* text, int kind) {
  (void)value;
  (void)range;
  (void)text;
  (void)kind;
  _KVXCommon_Abort();
}

/* A fresh process: A and B are now cached, so only the missing disc and
   the fixed disk are listed. */
static int Reread(void) {
  if (Start(4) != 0) return 1;
  CHECK(_KVXDistCopyList_GetCount() == 2);
  CHECK(strcmp(ItemPath(0), "F:\\distU\\") == 0);
  CHECK(strcmp(ItemPath(1), "E:\\distC\\") == 0);
  CHECK(_KVXBuildDist_Close() == 0);
  CHECK(_KVXCommon_Close() == 0);
  return failures ? 1 : 0;
}

int main(int argc, char** argv) {
  char command[8192];
  int i, status;
  if (argc == 3 && strcmp(argv[1], "reread") == 0) {
    snprintf(root, sizeof root, "%s", argv[2]);
    Environment();
    return Reread();
  }
  if (argc != 2) {
    fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  strcpy(root, "/tmp/kvxcopylist-XXXXXX");
  if (!mkdtemp(root)) return 2;
  MakeFixtures(argv[1]);
  Environment();
  if (Start(PRODUCT_COUNT) != 0) return 1;

  /* The disc in its drive, the missing disc, the fixed disk; Z is cached. */
  CHECK(_KVXDistCopyList_GetCount() == 4);
  CHECK(strcmp(ItemPath(0), "D:\\distA\\") == 0 && strcmp(ItemTitle(0), "Disc A") == 0);
  CHECK(strcmp(ItemPath(1), "D:\\distP\\") == 0);
  CHECK(strcmp(ItemPath(2), "F:\\distU\\") == 0);
  CHECK(strcmp(ItemPath(3), "E:\\distC\\") == 0 && strcmp(ItemTitle(3), "Disc C") == 0);
  {
    VARIANT path;
    VariantInit(&path);
    CHECK(_KVXDistCopyList_GetItemInfo(4, &path, NULL) == KVX_IMPROPER_CALL);
    CHECK(_KVXDistCopyList_GetItemInfo(-1, &path, NULL) == KVX_IMPROPER_CALL);
  }

  /* Presence, as listed and at other locations. */
  {
    static const struct {
      const char* location; /* NULL: as listed */
      int item;
      int status;
    } cases[] = {
        {NULL, 0, KVX_COPY_ITEM_PRESENT},
        {"D:\\empty", 0, KVX_COPY_ITEM_NOT_A_DISTRIBUTION},
        {NULL, 2, KVX_COPY_ITEM_REMOVABLE_MEDIA_NOT_PRESENT},
        {"\\\\srv\\share\\dist", 0, KVX_COPY_ITEM_NETWORK_LOCATION_INACCESSIBLE},
        {"D:\\nothere", 0, KVX_COPY_ITEM_PATH_NOT_FOUND},
        {"D:\\other", 0, KVX_COPY_ITEM_INCORRECT_DISTRIBUTION},
        {"D:\\distA", 0, KVX_COPY_ITEM_PRESENT},
    };
    for (i = 0; i < (int)(sizeof cases / sizeof cases[0]); ++i) {
      int got = -7, present;
      if (cases[i].location) CHECK(_KVXDistCopyList_UpdateItemInfo(cases[i].item, cases[i].location) == 0);
      present = _KVXDistCopyList_VerifyItemPresent(cases[i].item, &got);
      if (got != cases[i].status) fprintf(stderr, "case %d: status %d\n", i, got);
      CHECK(got == cases[i].status);
      CHECK(present == (cases[i].status == KVX_COPY_ITEM_PRESENT));
      CHECK(_KVXDistCopyList_VerifyItemPresent(cases[i].item, NULL) == present);
    }
    CHECK(_KVXDistCopyList_UpdateItemInfo(0, "distA\\rel") == -41);
    CHECK(strcmp(ItemPath(0), "D:\\distA\\") == 0);
  }

  /* Into the volume folders: only the patterns' files; nothing from the
     fixed disk; the missing disc gives -32. */
  CHECK(_KVXDistCopyList_CopyItem(0, 0, NULL) == 0);
  CHECK(Exists("out/Volume1/bin/p0/bin/a.dll") && Exists("out/Volume1/bin/p0/bin/b.dll"));
  CHECK(!Exists("out/Volume1/bin/p0/bin/skip.txt"));
  CHECK(Exists("out/Volume1/bin/p1/bin/c.dll"));
  CHECK(_KVXDistCopyList_CopyItem(3, 0, NULL) == 0);
  CHECK(!Exists("out/Volume1/bin/p2"));
  CHECK(_KVXDistCopyList_CopyItem(2, 0, NULL) == KVX_DATA_NOT_FOUND);
  CHECK(!Exists("out/Volume1/bin/p3"));
  CHECK(_KVXDistCopyList_CopyItem(9, 0, NULL) == KVX_IMPROPER_CALL);

  /* A depot part: -40, and its cache folder does not stay. */
  CHECK(_KVXDistCopyList_CopyItem(1, 1, Win("cache", 0)) == KVX_INTERNAL_ERROR);
  CHECK(!Exists("cache/P Name [1.2]"));

  /* An abort from the progress callback. */
  CHECK(_KVXCommon_SetCProgressCallback(AbortAtOnce) == 0);
  CHECK(_KVXDistCopyList_CopyItem(0, 0, NULL) == KVX_ABORT_REQUESTED);
  CHECK(_KVXCommon_SetCProgressCallback(NULL) == 0);

  /* Into the cache: the second product of the same name gets "-2". */
  CHECK(_KVXDistCopyList_CopyItem(0, 1, Win("cache", 0)) == 0);
  CHECK(Exists("cache/Same Name [1.2]/bin/a.dll"));
  CHECK(Exists("cache/Same Name [1.2]-2/bin/c.dll"));
  CHECK(_KVXBuildDist_Close() == 0);
  CHECK(_KVXCommon_Close() == 0);
  PrintUserLog();

  snprintf(command, sizeof command, "'%s' reread '%s'", argv[0], root);
  status = system(command);
  CHECK(status == 0);

  snprintf(command, sizeof command, "rm -rf '%s'", root);
  if (failures == 0 && system(command) != 0) fprintf(stderr, "could not remove %s\n", root);
  if (failures) fprintf(stderr, "%d check(s) failed; files kept in %s\n", failures, root);
  return failures ? 1 : 0;
}
