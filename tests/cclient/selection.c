/* A plain C front end of the selection preview and the distribution build
   list: manifests whose parts depend on each other, their sources in
   KVXInfo.xml, a registry file. Exits 0 when all went as expected. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "Fixture.h"

/* Takes the product id three times and leaves productDefinition open, so that the flavor
   definitions can follow before corePart closes it. */
static const char* const manifestHead =
    "<?xml version=\"1.0\"?>\n"
    "<manifest schemaVersion=\"1.0.0.0\" productID=\"%s\">\n"
    " <productDefinition>\n"
    "  <name language=\"1033\">%s Name</name><description language=\"1033\">%s Text</description>\n"
    "  <parts>\n"
    "   <corePart MSIName=\"core.msi\"><inputRoot>bin</inputRoot><outputRoot>bin</outputRoot></corePart>\n"
    "  </parts>\n";
static const char* const flavorDefinition =
    "  <flavor id=\"%s\"><name language=\"1033\">%s</name><description language=\"1033\">d</description>"
    "<EULA>l</EULA><visibleForDeployment>true</visibleForDeployment><partSelection MSIName=\"core.msi\"/></flavor>\n";
/* Closes the product definition and gives the part its id, upgrade code and version. The last
   placeholder takes the dependency text, or an empty string for a part that needs nothing. */
static const char* const corePart =
    " </productDefinition>\n"
    " <parts>\n"
    "  <corePart MSIName=\"core.msi\" productCode=\"{%s-CORE}\"><upgradeCode>%s</upgradeCode>"
    "<partVersion>%s</partVersion><mediaCost>10</mediaCost>%s</corePart>\n"
    " </parts>\n";
/* The dependency key is made from the id of the product that needs something, and the upgrade code
   says what is needed. Text that matches no product's upgrade code would bring in no dependent. */
static const char* const dependency =
    "<dependencies><partDependency><dependencyKey>k-%s</dependencyKey><feature>Main</feature>"
    "<upgradeCode>%s</upgradeCode><version min=\"%s\" max=\"%s\"/><attributes>%d</attributes>"
    "</partDependency></dependencies>";

/* A product of one core part (upgrade code, version) with flavors f1 and f2
   (f2 only when its cost is not 0; costs in MiB), the part needing what
   needs names (an upgrade code and its bounds: "{UC} min max attributes"). */
static void Manifest(const char* id, const char* upgradeCode, const char* version, const char* needs, const char* f1,
                     unsigned cost1, const char* f2, unsigned cost2) {
  char name[256], deps[1024] = "", text[16384];
  int n;
  snprintf(name, sizeof name, "manifests/%s.xml", id);
  if (needs) {
    char uc[64], min[32], max[32];
    int attributes = 0;
    /* The widths leave room for the terminator in each buffer. "{UB} 2.0 3.0 256" fills all four
       values; a string that gives fewer leaves deps empty, and the manifest then silently has no
       dependency. */
    if (sscanf(needs, "%63s %31s %31s %d", uc, min, max, &attributes) == 4)
      snprintf(deps, sizeof deps, dependency, id, uc, min, max, attributes);
  }
  /* n is the length so far, and each further piece is printed at text + n. The order matters:
     head, flavor definitions, the part, the flavor costs, then the closing tag. */
  n = snprintf(text, sizeof text, manifestHead, id, id, id);
  n += snprintf(text + n, sizeof text - (size_t)n, flavorDefinition, f1, f1);
  /* A null f2 leaves the second flavor out, here and in the cost entries below; both places must
     agree. */
  if (f2) n += snprintf(text + n, sizeof text - (size_t)n, flavorDefinition, f2, f2);
  n += snprintf(text + n, sizeof text - (size_t)n, corePart, id, upgradeCode, version, deps);
  /* The cast comes before the shift, so the bytes are computed in 64 bits: 500 MiB becomes
     524288000. */
  n += snprintf(text + n, sizeof text - (size_t)n, " <flavorInfo id=\"%s\"><mediaCost>%llu</mediaCost></flavorInfo>\n",
                f1, (unsigned long long)cost1 << 20);
  if (f2)
    n +=
        snprintf(text + n, sizeof text - (size_t)n, " <flavorInfo id=\"%s\"><mediaCost>%llu</mediaCost></flavorInfo>\n",
                 f2, (unsigned long long)cost2 << 20);
  snprintf(text + n, sizeof text - (size_t)n, "</manifest>\n");
  Write(name, "%s", text);
}

