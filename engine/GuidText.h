// New GUIDs in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <string>

namespace KVX {

// A new random GUID (version 4) in upper case with braces; empty when the
// system gives no random bytes.
std::string CreateGuidString();

}  // namespace KVX
