// The part-dependency walk against the installed system of a registry file.
#include "engine/PartDependsWalker.h"

#include "engine/SelectionTestSupport.h"

namespace KvxTest {
namespace {

using Strings = std::vector<std::string>;

// Both prefixes leave the bracket open. The user adds the rest of the key and the closing bracket.
constexpr const char* kMorvane = "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\";
constexpr const char* kPlatform = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KvxPlatform\\Installer\\Products\\";

// Product A has one flavor, "full", with the single part pa. A test gives pa a dependency, writes
// a registry that describes the installed system, and compares the walk's code, its sets and its
// log. The two pointers stay valid for the whole test and are not freed here.
class WalkerTest : public SelectionTest {
 protected:
  WalkerTest() {
    a = AddProduct("A", "Alpha");
    pa = AddPart(a, "a", "{UA}");
    AddFlavor(a, "full", {pa});
  }
  KVX::ProductSelectionList OnlyA() {
    KVX::ProductSelectionList list;
    list.AddProduct("A", "full");
    return list;
  }
  // The feature of part a installed locally (state 3) or not.
  static std::string Feature(const char* feature, int state) {
    // Seven zeros and the state make the eight hex digits of a dword, so the state must be a
    // single digit: 3 gives dword:00000003.
    return std::string(kPlatform) + PC("a") + "\\Features]\r\n\"" + feature + "\"=dword:0000000" +
           std::to_string(state) + "\r\n\r\n";
  }
  KVX::ProductInfo* a;
  KVX::Part* pa;
};

// A dependency that no catalogue part satisfies, per installed state.
TEST_F(WalkerTest, UnsatisfiedDependenciesFromTheInstalledState) {
  // Two keys: the first holds the upgrade code of the part itself, and its subkey S1 holds one
  // outbound dependency, on {UX} under condition C1. ConditionEval 0 records that this condition
  // was false, which is what lets the second case disable the dependency alone.
  const std::string record = std::string(kMorvane) + "Dependencies\\" + PC("a") +
                             "]\r\n\"UpgradeCode\"=\"{UA}\"\r\n\r\n" + kMorvane + "Dependencies\\" + PC("a") +
                             "\\S1]\r\n\"UpgradeCode\"=\"{UX}\"\r\n\"Condition\"=\"C1\"\r\n"
                             "\"Attributes\"=dword:00000100\r\n\"ConditionEval\"=dword:00000000\r\n\r\n";
  // Code 0 means that the missing dependency can be switched off, and then keys and features hold
  // what to disable. Code -40 means that it is really needed, and both sets stay empty. A feature
  // that is not installed goes together with its dependency; an installed one with a false
  // condition loses only the dependency. With no record to consult the condition counts as true.
  // The last case fails although its registry has no installed feature, so an installed product
  // with that upgrade code outweighs the first rule. Its code is written {ux}, so letter case does
  // not matter.
  struct Case {
    const char* name;
    std::string registry;
    const char* condition;
    int code;
    Strings keys, features;
    const char* debug;
  } cases[] = {
      {"feature not installed",
       "",
       "",
       0,
       {"K"},
       {"Feat"},
       "     OK to fixup: feature 'Feat' is not installed, so disabling it and dependency 'K'"},
      {"installed, condition false",
       Feature("Feat", 3) + record,
       "C1",
       0,
       {"K"},
       {},
       "     OK to fixup: feature 'Feat' is installed, but dependency 'K' condition is false - so only disabling "
       "dependency"},
      {"installed, no record",
       Feature("Feat", 3),
       "C1",
       -40,
       {},
       {},
       "     *** Warning: Looking for dependency in registry for PC {00000000-0000-0000-0000-000000000061} having an "
       "outbound dependency on UC {UX} - but it cannot be found! (assuming true)"},
      {"installed, no condition",
       Feature("Feat", 3),
       "",
       -40,
       {},
       {},
       "     *** Error: feature 'Feat' is installed and dependency 'K' condition is true - so we're missing this UC!"},
      {"installed without manifest",
       std::string(kMorvane) + "Parts\\{P9}]\r\n\"ProductName\"=\"Nine\"\r\n\"ProductVersion\"=\"1.0\"\r\n"
                               "\"UpgradeCode\"=\"{ux}\"\r\n\r\n",
       "",
       -40,
       {},
       {},
       "     *** Error: ProdName 'Nine' ProductCode '{P9}' PackageName '' with this UC installed on system, but "
       "missing "
       "manifest!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseRegistry(c.registry);
    // The part is shared by all cases, so the dependency of the previous case must go before the
    // next is added.
    pa->dependencies.records.clear();
    // No catalogue part has the upgrade code {UX}, so the walk has to turn to the installed
    // system.
    Depend(pa, "{UX}", nullptr, nullptr, "K", "Feat").condition = c.condition;
    ScopedDebugLog log;
    KVX::StringSet keys, features;
    Strings out;
    EXPECT_EQ(Dependents(OnlyA(), out, &keys, &features), c.code);
    EXPECT_EQ(Strings(keys.begin(), keys.end()), c.keys);
    EXPECT_EQ(Strings(features.begin(), features.end()), c.features);
    EXPECT_NE(log.Content().find(c.debug), std::string::npos) << log.Content();
    const Strings user = ExportedUserLog();
    // The remaining checks concern the error report, which a fixup does not write.
    if (c.code == 0) continue;
    // The product name is known only where the registry has a Parts record. Otherwise the bare
    // upgrade code is reported.
    const std::string id = std::string(c.name) == "installed without manifest" ? "'Nine' - {UX}" : "{UX}";
    EXPECT_TRUE(Contains(user,
                         "Product 'Alpha' depends on a product that cannot be found on the system. ID of missing "
                         "product: " +
                             id))
        << testing::PrintToString(user);
  }
}

TEST_F(WalkerTest, MissingProductsReportOnceEachInTheUserLog) {
  KVX::Part* second = AddPart(a, "a2", "{UA2}");
  // The second part joins the same flavor before OnlyA selects it, so the walk starts from both
  // parts with the same need.
  a->flavors[0].partSelections.items.emplace_back(second);
  Depend(pa, "{UX}");
  Depend(second, "{UX}");
  // The feature is installed for both parts. If it were not, the walk could disable the
  // dependencies and there would be nothing to report.
  UseRegistry(Feature("Feat", 3) + std::string(kPlatform) + PC("a2") +
              "\\Features]\r\n\"Feat\"=dword:00000003\r\n\r\n");
  DrainUserLog();
  Strings out;
  ASSERT_EQ(Dependents(OnlyA(), out), -40);
  // Two parts miss {UX}, yet the report names it once for product Alpha.
  EXPECT_EQ(ExportedUserLog(),
            (Strings{" ", "**************", "*** Error: Internal error. (Error code -40)", " ",
                     "Product 'Alpha' depends on a product that cannot be found on the system. ID of missing product: "
                     "{UX}",
                     "*** End Error Report", "**************", " "}));
}

TEST_F(WalkerTest, SatisfyingPartsGetTheFeatureSubsetsTheyMustInstall) {
  // B and C each offer a part with the upgrade code {UB}, so one dependency has two candidates.
  KVX::ProductInfo* b = AddProduct("B");
  KVX::Part* pb = AddPart(b, "b", "{UB}");
  KVX::ProductInfo* c = AddProduct("C");
  KVX::Part* pc = AddPart(c, "c", "{UB}");
  AddFlavor(b, "b1", {pb});
  AddFlavor(c, "c1", {pc});
  Depend(pa, "{UB}").zqFeatureSubset = "Sub";
  KVX::Part* second = AddPart(a, "a2", "{UA2}");
  a->flavors[0].partSelections.items.emplace_back(second);
  Depend(second, "{UB}", "1.0").zqFeatureSubset = "Sub2";
  // The walker is used directly here, because the test looks at the selections it builds and not
  // only at the result code.
  KVX::PartDependsWalker walker;
  for (const KVX::PartSelection& s : a->flavors[0].partSelections) walker.AddSelectedPart(s);
  KVX::StringSet keys, features;
  ScopedDebugLog log;
  // The result is held by reference, so the walker has to outlive the checks.
  const std::vector<KVX::PartSelection>& included = walker.Run(&keys, &features);
  // Both catalogue parts of {UB} come in as default; the second need finds them included.
  ASSERT_EQ(included.size(), 4u);
  // Entries 0 and 1 are the two parts put in above. The parts found by the walk follow in
  // catalogue order, B before C.
  EXPECT_EQ(included[2].GetPart(), pb);
  EXPECT_EQ(included[3].GetPart(), pc);
  // The first need brings the part in and records its subset as default. The second finds it
  // already included and adds its own subset as local, without a second entry for the part.
  EXPECT_EQ(included[2].featureSubsets, (std::vector<KVX::FeatureStateEntry>{{"Sub", KVX::FeatureState::default_},
                                                                             {"Sub2", KVX::FeatureState::local}}));
  // The log texts are compared byte for byte, spelling included.
  EXPECT_NE(log.Content().find("     is satisified by Part: c.msi PC: " + PC("c")), std::string::npos);
  EXPECT_NE(log.Content().find("     is already satisified by Part: b.msi PC: " + PC("b")), std::string::npos);
  EXPECT_NE(log.Content().find("Successfully completed KVX::PartDependsWalker::ProcessDependsList"), std::string::npos);
}

}  // namespace
}  // namespace KvxTest
