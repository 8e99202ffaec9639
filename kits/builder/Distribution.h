// The one distribution the builder holds between WBOpen and WBClose, and the
// checks of its settings.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace VornBuilder {

// One product as WBSetProductInfo gave it, with the feature states and
// property values named by its manifest, in the order of the calls.
struct Product {
  std::string manifestPath;
  std::string flavorId;
  std::string sourceDirectory;
  std::string destinationDirectory;
  int volume = 1;
  std::vector<std::pair<std::string, int>> featureStates;
  std::vector<std::pair<std::string, std::string>> properties;
};

// A refused call: the result for the caller and why, for the debug log.
struct Refusal {
  int result;
  std::string reason;
};

class Distribution {
 public:
  static Distribution& Get();

  void Open();
  void Close();
  void SetOutputRoot(const char* path);
  void SetGuid(const char* guid);
  void SetVersion(const char* version);
  void SetIniTemplatePath(const char* path);
  void SetEulaOutputRoot(const char* path);
  void SetEulaInputRoot(const char* path);
  void SetExeSourcePath(const char* path);
  void SetMergedOutputPath(const char* path);
  void SetMergedName(const char* name);
  void SetMergedLanguage(int language);
  void SetMergedDefaultLanguage(int language);
  // The destination must be relative, inside the volume and not empty; the
  // volume 1 or more. A manifest given again replaces its product's entry.
  void SetProductInfo(const char* manifestPath, const char* flavorId, const char* sourceDirectory,
                      const char* destinationDirectory, int volume);
  // The manifest must name a product set already.
  void SetFeatureState(const char* manifestPath, const char* feature, int state);
  void SetPropertyValue(const char* manifestPath, const char* name, const char* value);
  void SetVolumeLabelDefault(const char* labelTemplate);
  void SetDiskLabelDefault(const char* labelTemplate);
  void SetVolumeMarkName(const char* fileName);
  // Writes the distribution (Build.cpp); failures are raised as errors.
  void Build() const;

  bool IsOpen() const { return open_; }
  const std::string& GetOutputRoot() const { return outputRoot_; }
  const std::vector<Product>& GetProducts() const { return products_; }

 private:
  friend class BuildRun;
  void RequireOpen() const;
  Product& FindProduct(const char* manifestPath);
  bool open_ = false;
  std::string outputRoot_;
  std::string guid_;
  std::string version_;
  std::string iniTemplatePath_;
  std::string eulaOutputRoot_;
  std::string eulaInputRoot_;
  std::string exeSourcePath_;
  std::string mergedOutputPath_;
  std::string mergedName_;
  int mergedLanguage_ = 0;
  int mergedDefaultLanguage_ = 0;
  std::vector<Product> products_;
  // Empty by default: the volumes are the output root itself.
  std::string volumeLabelDefault_;
  std::string diskLabelDefault_;
  std::string volumeMarkName_ = "zqdist.id";
};

// Raise a Refusal unless the text is one line of text.
void CheckText(const char* name, const char* text);
// A dotted version: one to four numbers of at most five digits each.
bool IsDottedVersion(const std::string& text);
// A relative path that stays below its folder: no drive, no leading
// backslash, no ".." component, not empty.
bool IsContainedRelativePath(const std::string& text);
// X:\... or \\server\share\...
bool IsAbsoluteWindowsPath(const std::string& text);

}  // namespace VornBuilder
