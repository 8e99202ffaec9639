#include <sys/stat.h>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/RuntimeException.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "support/SmallDisk.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/XmlFile.h"
#include "xml_support.h"

using namespace VornToolbox;
using KvxTest::DrainUserLog;
using KvxTest::Guarded;
using Lines = std::vector<std::string>;

namespace {

class XmlFileTest : public KvxTest::XmlTest {};

// Every line end of a saved file is CR LF.
bool OnlyCrLf(const std::string& text) {
  // Looks from both sides: a LF needs a CR before it and a CR needs a LF after it, so "\r\r\n"
  // fails at its first CR. The index checks cover a LF at the start and a CR at the end.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return true;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bytes E9 and 80 are written in windows-1252, the encoding that the declaration names. The
// xsi prefix is not declared, so the text loads only if prefixes have no namespace meaning.
// Comments, text over two lines and mixed content are there because saving treats each of them
// differently.
const char* const Manifest =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
    "<!-- a comment -->\n"
    "<manifest schemaVersion=\"1.0.0.0\" productID=\"Prod\" xsi:schemaLocation=\"ZqDeployment x.xsd\">\n"
    "  <!-- parts follow -->\n"
    "  <parts>\n"
    "    <corePart MSIName=\"core.msi\"><mediaCost>1024</mediaCost></corePart>\n"
    "    <childPart MSIName=\"a.msi\">  <mediaCost> 5 </mediaCost>\n"
    "    </childPart>\n"
    "  </parts>\n"
    "  <name langid=\"1033\">Caf\xe9 &amp; \x80uro</name>\n"
    "  <text>line one\nline two</text>\n"
    "  <mixed>before<b/>after</mixed>\n"
    "</manifest>\n";

// A new document is not empty: it has a root element named XmlFile. The code page 1252 governs the
// strings passed in and out, not the file, which is saved as UTF-16.
TEST_F(XmlFileTest, NewDocumentSavesTheEmptyRootElement) {
  XmlFile doc(1252);
  ASSERT_EQ(Guarded([&] { doc.Save(X("new.xml").c_str()); }), 0);
  std::string text = SavedText("new.xml");
  EXPECT_TRUE(Contains(text, "encoding=\"UTF-16\"")) << text;
  EXPECT_TRUE(Contains(text, "<XmlFile/>")) << text;
  EXPECT_TRUE(OnlyCrLf(text));
}

TEST_F(XmlFileTest, RoundTripKeepsContentAndASecondSaveIsIdentical) {
  {
    // The inner scope ends this document before the file is loaded again, so the values below can
    // come only from the file.
    XmlFile doc(1252);
    LoadText(doc, Manifest, "in.xml");
    XmlFileItem& root = doc.rootItem;
    std::string value;
    root.GetItemValue("name", value);
    EXPECT_EQ(value, "Caf\xe9 & \x80uro");
    // An element is added and an attribute changed, so the saved file must carry edits along with
    // the loaded content.
    ASSERT_EQ(Guarded([&] {
                root.SetItemValue("added", "new value");
                root.SetAttribute("productID", "Changed");
                doc.Save(X("first.xml").c_str());
              }),
              0);
  }
  XmlFile again(1252);
  ASSERT_EQ(Guarded([&] { again.Load(X("first.xml").c_str()); }), 0);
  XmlFileItem& root = again.rootItem;
  std::string value, attribute;
  ASSERT_EQ(Guarded([&] {
              root.GetItemValue("name", value);
              EXPECT_EQ(value, "Caf\xe9 & \x80uro");
              root.GetItemValue("added", value);
              EXPECT_EQ(value, "new value");
              root.GetAttribute("productID", attribute);
              EXPECT_EQ(attribute, "Changed");
              // A prefixed name is a plain name.
              root.GetAttribute("xsi:schemaLocation", attribute);
              EXPECT_EQ(attribute, "ZqDeployment x.xsd");
              XmlFileItem parts, child;
              root.GetItem("parts", parts);
              // The file has "a.msi": attribute values are matched without regard to case.
              parts.GetItem("childPart", "MSIName", "A.MSI", child);
              uint64_t cost = 0;
              child.GetItemValue("mediaCost", cost);
              EXPECT_EQ(cost, 5u);
              XmlFileItem text;
              root.GetItem("text", text);
              // The raw value keeps the line break that GetValue would collapse into a space.
              EXPECT_EQ(std::u16string(text.GetRawValue()), u"line one\nline two");
              again.Save(X("second.xml").c_str());
            }),
            0);
  // Compares bytes, so encoding, indentation and line ends must all repeat. Indentation that was
  // saved must not be taken for content on the next load, or every save would add more.
  std::string first = Read("first.xml"), second = Read("second.xml");
  EXPECT_EQ(first, second);
  std::string text = SavedText("first.xml");
  EXPECT_TRUE(OnlyCrLf(text)) << text;
  // Comments do not survive: those of the manifest are missing from the saved file.
  EXPECT_FALSE(Contains(text, "comment")) << text;
  // Elements are indented by two spaces for each level, and the child of corePart moves to a line
  // of its own.
  EXPECT_TRUE(Contains(text, "\r\n    <corePart MSIName=\"core.msi\">\r\n")) << text;
  EXPECT_FALSE(Contains(text, "\r\n\r\n")) << text;  // indented, without empty lines
  // A third generation too: the mixed element does not grow.
  XmlFile third(1252);
  ASSERT_EQ(Guarded([&] {
              third.Load(X("second.xml").c_str());
              third.Save(X("third.xml").c_str());
            }),
            0);
  EXPECT_EQ(Read("third.xml"), first);
}

// XML parsers turn CR LF in text into LF, and a line break or tab in an attribute into a space.
// The CR in the text and both characters in the attribute therefore come back only if they are
// saved as character references.
TEST_F(XmlFileTest, ValuesWithLineBreaksAndCarriageReturnsSurviveSaving) {
  XmlFile doc(1252);
  ASSERT_EQ(Guarded([&] {
              doc.rootItem.SetItemValue("crlf", "a\r\nb");
              doc.rootItem.SetItemValue("lf", "a\nb");
              doc.rootItem.SetAttribute("attr", "x\ny\tz");
              doc.Save(X("v.xml").c_str());
            }),
            0);
  // A plain LF in a value becomes CR LF in the file and is read back as LF, so the rule for line
  // ends holds inside values too.
  EXPECT_TRUE(OnlyCrLf(SavedText("v.xml")));
  XmlFile back(1252);
  ASSERT_EQ(Guarded([&] { back.Load(X("v.xml").c_str()); }), 0);
  XmlFileItem crlf, lf;
  std::string attr;
  ASSERT_EQ(Guarded([&] {
              back.rootItem.GetItem("crlf", crlf);
              back.rootItem.GetItem("lf", lf);
              back.rootItem.GetAttribute("attr", attr);
            }),
            0);
  // The raw value is compared because GetValue would collapse both texts to "a b".
  EXPECT_EQ(std::u16string(crlf.GetRawValue()), u"a\r\nb");
  EXPECT_EQ(std::u16string(lf.GetRawValue()), u"a\nb");
  EXPECT_EQ(attr, "x\ny\tz");
}

TEST_F(XmlFileTest, MissingOrMalformedFileFailsLoadNamingFileAndLine) {
  Write("bad.xml", "<a>\n<b></a>");
  Write("good.xml", "<good/>");
  struct Case {
    std::string name;
    std::string detail;
  } cases[] = {{"missing.xml", "could not be read"}, {"bad.xml", "Error at line 2, column "}};
  // One reader serves both cases, so a failed load must leave it fit for the next one.
  XmlReader reader;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    KvxTest::ScopedDebugLog log;
    XmlFile doc(1252);
    std::string path = X(c.name);
    EXPECT_EQ(Guarded([&] { reader.Load(doc, path.c_str()); }), ToolOrLibraryError);
    Lines user = DrainUserLog();
    // The user log gets a short warning with the path, while the debug log also gets the cause and
    // the schema path, empty here.
    EXPECT_NE(std::find(user.begin(), user.end(), "Warning : loading xml file \"" + path + "\" failed."), user.end());
    std::string debug = log.Content();
    EXPECT_TRUE(Contains(debug, "VornToolbox::XmlReader::Load failed. SchemaPath=''\r\n")) << debug;
    EXPECT_TRUE(Contains(debug, c.detail)) << debug;
    EXPECT_TRUE(Contains(debug, path)) << debug;
    // The old document stays, and a good file loads with the same reader.
    EXPECT_TRUE(doc.rootItem.HasThisName("XmlFile"));
    ASSERT_EQ(Guarded([&] { reader.Load(doc, X("good.xml").c_str()); }), 0);
    EXPECT_TRUE(doc.rootItem.HasThisName("good"));
  }
}

TEST_F(XmlFileTest, NothingOutsideTheDocumentIsRead) {
  Write("secret.txt", "SECRET");
  Write("evil.dtd", "<!ENTITY leak \"SECRET\">");
  // Both files exist, so an empty result means they were not read, not that they could not be
  // found.
  std::string secretUri = "file://" + Host("secret.txt");
  std::string dtdUri = "file://" + Host("evil.dtd");
  const std::string documents[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + secretUri + "\">]><a>[&x;]</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtdUri + "\"> %p;]><a>[&leak;]</a>",
      "<!DOCTYPE a SYSTEM \"" + dtdUri + "\"><a>[&leak;]</a>",
      "<!DOCTYPE a SYSTEM \"http://192.0.2.1/x.dtd\"><a>[]</a>",
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text);
    XmlFile doc(1252);
    LoadText(doc, text);
    std::string value;
    // The load succeeds and the references expand to nothing. Had a file been read, the value
    // would be "[SECRET]" instead of "[]".
    ASSERT_EQ(Guarded([&] { doc.rootItem.GetValue(value); }), 0);
    EXPECT_EQ(value, "[]");
  }
}

