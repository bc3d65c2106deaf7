// INI files are edited by hand and copied between machines: any text must parse, write back
// unchanged, and take a change that then reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win/ini_document.h"

using platform::win::IniDocument;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniDocument doc = IniDocument::Parse(text);
  if (doc.Serialize() != text) std::abort();

  for (std::string_view section : doc.SectionNames()) {
    for (std::string_view key : doc.KeyNames(section)) {
      if (!doc.Find(section, key)) std::abort();
    }
    doc.SectionEntries(section);
  }

  // Take a section and key name from the input itself, so the change hits existing lines.
  const std::size_t cut = size / 3;
  const std::string section(text.substr(0, cut / 2));
  const std::string key(text.substr(cut / 2, cut - cut / 2));
  const std::string value(text.substr(cut, 16));
  if (doc.Set(section, key, value)) {
    const IniDocument again = IniDocument::Parse(doc.Serialize());
    const auto found = again.Find(section, key);
    // Values are read back trimmed of outer blanks.
    std::string_view expected = value;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!expected.empty() && blank(expected.front())) expected.remove_prefix(1);
    while (!expected.empty() && blank(expected.back())) expected.remove_suffix(1);
    if (!found || *found != expected) std::abort();
    const std::size_t keys = doc.KeyNames(section).size();
    doc.EraseKey(section, key);
    if (doc.KeyNames(section).size() != keys - 1) std::abort();
    const std::size_t sections = doc.SectionNames().size();
    doc.EraseSection(section);
    if (doc.SectionNames().size() != sections - 1) std::abort();
    const std::string written = doc.Serialize();
    if (IniDocument::Parse(written).Serialize() != written) std::abort();
  }
  return 0;
}
