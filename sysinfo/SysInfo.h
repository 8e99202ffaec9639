// Internal controls of the installed-system lists, for tests.
#pragma once

struct LegacyDependencyEntry;
struct LegacyProductEntry;

namespace SysInfo {

// Drops every list; the next access reads the registry again.
void ResetForTests();
// Replaces the built-in tables (null-terminated arrays; null for the empty
// table). The lists read them when they are next built.
void SetLegacyTablesForTests(const LegacyDependencyEntry* const* dependencies,
                             const LegacyProductEntry* const* products);

}  // namespace SysInfo
