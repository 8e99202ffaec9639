// The kit's entries: files (Component, File, FeatureComponents and
// Directory rows), registry values and shortcuts.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kits/common/KitCall.h"
#include "kits/common/Rows.h"
#include "kits/distkit/DistKit.h"
#include "msidb/MsiTableInformation.h"
#include "platform/Files.h"
#include "platform/Handles.h"
#include "platform/Msi.h"

namespace DistKit {

using Kits::Fail;

namespace {

// Used when the caller names no feature, and as the owner of the kit's registry component.
constexpr const char* kMainFeature = "MainFeature";
constexpr const char* kRegistryComponent = "ZQRegistryComponent";
// Longest component name accepted from a caller. AddFile asks for a key buffer of one more, 66
// characters, for the terminating null.
constexpr size_t kMaxKey = 65;
constexpr int kNoncompressed = 8192;

// Null and "" count as the same thing, not given, for the optional arguments.
bool IsEmpty(const char* text) { return !text || !*text; }
const char* Text(const char* text) { return text ? text : ""; }
// Turns an empty text into a null pointer, for columns that should hold null instead of an empty
// text.
const char* OrNull(const char* text) { return IsEmpty(text) ? nullptr : text; }

// Cuts after the last backslash, slash or drive colon: "C:setup.exe" gives "setup.exe". A path
// that ends in a separator gives an empty name.
std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Answers -1 if the file can't be opened or measured, which keeps an empty file (0) apart from a
// failure. Opening also serves as the test for readability: it fails for a folder, and for a file
// that another process holds open for writing.
int64_t SizeOfFile(const std::string& path) {
  Win::HANDLE h =
      Win::CreateFileA(path.c_str(), Win::GENERIC_READ, Win::FILE_SHARE_READ, nullptr, Win::OPEN_EXISTING, 0, nullptr);
  if (h == Win::INVALID_HANDLE_VALUE) return -1;
  Win::LONGLONG size = -1;
  if (!Win::GetFileSizeEx(h, &size)) size = -1;
  Win::CloseHandle(h);
  return size;
}

// The version and language of a PE file's version resource; empty for
// other files.
void FileVersion(const std::string& source, std::string& version, std::string& language) {
  // The buffers' sizes go in and the lengths come out through vs and ls. On a result other than
  // success the caller's strings are left untouched, and AddFile then writes null columns.
  char v[64] = "", l[64] = "";
  Win::DWORD vs = sizeof v, ls = sizeof l;
  if (Win::MsiGetFileVersionA(source.c_str(), v, &vs, l, &ls) != Win::ERROR_SUCCESS) return;
  version = v;
  language = l;
}

// The Registry table's Value text for a value of a registry type.
std::string RegistryValueText(int type, const char* value) {
  // The Registry table has no type column: the installer reads the type from the prefix of the
  // value, so each case has to write the right one.
  std::string v = Text(value);
  switch (type) {
    case 1:  // REG_SZ: a leading "#" is written as "##"
      // Without the doubling, the text "#5" would be installed as the number 5. It is written as
      // "##5".
      return !v.empty() && v[0] == '#' ? "#" + v : v;
    case 2:  // REG_EXPAND_SZ
      return "#%" + v;
    case 3: {  // REG_BINARY: hexadecimal digits
      // Two digits make one byte, so an odd count is refused: "0A1F" becomes "#x0A1F", while "0A1"
      // and an empty value fail.
      if (v.empty() || v.size() % 2 || v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not binary data in hexadecimal digits", v.c_str());
      return "#x" + v;
    }
    case 4: {  // REG_DWORD: decimal or 0x hexadecimal
      char* end = nullptr;
      errno = 0;
      long long n = std::strtoll(v.c_str(), &end, 0);
      // *end catches text after the number, as in "12x", and errno a number too large even for 64
      // bits. The range spans both signed and unsigned 32-bit values, from -2147483648 to
      // 4294967295.
      if (v.empty() || *end || errno || n < INT32_MIN || n > UINT32_MAX)
        Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not a 32-bit number", v.c_str());
      // Values above 2147483647 are written as the negative number with the same bits: 0xFFFFFFFF
      // becomes "#-1".
      return "#" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(n)));
    }
    case 7: {  // REG_MULTI_SZ: texts separated by "\n"
      // "a\nb" becomes "[~]a[~]b[~]". The marks at both ends make the installer replace an
      // existing value instead of adding to it, and mark even a single text as a multi-string.
      std::string out = "[~]";
      for (char c : v) out += c == '\n' ? std::string("[~]") : std::string(1, c);
      return out + "[~]";
    }
    default: Fail(ZMDK_ERROR_BAD_ARGUMENT, "%d is not a registry type the kit writes (1, 2, 3, 4, 7)", type);
  }
}

}  // namespace

