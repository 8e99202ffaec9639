// The kit's settings: properties, install directory, upgrade, summary
// texts, the main feature, configuration import and paths requested.
#include <cctype>
#include <cstdlib>

#include "kits/common/KitCall.h"
#include "kits/common/Rows.h"
#include "kits/distkit/DistKit.h"
#include "msidb/MsiTableInformation.h"

namespace DistKit {

using Kits::Fail;

namespace {

// The upgrade search stores the products it finds in this property. The name is in upper case
// because the installer passes only public properties on to the execution phase.
constexpr const char* kOlderVersions = "ZQOLDERVERSIONFOUND";
constexpr const char* kMainFeature = "MainFeature";

// Turns null into empty text, so the result can go to a %s format or a std::string.
const char* Text(const char* text) { return text ? text : ""; }

void RequireText(const char* text, const char* what) {
  if (!text || !*text) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no %s given", what);
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, or empty.
std::string CanonicalGuid(const char* text) {
  std::string g = Text(text);
  // The size test comes first because the brace tests read positions 0 and 37, which shorter text
  // does not have.
  if (g.size() != 38 || g[0] != '{' || g[37] != '}') return "";
  for (size_t i = 1; i < 37; ++i) {
    // Counted with the opening brace at 0, the groups of 8, 4, 4, 4 and 12 digits put the dashes
    // at 9, 14, 19 and 24.
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? g[i] != '-' : !std::isxdigit(static_cast<unsigned char>(g[i]))) return "";
    g[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(g[i])));
  }
  return g;
}

// A product version: 1 to 4 dotted numbers, at most 255.255.65535.65535.
bool IsProductVersion(const char* text) {
  static const unsigned long limits[4] = {255, 255, 65535, 65535};
  const char* p = Text(text);
  // Each pass reads one number and leaves on the end of the text or on a bad character. "1.2.3" is
  // accepted in the third pass; "256.1" fails on the first limit, and "1.2." fails because no
  // digit follows the last dot.
  for (int field = 0; field < 4; ++field) {
    // strtoul would skip leading blanks and accept a sign, so the first character must be a digit.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(p, &end, 10);
    // The length test also refuses padded numbers such as "000001", whose value alone would pass.
    if (end - p > 5 || v > limits[field]) return false;
    if (*end == 0) return true;
    if (*end != '.') return false;
    p = end + 1;
  }
  // Reached when a dot follows the fourth number, as in "1.2.3.4.5".
  return false;
}

}  // namespace

// Null or empty text deletes the row, because the Property table cannot hold an empty value; to
// the installer an absent property and an empty one are the same.
void Kit::SetProperty(const char* name, const char* value) {
  RequireOpen();
  if (!Kits::IsIdentifier(name)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "%s is not a property name", Text(name));
  if (value && *value)
    PutProperty(name, value);
  else
    DropProperty(name);
}

// Off removes the property instead of storing "0": a condition that merely names a property is
// true for any text in it, "0" included.
void Kit::SetFlagProperty(const char* name, int on) { SetProperty(name, on ? "1" : nullptr); }

void Kit::SetDefaultInstallDir(const char* parentFolder, const char* relativePath) {
  RequireOpen();
  RequireText(parentFolder, "parent folder");
  std::vector<std::string> parts;
  // At least one folder is required, since the last one becomes INSTALLDIR. For "Tools\App", Tools
  // is found or created as an ordinary folder and App gets the INSTALLDIR key.
  if (!Kits::SplitRelativePath(Text(relativePath), parts) || parts.empty())
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not a relative folder path", Text(relativePath));
  std::string parent = EnsureStandardFolder(parentFolder);
  // INSTALLDIR leaves its old place first: the new path may pass through a
  // folder of its old name, which must not be INSTALLDIR itself.
  for (auto& [key, siblings] : children_)
    for (auto it = siblings.begin(); it != siblings.end();)
      it = it->second == "INSTALLDIR" ? siblings.erase(it) : std::next(it);
  std::string last = parts.back();
  parts.pop_back();
  parent = EnsureDirectory(parent, parts);
  std::string defaultDir = ShortNames(parent).Assign(last);
  // Assign mode overwrites the row when INSTALLDIR exists and adds it otherwise, so the method can
  // be called again with another path.
  Kits::WriteRow(Db(), "Directory", "`Directory`,`Directory_Parent`,`DefaultDir`",
                 {"INSTALLDIR", parent.c_str(), defaultDir.c_str()}, Win::MSIMODIFY_ASSIGN);
  // Noting the new place lets a later EnsureDirectory along the same path arrive at INSTALLDIR
  // instead of creating a second folder of that name.
  children_[parent][Kits::FoldCase(last)] = "INSTALLDIR";
}

