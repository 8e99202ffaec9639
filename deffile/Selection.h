// What a flavor selects: parts with their feature states, and baseline
// providers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deffile/ModelList.h"
#include "deffile/Part.h"
#include "deffile/ZulBaseProvider.h"
#include "toolbox/StrictPath.h"

namespace VornToolbox {
class XmlFileItem;
}

namespace KVX {

// The values are fixed in the enum. FeatureStateEntry and PartSelection both start at default_,
// which is 2 and not the zero value, so a zero-filled state would read as absent.
enum class FeatureState : int32_t { absent = 0, local = 1, default_ = 2 };

FeatureState ParseFeatureState(const std::string& text);
void FeatureStateToString(FeatureState state, std::string& out);

// The defaulted comparison needs both members to be equal. Names compare as plain std::string, so
// letter case counts.
struct FeatureStateEntry {
  std::string name;
  FeatureState state = FeatureState::default_;
  bool operator==(const FeatureStateEntry&) const = default;
};

// Refers to a part through a plain pointer and doesn't delete it, so the part has to outlive the
// selection. Copies of a selection share the same Part.
class PartSelection {
 public:
  explicit PartSelection(Part* selected = nullptr) : part(selected) {}

  void SetPart(Part* selected) { part = selected; }
  Part* GetPart() const;
  void AddFeatureSubset(const char* name, FeatureState state);
  bool IsFeatureSubsetLocal(const char* name) const;

  void ReadFromXml(PartList& parts, VornToolbox::XmlFileItem& element);
  void WriteToXml(const PartList& parts, VornToolbox::XmlFileItem& element) const;

  Part* part = nullptr;
  FeatureState defaultState = FeatureState::default_;
  std::vector<FeatureStateEntry> featureSubsets;
  std::vector<FeatureStateEntry> features;
};

class PartSelectionList : public ModelList<PartSelection> {
 public:
  void CheckIndex(int index) const;
  int FindByMSIName(const VornToolbox::StrictPath& name) const;

  void ReadFromXml(PartList& parts, VornToolbox::XmlFileItem& flavorElement);
  void WriteToXml(const PartList& parts, VornToolbox::XmlFileItem& flavorElement) const;
};

// Copying and moving differ on purpose here. A copy checks for a provider, while a move takes the
// pointer unchecked and cannot throw, so an empty selection can still be moved.
class ZulBaseSelection {
 public:
  explicit ZulBaseSelection(ZulBaseProvider* selected = nullptr) : provider(selected) {}
  // Copying a selection without provider raises -40.
  ZulBaseSelection(const ZulBaseSelection& other);
  // The noexcept matters to containers: a growing std::vector moves its elements when the move
  // cannot throw and otherwise copies them, and a copy of an empty selection raises.
  ZulBaseSelection(ZulBaseSelection&& other) noexcept : provider(other.provider) {}
  ZulBaseSelection& operator=(const ZulBaseSelection& other);
  ZulBaseSelection& operator=(ZulBaseSelection&& other) noexcept {
    // The pointer is copied and the source keeps it, so both selections name the same provider
    // afterwards.
    provider = other.provider;
    return *this;
  }

  ZulBaseProvider* GetProvider() const;

  void ReadFromXml(ZulBaseProviderList& providers, VornToolbox::XmlFileItem& element);

  ZulBaseProvider* provider = nullptr;
};

class ZulBaseSelectionList : public ModelList<ZulBaseSelection> {
 public:
  void CheckIndex(int index) const;

  void ReadFromXml(ZulBaseProviderList& providers, VornToolbox::XmlFileItem& flavorElement);
  void WriteToXml(const ZulBaseProviderList& providers, VornToolbox::XmlFileItem& flavorElement) const;
};

}  // namespace KVX