/* These ids must match the Manifest calls in main, since each one also gets a source entry in
   KVXInfo.xml. PRODUCT_COUNT has to follow the length of this list. */
static const char* const products[] = {"A", "B", "B2", "B1", "B3", "C", "D", "E"};
#define PRODUCT_COUNT 8

/* The preview's dependents as "id/flavor" joined by blanks. */
static const char* Dependents(void) {
  /* The result lives in one static buffer, so the next call overwrites it; compare or copy it
     first. */
  static char out[1024];
  int count = _KVXProdPreview_GetDependentProdCount(), i;
  out[0] = 0;
  for (i = 0; i < count; ++i) {
    VARIANT id, flavor;
    char one[256];
    VariantInit(&id);
    VariantInit(&flavor);
    CHECK(_KVXProdPreview_GetDependentProduct(i, &id, &flavor) == 0);
    snprintf(one, sizeof one, "%s%s/", i ? " " : "", Text(&id));
    /* The bound is the room left without the terminator, which strncat adds itself. */
    strncat(out, one, sizeof out - strlen(out) - 1);
    strncat(out, Text(&flavor), sizeof out - strlen(out) - 1);
  }
  return out;
}

/* The catalogue position of a product id. */
static int Position(const char* id) {
  /* The comparison is case-sensitive, and -1 means that the id was not found. Call it between
     opening and closing the product list. */
  int i, count = _KVXProdInfoList_GetCount();
  for (i = 0; i < count; ++i) {
    VARIANT v;
    VariantInit(&v);
    if (_KVXProdInfoList_GetItemId(i, &v) == 0 && strcmp(Text(&v), id) == 0) return i;
  }
  return -1;
}

