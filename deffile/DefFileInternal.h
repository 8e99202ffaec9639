// Helpers shared by the data model's sources.
#pragma once

#include <cstdint>
#include <string>

#include "toolbox/StrictPath.h"

namespace KVX::detail {

inline const char* PathText(const VornToolbox::StrictPath& path) { return path.GetText(); }
inline uint32_t PathAttributes(const VornToolbox::StrictPath& path) { return path.GetAttributes(); }

// Case-insensitive equality in the ANSI code page.
bool EqualNoCase(const std::string& a, const char* b);
// The case-folded form, as key of the duplicate sets.
std::u16string FoldKey(const std::string& text);

// 8-bit text of the definition files.
constexpr uint32_t kXmlCodePage = 1252;

}  // namespace KVX::detail
