// The build's edits of the merged database: launch conditions added to
// ZQDistributionLaunchCondition, and part dependencies and features switched
// off by rewriting their conditions. Every value is bound to the query.
#include <string>

#include "engine/BuildDistribution.h"
#include "engine/Instance.h"
#include "msidb/MsiExceptionReporter.h"
#include "msidb/MsiObjects.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Log.h"

using VornToolbox::StrictPath;

namespace KVX {

namespace {

const char LaunchConditionTable[] = "ZQDistributionLaunchCondition";
// A condition that begins with 0 AND is false whatever the property after it holds.
const char DisabledDependency[] = "0 AND ZQKVX_DISABLED_THIS_DEPENDENCY";
const char DisabledLevelChange[] = "0 AND ZQKVX_DISABLED_THIS_FEATURE";
// True whatever the property holds, so Windows Installer gives the feature the Level of this row.
// DisableFeatureInMerged puts it on rows with level 0, which switches the feature off.
const char DisabledFeature[] = "1 OR ZQKVX_DISABLED_THIS_FEATURE";

MsiSmartPtr<MsiDatabase> OpenMerged(const StrictPath& path) {
  // In transact mode the edits reach the file only through Commit, so an exception on the way
  // leaves merged.bin as it was.
  return MsiDatabase::Open(path.GetText(), Win::MSIDBOPEN_TRANSACT);
}

}  // namespace

void BuildDistribution::GetMergedPath(StrictPath& out) const {
  GetDistRootForVolume(1, out);
  out.Append("supportfiles", StrictPath::KindDirectory);
  out.Append("merged.bin", StrictPath::KindFileName);
}

void BuildDistribution::AddLaunchConditionsToMerged() {
  VORN_GUARD("Error in %s.", "KVX::BuildDistribution::AddLaunchConditionsToMerged");
  MsiExceptionReporter reporter;
  const Config& config = GetInstance().config;
  int count = config.GetLaunchConditionCount();
  if (count == 0) return;
  VornToolbox::AddUserLogMessage(StringId::ProgressAddingLaunchConditions);
  StrictPath path(StrictPath::KindFile);
  GetMergedPath(path);
  MsiSmartPtr<MsiDatabase> database = OpenMerged(path);
  // The queries below need the table, and a merged database may come without it; the import brings
  // it in.
  if (!database->TableExists(LaunchConditionTable)) {
    std::string idt;
    config.GetKVXSourceFilePath("ZQDistributionLaunchCondition.idt", idt, false);
    database->Import(idt.c_str());
  }
  for (int i = 0; i < count; ++i) {
    std::string condition, description;
    config.GetLaunchCondition(i, condition, description);
    // Rows inserted earlier in this loop are found too, so a condition that the configuration
    // lists twice is added once, with its first description.
    MsiSmartPtr<MsiView> present = database->OpenBoundView(
        {condition}, "SELECT `Condition` FROM `%s` WHERE `Condition` = ?", LaunchConditionTable);
    if (present->Fetch()) continue;
    MsiSmartPtr<MsiView> all = database->OpenView("SELECT `Condition`, `Description` FROM `%s`", LaunchConditionTable);
    all->Execute();
    MsiSmartPtr<MsiRecord> row = MsiRecord::Create(2);
    // Field numbers follow the column order of the SELECT.
    row->SetString(1, condition.c_str());
    row->SetString(2, description.c_str());
    all->Modify(Win::MSIMODIFY_INSERT, *row);
  }
  database->Commit();
}

void BuildDistribution::DisableItemsInMerged() {
  VORN_GUARD("Error in %s.", "KVX::BuildDistribution::DisableItemsInMerged");
  MsiExceptionReporter reporter;
  const DistributionBuildList& list = GetInstance().distributionBuildList;
  if (list.dependenciesToDisable.empty() && list.featuresToDisable.empty()) return;
  StrictPath path(StrictPath::KindFile);
  GetMergedPath(path);
  MsiSmartPtr<MsiDatabase> database = OpenMerged(path);
  for (const std::string& dependency : list.dependenciesToDisable)
    DisableDependencyInMerged(*database, dependency.c_str());
  for (const std::string& feature : list.featuresToDisable) DisableFeatureInMerged(*database, feature.c_str());
  database->Commit();
}

void BuildDistribution::DisableDependencyInMerged(MsiDatabase& database, const char* dependency) {
  MsiSmartPtr<MsiView> view = database.OpenBoundView(
      {dependency},
      "SELECT `Feature_`, `Dependency_`, `Type`, `Condition` FROM `ZQDependency` WHERE `Dependency_` = ?");
  bool found = false;
  // Several rows may name the same dependency, so each one found is rewritten. Replace acts on the
  // row just fetched, which is why the fetched record itself is changed and handed back.
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
    found = true;
    row->SetString(4, DisabledDependency);
    view->Modify(Win::MSIMODIFY_REPLACE, *row);
  }
  // A key without rows is logged and not treated as an error, so the remaining items are still
  // disabled.
  if (found) return;
  VornToolbox::AddMessageToDebugLog("%s", "**********");
  VornToolbox::AddMessageToDebugLog("*** WARNING: %s did not find dependency %s in merged.bin.",
                                    "KVX::BuildDistribution::DisableDependencyInMerged", dependency);
  VornToolbox::AddMessageToDebugLog("%s", "**********");
}

// A feature is off when its level 0 row applies and its other rows do not. With rows for levels 0
// and 100, the first becomes true, the second false, and nothing is inserted; with level 100
// alone, a level 0 row is added.
void BuildDistribution::DisableFeatureInMerged(MsiDatabase& database, const char* feature) {
  MsiSmartPtr<MsiView> view = database.OpenBoundView(
      {feature}, "SELECT `Feature_`, `Level`, `Condition` FROM `Condition` WHERE `Feature_` = ?");
  bool levelZero = false;
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
    bool zero = row->GetIntegerChecked(2) == 0;
    levelZero = levelZero || zero;
    row->SetString(3, zero ? DisabledFeature : DisabledLevelChange);
    view->Modify(Win::MSIMODIFY_REPLACE, *row);
  }
  // Feature_ and Level form the key of the Condition table, so a second level 0 row for the
  // feature would be refused.
  if (levelZero) return;
  MsiSmartPtr<MsiRecord> row = MsiRecord::Create(3);
  row->SetString(1, feature);
  row->SetInteger(2, 0);
  row->SetString(3, DisabledFeature);
  view->Modify(Win::MSIMODIFY_INSERT, *row);
}

}  // namespace KVX
