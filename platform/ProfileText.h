// The text of one private-profile (ini) file: its lines, the sections and
// entries found in them, and the edits the profile writer makes. Not for use
// outside platform/.
//
// A file with a UTF-16LE or UTF-8 byte-order mark is held as UTF-8; any other
// file as the bytes of the ANSI code page. Lines end at CR LF, LF or a lone
// CR. A line whose first non-blank character is '[' and that holds a ']' is a
// section header (the name between them, trimmed); every other non-blank line
// is an entry of the section above it ("name=value", or a name alone), lines
// before the first header forming the nameless section. Names compare with
// the layer's case fold; the first section and the first entry of a name win.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/WinTypes.h"

namespace Win {
// Not part of the library's interface (hidden).
namespace [[gnu::visibility("hidden")]] profile {

enum class Encoding { Ansi, Utf8, Utf16 };

struct Entry {
  size_t line = 0;
  std::string name;   // trimmed
  std::string value;  // trimmed, quotes kept
  bool hasValue = false;
  bool comment = false;  // the name starts with ';': left out of lists
};

struct Section {
  static constexpr size_t kNoHeader = static_cast<size_t>(-1);
  size_t header = kNoHeader;  // line of the header; kNoHeader for the nameless one
  size_t end = 0;             // one past its last line
  std::string name;
  std::vector<Entry> entries;
  std::unordered_map<std::u16string, size_t> keys;  // folded name -> first entry
};

class ProfileText {
 public:
  // Parses the bytes of a file (empty for a file that does not exist).
  static ProfileText Parse(std::string_view bytes);
  // The bytes of the file: every line ended by CR LF, in its encoding.
  std::string Serialize() const;

  Encoding encoding() const { return encoding_; }
  const std::vector<Section>& sections() const { return sections_; }
  // The first section or entry of a name given in the ANSI code page (blanks
  // around it ignored); null when there is none.
  const Section* FindSection(std::string_view ansiName) const;
  const Entry* FindEntry(const Section& section, std::string_view ansiName) const;

  // Texts between the ANSI code page and the file's own text.
  std::string ToFileText(std::string_view ansi) const;
  std::string ToAnsi(std::string_view fileText) const;

  // Edits (names and values in the ANSI code page, checked by the caller).
  // Each returns whether the text changed.
  bool SetValue(std::string_view section, std::string_view key, std::string_view value);
  bool DeleteKey(std::string_view section, std::string_view key);
  bool DeleteSection(std::string_view section);
  // Replaces the entries of a section with "key=value" lines.
  bool ReplaceSection(std::string_view section, const std::vector<std::string>& lines);

 private:
  void Index();
  // One past the last non-blank line of a section: where a new entry goes.
  size_t InsertionPoint(const Section& section) const;
  void AppendSection(std::string_view section, const std::vector<std::string>& lines);

  Encoding encoding_ = Encoding::Ansi;
  std::vector<std::string> lines_;  // without their line ends
  std::vector<Section> sections_;
  std::unordered_map<std::u16string, size_t> sectionIndex_;
};

// The blanks that are trimmed around names and values.
bool IsBlank(char c);
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);

}  // namespace gnu::visibility("hidden")]]profile
}  // namespace Win
