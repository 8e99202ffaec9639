// The dependent-products step and the flavor choice, on products in memory.
#include <pthread.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "engine/PartDependsWalker.h"
#include "engine/SelectionTestSupport.h"

namespace KvxTest {
namespace {

using Strings = std::vector<std::string>;

// Builds products, parts and flavors in memory, runs the dependent-products step on a caller's
// selection, and checks the result code, the list of "product/flavor" strings and the log text.
// Requester adds the product that needs an upgrade code, the test adds the product whose part
// carries that code, Selection holds what the caller chose, and Dependents fills the output. The
// products must be in place before Dependents runs. They stay in the fixture for the whole test,
// so tests that loop over cases either give each case its own id prefix or reset what they change.
class FlavorChoiceTest : public SelectionTest {
 protected:
  // A (id prefix + "A") whose flavor "full" needs a part of upgrade code uc.
  KVX::Part* Requester(const std::string& uc, const std::string& prefix = "") {
    KVX::ProductInfo* a = AddProduct(prefix + "A");
    // The prefix goes into the upgrade code as well as the ids: "0" gives product 0A, part 0a and
    // code {UA0}.
    KVX::Part* part = AddPart(a, prefix + "a", "{UA" + prefix + "}");
    // The need hangs on the part, not on the product, so it counts through the flavor that holds
    // the part.
    Depend(part, uc);
    AddFlavor(a, "full", {part});
    return part;
  }
  // The entries are raw pointers. A temporary such as (prefix + "A").c_str() lives until the end
  // of the full expression, so Selection has to be written inside the Dependents call when it gets
  // one.
  KVX::ProductSelectionList Selection(std::initializer_list<std::pair<const char*, const char*>> entries) {
    KVX::ProductSelectionList list;
    for (auto& [p, f] : entries) list.AddProduct(p, f);
    return list;
  }
};

TEST_F(FlavorChoiceTest, TheCheapestFlavorUnlessTheCallerChoseOne) {
  Requester("{UB}");
  KVX::ProductInfo* b = AddProduct("B");
  KVX::Part* pb = AddPart(b, "b", "{UB}");
  // Both flavors hold the part with {UB}, so only cost separates them: 500 MiB against 300 MiB,
  // which makes b2 the pick although b1 was added first.
  AddFlavor(b, "b1", {pb}, 500ull << 20);
  AddFlavor(b, "b2", {pb}, 300ull << 20);
  Strings out;
  EXPECT_EQ(Dependents(Selection({{"A", "full"}}), out), 0);
  EXPECT_EQ(out, Strings{"B/b2"});
  // B is now in the caller's selection, so it is no dependent and nothing is added, even though
  // the caller's flavor costs more. The id is given as "B1" for flavor "b1". The output still
  // holds B/b2 from the call before, so the empty result also needs Dependents to replace it.
  EXPECT_EQ(Dependents(Selection({{"A", "full"}, {"B", "B1"}}), out), 0);
  EXPECT_EQ(out, Strings{});
}

// A list may hold a product the catalogue does not: it is walked and its
// flavors are weighed like a catalogue product's.
TEST_F(FlavorChoiceTest, AProductOutsideTheCatalogueIsWalkedAndWeighed) {
  KVX::ProductInfo* b = AddProduct("B");
  AddFlavor(b, "b1", {AddPart(b, "b", "{UB}")});
  KVX::ProductInfo outside;
  outside.productID = "X";
  outside.SetName("X", 9);
  KVX::Part* px = AddPart(&outside, "x", "{UX}");
  Depend(px, "{UB}");
  KVX::FlavorInfo* x1 = AddFlavor(&outside, "x1", {px}, 500);
  AddFlavor(&outside, "x2", {px}, 300);
  KVX::ProductSelectionList list;
  list.AddProduct(&outside, x1);
  Strings out;
  EXPECT_EQ(Dependents(list, out), 0);
  EXPECT_EQ(out, Strings{"B/b1"});
  // The caller's flavor of B is kept; X's cheaper flavor does not replace
  // the caller's either.
  list.AddProduct("B", "b1");
  EXPECT_EQ(Dependents(list, out), 0);
  EXPECT_EQ(out, Strings{});
}

TEST_F(FlavorChoiceTest, SelectionWithoutDependenciesHasNoDependents) {
  KVX::ProductInfo* a = AddProduct("A");
  AddFlavor(a, "full", {AddPart(a, "a", "{UA}")});
  Strings out;
  // No part has a need here, and that is a success with an empty list, not an error.
  EXPECT_EQ(Dependents(Selection({{"A", "full"}}), out), 0);
  EXPECT_EQ(out, Strings{});
}

// Ties of the pick among candidates of equal cost.
TEST_F(FlavorChoiceTest, PickFlavorBreaksTiesByFlagThenVisibility) {
  struct Case {
    const char* name;
    bool visible1, visible2;
    bool subset1;  // the first flavor lists a feature subset the need does not install locally
    const char* picked;
  } cases[] = {
      {"cleared flag loses", true, true, true, "B/b2"},
      {"hidden loses", false, true, false, "B/b2"},
      {"full tie keeps the first", true, true, false, "B/b1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Products of earlier cases stay in the fixture. Prefixes "0", "1" and "2" keep ids and
    // upgrade codes apart, so the need {UB1} can only be met by product 1B.
    const std::string prefix = std::to_string(n++);
    Requester("{UB" + prefix + "}", prefix);
    KVX::ProductInfo* b = AddProduct(prefix + "B");
    KVX::Part* pb = AddPart(b, prefix + "b", "{UB" + prefix + "}");
    KVX::FlavorInfo* b1 = AddFlavor(b, "b1", {pb}, 100, c.visible1);
    AddFlavor(b, "b2", {pb}, 100, c.visible2);
    // The need from Requester names no feature subset, so listing "Extra" as local clears the flag
    // of b1. Visibility and cost are equal in that case, and b2 wins despite coming second.
    if (c.subset1) b1->partSelections[0].featureSubsets.push_back({"Extra", KVX::FeatureState::local});
    Strings out;
    EXPECT_EQ(Dependents(Selection({{(prefix + "A").c_str(), "full"}}), out), 0);
    EXPECT_EQ(out, Strings{prefix + c.picked});
  }
}

TEST_F(FlavorChoiceTest, FlavorsThatCannotServeFailWithTheirMessages) {
  KVX::Part* need = Requester("{UB}");
  KVX::ProductInfo* b = AddProduct("B");
  KVX::Part* pb = AddPart(b, "b", "{UB}");
  KVX::Part* other = AddPart(b, "other", "{UO}");
  AddFlavor(b, "small", {other});
  AddFlavor(b, "big", {pb, other});
  b->source.missingParts.push_back(PC("b"));
  struct Case {
    std::vector<std::string> missing;
    const char* message;
  } cases[] = {
      {{PC("b")}, "Product 'B' does not have any flavors that satisfy all dependencies."},
      {{PC("b"), PC("other")}, "All of the flavors have missing parts! Product: B"},
  };
  for (const Case& c : cases) {
    b->source.missingParts = c.missing;
    I().productInfoList.NoteEdited();
    ScopedDebugLog log;
    Strings out;
    EXPECT_EQ(Dependents(Selection({{"A", "full"}}), out), -40);
    EXPECT_NE(log.Content().find(c.message), std::string::npos) << log.Content();
  }
  (void)need;
  DrainUserLog();
}

TEST_F(FlavorChoiceTest, ADisabledDependentFailsWith1202) {
  Requester("{UB}");
  KVX::ProductInfo* b = AddProduct("B");
  AddFlavor(b, "b1", {AddPart(b, "b", "{UB}")});
  b->disableDeployment = true;
  I().productInfoList.NoteEdited();
  Strings out;
  EXPECT_EQ(Dependents(Selection({{"A", "full"}}), out), -33);
  EXPECT_TRUE(
      Contains(ExportedUserLog(), "Product 'B' cannot be included in this build because it has deployment disabled."));
}

TEST_F(FlavorChoiceTest, DependentsOfDependentsFollowInOrder) {
  Requester("{UB}");
  KVX::ProductInfo* b = AddProduct("B");
  KVX::Part* pb = AddPart(b, "b", "{UB}");
  KVX::Part* pb2 = AddPart(b, "b2", "{UB2}");
  Depend(pb2, "{UC}");
  // The flavor must hold pb2 too, since the need for {UC} hangs on that part; with pb alone C
  // would never be reached.
  AddFlavor(b, "b1", {pb, pb2});
  KVX::ProductInfo* c = AddProduct("C");
  AddFlavor(c, "c1", {AddPart(c, "c", "{UC}")});
  Strings out;
  EXPECT_EQ(Dependents(Selection({{"A", "full"}}), out), 0);
  // The order is part of the result: B is needed by the selection itself, C only through the
  // flavor picked for B.
  EXPECT_EQ(out, (Strings{"B/b1", "C/c1"}));
}

// Cycles end: each product once, no error, in little time.
TEST_F(FlavorChoiceTest, CyclesCloseWithEachProductOnce) {
  struct Case {
    const char* name;
    int length;
    // Each dependent's link part comes only with its flavor "linked".
    bool throughFlavors;
  } cases[] = {
      {"two", 2, false}, {"three", 3, false}, {"two through flavors", 2, true}, {"three through flavors", 3, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "c" + std::to_string(n++) + "P";
    // The index wraps at the cycle length, which closes the ring: in case "three" the last product
    // needs code("U", 3), which is {c1PU0}, the code of product 0.
    auto code = [&](const char* kind, int i) { return "{" + prefix + kind + std::to_string(i % c.length) + "}"; };
    for (int i = 0; i < c.length; ++i) {
      KVX::ProductInfo* p = AddProduct(prefix + std::to_string(i));
      KVX::Part* core = AddPart(p, prefix + std::to_string(i), code("U", i));
      if (!c.throughFlavors) {
        // Here the need sits on the core part, which is in the product's only flavor, so the ring
        // does not depend on which flavor is picked.
        Depend(core, code("U", i + 1));
        AddFlavor(p, "f", {core});
        continue;
      }
      KVX::Part* link = AddPart(p, prefix + std::to_string(i) + "x", code("X", i));
      Depend(link, code("U", i + 1));
      // "plain" also meets the need for product 0 and costs 1 against 2. When the ring comes back
      // to product 0, the caller's choice "linked" has to stand against this cheaper flavor.
      if (i == 0) AddFlavor(p, "plain", {core}, 1);
      AddFlavor(p, "linked", {core, link}, 2);
    }
    KVX::ProductSelectionList list;
    list.AddProduct((prefix + "0").c_str(), c.throughFlavors ? "linked" : "f");
    auto run = std::async(std::launch::async, [&] {
      Strings out;
      const int result = Dependents(list, out);
      return std::make_pair(result, out);
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto [result, out] = run.get();
    EXPECT_EQ(result, 0);
    Strings expected;
    // Counting starts at 1 because product 0 is the caller's own selection and not a dependent.
    // For "three through flavors" this gives c3P1/linked and c3P2/linked.
    for (int i = 1; i < c.length; ++i)
      expected.push_back(prefix + std::to_string(i) + (c.throughFlavors ? "/linked" : "/f"));
    EXPECT_EQ(out, expected);
  }
}

// A chain whose every link comes in with the flavor picked in the pass
// before: one pass per link, run on a small stack.
TEST_F(FlavorChoiceTest, AThousandPassChainRunsOnASmallStack) {
  constexpr int kLinks = 1000;
  for (int i = 0; i <= kLinks; ++i) {
    const std::string id = "P" + std::to_string(i);
    KVX::ProductInfo* p = AddProduct(id);
    KVX::Part* core = AddPart(p, id, "{M" + std::to_string(i) + "}");
    // The last product has no link part, which ends the chain; the loop makes 1001 products, P0 to
    // P1000.
    if (i == kLinks) {
      AddFlavor(p, "f", {core});
      continue;
    }
    KVX::Part* link = AddPart(p, id + "x", "{N" + std::to_string(i) + "}");
    // P0x needs {M1}, the core part of P1, whose flavor brings P1x, which needs {M2}, and so on.
    // No need names an {N...} code.
    Depend(link, "{M" + std::to_string(i + 1) + "}");
    AddFlavor(p, "linked", {core, link});
  }
  KVX::ProductSelectionList list;
  list.AddProduct("P0", "linked");
  VornToolbox::EnableDebugLog(false);
  // Carries the arguments and results through the single void pointer of a thread body. It lives
  // in this stack frame, so the thread must be joined before the results are read or the frame
  // ends.
  struct Run {
    FlavorChoiceTest* self;
    KVX::ProductSelectionList* list;
    int code = -1;
    Strings out;
  } run{this, &list, -1, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 128 KiB are 131072 bytes, about 131 for each of the 1000 passes. A step that nested one call
  // per pass would run out of stack, so the passes have to loop. The size is set through pthread
  // attributes because std::thread offers no way to choose it.
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  // The lambda captures nothing, which is what lets it convert to the plain function pointer that
  // pthread_create takes.
  auto body = [](void* p) -> void* {
    auto* r = static_cast<Run*>(p);
    r->code = r->self->Dependents(*r->list, r->out);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.code, 0);
  // Fatal on a wrong size, because front and back on an empty vector are undefined. P0 is selected
  // by the caller, so 1000 dependents remain.
  ASSERT_EQ(run.out.size(), static_cast<size_t>(kLinks));
  EXPECT_EQ(run.out.front(), "P1/linked");
  EXPECT_EQ(run.out.back(), "P1000/f");
}

}  // namespace
}  // namespace KvxTest

namespace KvxTest {
namespace {

// The debug transcript of one selection from the first line of the step to
// its last.
TEST_F(FlavorChoiceTest, TranscriptOfOneSelection) {
  KVX::ProductInfo* a = AddProduct("A", "Alpha");
  KVX::Part* pa = AddPart(a, "a", "{UA}");
  KVX::Part* pa2 = AddPart(a, "a2", "{UA2}");
  Depend(pa, "{UB}").zqFeatureSubset = "S";
  // No product here carries {UN}. The step does not fail, because the feature FN is not installed
  // and the need KN can be disabled.
  Depend(pa, "{UN}", nullptr, nullptr, "KN", "FN");
  Depend(pa2, "{UB}", "1.0").zqFeatureSubset = "S2";
  Depend(pa2, "{UC}");
  Depend(pa2, "{UD}");
  AddFlavor(a, "full", {pa, pa2});
  KVX::ProductInfo* b = AddProduct("B", "Beta");
  KVX::Part* pb = AddPart(b, "b", "{UB}");
  KVX::Part* pbx = AddPart(b, "bx", "{UBX}");
  // b1 lists subset S, which the need installs only as default: its flag is cleared.
  KVX::FlavorInfo* b1 = AddFlavor(b, "b1", {pb}, 300);
  b1->partSelections[0].featureSubsets.push_back({"S", KVX::FeatureState::local});
  AddFlavor(b, "b2", {pb}, 300);
  // b3 is the cheapest at 100 but lacks the part with {UB}, so it is eliminated before cost is
  // compared.
  AddFlavor(b, "b3", {pbx}, 100);
  KVX::ProductInfo* c = AddProduct("C", "Gamma");
  KVX::Part* pc = AddPart(c, "c", "{UC}");
  AddFlavor(c, "c1", {pc}, 1);
  // c2 costs more than c1 and is still kept, because the caller selects it below.
  AddFlavor(c, "c2", {pc}, 2);
  KVX::ProductInfo* d = AddProduct("D", "Delta");
  KVX::Part* pd = AddPart(d, "d", "{UD}");
  KVX::Part* pdx = AddPart(d, "dx", "{UDX}");
  AddFlavor(d, "d1", {pd, pdx});
  AddFlavor(d, "d2", {pd});
  d->source.missingParts.push_back(PC("dx"));
  KVX::ProductSelectionList list;
  list.AddProduct("A", "full");
  list.AddProduct("C", "c2");
  ScopedDebugLog log;
  Strings out;
  ASSERT_EQ(Dependents(list, out), 0);
  EXPECT_EQ(out, (Strings{"B/b2", "D/d2"}));
  Strings lines;
  std::istringstream text(log.Content());
  for (std::string line; std::getline(text, line);) {
    // A trailing carriage return is cut so that lines compare equal whichever line ending the log
    // uses.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  const std::string codeA = PC("a"), codeB = PC("b"), codeC = PC("c"), codeD = PC("d");
  // The expected text has to match the log letter for letter, so spellings such as "dependendent"
  // and "satisified" must stay unless the logged text changes with them.
  const Strings walk = {
      "Processing product selection list to get dependendent products...",
      "Running part dependency walker.",
      "  Processing dependency UC: {UB}",
  };
  const Strings fixup = {
      "  Processing dependency UC: {UN}",
      "     This UC is NOT installed. Requested by Part: a.msi PC: " + codeA + " contained in Product 'Alpha'",
      "     OK to fixup: feature 'FN' is not installed, so disabling it and dependency 'KN'",
      "  Processing dependency UC: {UB}",
      "     is already satisified by Part: b.msi PC: " + codeB,
      "  Processing dependency UC: {UC}",
      "     is already satisified by Part: c.msi PC: " + codeC,
      "  Processing dependency UC: {UD}",
  };
  const Strings pick = {
      "Successfully completed KVX::PartDependsWalker::ProcessDependsList",
      "Processing part dependencies to pick products and flavors.",
      "     Eliminating flavor B/b3 for product Beta because it does not have a required part.",
      "     Eliminating flavor D/d1 for product Delta because source distribution does not have all of the parts.",
      "     Picking flavor A/full for product Alpha because it is the only flavor that satisfies all dependencies.",
      "     Multiple flavors found for product Gamma that have the required parts.",
      "     Picking flavor C/c2 because it was selected by the user and satisfies all dependencies.",
      "     Multiple flavors found for product Beta that have the required parts.",
  };
  const std::string onlyD =
      "     Picking flavor D/d2 for product Delta because it is the only flavor that satisfies all dependencies.";
  // Two passes are expected. The first finds B and D, the second runs with both in the selection
  // and finds nothing new. The shared blocks are added twice, and the lines that differ go in
  // between: "is satisified" in the first pass becomes "is already satisified" in the second.
  Strings expected;
  auto add = [&expected](const Strings& more) { expected.insert(expected.end(), more.begin(), more.end()); };
  add(walk);
  add({"     is satisified by Part: b.msi PC: " + codeB});
  add(fixup);
  add({"     is satisified by Part: d.msi PC: " + codeD});
  add(pick);
  add({"     Picking flavor B/b2.", onlyD});
  add(walk);
  add({"     is already satisified by Part: b.msi PC: " + codeB});
  add(fixup);
  add({"     is already satisified by Part: d.msi PC: " + codeD});
  add(pick);
  // In the second pass B/b2 counts as selected by the user, since the first pass put it into the
  // selection. Both closing lines come at the very end, after the second pass.
  add({"     Picking flavor B/b2 because it was selected by the user and satisfies all dependencies.", onlyD,
       "Done getting dependendent products.", "Done getting dependendent products."});
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace KvxTest
