/*
 * The file is held as a list of lines, and sections and entries are an index that refers to those
 * lines by number. Parse decodes the bytes, splits them and calls Index; each edit finds its place
 * through the index, changes the lines and calls Index again. Pointers to sections and entries are
 * therefore good only until the next edit. Unicode files are kept as UTF-8 inside, while names and
 * values passed to the lookups and edits are ANSI and converted on the way.
 */
#include "platform/ProfileText.h"

#include <cstring>

#include "platform/CodePage.h"

namespace Win::profile {

// 0x1A is the DOS end-of-file mark; counted as a blank, it does not become an entry at the end of
// a file.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

std::string_view TrimLeft(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && IsBlank(text[b])) ++b;
  return text.substr(b);
}

std::string_view Trim(std::string_view text) {
  text = TrimLeft(text);
  size_t e = text.size();
  while (e > 0 && IsBlank(text[e - 1])) --e;
  return text.substr(0, e);
}

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";

// File names in either encoding fold to UTF-16, so a folded ANSI argument can be compared with
// them directly.
std::u16string FoldName(std::string_view name, Encoding encoding) {
  return FoldCase(name, encoding == Encoding::Ansi ? CP_ACP : CP_UTF8);
}

// Unlike the other text files of the layer, a lone CR also ends a line here.
void SplitIniLines(std::string_view text, std::vector<std::string>& lines) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.emplace_back(text.substr(start, end - start));
    // CR LF is one line end: "a\r\n\r\nb" gives "a", an empty line and "b". A line end at the very
    // end of the text adds no empty line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

// The name of a header line, or false when the line is no header.
bool HeaderName(std::string_view line, std::string_view& name) {
  std::string_view t = TrimLeft(line);
  if (t.empty() || t[0] != '[') return false;
  size_t close = t.find(']');
  // A '[' without ']' makes an ordinary line, not a header. Text after the ']' is ignored, so "[a]
  // x" names section "a".
  if (close == std::string_view::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

}  // namespace

ProfileText ProfileText::Parse(std::string_view bytes) {
  ProfileText p;
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    p.encoding_ = Encoding::Utf16;
    // An odd last byte is dropped: 7 bytes with the mark give 2 units.
    std::u16string w((bytes.size() - 2) / 2, u'\0');
    std::memcpy(w.data(), bytes.data() + 2, w.size() * 2);
    text = Utf16ToUtf8(w);
  } else if (bytes.substr(0, 3) == kUtf8Bom) {
    p.encoding_ = Encoding::Utf8;
    text = bytes.substr(3);
  } else {
    text = bytes;
  }
  SplitIniLines(text, p.lines_);
  p.Index();
  return p;
}

// Rebuilds everything from the lines, since an inserted or erased line shifts the numbers of all
// lines after it.
void ProfileText::Index() {
  sections_.clear();
  sectionIndex_.clear();
  Section* current = nullptr;
  for (size_t k = 0; k < lines_.size(); ++k) {
    std::string_view line = lines_[k], name;
    if (HeaderName(line, name)) {
      // The old section must be closed before the next one is added, because growing the vector
      // may move its elements and leave this pointer dangling.
      if (current) current->end = k;
      sections_.emplace_back();
      current = &sections_.back();
      current->header = k;
      current->name = name;
      // A repeated name is not inserted again, so lookups find the first section while later ones
      // remain in the list.
      sectionIndex_.emplace(FoldName(name, encoding_), sections_.size() - 1);
      continue;
    }
    std::string_view t = Trim(line);
    if (t.empty()) continue;
    // Text before any header opens a section without one. It can only be the first, hence index 0,
    // and it is found under the empty name.
    if (!current) {
      sections_.emplace_back();
      current = &sections_.back();
      sectionIndex_.emplace(std::u16string(), 0);
    }
    Entry e;
    e.line = k;
    size_t eq = t.find('=');
    e.name = Trim(t.substr(0, eq));
    if (eq != std::string_view::npos) {
      e.hasValue = true;
      e.value = Trim(t.substr(eq + 1));
    }
    e.comment = !e.name.empty() && e.name[0] == ';';
    // The count before the push is the index the new entry will get. As with sections, the first
    // key of a name stays the one found.
    current->keys.emplace(FoldName(e.name, encoding_), current->entries.size());
    current->entries.push_back(std::move(e));
  }
  if (current) current->end = lines_.size();
}