// Both arguments are checked before anything is written. The earlier Upgrade row is found by its
// action property, not by code or version, so a repeated call with other values replaces it
// instead of adding a second one.
void Kit::SetUpgradeInfo(const char* upgradeCode, const char* version) {
  RequireOpen();
  std::string code = CanonicalGuid(upgradeCode);
  if (code.empty()) Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not an upgrade code", Text(upgradeCode));
  if (!IsProductVersion(version)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not a product version", Text(version));
  PutProperty("UpgradeCode", code.c_str());
  PutProperty("ProductVersion", version);
  // A major upgrade: every older version of the product is removed.
  Db().OpenBoundView({kOlderVersions}, "DELETE FROM `Upgrade` WHERE `ActionProperty`=?");
  // VersionMin is null: a row with a null key column goes in through SQL.
  Db().OpenBoundView({code.c_str(), version, 1, kOlderVersions},
                     "INSERT INTO `Upgrade` (`UpgradeCode`,`VersionMax`,`Attributes`,`ActionProperty`) "
                     "VALUES (?,?,?,?)");
  std::string secure = PropertyValue("SecureCustomProperties");
  // Semicolons around both the list and the name make this a whole-name match: a longer name that
  // merely contains this one does not count. The property must be listed so that its value reaches
  // the elevated part of the installation.
  if ((";" + secure + ";").find(std::string(";") + kOlderVersions + ";") == std::string::npos) {
    secure += (secure.empty() ? "" : ";") + std::string(kOlderVersions);
    PutProperty("SecureCustomProperties", secure.c_str());
  }
}

// A null or empty text keeps what an earlier call set. The texts are held in summary_ here, and
// the array must have seven entries.
void Kit::SetSummaryProperties(const char* const texts[7]) {
  RequireOpen();
  for (int i = 0; i < 7; ++i)
    if (texts[i] && *texts[i]) summary_[i] = texts[i];
}

// The property is stored as "0" rather than dropped, so a reader must compare its value and not
// test whether it exists. Display 0 hides the feature in the selection tree.
void Kit::SetAllowUsersSelectFeatures(int allow) {
  RequireOpen();
  PutProperty("ZQVORNSELECTFEATURES", allow ? "1" : "0");
  Db().OpenBoundView({allow ? 1 : 0, kMainFeature}, "UPDATE `Feature` SET `Display`=? WHERE `Feature`=?");
}

// Mode and flags are stored as decimal text without a range check, while a null or empty tag
// removes its property.
void Kit::SetZULImportOptions(int mode, int flags, const char* tag) {
  RequireOpen();
  PutProperty("ZQZULIMPORTMODE", std::to_string(mode).c_str());
  PutProperty("ZQZULIMPORTFLAGS", std::to_string(flags).c_str());
  SetProperty("ZQZULTAG", tag);
}

void Kit::SetZULImportFiles(const char* path) {
  RequireOpen();
  RequireText(path, "configuration file");
  char key[80];
  AddFile({path, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0}, nullptr, key, sizeof key);
  // AddFile leaves the key of the new File row in the buffer. The form "[#key]" is what the
  // installer expands to the installed path of that file.
  PutProperty("ZQZULIMPORTFILE", ("[#" + std::string(key) + "]").c_str());
}

void Kit::ScheduleReboot(int schedule) { SetProperty("REBOOT", schedule ? "Force" : nullptr); }

// The template decides the table's layout, so the column names are read from it instead of being
// fixed here.
void Kit::AddEntryToZqPathsRequested(const char* path) {
  RequireOpen();
  RequireText(path, "path");
  if (!Db().TableExists("ZQPathsRequested")) Fail(ZMDK_ERROR_NOT_A_TEMPLATE, "the template has no ZQPathsRequested");
  MsiTableInformation table(MsiSmartPtr<MsiDatabase>(database_), "ZQPathsRequested");
  std::string keyColumn = table.GetColumnName(1).CStr();
  uint32_t pathIndex = table.GetColumnIndex("Path");
  // Here the path itself is the key, so assign mode lets the same path be requested twice and
  // still leaves one row.
  if (table.GetColumnCount() == 1 || pathIndex == 1) {
    Kits::WriteRow(Db(), "ZQPathsRequested", ("`" + keyColumn + "`").c_str(), {path}, Win::MSIMODIFY_ASSIGN);
    return;
  }
  // An index of 0 means that no column is called Path, and the second column is used. The key is
  // generated, so a path requested twice gets two rows.
  std::string pathColumn = table.GetColumnName(pathIndex ? pathIndex : 2).CStr();
  std::string key = UniqueKey("ZQPathsRequested", keyColumn.c_str(), "Path");
  Kits::WriteRow(Db(), "ZQPathsRequested", ("`" + keyColumn + "`,`" + pathColumn + "`").c_str(), {key.c_str(), path},
                 Win::MSIMODIFY_INSERT);
}

// Both texts are checked before the first is stored, so a missing product name does not leave a
// new manufacturer behind.
void Kit::SetInformationalProperties(const char* manufacturer, const char* productName) {
  RequireOpen();
  RequireText(manufacturer, "manufacturer");
  RequireText(productName, "product name");
  PutProperty("Manufacturer", manufacturer);
  PutProperty("ProductName", productName);
}

// The call replaces all four values: a null or empty argument removes that property even if an
// earlier call set it.
void Kit::SetArpProperties(const char* contact, const char* helpLink, const char* aboutLink, const char* comments) {
  RequireOpen();
  SetProperty("ARPCONTACT", contact);
  SetProperty("ARPHELPLINK", helpLink);
  SetProperty("ARPURLINFOABOUT", aboutLink);
  SetProperty("ARPCOMMENTS", comments);
}

void Kit::SetAllUsersType(int type) {
  RequireOpen();
  if (type < 0 || type > 2) Fail(ZMDK_ERROR_BAD_ARGUMENT, "%d is not an all-users type (0, 1 or 2)", type);
  // Type 0 is expressed by having no ALLUSERS row. The temporary string lives until the call
  // returns, so its pointer stays valid for SetProperty.
  SetProperty("ALLUSERS", type ? std::to_string(type).c_str() : nullptr);
}

// A null title or description is bound as empty text and so overwrites the earlier one instead of
// keeping it.
void Kit::SetMainFeatureInfo(const char* title, const char* description) {
  RequireOpen();
  Db().OpenBoundView({Text(title), Text(description), kMainFeature},
                     "UPDATE `Feature` SET `Title`=?, `Description`=? WHERE `Feature`=?");
}

}  // namespace DistKit
