/* A plain C front end of the product catalogue: a folder of manifests, their
   sources, the queries and re-pointing a product at a disc. Exits 0 when all
   went as expected. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Fixture.h"

/* Doubles each backslash, as the registry file writes texts. */
static void Escape(const char* text, char* out) {
  /* The output can need twice the input's length plus the terminator. The callers pass texts of at
     most 4095 characters and 8192 bytes of room, which covers the worst case of 8191. */
  size_t n = 0;
  for (; *text; ++text) {
    if (*text == '\\') out[n++] = '\\';
    out[n++] = *text;
  }
  out[n] = 0;
}

/* Returns a NUL-terminated copy that the caller frees, or NULL when the file cannot be opened;
   size is set only when a copy is returned. */
static char* ReadAll(const char* name, size_t* size) {
  char path[4096];
  FILE* f;
  char* data;
  long n;
  snprintf(path, sizeof path, "%s/%s", root, name);
  f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = malloc((size_t)n + 1);
  /* A short read gives an empty text of size 0, which the later comparisons and searches then
     report as a failed check. */
  if (fread(data, 1, (size_t)n, f) != (size_t)n) n = 0;
  data[n] = 0;
  fclose(f);
  *size = (size_t)n;
  return data;
}

/* The format takes the product ID, the extra attribute, the ID four times, the last version field,
   the ID twice more and the two flavorInfo IDs. The first flavorInfo costs 3145729 bytes, one more
   than 3 MB, so the expected 3 further down shows that the size is not rounded up. */
static const char* const manifest =
    "<?xml version=\"1.0\"?>\n"
    "<manifest schemaVersion=\"1.0.0.0\" productID=\"%s\">\n"
    " <productDefinition%s>\n"
    "  <name language=\"1033\">%s Name</name><description language=\"1033\">%s Text</description>\n"
    "  <parts>\n"
    "   <corePart MSIName=\"core.msi\"><inputRoot>bin</inputRoot><outputRoot>bin</outputRoot></corePart>\n"
    "   <childPart MSIName=\"extra.msi\"><inputRoot>bin</inputRoot><outputRoot>bin</outputRoot></childPart>\n"
    "  </parts>\n"
    "  <flavor id=\"Full\"><name language=\"1033\">Full</name><description language=\"1033\">All</description>"
    "<EULA>l</EULA><visibleForDeployment>true</visibleForDeployment><partSelection MSIName=\"core.msi\"/>"
    "<partSelection MSIName=\"extra.msi\"/><extraFlavorInfo>a=1</extraFlavorInfo></flavor>\n"
    "  <flavor id=\"Core\"><name language=\"1033\">Core</name><description language=\"1033\">Some</description>"
    "<EULA>l</EULA><visibleForDeployment>true</visibleForDeployment><partSelection MSIName=\"core.msi\"/>"
    "</flavor>\n"
    " </productDefinition>\n"
    " <parts>\n"
    "  <corePart MSIName=\"core.msi\" productCode=\"{%s-CORE}\"><upgradeCode>{%s-UP}</upgradeCode>"
    "<partVersion>2.0.%d</partVersion><mediaCost>10</mediaCost></corePart>\n"
    "  <childPart MSIName=\"extra.msi\" productCode=\"{%s-EXTRA}\"><upgradeCode>{%s-UP2}</upgradeCode>"
    "<partVersion>2.1</partVersion><mediaCost>20</mediaCost></childPart>\n"
    " </parts>\n"
    " <flavorInfo id=\"%s\"><mediaCost>3145729</mediaCost></flavorInfo>\n"
    " <flavorInfo id=\"%s\"><mediaCost>1048576</mediaCost></flavorInfo>\n"
    "</manifest>\n";

/* inOrder says whether the flavorInfo elements follow the order of the flavor definitions, Full
   then Core. With 0 they are swapped, and the product list is expected to skip that manifest. The
   version ends in the length of the ID, so "PA" gets 2.0.2. */
static void Manifest(const char* file, const char* id, int disable, int inOrder) {
  char name[256];
  snprintf(name, sizeof name, "manifests/%s", file);
  Write(name, manifest, id, disable ? " disableDeployment=\"true\"" : "", id, id, id, id, (int)strlen(id), id, id,
        inOrder ? "Full" : "Core", inOrder ? "Core" : "Full");
}