int Kit::AddFile(const FileRequest& r, ZmdkProgressCallback callback, char* keyOut, int size) {
  RequireOpen();
  if (!keyOut || size < static_cast<int>(kMaxKey) + 1)
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "the key buffer holds fewer than %zu characters", kMaxKey + 1);
  *keyOut = 0;
  if (IsEmpty(r.source)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no source file given");
  std::string source = Win::ArgumentPath(r.source);
  int64_t bytes = SizeOfFile(source);
  if (bytes < 0) Fail(ZMDK_ERROR_FILE_NOT_FOUND, "the source file %s cannot be read", source.c_str());
  if (bytes > INT32_MAX) Fail(ZMDK_ERROR_BAD_ARGUMENT, "the source file %s is larger than 2 GiB", source.c_str());
  std::string name = IsEmpty(r.name) ? FileNameOf(source) : r.name;
  if (!Kits::IsNameComponent(name)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not a file name", name.c_str());
  std::vector<std::string> folders;
  if (!Kits::SplitRelativePath(Text(r.folder), folders))
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not a folder below the install directory", Text(r.folder));
  const char* feature = IsEmpty(r.feature) ? kMainFeature : r.feature;
  if (!Kits::IsIdentifier(feature)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not a feature name", feature);
  if (!FeatureExists(feature)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "there is no feature %s", feature);
  // Every file goes into the cabinet: the uncompressed bit would send the
  // installer looking for a file beside the database.
  if (r.fileAttributes < 0 || r.fileAttributes > 32767 || (r.fileAttributes & kNoncompressed))
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "%d is not a File attribute value the kit writes", r.fileAttributes);
  if (r.componentAttributes < 0 || r.componentAttributes > 32767)
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "%d is not a Component attribute value", r.componentAttributes);
  if (!IsEmpty(r.component) && !Kits::IsIdentifier(r.component, kMaxKey))
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not a component name", r.component);

  if (callback && callback(0, 1, ("Adding " + name).c_str()) == -1) return ZMDK_ADDFILE_STOPPED;

  std::string directory = EnsureDirectory("INSTALLDIR", folders);
  std::string folded = Kits::FoldCase(name);
  if (children_[directory].count(folded) || fileNames_[directory].count(folded))
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "the folder already holds %s", name.c_str());
  std::string component = IsEmpty(r.component) ? "" : r.component;
  bool newComponent = component.empty() || !componentDirectory_.count(component);
  if (!newComponent && componentDirectory_[component] != directory)
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "the component %s installs to another folder", component.c_str());
  if (newComponent && !component.empty() && componentRows_.Has(Db(), {component.c_str()}))
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "the component %s is not one of the kit's", component.c_str());

  std::string key = UniqueKey("File", "File", name);
  if (component.empty()) component = UniqueKey("Component", "Component", key);
  if (newComponent) {
    OmegaString guid;
    FormatNewGuid(guid);
    componentRows_.Add(Db(), {component, guid.CStr(), directory, r.componentAttributes, OrNull(r.condition), key});
    componentDirectory_[component] = directory;
  }
  std::string fileName = ShortNames(directory).Assign(name);
  std::string version, language;
  FileVersion(source, version, language);
  fileRows_.Add(Db(), {key, component, fileName, static_cast<int>(bytes), version, language, r.fileAttributes,
                       lastSequence_ + 1});
  if (!featureComponentRows_.Has(Db(), {feature, component.c_str()}))
    featureComponentRows_.Add(Db(), {feature, component});
  ++lastSequence_;
  fileNames_[directory].insert(folded);
  fileIndex_[key] = files_.size();
  files_.push_back({key, source, component});
  std::strcpy(keyOut, key.c_str());
  return 0;
}

std::string Kit::RegistryComponent() {
  if (registryComponent_.empty()) registryComponent_ = UniqueKey("Component", "Component", kRegistryComponent);
  return registryComponent_;
}

void Kit::WriteRegistryComponent() {
  if (registryComponentWritten_) return;
  const std::string& key = registryComponent_;
  OmegaString guid;
  FormatNewGuid(guid);
  componentRows_.Add(Db(), {key, guid.CStr(), "INSTALLDIR", 0, nullptr, nullptr});
  featureComponentRows_.Add(Db(), {kMainFeature, key});
  componentDirectory_[key] = "INSTALLDIR";
  registryComponentWritten_ = true;
}

