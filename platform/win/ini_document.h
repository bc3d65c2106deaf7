#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::win {

// The text of an INI file as lines, read and changed the way the private-profile functions do:
// section and key names compare without regard to ASCII case, a line "[name]" opens a section,
// "key=value" is an entry with both sides trimmed of blanks, a line starting with ';' is a
// comment. The first section of a name and the first entry of a key count. Lines that are not
// changed are written back byte for byte (comments, blank lines, CR LF endings, odd lines).
class IniDocument {
 public:
  static IniDocument Parse(std::string_view text);
  std::string Serialize() const;

  // The value of a key, trimmed; an entry line without '=' has an empty value.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;
  bool HasSection(std::string_view section) const;
  // Names as spelt in the file, in file order.
  std::vector<std::string_view> SectionNames() const;
  std::vector<std::string_view> KeyNames(std::string_view section) const;
  // The entries of a section as "key=value" (or "key" for a line without '=').
  std::vector<std::string> SectionEntries(std::string_view section) const;

  // Replaces the value of an entry, or adds the entry at the end of its section (adding the
  // section at the end of the text when it is missing). False, changing nothing, for names and
  // values that would not read back as written: a line break anywhere, ']' in a section name,
  // '=' in a key, a key starting with ';' or '[', empty names or names with outer blanks.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  void EraseKey(std::string_view section, std::string_view key);
  // Removes the section's header and every line up to the next section.
  void EraseSection(std::string_view section);

 private:
  enum class Kind { kOther, kSection, kEntry };
  struct Line {
    std::string raw;  // with its line end, exactly as read
    Kind kind = Kind::kOther;
    std::string name;   // section or key name
    std::string value;  // entry value
    bool has_equals = false;
  };
  struct Range {
    std::size_t header;  // index of the "[name]" line
    std::size_t end;     // one past the section's last line
  };

  static bool CanWrite(std::string_view section, std::string_view key, std::string_view value);
  static Line ParseLine(std::string raw);
  std::optional<Range> FindSection(std::string_view section) const;
  std::optional<std::size_t> FindEntry(const Range& range, std::string_view key) const;
  std::string EntryLine(std::string_view key, std::string_view value) const;
  void EndLastLine();

  std::vector<Line> lines_;
  std::string eol_ = "\n";  // the file's own line end, used for lines this class writes
};

}  // namespace platform::win