/* Takes the product ID, the product path and any missingPart elements. */
static const char* const entry =
    "<manifest productID=\"%s\"><distribution GUID=\"{G}\" version=\"1.0\" language=\"1033\" volume=\"1\">"
    "<distLocation>Z:\\old\\</distLocation><distTitle>Old Disc</distTitle><productPath>%s</productPath>%s"
    "</distribution></manifest>";

/* The checks depend on their order: the list is opened on the fixtures, read, changed by
   re-pointing PA, closed, and opened again to see that the change was saved. */
int main(void) {
  char registry[4096], drives[4096], command[4200], manifests[4096], debugLog[4096], data[4096];
  VARIANT v, name, description, location, locationText;
  int type = 0, visible = -1, i;
  uint32_t mb = 0;
  size_t size = 0;
  char *log, *before, *after;
  size_t beforeSize = 0, afterSize = 0;

  strcpy(root, "/tmp/kvxcatalogue-XXXXXX");
  if (!mkdtemp(root)) return 2;
  snprintf(registry, sizeof registry, "%s/registry.reg", root);
  /* Maps D: to the cd folder as a CD-ROM drive; paths outside that folder are given in the Z:
     form, with backslashes for slashes. */
  snprintf(drives, sizeof drives, "D=%s/cd:cdrom", root);
  snprintf(manifests, sizeof manifests, "Z:%s/manifests", root);
  for (i = 0; manifests[i]; ++i)
    if (manifests[i] == '/') manifests[i] = '\\';
  /* These point the library at the registry file, drives and mutex folder of this run, so they are
     set before its first call. */
  setenv("KVX_REGISTRY", registry, 1);
  setenv("KVX_DRIVES", drives, 1);
  setenv("KVX_MUTEX_DIR", root, 1);
  Folder("manifests");
  Folder("data");
  Folder("cd");
  Folder("partial");
  Folder("cache");
  {
    char escaped[8192], escapedRoot[8192];
    Escape(manifests, escaped);
    /* drives serves as scratch space for the Windows form of the root. KVX_DRIVES is unaffected,
       because setenv made its own copy. */
    snprintf(drives, sizeof drives, "Z:%s", root);
    for (i = 0; drives[i]; ++i)
      if (drives[i] == '/') drives[i] = '\\';
    Escape(drives, escapedRoot);
    snprintf(drives, sizeof drives, "D=%s/cd:cdrom", root);
    /* DistRoot names T-1 while both parts of PB are on volume 2, so the location expected for PB
       ends in T-2. The cached part is written as {pc-core} although the manifest has {PC-CORE}, so
       finding it takes a comparison that ignores case. */
    Write("registry.reg",
          "Windows Registry Editor Version 5.00\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Manifests]\r\n\"Path\"=\"%s\"\r\n\r\n"
          /* PB from an installed distribution, on its volume 2. */
          "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Distributions\\D1]\r\n"
          "\"DistributionGUID\"=\"{T}\"\r\n\"DistributionVersion\"=\"5.0\"\r\n\"DistributionLanguage\"=\"1033\"\r\n"
          "\"Title\"=\"T\"\r\n\"DistRoot\"=\"Z:\\\\media\\\\T-1\\\\\"\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Distributions\\D1\\{PB-CORE}]\r\n"
          "\"PartRelativePath\"=\"B\\\\bin\\\\core.msi\"\r\n\"Volume\"=dword:00000002\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Distributions\\D1\\{PB-EXTRA}]\r\n"
          "\"PartRelativePath\"=\"B\\\\bin\\\\extra.msi\"\r\n\"Volume\"=dword:00000002\r\n\r\n"
          /* PC cached. */
          "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\ProductCache\\{pc-core}]\r\n"
          "\"FullProductPath\"=\"%s\\\\cache\"\r\n\"UserProductRoot\"=\"%s\\\\cache\"\r\n",
          escaped, escapedRoot, escapedRoot);
  }
  Manifest("a.xml", "PA", 0, 1);
  Manifest("b.xml", "PB", 1, 1);
  Manifest("c.xml", "PC", 0, 1);
  /* The swapped flavorInfo order makes this the second file to be skipped, next to notes.txt: five
     files, three products. */
  Manifest("d.xml", "PD", 0, 0);
  Write("manifests/notes.txt", "not a manifest\n");
  {
    char a[1024], b[1024], c[1024];
    snprintf(a, sizeof a, entry, "PA", "PA", "");
    /* PZ has no manifest. Its entry is there to show that saving a new source for PA keeps entries
       of products outside the list. */
    snprintf(b, sizeof b, entry, "PZ", "PZ", "");
    snprintf(c, sizeof c, entry, "PC", "PC", "<missingPart>{PC-EXTRA}</missingPart>");
    Write("data/KVXInfo.xml", "<KVXInfo>%s%s%s</KVXInfo>", a, b, c);
  }
  /* A disc in D: with upper-case marker names, and a folder missing a part. */
  Write("cd/ZQDIST.ID",
        "[Volume Id]\r\nDistPackageGUID={PKG}\r\nDistributionGUID={DISC}\r\nDistributionVersion=4.0\r\n"
        "DistributionLanguage=1033\r\nVolume=1\r\nExePath=setup.exe\r\n");
  /* Lists both parts of PA, one with its product code in lower case. Taking the input root and
     file name off Products\A\bin\core.msi leaves Products\A\, the product path expected after the
     re-pointing. */
  Write("cd/SETUP.INI",
        "[Parts]\r\nc=1\r\ne=1\r\n[c]\r\nProductCode={PA-CORE}\r\nPath=Products\\A\\bin\\core.msi\r\n"
        "[e]\r\nProductCode={pa-extra}\r\nPath=Products\\A\\bin\\extra.msi\r\n");
  Write("partial/zqdist.id",
        "[Volume Id]\r\nDistributionGUID={PART}\r\nDistributionVersion=1.0\r\nDistributionLanguage=1033\r\n"
        "ExePath=setup.exe\r\n");
  /* Without an entry for {PA-EXTRA}, this source can supply the Core flavor but not Full. */
  Write("partial/setup.ini", "[Parts]\r\nc=1\r\n[c]\r\nProductCode={PA-CORE}\r\nPath=P\\bin\\core.msi\r\n");

  snprintf(data, sizeof data, "%s/data", root);
  CHECK(_KVXCommon_Open(KVX_API_VERSION, data, data) == 0);
  /* Logging is switched on before the list is opened, so that the loading summary and the skipped
     files get into debug.log. */
  snprintf(debugLog, sizeof debugLog, "%s/debug.log", root);
  CHECK(_KVXCommon_SetDebugLogFileName(debugLog) == 0);
  CHECK(_KVXCommon_EnableDebugLog(1) == 0);
  CHECK(_KVXProdInfoList_GetCount() == KVX_INCORRECT_CALL_ORDER);
  CHECK(_KVXProdInfoList_Open() == 0);
  CHECK(_KVXProdInfoList_GetCount() == 3);
  {
    int skippedText = 0, skippedOrder = 0, banners = 0;
    /* Drains the user log; an empty VARIANT marks its end. Text clears the VARIANT after copying
       it, so the loop has nothing to free. */
    for (;;) {
      const char* line;
      VariantInit(&v);
      CHECK(_KVXCommon_GetNextLogMessage(&v) == 0);
      if (v.vt == VT_EMPTY) break;
      line = Text(&v);
      if (strstr(line, "*** WARNING ***")) ++banners;
      if (strstr(line, "Skipping deployment information for an unidentified product because error code")) {
        if (strstr(line, "notes.txt")) ++skippedText;
        if (strstr(line, "d.xml")) ++skippedOrder;
      }
    }
    /* Two files were skipped, and there is one warning banner for each. */
    CHECK(banners == 2 && skippedText == 1 && skippedOrder == 1);
  }

  {
    const char* ids[3] = {"PA", "PB", "PC"};
    for (i = 0; i < 3; ++i) {
      VariantInit(&v);
      CHECK(_KVXProdInfoList_GetItemId(i, &v) == 0);
      CHECK(strcmp(Text(&v), ids[i]) == 0);
    }
  }
  /* The valid indexes are 0 to 2, so this tries the first one past the end, and the next line one
     below the start. */
  CHECK(_KVXProdInfoList_GetItemId(3, &v) == KVX_IMPROPER_CALL && v.vt == VT_EMPTY);
  CHECK(_KVXProdInfoList_GetItemId(-1, &v) == KVX_IMPROPER_CALL);
  CHECK(_KVXProdInfo_GetFlavorCount("nobody") == KVX_IMPROPER_CALL);
  /* A flavor index past the end gives KVX_INTERNAL_ERROR, unlike a product index past the end,
     which gives KVX_IMPROPER_CALL. */
  CHECK(_KVXProdInfo_GetFlavorInfo("PA", 2, &v, NULL, NULL, NULL, NULL) == KVX_INTERNAL_ERROR);

  /* The ID is passed in lower case to show that products are found whatever the case. */
  CHECK(_KVXProdInfo_GetInfo("pa", &name, &description, &location, &locationText, &type) == 0);
  CHECK(strcmp(Text(&name), "PA Name") == 0);
  CHECK(strcmp(Text(&description), "PA Text") == 0);
  CHECK(strcmp(Text(&location), "Z:\\old\\") == 0);
  CHECK(strcmp(Text(&locationText), "Old Disc") == 0);
  CHECK(type == 1);
  VariantInit(&v);
  /* Outputs that are not wanted may be NULL. */
  CHECK(_KVXProdInfo_GetInfo("PB", NULL, NULL, &location, &locationText, &type) == 0);
  CHECK(strcmp(Text(&location), "Z:\\media\\T-2\\") == 0);
  CHECK(strcmp(Text(&locationText), "T, Disk 2") == 0);
  CHECK(type == 1);
  CHECK(_KVXProdInfo_GetInfo("PC", NULL, NULL, &location, &locationText, &type) == 0);
  {
    char cache[4096];
    /* The registry gives the cache folder without a trailing backslash; the reported location is
       expected to have one. */
    snprintf(cache, sizeof cache, "Z:%s/cache/", root);
    for (i = 0; cache[i]; ++i)
      if (cache[i] == '/') cache[i] = '\\';
    CHECK(strcmp(Text(&location), cache) == 0);
  }
  CHECK(strcmp(Text(&locationText), "Local Cache") == 0);
  /* Type 2 goes with the local cache, while the two products on distributions gave 1. */
  CHECK(type == 2);
  /* Kind 1 is the core part's upgrade code, 2 its version and 3 the flavors' extra information,
     prefixed with the flavor ID. An unknown kind such as 9 succeeds and leaves the VARIANT empty. */
  CHECK(_KVXProdInfo_GetOtherInfo("PA", 1, &v) == 0 && strcmp(Text(&v), "{PA-UP}") == 0);
  CHECK(_KVXProdInfo_GetOtherInfo("PA", 2, &v) == 0 && strcmp(Text(&v), "2.0.2") == 0);
  CHECK(_KVXProdInfo_GetOtherInfo("PA", 3, &v) == 0 && strcmp(Text(&v), "{Full}a=1") == 0);
  CHECK(_KVXProdInfo_GetOtherInfo("PA", 9, &v) == 0 && v.vt == VT_EMPTY);

  CHECK(_KVXProdInfo_GetFlavorCount("PA") == 2);
  CHECK(_KVXProdInfo_GetFlavorInfo("PA", 0, &v, &visible, &name, &description, &mb) == 0);
  CHECK(strcmp(Text(&v), "Full") == 0 && strcmp(Text(&name), "Full") == 0 && strcmp(Text(&description), "All") == 0);
  CHECK(visible == 1 && mb == 3);
  CHECK(_KVXProdInfo_GetFlavorInfo("PA", 1, &v, &visible, &name, &description, &mb) == 0);
  CHECK(visible == 1 && mb == 1);
  /* These were not passed through Text, so they have to be cleared here. */
  VariantClear(&v), VariantClear(&name), VariantClear(&description);
  /* Deployment disabled; a part missing from the source hides Full only. */
  CHECK(_KVXProdInfo_GetFlavorInfo("PB", 1, NULL, &visible, NULL, NULL, NULL) == 0 && visible == 0);
  /* The missing {PC-EXTRA} is selected by Full, at index 0, but not by Core, at index 1. */
  CHECK(_KVXProdInfo_GetFlavorInfo("PC", 0, NULL, &visible, NULL, NULL, NULL) == 0 && visible == 0);
  CHECK(_KVXProdInfo_GetFlavorInfo("PC", 1, NULL, &visible, NULL, NULL, NULL) == 0 && visible == 1);

  /* Re-pointing: failures leave KVXInfo.xml as it was. */
  before = ReadAll("data/KVXInfo.xml", &beforeSize);
  /* The disc lists no part of PB. The next two calls try the cached product PC and a relative
     path, both refused as improper calls. */
  CHECK(_KVXProdInfo_SetDistributionPath("PB", "D:\\") == KVX_BAD_INPUT_DATA);
  CHECK(_KVXProdInfo_SetDistributionPath("PC", "D:\\") == KVX_IMPROPER_CALL);
  CHECK(_KVXProdInfo_SetDistributionPath("PA", "cd") == KVX_IMPROPER_CALL);
  after = ReadAll("data/KVXInfo.xml", &afterSize);
  /* The comparison is byte for byte, so even a rewrite with the same meaning but another layout
     would fail it. */
  CHECK(before && after && beforeSize == afterSize && memcmp(before, after, beforeSize) == 0);
  free(before);
  free(after);
  CHECK(_KVXProdInfo_SetDistributionPath("PA", "Z:\\nowhere\\partial\\..\\..") == KVX_BAD_INPUT_DATA);
  {
    char partial[4096];
    snprintf(partial, sizeof partial, "%s/partial", root);
    /* A source that lacks a part is accepted, here by its host path; the effect is that Full
       becomes hidden. */
    CHECK(_KVXProdInfo_SetDistributionPath("PA", partial) == 0);
  }
  CHECK(_KVXProdInfo_GetFlavorInfo("PA", 0, NULL, &visible, NULL, NULL, NULL) == 0 && visible == 0);
  /* The disc has both parts, so moving PA there must also drop the missing part recorded for the
     partial folder. */
  CHECK(_KVXProdInfo_SetDistributionPath("PA", "D:\\") == 0);
  CHECK(_KVXProdInfo_GetFlavorInfo("PA", 0, NULL, &visible, NULL, NULL, NULL) == 0 && visible == 1);
  CHECK(_KVXProdInfo_GetInfo("PA", NULL, NULL, &location, &locationText, NULL) == 0);
  CHECK(strcmp(Text(&location), "D:\\") == 0);
  /* Neither marker file on the disc gives a title, so the placeholder is reported. */
  CHECK(strcmp(Text(&locationText), "(Distribution Title Unavailable)") == 0);
  {
    /* local-name() matches the elements with or without a namespace. The three manifests are PA,
       PC and PZ; the single distribution shows that PA's old source was replaced, not added to;
       the one missingPart left is PC's. */
    static const char* const queries[][2] = {
        {"count(//*[local-name()=\"manifest\"])", "3"},
        {"count(//*[local-name()=\"manifest\"][@productID=\"PA\"]/*[local-name()=\"distribution\"])", "1"},
        {"count(//*[local-name()=\"missingPart\"])", "1"},
        {"string(//*[local-name()=\"manifest\"][@productID=\"PA\"]//*[local-name()=\"productPath\"])", "Products\\A\\"},
    };
    for (i = 0; i < 4; ++i) {
      char out[256] = "";
      FILE* p;
      snprintf(command, sizeof command, "xmllint --xpath '%s' '%s/data/KVXInfo.xml' 2>/dev/null", queries[i][0], root);
      p = popen(command, "r");
      if (p) {
        /* When xmllint is not installed the output stays empty and the check below fails, so the
           program needs that tool. */
        if (!fgets(out, sizeof out, p)) out[0] = 0;
        pclose(p);
      }
      out[strcspn(out, "\n")] = 0;
      if (strcmp(out, queries[i][1]) != 0) fprintf(stderr, "%s gave '%s'\n", queries[i][0], out);
      CHECK(strcmp(out, queries[i][1]) == 0);
    }
  }
  CHECK(_KVXProdInfoList_Close() == 0);
  /* Closing a list that is already closed succeeds as well. */
  CHECK(_KVXProdInfoList_Close() == 0);
  CHECK(_KVXCommon_Close() == 0);

  log = ReadAll("debug.log", &size);
  /* The skipped files are notes.txt and d.xml, the loaded ones a.xml, b.xml and c.xml. */
  CHECK(log && strstr(log, "Skipped (2) + Loaded (3) = Total (5)"));
  CHECK(log && strstr(log, "notes.txt") && strstr(log, "d.xml"));
  CHECK(log && strstr(log, "    [PRODLIST]  "));
  free(log);

  /* A new instance reads the new source back. */
  CHECK(_KVXCommon_Open(KVX_API_VERSION, data, data) == 0);
  CHECK(_KVXProdInfoList_Open() == 0);
  CHECK(_KVXProdInfo_GetInfo("PA", NULL, NULL, &location, NULL, NULL) == 0);
  CHECK(strcmp(Text(&location), "D:\\") == 0);
  /* The product list is still open here; closing the library is expected to succeed all the same. */
  CHECK(_KVXCommon_Close() == 0);

  snprintf(command, sizeof command, "rm -rf '%s'", root);
  /* The folder is removed only after a run without failures, so that a failed one can be examined. */
  if (failures == 0 && system(command) != 0) fprintf(stderr, "could not remove %s\n", root);
  if (failures) fprintf(stderr, "%d check(s) failed; files kept in %s\n", failures, root);
  return failures ? 1 : 0;
}