std::string ProfileText::Serialize() const {
  std::string text;
  // Every line gets CR LF, whatever ended it when it was read.
  for (auto& l : lines_) {
    text += l;
    text += "\r\n";
  }
  if (encoding_ == Encoding::Utf8) return kUtf8Bom + text;
  if (encoding_ == Encoding::Ansi) return text;
  std::u16string w = Utf8ToUtf16(text);
  std::string bytes = "\xFF\xFE";
  bytes.append(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  return bytes;
}

const Section* ProfileText::FindSection(std::string_view ansiName) const {
  // The argument is ANSI whatever the file's encoding, so it is folded with the ANSI code page and
  // not with FoldName.
  auto it = sectionIndex_.find(FoldCase(Trim(ansiName), CP_ACP));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const Entry* ProfileText::FindEntry(const Section& section, std::string_view ansiName) const {
  auto it = section.keys.find(FoldCase(Trim(ansiName), CP_ACP));
  return it == section.keys.end() ? nullptr : &section.entries[it->second];
}

std::string ProfileText::ToFileText(std::string_view ansi) const {
  return encoding_ == Encoding::Ansi ? std::string(ansi) : ToUtf8(ansi, CP_ACP);
}

std::string ProfileText::ToAnsi(std::string_view fileText) const {
  return encoding_ == Encoding::Ansi ? std::string(fileText) : FromUtf8(fileText, CP_ACP);
}

// Steps back over blank lines so that the gap before the next header stays below the new line.
// With the header at 0, "a=1" at 1, a blank at 2 and the next header at 3, the result is 2.
size_t ProfileText::InsertionPoint(const Section& section) const {
  size_t first = section.header == Section::kNoHeader ? 0 : section.header + 1;
  size_t at = section.end;
  while (at > first && Trim(lines_[at - 1]).empty()) --at;
  return at;
}

// The name is converted here, but the lines must already be in the file's encoding.
void ProfileText::AppendSection(std::string_view section, const std::vector<std::string>& lines) {
  lines_.push_back("[" + ToFileText(section) + "]");
  lines_.insert(lines_.end(), lines.begin(), lines.end());
}

bool ProfileText::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  std::string line = ToFileText(key) + "=" + ToFileText(value);
  const Section* s = FindSection(section);
  if (!s) {
    AppendSection(section, {line});
  } else if (const Entry* e = FindEntry(*s, key)) {
    // The key keeps the spelling it has in the file, but the blanks around '=' go: "Name = 1" set
    // to 2 becomes "Name=2".
    line = e->name + "=" + ToFileText(value);
    // False tells the caller that there is nothing to save. The whole line is compared, so "a = 1"
    // set to 1 still counts as a change.
    if (lines_[e->line] == line) return false;
    lines_[e->line] = line;
  } else {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(InsertionPoint(*s)), line);
  }
  Index();
  return true;
}

bool ProfileText::DeleteKey(std::string_view section, std::string_view key) {
  const Section* s = FindSection(section);
  const Entry* e = s ? FindEntry(*s, key) : nullptr;
  if (!e) return false;
  // Only the found line goes; a repeat of the key further down is what lookups find after the new
  // index.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(e->line));
  Index();
  return true;
}

bool ProfileText::DeleteSection(std::string_view section) {
  const Section* s = FindSection(section);
  if (!s) return false;
  size_t first = s->header == Section::kNoHeader ? 0 : s->header;
  // Everything from the header to the next one goes, comments and blank lines included.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first),
               lines_.begin() + static_cast<std::ptrdiff_t>(s->end));
  Index();
  return true;
}

bool ProfileText::ReplaceSection(std::string_view section, const std::vector<std::string>& lines) {
  std::vector<std::string> converted;
  // Converted first, because the comparison below is against lines in the file's encoding.
  for (auto& l : lines) converted.push_back(ToFileText(l));
  const Section* s = FindSection(section);
  if (!s) {
    AppendSection(section, converted);
  } else {
    size_t first = s->header == Section::kNoHeader ? 0 : s->header + 1;
    // Comments and blank lines between the old entries are replaced with them; only the blank
    // lines at the section's end are kept.
    size_t last = InsertionPoint(*s);
    if (std::vector<std::string>(lines_.begin() + static_cast<std::ptrdiff_t>(first),
                                 lines_.begin() + static_cast<std::ptrdiff_t>(last)) == converted)
      return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first),
                 lines_.begin() + static_cast<std::ptrdiff_t>(last));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first), converted.begin(), converted.end());
  }
  // The section pointer must not be used after this.
  Index();
  return true;
}

}  // namespace Win::profile
