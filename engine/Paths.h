// Path checks of the engine's settings. Windows-form text; an argument that
// starts with '/' is a host path and is taken in its Windows form.
#pragma once

#include <string>

namespace KVX {

// The text as a directory path with its trailing backslash; -30 for NULL,
// empty or invalid text.
std::string MakeDirectoryPath(const char* text);
// The text as a file path; -30 for NULL, empty or invalid text.
std::string MakeFilePath(const char* text);
// Whether the text would be accepted as a file path (raises nothing).
bool IsValidFilePath(const char* text);
// Present and not a directory.
bool FileExists(const std::string& path);
// directory (with or without its trailing backslash) joined with name.
std::string JoinPath(const std::string& directory, const char* name);
// The folder of libKvxCommon.so, with its trailing backslash; empty when the
// module's name cannot be read.
std::string OwnModuleDirectory();

}  // namespace KVX
