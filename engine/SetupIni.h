// One key of a setup.ini file written in place: the section and key found
// ignoring case, added when missing; other lines kept as they are.
#pragma once

namespace KVX {

// False with the last error set when the file cannot be read or written.
bool WriteSetupIniString(const char* section, const char* key, const char* value, const char* file);

}  // namespace KVX
