// Where a source distribution is and what it is; where a product lies in it.
// The records, their comparison, their `distribution` element of KVXInfo.xml,
// and their reading from a distribution on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolbox/StrictPath.h"
#include "toolbox/VersionString.h"

namespace VornToolbox {
class XmlFileItem;
}
class CDistributionInfo;

namespace KVX {

class ProductInfo;

class DistributionSourceInfo {
 public:
  DistributionSourceInfo();
  virtual ~DistributionSourceInfo() = default;
  DistributionSourceInfo(const DistributionSourceInfo&) = default;
  DistributionSourceInfo& operator=(const DistributionSourceInfo&) = default;

  // The location := text as an absolute directory.
  void SetLocation(const char* path);
  bool IsAtLocation(const VornToolbox::StrictPath& path) const;
  // Identifiers (letter case ignored; an empty package GUID matches any),
  // version (0 matches any), language set and volume; the location too when
  // asked.
  bool IsSameDistribution(const DistributionSourceInfo& other, bool compareLocation) const;
  bool HasLanguages(const char* languages) const;

  void WriteToXml(VornToolbox::XmlFileItem& element) const;
  // A volume outside 1-255 is -33.
  void ReadFromXml(VornToolbox::XmlFileItem& element);

  // Fills the record from the `zqdist.id` in directory: -30 without one, -33
  // for a missing GUID or version, a volume outside 1-255 or an ExePath that
  // leaves the distribution.
  void LoadFromDistribution(const char* directory, bool useZQSysInfo);
  // The distribution at directory (`zqdist.id`) or those a `zqsuite.xml`
  // there lists, in its order; -33 when it holds neither.
  static void FindDistributions(std::vector<DistributionSourceInfo>& out, const char* directory, bool useZQSysInfo);
  // The first distribution at directory that is the wanted one (location not
  // compared) is copied into this record.
  bool FindAndLoadFromDistribution(const char* directory, const DistributionSourceInfo& wanted, bool useZQSysInfo);

  // The installed distribution with these identifiers, version and
  // languages (volume not matched) fills this record for the volume; false
  // with warnings in the logs when the system records none (once for each
  // distribution until ForgetReportedDistributions).
  // Lets the next lookup of every distribution warn again (a new instance).
  static void ForgetReportedDistributions();
  bool FindInstalledDistribution(const char* packageGuid, const char* guid, const VornToolbox::VersionString& version,
                                 const char* languages, int32_t volume);
  // Fills the record from an installed distribution for the volume: -32 for
  // a record without GUID or version, -40 when no root of the volume is
  // recorded or can be guessed from the first volume's "-1\" root.
  void LoadFromInstalledDistribution(const CDistributionInfo& distribution, int32_t volume);

  VornToolbox::StrictPath location;
  std::string DistPkgGUID;
  std::string GUID;
  VornToolbox::VersionString version;
  std::string language;
  int32_t volume = 0;
  VornToolbox::StrictPath iniFile;
  std::string title;
};

class ProductSourceInfo : public DistributionSourceInfo {
 public:
  ProductSourceInfo();

  // The base, `productPath`, then one `missingPart` per missing part.
  void WriteToXml(VornToolbox::XmlFileItem& element) const;
  // Missing parts must be parts of the product (-40); each is stored with the
  // part's own product code. A productPath that leaves the distribution is -33.
  void ReadFromXml(const ProductInfo& product, VornToolbox::XmlFileItem& element);

  // The product's core part looked up in the distribution's ini file; false
  // when the distribution does not hold it.
  bool LoadFromDistribution(const ProductInfo& product, const DistributionSourceInfo& distribution);
  bool FindAndLoadFromPath(const ProductInfo& product, const char* directory);
  // The folder that holds the part on the distribution: distribution path
  // less the product path, matched component by component (-40 otherwise).
  static void ExtrapolateProductRoot(const VornToolbox::StrictPath& partPathInProduct,
                                     const VornToolbox::StrictPath& partPathOnDistribution,
                                     VornToolbox::StrictPath& out);

  // The installed distribution that best holds the product (fewest missing
  // parts, then most installed parts on the core part's volume): -32 when
  // none holds its core part under a path inside the distribution.
  void LoadFromZQSysInfo(const ProductInfo& product);
  // Counts of installed parts per distribution and volume, built once.
  static void BuildInstalledDistributionIndex();
  // Drops the index (tests, with the installed-system lists).
  static void ResetInstalledDistributionIndex();

  VornToolbox::StrictPath productPath;
  std::vector<std::string> missingParts;
};

// Both texts name the same set of comma-separated LANGIDs; repeats in the
// first are allowed, in the second not; an empty text is never equal.
bool LanguageListsEqual(const char* first, const char* second);

// Whether a recorded path lies inside its distribution: relative, no "..".
bool IsContainedText(const std::string& text);

// Raises -33 for a path of a source distribution that is absolute or climbs
// out of it; `distribution` names the distribution in the message.
void CheckDistributionPath(const char* distribution, const VornToolbox::StrictPath& path);

}  // namespace KVX
