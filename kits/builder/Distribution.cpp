#include "kits/builder/Distribution.h"

#include <cctype>

#include "deffile/VolumeLabel.h"
#include "kits/builder/VornBuilder.h"

namespace VornBuilder {

namespace {

// Marked noreturn so that functions such as FindProduct may end with a refusal instead of a return
// value.
[[noreturn]] void Refuse(int result, const std::string& reason) { throw Refusal{result, reason}; }

// Refuses a name that is no bare file name.
void CheckFileName(const char* what, const char* name) {
  CheckText(what, name);
  if (std::string(name).find_first_of("\\/:") != std::string::npos)
    Refuse(WB_ERROR_ARGUMENT, std::string("not a file name: ") + name);
}

}  // namespace

// Created on the first call and kept until the program ends; all callers share this object.
Distribution& Distribution::Get() {
  static Distribution distribution;
  return distribution;
}

void Distribution::RequireOpen() const {
  if (!open_) Refuse(WB_ERROR_STATE, "no distribution is open");
}

// Starts from a default object, so no setting of an earlier distribution is carried over. The flag
// is set after the assignment, which would otherwise clear it again.
void Distribution::Open() {
  if (open_) Refuse(WB_ERROR_STATE, "a distribution is open already");
  *this = Distribution();
  open_ = true;
}

// The assigned default object has open_ false, so this both forgets the settings and closes the
// distribution.
void Distribution::Close() {
  RequireOpen();
  *this = Distribution();
}

void Distribution::SetOutputRoot(const char* path) {
  RequireOpen();
  CheckText("output root", path);
  if (!IsAbsoluteWindowsPath(path)) Refuse(WB_ERROR_ARGUMENT, std::string("not an absolute directory: ") + path);
  outputRoot_ = path;
  // D:\out is stored as D:\out\. Reading the last character is valid because CheckText has refused
  // an empty path.
  if (outputRoot_.back() != '\\') outputRoot_ += '\\';
}

void Distribution::SetGuid(const char* guid) {
  RequireOpen();
  CheckText("distribution GUID", guid);
  guid_ = guid;
}

void Distribution::SetVersion(const char* version) {
  RequireOpen();
  CheckText("distribution version", version);
  if (!IsDottedVersion(version)) Refuse(WB_ERROR_ARGUMENT, std::string("not a dotted version: ") + version);
  version_ = version;
}

void Distribution::SetIniTemplatePath(const char* path) {
  RequireOpen();
  CheckText("ini template path", path);
  iniTemplatePath_ = path;
}

void Distribution::SetEulaOutputRoot(const char* path) {
  RequireOpen();
  CheckText("licence-text output folder", path);
  // The folder is later joined to the root of volume 1 and must not lead out of it.
  if (!IsContainedRelativePath(path)) Refuse(WB_ERROR_ARGUMENT, std::string("not a folder of the volume: ") + path);
  eulaOutputRoot_ = path;
}

void Distribution::SetEulaInputRoot(const char* path) {
  RequireOpen();
  CheckText("licence-text input folder", path);
  eulaInputRoot_ = path;
}

void Distribution::SetExeSourcePath(const char* path) {
  RequireOpen();
  CheckText("setup program path", path);
  exeSourcePath_ = path;
}

void Distribution::SetMergedOutputPath(const char* path) {
  RequireOpen();
  CheckText("merged database folder", path);
  if (!IsContainedRelativePath(path)) Refuse(WB_ERROR_ARGUMENT, std::string("not a folder of the volume: ") + path);
  mergedOutputPath_ = path;
}

void Distribution::SetMergedName(const char* name) {
  RequireOpen();
  CheckFileName("merged database name", name);
  mergedName_ = name;
}

void Distribution::SetMergedLanguage(int language) {
  RequireOpen();
  // 0 is refused because it stands for "not set" in the build's checks; the upper limit is what
  // fits a 16-bit language id.
  if (language <= 0 || language > 0xFFFF) Refuse(WB_ERROR_ARGUMENT, "not a language id: " + std::to_string(language));
  mergedLanguage_ = language;
}

void Distribution::SetMergedDefaultLanguage(int language) {
  RequireOpen();
  // Same range as the merged language. Left unset, it stays 0 and the build uses the merged
  // language instead.
  if (language <= 0 || language > 0xFFFF) Refuse(WB_ERROR_ARGUMENT, "not a language id: " + std::to_string(language));
  mergedDefaultLanguage_ = language;
}

void Distribution::SetProductInfo(const char* manifestPath, const char* flavorId, const char* sourceDirectory,
                                  const char* destinationDirectory, int volume) {
  RequireOpen();
  CheckText("manifest path", manifestPath);
  CheckText("flavor id", flavorId);
  CheckText("source folder", sourceDirectory);
  CheckText("destination folder", destinationDirectory);
  // Unlike the output root, the source may also start with a forward slash.
  if (!IsAbsoluteWindowsPath(sourceDirectory) && sourceDirectory[0] != '/')
    Refuse(WB_ERROR_ARGUMENT, std::string("not an absolute directory: ") + sourceDirectory);
  if (!IsContainedRelativePath(destinationDirectory))
    Refuse(WB_ERROR_ARGUMENT, std::string("not a folder of the volume: ") + destinationDirectory);
  if (volume < 1) Refuse(WB_ERROR_ARGUMENT, "not a volume: " + std::to_string(volume));
  Product product;
  product.manifestPath = manifestPath;
  product.flavorId = flavorId;
  product.sourceDirectory = sourceDirectory;
  product.destinationDirectory = destinationDirectory;
  product.volume = volume;
  // Replaces the entry as a whole, so feature states and properties set for this manifest before
  // are dropped and must be given again. The entry keeps its place and with it the product's
  // number. Paths are compared as exact text: another spelling or letter case makes a second
  // product.
  for (Product& p : products_)
    if (p.manifestPath == product.manifestPath) {
      p = std::move(product);
      return;
    }
  products_.push_back(std::move(product));
}

// Expects the manifest path spelled exactly as it was given to SetProductInfo. The reference is
// valid until the product list changes.
Product& Distribution::FindProduct(const char* manifestPath) {
  CheckText("manifest path", manifestPath);
  for (Product& p : products_)
    if (p.manifestPath == manifestPath) return p;
  Refuse(WB_ERROR_ARGUMENT, std::string("no product has the manifest ") + manifestPath);
}

void Distribution::SetFeatureState(const char* manifestPath, const char* feature, int state) {
  RequireOpen();
  Product& product = FindProduct(manifestPath);
  CheckText("feature name", feature);
  if (product.featureStates.size() >= WB_MAX_PRODUCT_SETTINGS)
    Refuse(WB_ERROR_ARGUMENT, "the product holds the most feature states there is room for");
  product.featureStates.emplace_back(feature, state);
}

void Distribution::SetPropertyValue(const char* manifestPath, const char* name, const char* value) {
  RequireOpen();
  Product& product = FindProduct(manifestPath);
  CheckText("property name", name);
  if (!value) Refuse(WB_ERROR_ARGUMENT, "the property value is null");
  for (const char* c = value; *c; ++c)
    if (*c == '\r' || *c == '\n') Refuse(WB_ERROR_ARGUMENT, "the property value holds a line break");
  if (product.properties.size() >= WB_MAX_PRODUCT_SETTINGS)
    Refuse(WB_ERROR_ARGUMENT, "the product holds the most properties there is room for");
  product.properties.emplace_back(name, value);
}

void Distribution::SetVolumeLabelDefault(const char* labelTemplate) {
  RequireOpen();
  CheckText("volume label", labelTemplate);
  // The formatted label becomes the name of the volume's folder, so it has to pass as one.
  if (!KVX::IsValidVolumeLabelTemplate(labelTemplate))
    Refuse(WB_ERROR_ARGUMENT, std::string("the volume labels are not folder names: ") + labelTemplate);
  volumeLabelDefault_ = labelTemplate;
}

// Needs no folder-name check, since the build writes this label just as text, to setup.ini and the
// merged database.
void Distribution::SetDiskLabelDefault(const char* labelTemplate) {
  RequireOpen();
  CheckText("disk label", labelTemplate);
  diskLabelDefault_ = labelTemplate;
}

void Distribution::SetVolumeMarkName(const char* fileName) {
  RequireOpen();
  CheckFileName("volume mark name", fileName);
  volumeMarkName_ = fileName;
}

// Null is tested before the text is read. Line breaks are refused because these texts end up as
// single lines of ini files.
void CheckText(const char* name, const char* text) {
  if (!text || !*text) Refuse(WB_ERROR_ARGUMENT, std::string("the ") + name + " is empty");
  for (const char* c = text; *c; ++c)
    if (*c == '\r' || *c == '\n') Refuse(WB_ERROR_ARGUMENT, std::string("the ") + name + " holds a line break");
}

// fields counts the dots and digits the length of the current number. 1.20.300 ends with two dots
// and three digits and passes. 1.2. ends with no digits, .1 meets a dot before any digit, and
// 1.2.3.4.5 has four dots, so these fail, as does an empty text.
bool IsDottedVersion(const std::string& text) {
  int fields = 0;
  size_t digits = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (++digits > 5) return false;
    } else if (c == '.' && digits > 0) {
      ++fields;
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0 && fields < 4;
}

// A ".." is refused wherever it stands, even in a\..\b, which would stay inside. A text made up of
// "." and separators alone is refused too, because it names no folder of its own.
bool IsContainedRelativePath(const std::string& text) {
  if (text.empty() || text[0] == '\\' || text[0] == '/' || text.find(':') != std::string::npos) return false;
  size_t start = 0;
  bool named = false;
  // Runs up to and including the text's size so that the last component is handled. For a\b the
  // parts are a and b; start then becomes 4, past the size of 3, and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\\/", start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") named = true;
    start = end + 1;
  }
  return named;
}

bool IsAbsoluteWindowsPath(const std::string& text) {
  if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' && text[2] == '\\')
    return true;
  if (text.size() < 5 || text.compare(0, 2, "\\\\") != 0) return false;
  size_t share = text.find('\\', 2);
  return share != std::string::npos && share > 2 && share + 1 < text.size() && text[share + 1] != '\\';
}

}  // namespace VornBuilder
