// References inside texts: the tokens of Formatted text ([#file], [!file],
// [$component], [DIRECTORY]) and the names of conditions ($component,
// ?component, &feature, !feature, directory properties).
#pragma once

#include <string>

#include "kits/uniquifier/KeyMap.h"

namespace Uniquifier {

// The text with each token that names a re-keyed key rewritten.
std::string RewriteFormatted(const std::string& text, const KeyMap& keys);
// The condition with each name of a re-keyed key rewritten; quoted texts
// are left as they are.
std::string RewriteCondition(const std::string& text, const KeyMap& keys);

}  // namespace Uniquifier