int main(void) {
  char registry[4096], command[4200], manifests[4096], escaped[8192], data[4096], entries[8192] = "";
  char expected[256], debugLog[4096];
  uint32_t cost = 0;
  VARIANT v, w;
  int i;

  /* mkdtemp replaces the X characters in place, so the template is first copied into the writable
     root. Exit code 2 tells a failed setup from failed checks. */
  strcpy(root, "/tmp/kvxselection-XXXXXX");
  if (!mkdtemp(root)) return 2;
  snprintf(registry, sizeof registry, "%s/registry.reg", root);
  /* The environment is set before the kit is opened further down; the registry file itself is
     written later, once the manifest path is known. */
  setenv("KVX_REGISTRY", registry, 1);
  setenv("KVX_DRIVES", "", 1);
  setenv("KVX_MUTEX_DIR", root, 1);
  Folder("manifests");
  Folder("data");
  /* The registry holds the folder in Windows form: /tmp/x/manifests becomes Z:\tmp\x\manifests. */
  snprintf(manifests, sizeof manifests, "Z:%s/manifests", root);
  for (i = 0; manifests[i]; ++i)
    if (manifests[i] == '/') manifests[i] = '\\';
  {
    /* A string value in a .reg file needs its backslashes doubled, so Z:\tmp is written as
       Z:\\tmp. Since every character could double, escaped is twice as large as manifests. */
    size_t n = 0;
    const char* p;
    for (p = manifests; *p; ++p) {
      if (*p == '\\') escaped[n++] = '\\';
      escaped[n++] = *p;
    }
    escaped[n] = 0;
  }
  Write("registry.reg",
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Manifests]\r\n\"Path\"=\"%s\"\r\n\r\n",
        escaped);
  /* A needs {UB} in [2.0, 3.0); B (2.0) and B2 (2.5) hold it, B1 (1.0) and
     B3 (3.0) lie outside. B needs C. E needs D, whose two flavors hold it. */
  Manifest("A", "{UA}", "1.0", "{UB} 2.0 3.0 256", "Full", 1, NULL, 0);
  /* Apart from D, the costs are distinct powers of two, so a total shows exactly which products
     were counted. */
  Manifest("B", "{UB}", "2.0", "{UC} 0.0 9.0 256", "Full", 2, NULL, 0);
  /* The lower-case upgrade code checks that a dependency on {UB} is matched without regard to
     case. */
  Manifest("B2", "{ub}", "2.5", NULL, "Full", 4, NULL, 0);
  Manifest("B1", "{UB}", "1.0", NULL, "Full", 8, NULL, 0);
  Manifest("B3", "{UB}", "3.0", NULL, "Full", 16, NULL, 0);
  Manifest("C", "{UC}", "1.0", NULL, "Full", 32, NULL, 0);
  /* The cheaper flavor stands second, so a preview that simply took the first one would be caught. */
  Manifest("D", "{UD}", "1.0", NULL, "d1", 500, "d2", 300);
  Manifest("E", "{UE}", "1.0", "{UD} 1.0 2.0 256", "Full", 64, NULL, 0);
  for (i = 0; i < PRODUCT_COUNT; ++i) {
    char one[1024];
    snprintf(one, sizeof one,
             "<manifest productID=\"%s\"><distribution GUID=\"{G}\" version=\"1.0\" language=\"1033\" volume=\"1\">"
             "<distLocation>Z:\\dist\\</distLocation><distTitle>Disc</distTitle><productPath>%s</productPath>"
             "</distribution></manifest>",
             products[i], products[i]);
    strncat(entries, one, sizeof entries - strlen(entries) - 1);
  }
  Write("data/KVXInfo.xml", "<KVXInfo>%s</KVXInfo>", entries);

  snprintf(data, sizeof data, "%s/data", root);
  CHECK(_KVXCommon_Open(KVX_API_VERSION, data, data) == 0);
  snprintf(debugLog, sizeof debugLog, "%s/debug.log", root);
  CHECK(_KVXCommon_SetDebugLogFileName(debugLog) == 0);
  CHECK(_KVXCommon_EnableDebugLog(1) == 0);

  /* The preview loads the catalogue itself. */
  CHECK(_KVXProdPreview_AddProduct("a", "full") == 0);
  /* The refused call must leave the earlier choice alone: the dependents checked below are those
     of A. */
  CHECK(_KVXProdPreview_AddProduct(NULL, "full") == KVX_IMPROPER_CALL);
  /* Dependents can be asked for only after AddProductDone. */
  CHECK(_KVXProdPreview_GetDependentProdCount() == KVX_INCORRECT_CALL_ORDER);
  CHECK(_KVXProdPreview_AddProductDone() == 0);
  CHECK(_KVXProdInfoList_Open() == 0);
  CHECK(_KVXProdInfoList_GetCount() == PRODUCT_COUNT);
  /* B and B2 are expected in catalogue order, which is looked up rather than assumed. C comes last
     because A reaches it only through B. */
  snprintf(expected, sizeof expected, "%s C/Full",
           Position("B") < Position("B2") ? "B/Full B2/Full" : "B2/Full B/Full");
  CHECK(_KVXProdInfoList_Close() == 0);
  CHECK(strcmp(Dependents(), expected) == 0);
  VariantInit(&v);
  VariantInit(&w);
  /* Three dependents have indexes 0 to 2, so 3 is the first one out of range. Both outputs must
     stay empty. */
  CHECK(_KVXProdPreview_GetDependentProduct(3, &v, &w) == KVX_IMPROPER_CALL && v.vt == VT_EMPTY && w.vt == VT_EMPTY);
  CHECK(_KVXProdPreview_GetMediaCost(NULL) == KVX_IMPROPER_CALL);
  /* The total is 39: A itself and its dependents B, B2 and C. Counting B1 or B3 by mistake would
     add 8 or 16. */
  CHECK(_KVXProdPreview_GetMediaCost(&cost) == 0 && cost == 1 + 2 + 4 + 32);
  /* Once the selection is done, no product can be added until the list is cleared. */
  CHECK(_KVXProdPreview_AddProduct("B1", "Full") == KVX_INCORRECT_CALL_ORDER);
  CHECK(_KVXProdPreview_ClearProductList() == 0);

  /* The cheaper flavor of a needed product, unless the caller chose one. */
  CHECK(_KVXProdPreview_AddProduct("E", "Full") == 0);
  CHECK(_KVXProdPreview_AddProductDone() == 0);
  CHECK(strcmp(Dependents(), "D/d2") == 0);
  CHECK(_KVXProdPreview_GetMediaCost(&cost) == 0 && cost == 64 + 300);
  CHECK(_KVXProdPreview_ClearProductList() == 0);
  CHECK(_KVXProdPreview_AddProduct("E", "Full") == 0);
  /* Choosing D explicitly stops it from being a dependent, so the count drops to 0 and the cost
     uses d1's 500 instead of 300. "D1" also checks that flavor ids ignore case. */
  CHECK(_KVXProdPreview_AddProduct("D", "D1") == 0);
  CHECK(_KVXProdPreview_AddProductDone() == 0);
  CHECK(_KVXProdPreview_GetDependentProdCount() == 0);
  CHECK(_KVXProdPreview_GetMediaCost(&cost) == 0 && cost == 64 + 500);
  CHECK(_KVXProdPreview_ClearProductList() == 0);

  /* The build list. */
  CHECK(_KVXDistBuildList_Close() == 0);
  CHECK(_KVXDistBuildList_Open() == 0);
  /* Closing an unopened list succeeded above, but opening it a second time is refused. */
  CHECK(_KVXDistBuildList_Open() == KVX_INCORRECT_CALL_ORDER);
  CHECK(_KVXDistBuildList_AddProduct("A", "Full") == 0);
  CHECK(_KVXDistBuildList_SetProperty("A", "INSTALLDIR", "C:\\A") == 0);
  CHECK(_KVXDistBuildList_SetFeatureState("A", "Main", 3) == 0);
  /* X was never added to the list; the refusal also has to leave the message looked for in the log
     below. */
  CHECK(_KVXDistBuildList_SetProperty("X", "P", "1") == KVX_IMPROPER_CALL);
  CHECK(_KVXDistBuildList_Close() == 0);
  CHECK(_KVXDistBuildList_AddProduct("B", "Full") == KVX_INCORRECT_CALL_ORDER);
  CHECK(_KVXCommon_Close() == 0);
  {
    FILE* f = fopen(debugLog, "rb");
    /* Static because a megabyte is much for the stack. One byte is kept for the terminator, and a
       log that can't be opened reads as empty text, which fails the checks below. */
    static char log[1 << 20];
    size_t n = f ? fread(log, 1, sizeof log - 1, f) : 0;
    log[n] = 0;
    if (f) fclose(f);
    CHECK(strstr(log, "Product with id X not found.") != NULL);
    CHECK(strstr(log, "Distribution Build List: Adding product A, flavor Full") != NULL);
  }

  /* The folder goes only after a clean run. A failed removal is reported but does not change the
     exit code. */
  snprintf(command, sizeof command, "rm -rf '%s'", root);
  if (failures == 0 && system(command) != 0) fprintf(stderr, "could not remove %s\n", root);
  if (failures) fprintf(stderr, "%d check(s) failed; files kept in %s\n", failures, root);
  return failures ? 1 : 0;
}