TEST_F(XmlFileTest, EntityExpansionIsBounded) {
  std::string text = "<!DOCTYPE a [<!ENTITY e0 \"lol\">";
  // Each entity holds ten references to the one before, so e9 stands for 10^9 copies of "lol",
  // about 3 GB from a document of well under 1 KB. The load must stop at a limit long before that.
  for (int i = 1; i < 10; ++i) {
    text += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) text += "&e" + std::to_string(i - 1) + ";";
    text += "\">";
  }
  text += "]><a>&e9;</a>";
  Write("lol.xml", text);
  XmlFile doc(1252);
  KvxTest::ScopedDebugLog log;
  EXPECT_EQ(Guarded([&] { doc.Load(X("lol.xml").c_str()); }), ToolOrLibraryError);
  EXPECT_TRUE(Contains(log.Content(), "entity expansions")) << log.Content();
  // A few entities are fine.
  XmlFile small(1252);
  LoadText(small, "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;&e;</a>");
  std::string value;
  small.rootItem.GetValue(value);
  EXPECT_EQ(value, "xx");
}

TEST_F(XmlFileTest, HostileOrDamagedDocumentsAreRefusedWithMinus20) {
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The size of the entity and the number of references vary separately, since many uses of a
  // large entity grow the text without any nesting.
  auto entity = [&](size_t size, size_t references) {
    return "<!DOCTYPE a [<!ENTITY e \"" + std::string(size, 'x') + "\">]><a>" + repeat("&e;", references) + "</a>";
  };
  // The reported text must appear in the debug log; nullptr means that only the error code is
  // checked, because the parser words the message itself.
  struct Case {
    const char* name;
    std::string text;
    const char* reported;
  } cases[] = {
      // 900 MB of text from a 900 KB document.
      {"a large entity referenced often", entity(100 << 10, 9000), "entity"},
      {"a large entity in attributes",
       "<!DOCTYPE a [<!ENTITY e \"" + std::string(100 << 10, 'x') + "\">]><a>" + repeat("<b v=\"&e;\"/>", 9000) +
           "</a>",
       "entity"},
      {"elements nested 20,000 deep", repeat("<a>", 20000) + repeat("</a>", 20000), "deeper than 256"},
      {"elements nested 257 deep", repeat("<a>", 257) + repeat("</a>", 257), "deeper than 256"},
      {"zero-length file", "", nullptr},
      {"truncated document", std::string(Manifest).substr(0, 200), nullptr},
      {"64 MiB without an end tag", "<a>" + std::string(64u << 20, 'x'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is overwritten for each case, so only one of these texts is on disk at a time.
    Write("hostile.xml", c.text);
    XmlFile doc(1252);
    KvxTest::ScopedDebugLog log;
    EXPECT_EQ(Guarded([&] { doc.Load(X("hostile.xml").c_str()); }), ToolOrLibraryError);
    if (c.reported) {
      EXPECT_TRUE(Contains(log.Content(), c.reported)) << log.Content();
    }
  }
  // What the limits leave: 256 levels, and a large entity used once.
  for (const std::string& text : {repeat("<a>", 256) + repeat("</a>", 256), entity(1 << 20, 1)}) {
    XmlFile doc(1252);
    LoadText(doc, text);
    // Saving is checked as well: a document at the depth limit must not only load but also be
    // written.
    ASSERT_EQ(Guarded([&] { doc.Save(X("kept.xml").c_str()); }), 0);
  }
}

// White space may be added only between elements. In p and q, which mix text with elements, it is
// content, so indenting there would change the text with every save.
TEST_F(XmlFileTest, MixedContentIsKeptByEverySave) {
  const char* const text =
      "<?xml version=\"1.0\"?>\n<doc>\n  <p>Mixed *  <b>bold</b> text<?pi inline?> and more\n  </p>\n"
      "  <q>blank lines\n\n\n    <b/>after</q>\n</doc>\n";
  {
    XmlFile doc(1252);
    LoadText(doc, text);
    ASSERT_EQ(Guarded([&] {
                // Saving the same document twice shows that Save leaves the tree in memory as it
                // was; any indentation put into it would show in the second file.
                doc.Save(X("one.xml").c_str());
                doc.Save(X("two.xml").c_str());
              }),
              0);
  }
  EXPECT_EQ(Read("one.xml"), Read("two.xml"));
  EXPECT_TRUE(Contains(SavedText("one.xml"), "<p>Mixed *  ")) << SavedText("one.xml");
  // Both documents load the same saved file, so the result must hold over a load as well as over a
  // save.
  for (const char* next : {"three.xml", "four.xml"}) {
    XmlFile doc(1252);
    ASSERT_EQ(Guarded([&] {
                doc.Load(X("one.xml").c_str());
                doc.Save(X(next).c_str());
              }),
              0);
    EXPECT_EQ(SavedText(next), SavedText("one.xml"));
  }
}

TEST_F(XmlFileTest, FailedSaveLeavesTheOldFileAsItWas) {
  // The old file must exist beforehand, because the check is that a failed save neither empties
  // nor replaces it.
  Write("keep.xml", "old content");
  std::filesystem::create_directories(Host("adir"));
  {
    // The serializer refuses a character that XML cannot hold.
    XmlFile doc(1252);
    KvxTest::ScopedDebugLog log;
    EXPECT_EQ(Guarded([&] {
                // XML 1.0 has no way to write U+0001, not even as a character reference, so the
                // document cannot be saved.
                doc.rootItem.SetItemValue("v", "bad \x01 char");
                doc.Save(X("keep.xml").c_str());
              }),
              ToolOrLibraryError);
    Lines user = DrainUserLog();
    EXPECT_NE(std::find(user.begin(), user.end(), "Error saving xml file \"" + X("keep.xml") + "\""), user.end());
    EXPECT_TRUE(Contains(log.Content(), "VornToolbox::XmlFile::Save failed.\r\ninvalid or illegal XML character"))
        << log.Content();
  }
  EXPECT_EQ(Read("keep.xml"), "old content");
  {
    // The rename over a directory fails: it stays, and no temporary file is left.
    XmlFile doc(1252);
    // The error differs from the case above: here the document is written out well and the file
    // system refuses the last step.
    EXPECT_EQ(Guarded([&] { doc.Save(X("adir").c_str()); }), WindowsSdkError);
    EXPECT_TRUE(std::filesystem::is_directory(Host("adir")));
  }
  int entries = 0;
  // Counts what is neither the directory nor the old file, so anything left by one of the failed
  // saves makes the sum more than 0.
  for (auto& e : std::filesystem::directory_iterator(dir_.Path()))
    entries += e.path().filename() != "adir" && e.path().filename() != "keep.xml";
  EXPECT_EQ(entries, 0);
}

// A save the disk has no room for fails with the system's error and keeps the
// old file: on a full disk, and with room for only part of the document.
TEST_F(XmlFileTest, SaveOnAFullDiskKeepsTheOldFile) {
  KvxTest::SmallDisk disk(Host("small"), 64 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  std::string old = "old " + std::string(40 << 10, 'x');
  XmlFile doc(1252);
  doc.rootItem.SetItemValue("v", std::string(20 << 10, 'y').c_str());
  for (bool fill : {true, false}) {
    SCOPED_TRACE(fill ? "full disk" : "room for part of the document");
    KvxTest::WriteFile(disk / "doc.xml", old);
    if (fill) disk.Fill();
    EXPECT_EQ(Guarded([&] { doc.Save(X("small\\doc.xml").c_str()); }), WindowsSdkError);
    Lines user = DrainUserLog();
    std::string all;
    for (auto& line : user) all += line + "\n";
    EXPECT_TRUE(Contains(all, "There is not enough space on the disk.")) << all;
    EXPECT_EQ(KvxTest::ReadFile(disk / "doc.xml"), old);
    EXPECT_EQ(KvxTest::RunCommand("ls -A " + disk.Path()), fill ? ".filler\ndoc.xml\n" : "doc.xml\n");
    disk.Free();
  }
}

// A saved file is created through the umask, as every other file is.
TEST_F(XmlFileTest, SavedFileModeFollowsTheUmask) {
  XmlFile doc(1252);
  mode_t saved = umask(027);
  int code = Guarded([&] { doc.Save(X("mode.xml").c_str()); });
  umask(saved);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(std::filesystem::status(Host("mode.xml")).permissions(), std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::owner_write |
                                                                         std::filesystem::perms::group_read);
}

TEST_F(XmlFileTest, AReaderWithASchemaValidates) {
  Write("s.xsd",
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='ZqDeployment' "
        "elementFormDefault='qualified'><xs:element name='r'><xs:complexType><xs:sequence>"
        "<xs:element name='a' type='xs:int'/></xs:sequence></xs:complexType></xs:element></xs:schema>");
  // Both documents use the target namespace of the schema and differ only in the value of a, which
  // has to be an integer.
  Write("valid.xml", "<r xmlns='ZqDeployment'><a>5</a></r>");
  Write("invalid.xml", "<r xmlns='ZqDeployment'><a>x</a></r>");
  XmlFile doc(1252);
  // The schema is a second argument to Load; without it a document is checked only for being well
  // formed.
  EXPECT_EQ(Guarded([&] { doc.Load(X("valid.xml").c_str(), X("s.xsd").c_str()); }), 0);
  KvxTest::ScopedDebugLog log;
  EXPECT_EQ(Guarded([&] { doc.Load(X("invalid.xml").c_str(), X("s.xsd").c_str()); }), ToolOrLibraryError);
  // The report gives the schema path first and then the validation error with its line in the
  // document.
  EXPECT_TRUE(Contains(log.Content(),
                       "VornToolbox::XmlReader::Load failed. SchemaPath='X:\\s.xsd'\r\n"
                       "VornToolbox::SchemaValidationErrorHandler::error: Error at line 1:\r\n"))
      << log.Content();
}

TEST_F(XmlFileTest, TranslatorTurnsXercesExceptionsIntoMinus20) {
  // 3 is a DOM code with a name and 17 lies beyond the named ones, so the report falls back to a
  // fixed text. The third exception carries the source line that it was raised with, and the
  // report shows that instead of a code.
  struct Case {
    std::function<void()> raise;
    std::string line;
  } cases[] = {
      {[] { throw xercesc::DOMException(3); },
       "VornToolbox::XercesExceptionReporter::ReportXercesException: Xerces DomException code 3 "
       "(HIERARCHY_REQUEST_ERR)"},
      {[] { throw xercesc::DOMException(17); },
       "VornToolbox::XercesExceptionReporter::ReportXercesException: Xerces DomException code 17 "
       "(unrecognized error code)"},
      {[] { throw xercesc::RuntimeException("file.cpp", 77, xercesc::XMLExcepts::Gen_NoSchemaValidator); },
       "VornToolbox::XercesExceptionReporter::ReportXercesException: Error at line 77:"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    KvxTest::ScopedDebugLog log;
    // The reporter is the run time's only user: it has stopped by the time
    // the exception is translated.
    EXPECT_EQ(Guarded([&] {
                XercesExceptionReporter reporter;
                c.raise();
              }),
              ToolOrLibraryError);
    EXPECT_FALSE(IsXmlRunning());
    EXPECT_TRUE(Contains(log.Content(), c.line + "\r\n")) << log.Content();
  }
  // Names are known up to 16; 0 and negative codes get the fallback text and must not be used as
  // an index.
  EXPECT_STREQ(DomExceptionCodeName(0), "unrecognized error code");
  EXPECT_STREQ(DomExceptionCodeName(16), "VALIDATION_ERR");
  EXPECT_STREQ(DomExceptionCodeName(-3), "unrecognized error code");
  // Without a reporter on the stack the exception is unknown.
  XmlFile keepUp(1252);
  // The translation depends on a reporter in scope where the exception is thrown. keepUp holds the
  // run time up here, as the reporter does in the cases above.
  EXPECT_EQ(Guarded([] { throw xercesc::DOMException(3); }), UnknownException);
}

TEST_F(XmlFileTest, RunTimeStopsWithItsLastUser) {
  // Other users may already exist in the process, so the counts below are compared with this one,
  // and the run time is expected to be down only if it was 0.
  uint32_t before = GetXmlUserCount();
  {
    // Held by pointer so that the test can end it at a chosen point, before its scope closes.
    auto outer = std::make_unique<XmlFile>(1252);
    {
      XmlFile inner(1252);
      EXPECT_TRUE(IsXmlRunning());
    }
    // inner is gone, but outer still counts as a user, so the run time must not stop yet.
    EXPECT_TRUE(IsXmlRunning());
    // An exception that unwinds through reporters gives their references back.
    EXPECT_EQ(Guarded([] {
                XercesExceptionReporter a;
                XercesExceptionReporter b;
                throw xercesc::DOMException(8);
              }),
              ToolOrLibraryError);
    // Both reporters were destroyed while the exception unwound, which leaves only outer: before +
    // 1. A lost release would keep the run time up for good.
    EXPECT_EQ(GetXmlUserCount(), before + 1);
    outer.reset();
    EXPECT_EQ(GetXmlUserCount(), before);
  }
  if (before == 0) {
    EXPECT_FALSE(IsXmlRunning());
  }
  // It starts again for the next document.
  XmlFile next(1252);
  EXPECT_TRUE(IsXmlRunning());
  EXPECT_TRUE(next.rootItem.HasThisName("XmlFile"));
}

TEST_F(XmlFileTest, TextConversionUsesTheCodePage) {
  std::u16string wide;
  // In code page 1252 the byte 80 is the euro sign, not U+0080, so a plain widening of bytes would
  // fail here.
  TranscodeToWide("\x80 caf\xe9", wide, 1252);
  EXPECT_EQ(wide, u"\u20ac caf\u00e9");
  std::string narrow;
  TranscodeToMultiByte(u"\u20ac caf\u00e9 \u4e00", narrow, 1252);
  // U+4E00 does not exist in code page 1252 and becomes a question mark; it does not raise an
  // error.
  EXPECT_EQ(narrow, "\x80 caf\xe9 ?");
  EXPECT_EQ(WideFromMultiByte("plain", 1252), u"plain");
  // An unknown code page raises an error, whereas a character that cannot be converted does not.
  EXPECT_EQ(Guarded([&] { TranscodeToWide("x\xe9", wide, 12345); }), WindowsSdkError);
  // Plain ASCII in a double-byte code page, the backslash too, and a text
  // that is not plain ASCII.
  TranscodeToMultiByte(u"C:\\a~b", narrow, 932);
  EXPECT_EQ(narrow, "C:\\a~b");
  TranscodeToWide("C:\\a~b", wide, 932);
  EXPECT_EQ(wide, u"C:\\a~b");
  TranscodeToMultiByte(u"a\u4e00", narrow, 932);
  // One UTF-16 unit becomes the two bytes 88 EA, so the length of the result cannot be taken from
  // the length of the input.
  EXPECT_EQ(narrow, "a\x88\xea");
  // The text is plain ASCII, which looks the same in many code pages, yet the code page number
  // must still be checked.
  EXPECT_EQ(Guarded([&] { TranscodeToMultiByte(u"plain", narrow, 12345); }), WindowsSdkError);
}

}  // namespace
