/*
 * Holds an INI text as one record per line, each keeping its raw bytes beside the kind, name and
 * value parsed from them, so Serialize only joins the raw texts and unchanged lines come back byte
 * for byte. Lookups go through FindSection, which yields the line range of a section, and
 * FindEntry within that range. Every changed or added line is built as text and run through
 * ParseLine, which keeps raw and parsed fields in step; added lines end with the line end the
 * first line used.
 */
#include "platform/win/ini_document.h"

#include <algorithm>

namespace platform::win {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only: the bytes of GBK or UTF-8 characters compare exactly.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

// A line ending in LF or CR LF loses that ending (LF first, then CR); a line with neither stays as
// it is.
std::string_view WithoutLineEnd(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

IniDocument::Line IniDocument::ParseLine(std::string raw) {
  Line line;
  line.raw = std::move(raw);
  std::string_view text = Trim(WithoutLineEnd(line.raw));
  if (text.empty() || text.front() == ';') return line;
  if (text.front() == '[') {
    text.remove_prefix(1);
    line.kind = Kind::kSection;
    // The name runs to the first ']', or to the end of the line when there is none: "[ab" names
    // the section "ab".
    line.name = Trim(text.substr(0, text.find(']')));
    return line;
  }
  line.kind = Kind::kEntry;
  const std::size_t eq = text.find('=');
  // A line with text but no '=' is still an entry, named by all of its text, with an empty value.
  line.has_equals = eq != std::string_view::npos;
  line.name = Trim(text.substr(0, eq));
  if (line.has_equals) line.value = Trim(text.substr(eq + 1));
  return line;
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  // Only the first line decides the line end used for added lines; a text without any LF keeps the
  // default LF.
  std::size_t first_end = text.find('\n');
  if (first_end != std::string_view::npos && first_end > 0 && text[first_end - 1] == '\r') {
    doc.eol_ = "\r\n";
  }
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The LF stays in raw; a last line without one takes the rest of the text.
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view raw = text.substr(0, length);
    text.remove_prefix(length);
    Line line;
    if (first && raw.starts_with(kUtf8Bom)) {
      // Parse past the byte-order mark an editor may put first, but write it back.
      line = ParseLine(std::string(raw.substr(kUtf8Bom.size())));
      line.raw.insert(0, kUtf8Bom);
    } else {
      line = ParseLine(std::string(raw));
    }
    first = false;
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

std::string IniDocument::Serialize() const {
  std::string out;
  for (const Line& line : lines_) out += line.raw;
  return out;
}

std::optional<IniDocument::Range> IniDocument::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Only the first header of a name counts. Its range runs to the next header of any name, so a
    // later section with the same name is never reached.
    if (lines_[i].kind != Kind::kSection || !SameName(lines_[i].name, section)) continue;
    std::size_t end = i + 1;
    while (end < lines_.size() && lines_[end].kind != Kind::kSection) ++end;
    return Range{i, end};
  }
  return std::nullopt;
}

std::optional<std::size_t> IniDocument::FindEntry(const Range& range, std::string_view key) const {
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    if (lines_[i].kind == Kind::kEntry && SameName(lines_[i].name, key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> IniDocument::Find(std::string_view section,
                                                  std::string_view key) const {
  const auto range = FindSection(section);
  if (!range) return std::nullopt;
  const auto entry = FindEntry(*range, key);
  if (!entry) return std::nullopt;
  // The view points into lines_ and is valid only until the document changes.
  return std::string_view(lines_[*entry].value);
}

bool IniDocument::HasSection(std::string_view section) const {
  return FindSection(section).has_value();
}

std::vector<std::string_view> IniDocument::SectionNames() const {
  std::vector<std::string_view> names;
  for (const Line& line : lines_) {
    if (line.kind == Kind::kSection) names.emplace_back(line.name);
  }
  return names;
}

std::vector<std::string_view> IniDocument::KeyNames(std::string_view section) const {
  std::vector<std::string_view> names;
  const auto range = FindSection(section);
  if (!range) return names;
  for (std::size_t i = range->header + 1; i < range->end; ++i) {
    if (lines_[i].kind == Kind::kEntry) names.emplace_back(lines_[i].name);
  }
  return names;
}

std::vector<std::string> IniDocument::SectionEntries(std::string_view section) const {
  std::vector<std::string> entries;
  const auto range = FindSection(section);
  if (!range) return entries;
  for (std::size_t i = range->header + 1; i < range->end; ++i) {
    const Line& line = lines_[i];
    if (line.kind != Kind::kEntry) continue;
    // Built from the trimmed parts, so "a = b" comes out as "a=b".
    entries.push_back(line.has_equals ? line.name + "=" + line.value : line.name);
  }
  return entries;
}

std::string IniDocument::EntryLine(std::string_view key, std::string_view value) const {
  std::string raw(key);
  raw += '=';
  raw += value;
  raw += eol_;
  return raw;
}

void IniDocument::EndLastLine() {
  // Without this, a line added after a last line that lacks its line end would join onto it.
  if (!lines_.empty() && !lines_.back().raw.ends_with('\n')) lines_.back().raw += eol_;
}

bool IniDocument::CanWrite(std::string_view section, std::string_view key,
                           std::string_view value) {
  const auto has_any = [](std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
  };
  // Outer blanks are refused because parsing trims them, so the name would read back shorter than
  // written.
  return !section.empty() && Trim(section) == section && !has_any(section, "]\r\n") &&
         !key.empty() && Trim(key) == key && !has_any(key, "=\r\n") && key.front() != ';' &&
         key.front() != '[' && !has_any(value, "\r\n");
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (!CanWrite(section, key, value)) return false;
  const auto range = FindSection(section);
  if (!range) {
    EndLastLine();
    lines_.push_back(ParseLine("[" + std::string(section) + "]" + eol_));
    lines_.push_back(ParseLine(EntryLine(key, value)));
    return true;
  }
  if (const auto entry = FindEntry(*range, key)) {
    // Keep the key as the file spells it.
    const std::string name = lines_[*entry].name;
    // An entry on the last line without a line end still lacks one after the change, so the file's
    // ending stays the same.
    const bool had_end = lines_[*entry].raw.ends_with('\n');
    std::string raw = EntryLine(name, value);
    if (!had_end) raw.resize(raw.size() - eol_.size());
    lines_[*entry] = ParseLine(std::move(raw));
    return true;
  }
  // After the section's last entry, so blank lines and comments that lead into the next section
  // stay where they are.
  std::size_t at = range->header + 1;
  for (std::size_t i = range->header + 1; i < range->end; ++i) {
    if (lines_[i].kind == Kind::kEntry) at = i + 1;
  }
  // The line before the insertion point may be the text's last line, which can lack a line end.
  if (at > 0 && !lines_[at - 1].raw.ends_with('\n')) lines_[at - 1].raw += eol_;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), ParseLine(EntryLine(key, value)));
  return true;
}

void IniDocument::EraseKey(std::string_view section, std::string_view key) {
  const auto range = FindSection(section);
  if (!range) return;
  if (const auto entry = FindEntry(*range, key)) {
    // Only the first entry of the key is removed; a second entry with the same key then becomes
    // the one Find returns.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*entry));
  }
}

void IniDocument::EraseSection(std::string_view section) {
  const auto range = FindSection(section);
  if (!range) return;
  // Likewise only the first section of the name is removed; a later section with the same name
  // then counts.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range->header),
               lines_.begin() + static_cast<std::ptrdiff_t>(range->end));
}

}  // namespace platform::win