void Kit::AddRegKey(int root, const char* component, const char* key, const char* name, const char* value, int type) {
  RequireOpen();
  if (root < -1 || root > 3) Fail(ZMDK_ERROR_BAD_ARGUMENT, "%d is not a registry root (-1 to 3)", root);
  if (IsEmpty(key)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no registry key given");
  std::string text = RegistryValueText(type, value);
  std::string owner;
  if (IsEmpty(component)) {
    owner = RegistryComponent();
  } else {
    if (!componentRows_.Has(Db(), {component})) Fail(ZMDK_ERROR_BAD_ARGUMENT, "there is no component %s", component);
    owner = component;
  }
  std::string rowKey = UniqueKey("Registry", "Registry", "Registry");
  registryRows_.Add(Db(), {rowKey, root, key, OrNull(name), text, owner});
  // After the value, so that a value the database refuses leaves no component.
  if (IsEmpty(component)) WriteRegistryComponent();
}

void Kit::AddShortcut(const char* folder, const char* target, const char* arguments, const char* description,
                      const char* name, const char* workingDir, const char* icon, int show) {
  RequireOpen();
  if (IsEmpty(folder)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no shortcut folder given");
  std::string folderText = folder;
  // Splits at the first backslash: "A\B\C" gives the standard folder "A" and the path "B\C" below
  // it. Without a backslash the whole text is the standard folder.
  size_t cut = folderText.find('\\');
  std::string standard = folderText.substr(0, cut);
  std::vector<std::string> below;
  // The test for npos has to come before substr: npos + 1 wraps to 0, and the standard folder
  // would be split again as a subfolder.
  if (!Kits::IsStandardFolder(standard.c_str()) ||
      (cut != std::string::npos && !Kits::SplitRelativePath(folderText.substr(cut + 1), below)))
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not a standard folder", folder);
  // The target is a file key, as AddFile returned it or as a merged module brought it, and not a
  // path.
  auto file = fileIndex_.find(Text(target));
  if (file == fileIndex_.end()) Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not the key of an added file", Text(target));
  if (IsEmpty(name) || !Kits::IsNameComponent(name))
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "\"%s\" is not a shortcut name", Text(name));
  if (!IsEmpty(workingDir)) {
    bool exists = false;
    Kits::QueryText(Db(), {workingDir}, "SELECT `Directory` FROM `Directory` WHERE `Directory`=?", &exists);
    if (!exists) Fail(ZMDK_ERROR_BAD_ARGUMENT, "there is no folder %s", workingDir);
  }
  // 0 is accepted as "not given" and is written as a null column below.
  if (show != 0 && show != 1 && show != 3 && show != 7)
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "%d is not a show command (1, 3 or 7)", show);
  std::string iconKey;
  // Comes after the other argument checks and before the folders, so a bad icon adds no folder
  // rows.
  if (!IsEmpty(icon)) iconKey = AddIcon(icon);
  std::string directory = EnsureDirectory(EnsureStandardFolder(standard), below);
  std::string shortName = ShortNames(directory).Assign(name);
  std::string key = UniqueKey("Shortcut", "Shortcut", name);
  // Found by position: the index in fileIndex_ stays right when files_ grows and moves its
  // elements.
  const AddedFile& f = files_[file->second];
  // "[#key]" resolves to the file's installed path. The row also uses that file's component, so
  // shortcut and target are installed together.
  std::string targetText = "[#" + f.key + "]";
  Kits::WriteRow(Db(), "Shortcut",
                 "`Shortcut`,`Directory_`,`Name`,`Component_`,`Target`,`Arguments`,`Description`,`Icon_`,"
                 "`IconIndex`,`ShowCmd`,`WkDir`",
                 {key.c_str(), directory.c_str(), shortName.c_str(), f.component.c_str(), targetText.c_str(),
                  OrNull(arguments), OrNull(description), OrNull(iconKey.c_str()),
                  iconKey.empty() ? Win::MSI_NULL_INTEGER : 0, show ? show : Win::MSI_NULL_INTEGER, OrNull(workingDir)},
                 Win::MSIMODIFY_INSERT);
}

std::string Kit::AddIcon(const char* path) {
  std::string source = Win::ArgumentPath(path);
  // The size itself is not used; the call only tests that the file can be opened.
  if (SizeOfFile(source) < 0) Fail(ZMDK_ERROR_FILE_NOT_FOUND, "the icon file %s cannot be read", source.c_str());
  std::string name = FileNameOf(source);
  // A name without a dot gives an empty extension, which the next check refuses.
  std::string ext = Kits::FoldCase(name.substr(name.rfind('.') == std::string::npos ? name.size() : name.rfind('.')));
  if (ext != ".ICO" && ext != ".EXE")
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "the icon %s is no .ico or .exe file", name.c_str());
  // Both accepted extensions have four characters, so "app.ico" splits into "app" and ".ico". Only
  // the first part goes through UniqueKey; the extension is put back as the source had it.
  std::string key = UniqueKey("Icon", "Name", name.substr(0, name.size() - 4)) + name.substr(name.size() - 4);
  // The icon's bytes go in as a stream, which can't be written as text in a query, hence the view
  // and a record with one field for each column.
  MsiSmartPtr<MsiView> view = Db().OpenView("SELECT `Name`,`Data` FROM `Icon`");
  view->Execute();
  MsiSmartPtr<MsiRecord> record = MsiRecord::Create(2);
  record->SetString(1, key.c_str());
  // The installer's own error code is passed on unchanged.
  if (Win::UINT r = Win::MsiRecordSetStreamA(record->GetHandle(), 2, source.c_str()))
    Fail(r, "the icon %s could not be read", source.c_str());
  view->Modify(Win::MSIMODIFY_INSERT, *record);
  return key;
}

}  // namespace DistKit
