/*
 * Exercises XmlFileItem: finding children by name, reading typed values, the errors it raises, and
 * building or editing a tree. A test usually loads a short text into an XmlFile with code page
 * 1252 and works from its rootItem, which remembers where the last child lookup ended, so the
 * order of GetItems calls matters. Calls that may raise run inside Guarded, which turns the
 * exception into an error code, 0 for success. Failure adds the debug log to that, so the wording
 * of a report can be compared as well.
 */
#include <xercesc/dom/DOM.hpp>

#include <functional>

#include "toolbox/XmlFile.h"
#include "xml_support.h"

using namespace VornToolbox;
using KvxTest::Guarded;

namespace {

class XmlItemTest : public KvxTest::XmlTest {
 protected:
  // The debug lines of the error report that f raises, with its code.
  std::string Failure(const std::function<void()>& f, int expectedCode) {
    // The log has to be open before f runs, or the report would not be in it. The user log is
    // drained afterwards so that its messages do not turn up in a later check.
    KvxTest::ScopedDebugLog log;
    EXPECT_EQ(Guarded(f), expectedCode);
    KvxTest::DrainUserLog();
    return log.Content();
  }

  // Runs outside Guarded, so it suits attributes that the test knows to be present.
  static std::string Attr(XmlFileItem& item, const char* name) {
    std::string value;
    item.GetAttribute(name, value);
    return value;
  }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// GetItems returns one run of neighbours with the same name, not all children of that name: the
// two a elements here are split by b and come back in two calls. The last two arguments are the
// least and the greatest count; a greatest count of 0 sets no upper limit.
TEST_F(XmlItemTest, RunsOfChildrenFollowTheCursor) {
  XmlFile doc(1252);
  LoadText(doc, "<r><a id='1'/><b id='2'/><a id='3'/></r>");
  std::vector<XmlFileItem> items;
  XmlFileItem& root = doc.rootItem;
  ASSERT_EQ(root.GetItems("a", items, 0, 0), 1);
  EXPECT_EQ(Attr(items[0], "id"), "1");
  ASSERT_EQ(root.GetItems("b", items, 0, 0), 1);
  EXPECT_EQ(Attr(items[0], "id"), "2");
  ASSERT_EQ(root.GetItems("a", items, 0, 0), 1);
  EXPECT_EQ(Attr(items[0], "id"), "3");
  // Asking again returns the same run.
  ASSERT_EQ(root.GetItems("a", items, 0, 0), 1);
  EXPECT_EQ(Attr(items[0], "id"), "3");
  // A fresh item starts from the first run.
  XmlFileItem fresh(root);
  ASSERT_EQ(fresh.GetItems("a", items, 0, 0), 1);
  EXPECT_EQ(Attr(items[0], "id"), "1");
  // With a minimum of 0 a missing name is no error. The vector still holds the item of the call
  // before, so it must be emptied.
  EXPECT_EQ(fresh.GetItems("missing", items, 0, 0), 0);
  EXPECT_TRUE(items.empty());
}

// A request that misses cursor and run takes the first child of that name;
// the cursor then stands after it.
TEST_F(XmlItemTest, ARequestOutOfOrderFindsTheFirstOfItsName) {
  XmlFile doc(1252);
  LoadText(doc, "<r><a id='1'/><b id='2'/><c id='3'/><a id='4'/></r>");
  XmlFileItem& root = doc.rootItem;
  std::vector<XmlFileItem> items;
  // The trace: c misses the cursor at the start and gives 3; a then stands right at the cursor and
  // gives 4. For b the cursor is at the end, so the search starts over and gives 2. The cursor now
  // stands at c, so a starts over too and gives 1, not 4. The last c misses the cursor at b and
  // gives 3.
  const std::pair<const char*, const char*> steps[] = {{"c", "3"}, {"a", "4"}, {"b", "2"}, {"a", "1"}, {"c", "3"}};
  for (const auto& [name, id] : steps) {
    ASSERT_EQ(root.GetItems(name, items, 1, 1), 1) << name;
    EXPECT_EQ(Attr(items[0], "id"), id) << name;
  }
}

TEST_F(XmlItemTest, WhiteSpaceAndCommentsDoNotBreakARun) {
  XmlFile doc(1252);
  LoadText(doc, "<r>\n  <a/>\n  <!-- note -->\n  <a/> <?pi x?>\n\t<a/>\n  <b/></r>");
  std::vector<XmlFileItem> items;
  // Exactly 3 is demanded, so a comment, a processing instruction or white space that ended the
  // run would make the call raise.
  EXPECT_EQ(doc.rootItem.GetItems("a", items, 3, 3), 3);
  EXPECT_EQ(doc.rootItem.GetItems("b", items, 1, 1), 1);
}

TEST_F(XmlItemTest, WrongCountsRaiseMinus40WithTheCounts) {
  XmlFile doc(1252);
  LoadText(doc, "<manifest><parts><a/><a/><b/></parts></manifest>");
  XmlFileItem parts;
  ASSERT_EQ(Guarded([&] { doc.rootItem.GetItem("parts", parts); }), 0);
  std::vector<XmlFileItem> items;
  // The run of a holds 2 items, too many for a maximum of 1 and too few for a minimum of 3.
  // GetItem asks for exactly one, which is why its report shows MinSize=1 MaxSize=1. The last case
  // uses a copy of parts, whose cursor starts afresh, and a UTF-16 name.
  struct Case {
    std::function<void()> call;
    const char* name;
    const char* counts;
  } cases[] = {
      {[&] { parts.GetItems("a", items, 0, 1); }, "a", "          NumItems=2 MinSize=0 MaxSize=1"},
      {[&] {
         XmlFileItem c;
         parts.GetItem("c", c);
       },
       "c", "          NumItems=0 MinSize=1 MaxSize=1"},
      {[&] { XmlFileItem(parts).GetItems(u"a", items, 3, -1); }, "a", "          NumItems=2 MinSize=3 MaxSize=-1"},
  };
  for (auto& c : cases) {
    std::string debug = Failure(c.call, InternalError);
    EXPECT_TRUE(
        Contains(debug, std::string("VornToolbox::XmlFileItem::GetItems failed because wrong number of items found. "
                                    "Element='manifest.parts' ItemName='") +
                            c.name + "'\r\n" + c.counts + "\r\n"))
        << debug;
  }
  // HasItem answers false where GetItem would raise. The path of a found item joins the element
  // names from the root with dots.
  XmlFileItem c;
  EXPECT_FALSE(parts.HasItem("c", c));
  EXPECT_TRUE(parts.HasItem("b", c));
  std::string path;
  c.GetPath(path);
  EXPECT_EQ(path, "manifest.parts.b");
}

TEST_F(XmlItemTest, TypedValues) {
  XmlFile doc(1252);
  LoadText(doc,
           "<r><t>TRUE</t><t>1</t><t>False</t><t> \n true \t</t><t>0</t>"
           "<n> 42abc</n><n>+7</n><n>4294967295</n><n></n><n>  </n></r>");
  std::vector<XmlFileItem> items;
  ASSERT_EQ(doc.rootItem.GetItems("t", items, 0, 0), 5);
  // Case and surrounding white space do not matter, and 1 and 0 stand for true and false.
  const bool expected[] = {true, true, false, true, false};
  for (size_t i = 0; i < items.size(); ++i) {
    // Starts as the opposite of the expected value, so a call that writes nothing fails the test.
    bool value = !expected[i];
    EXPECT_EQ(Guarded([&] { items[i].GetValue(value); }), 0);
    EXPECT_EQ(value, expected[i]) << i;
  }
  ASSERT_EQ(doc.rootItem.GetItems("n", items, 0, 0), 5);
  // Reading stops after the digits, so " 42abc" gives 42, and 4294967295 is the largest value that
  // fits. The last two elements are empty or blank and yield the default 9 passed to GetValue.
  const uint32_t numbers[] = {42, 7, 4294967295u, 9, 9};
  for (size_t i = 0; i < items.size(); ++i) {
    uint32_t value = 0;
    EXPECT_EQ(Guarded([&] { items[i].GetValue(value, 9); }), 0);
    EXPECT_EQ(value, numbers[i]) << i;
  }
}

// Text values collapse their white space, whether the element holds one text
// node or several, ASCII or not.
TEST_F(XmlItemTest, TextValuesCollapseWhiteSpace) {
  XmlFile doc(1252);
  LoadText(doc,
           "<r><v>  a \t\n  b  </v><v></v><v> \r\n </v><v>x</v><v> \xC3\xA9t\xC3\xA9  d </v>"
           "<v> a <i/> c<i> d </i></v><v><![CDATA[ p  q ]]></v></r>");
  std::vector<XmlFileItem> items;
  ASSERT_EQ(doc.rootItem.GetItems("v", items, 0, 0), 7);
  // The text of child elements is joined in before white space is collapsed: " a ", " c" and " d "
  // become "a c d". CDATA counts as text. The UTF-8 bytes C3 A9 of the input come back as the
  // single byte E9 of code page 1252.
  const char* const expected[] = {"a b", "", "", "x", "\xE9t\xE9 d", "a c d", "p q"};
  for (size_t i = 0; i < items.size(); ++i) {
    // A leftover "stale" would show that an empty element did not overwrite the caller's string.
    std::string value = "stale";
    EXPECT_EQ(Guarded([&] { items[i].GetValue(value); }), 0);
    EXPECT_EQ(value, expected[i]) << i;
  }
}

TEST_F(XmlItemTest, BadTypedValuesRaiseTheirErrors) {
  XmlFile doc(1252);
  LoadText(doc,
           "<r flag='Yes' num='x1' big='4294967296' ok='12'><b>yes</b><e></e><neg>-1</neg>"
           "<over>4294967296</over><u64>18446744073709551615</u64><u64x>18446744073709551616</u64x></r>");
  XmlFileItem& r = doc.rootItem;
  // Numbers out of range are refused, not wrapped or clamped: 4294967296 is one too many for 32
  // bits, and 18446744073709551616 one too many for 64.
  struct Case {
    std::function<void()> call;
    int code;
    std::string line;
  } cases[] = {
      {[&] {
         bool v;
         r.GetItemValue("b", v);
       },
       BadInputData, "          The string 'yes' is not a boolean value."},
      {[&] {
         // HasAttribute returns false only for an absent attribute; one that is present but
         // unreadable raises.
         bool v;
         r.HasAttribute("flag", v);
       },
       BadInputData,
       "VornToolbox::XmlFileItem::HasAttribute failed. AttributeName='flag'\r\n"
       "         The string 'Yes' is not a boolean value."},
      {[&] {
         // GetItemValue takes no default here, so an empty element is an error, unlike GetValue
         // with a default.
         uint64_t v;
         r.GetItemValue("e", v);
       },
       RuntimeLibraryError, "C Runtime function swscanf returned an error."},
      {[&] {
         // A minus sign is refused; -1 does not turn into 4294967295. The default 0 stands in for
         // empty text only, not for text that cannot be read.
         XmlFileItem n;
         r.GetItem("neg", n);
         uint32_t v;
         n.GetValue(v, 0);
       },
       RuntimeLibraryError, "VornToolbox::XmlFileItem::GetValue failed."},
      {[&] {
         XmlFileItem n;
         r.GetItem("over", n);
         uint32_t v;
         n.GetValue(v, 0);
       },
       RuntimeLibraryError, "swscanf"},
      {[&] {
         uint64_t v;
         r.GetItemValue("u64x", v);
       },
       RuntimeLibraryError, "swscanf"},
      {[&] {
         uint32_t v;
         r.HasAttribute("num", v);
       },
       RuntimeLibraryError, "swscanf"},
      {[&] {
         uint32_t v;
         r.GetAttribute("big", v);
       },
       RuntimeLibraryError, "swscanf"},
      {[&] {
         uint32_t v;
         r.GetAttribute("absent", v);
       },
       InternalError,
       "VornToolbox::XmlFileItem::GetAttribute failed because the attribute could not be found. "
       "Element='r' Attribute='absent'"},
      {[&] {
         // The element b exists but has no id attribute, and the lookup needs both to match.
         XmlFileItem i;
         r.GetItem("b", "id", "7", i);
       },
       InternalError,
       "VornToolbox::XmlFileItem::GetItem failed because the item/attribute combo could not be found. "
       "Element='r' ItemName='b' Attribute='id' AttributeVal='7'"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string debug = Failure(c.call, c.code);
    EXPECT_TRUE(Contains(debug, c.line)) << debug;
  }
  // An absent attribute leaves the caller's variable untouched, so flag keeps the value it was
  // given.
  bool flag = true;
  EXPECT_FALSE(r.HasAttribute("missing", flag));
  EXPECT_TRUE(flag);
  uint32_t ok = 0;
  EXPECT_TRUE(r.HasAttribute("ok", ok));
  EXPECT_EQ(ok, 12u);
  // The largest 64-bit value is still accepted, one below the u64x value that fails above.
  uint64_t big = 0;
  r.GetItemValue("u64", big);
  EXPECT_EQ(big, UINT64_MAX);
}

TEST_F(XmlItemTest, ItemsWithoutElementFileOrCodePageRaiseMinus40) {
  // Made with FileCodePage and never loaded, this document has no code page yet, so names cannot
  // be converted to narrow text.
  XmlFile noCodePage(FileCodePage);
  // A default item has neither element nor file. Reading calls miss the element, while SetValue
  // already fails when it asks for the file.
  XmlFileItem detached;
  struct Case {
    std::function<void()> call;
    std::string line;
  } cases[] = {
      {[&] { detached.HasThisName("x"); },
       "VornToolbox::XmlFileItem::HasThisName failed because item does not have an XML element. Item=''"},
      {[&] { detached.SetValue("x"); }, "VornToolbox::XmlFileItem::GetFile failed because item does not have a file"},
      {[&] {
         std::string v;
         noCodePage.rootItem.GetName(v);
       },
       "VornToolbox::XmlFileItem::GetName failed because code page was not set. Item=''"},
  };
  for (auto& c : cases) {
    std::string debug = Failure(c.call, InternalError);
    EXPECT_TRUE(Contains(debug, c.line)) << debug;
  }
}

TEST_F(XmlItemTest, BuildingADocument) {
  XmlFile doc(1252);
  XmlFileItem& root = doc.rootItem;
  ASSERT_EQ(Guarded([&] {
              root.SetName("productDefinition");
              root.SetAttribute("count", 42u);
              root.SetAttribute("on", true);
              // An item made from the document is not in the tree until AddItem or
              // AddOrReplaceItem puts it there.
              XmlFileItem first(&doc);
              first.SetName("flavor");
              first.SetAttribute("id", "Alpha");
              root.AddItem(first);
              XmlFileItem last(&doc);
              last.SetName("flavor");
              last.SetAttribute("id", "Beta");
              root.AddItem(last);
              // Replaced when the value differs only in case.
              XmlFileItem replacement(&doc);
              // No name and no id are set here: AddOrReplaceItem supplies both from its arguments.
              // That is why the first flavor ends with the id "alpha" of the call and not the
              // "Alpha" it replaced.
              replacement.SetValue("replaced");
              root.AddOrReplaceItem("flavor", "id", "alpha", replacement);
              XmlFileItem third(&doc);
              // No flavor has this id, so the item is added at the end and the count becomes 3.
              root.AddOrReplaceItem("flavor", "id", "Gamma", third);
              // The first call creates the element and the second changes its text, which leaves a
              // single visible element with the value false.
              root.SetItemValue("visible", true);
              root.SetItemValue("visible", false);
            }),
            0);
  std::vector<XmlFileItem> flavors;
  ASSERT_EQ(root.GetItems("flavor", flavors, 0, 0), 3);
  std::string value;
  EXPECT_EQ(Attr(flavors[0], "id"), "alpha");
  flavors[0].GetValue(value);
  EXPECT_EQ(value, "replaced");
  EXPECT_EQ(Attr(flavors[1], "id"), "Beta");
  EXPECT_EQ(Attr(flavors[2], "id"), "Gamma");
  root.GetItemValue("visible", value);
  EXPECT_EQ(value, "false");
  EXPECT_EQ(Attr(root, "count"), "42");
  EXPECT_EQ(Attr(root, "on"), "true");
  EXPECT_TRUE(root.HasThisName("productDefinition"));
  std::vector<XmlFileItem> visible;
  EXPECT_EQ(root.GetItems("visible", visible, 1, 1), 1);
}

TEST_F(XmlItemTest, SetValueReplacesTextAndKeepsChildren) {
  XmlFile doc(1252);
  LoadText(doc, "<r>old<c>kid</c>text</r>");
  // The argument is in code page 1252, where E9 is U+00E9 and 80 is the euro sign, U+20AC.
  ASSERT_EQ(Guarded([&] { doc.rootItem.SetValue("caf\xe9 \x80"); }), 0);
  std::vector<XmlFileItem> kids;
  EXPECT_EQ(doc.rootItem.GetItems("c", kids, 1, 1), 1);
  // Both old texts are gone and the new one stands after the child, so the content reads "kid"
  // first. The raw value includes the text of children.
  EXPECT_EQ(std::u16string(doc.rootItem.GetRawValue()), u"kidcaf\u00e9 \u20ac");
  std::string value;
  kids[0].GetValue(value);
  EXPECT_EQ(value, "kid");
  doc.rootItem.GetValue(value);
  EXPECT_EQ(value, "kidcaf\xe9 \x80");
}

TEST_F(XmlItemTest, CachesNeverNameAReplacedChild) {
  XmlFile doc(1252);
  LoadText(doc, "<r><a id='old'/><b/></r>");
  XmlFileItem& root = doc.rootItem;
  std::vector<XmlFileItem> items;
  // This first lookup fills root's cache; without it the checks below would have nothing stale to
  // catch.
  ASSERT_EQ(root.GetItems("a", items, 1, 1), 1);
  // The same element changed through another item.
  XmlFileItem other(root);
  // The new element belongs to the same document but has no parent until ReplaceItem puts it in
  // the place of the old one.
  XmlFileItem fresh(&doc);
  fresh.SetName("a");
  fresh.SetAttribute("id", "new");
  // A copy, because ReplaceItem clears the item passed as old, and items is filled again
  // afterwards.
  XmlFileItem old = items[0];
  ASSERT_EQ(Guarded([&] { other.ReplaceItem(old, fresh); }), 0);
  EXPECT_EQ(old.GetElement(), nullptr);
  ASSERT_EQ(root.GetItems("a", items, 1, 1), 1);
  EXPECT_EQ(Attr(items[0], "id"), "new");
  // Renaming a child through another item is seen too.
  XmlFileItem b;
  ASSERT_EQ(Guarded([&] {
              other.GetItem("b", b);
              b.SetName("c");
            }),
            0);
  // The child was renamed, not removed: the old name must find nothing and the new name must find
  // it.
  EXPECT_EQ(root.GetItems("b", items, 0, 0), 0);
  EXPECT_EQ(root.GetItems("c", items, 1, 1), 1);
  // A loaded document drops the root's cache too.
  LoadText(doc, "<r><a id='reloaded'/></r>", "other.xml");
  // root is a reference to doc.rootItem, which stays valid over a load although the element behind
  // it is another one.
  ASSERT_EQ(root.GetItems("a", items, 1, 1), 1);
  EXPECT_EQ(Attr(items[0], "id"), "reloaded");
}

}  // namespace
