/*
 * Exercises IniDocument, a parsed settings text that can be written back byte for byte. It covers
 * lookups that fold the case of names, listings in file order, and Set, EraseKey and EraseSection
 * edits that touch only the lines they name. kFile gathers awkward shapes: a comment, an entry
 * before any section, blanks around names and '=', a key without '=', duplicate keys and sections,
 * a header without ']' and a last line without a line end. Each test parses afresh, so no edit
 * leaks into another case.
 */
#include "platform/win/ini_document.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::win {
namespace {

using Names = std::vector<std::string_view>;

// CR LF line ends are used throughout except on the last line, which has none.
const char kFile[] =
    "; settings\r\n"
    "orphan=before any section\r\n"
    "[Path]\r\n"
    "  photo = /srv/photo  \r\n"
    "record=/srv/record\r\n"
    "\r\n"
    "[Model]\r\n"
    "ModeShow=3\r\n"
    ";bAutoPlay=0\r\n"
    "flag\r\n"
    "empty=\r\n"
    "ModeShow=9\r\n"
    "[ path ]\r\n"
    "photo=second section of the same name\r\n"
    "[trans\r\n"
    "Supportonvif=1";

TEST(IniDocument, WritesBackUnchangedTextByteForByte) {
  // The empty text, bare line ends, a missing final line end and a leading UTF-8 byte order mark
  // must all come back unchanged, so parsing has to keep every byte, not just the entries.
  const std::string texts[] = {kFile, "", "\n\n", "no newline at end", "[a]\nk=v\n", "\xEF\xBB\xBF[a]\r\n"};
  for (const std::string& text : texts) {
    EXPECT_EQ(IniDocument::Parse(text).Serialize(), text);
  }
}

TEST(IniDocument, FindsValuesAsTheProfileFunctionsDo) {
  const IniDocument doc = IniDocument::Parse(kFile);
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string_view> value;
  } cases[] = {
      {"path", "PHOTO", "/srv/photo"},   // names fold case; blanks around '=' go
      {"Path", "record", "/srv/record"},
      {"Model", "ModeShow", "3"},        // the first entry of a key counts
      {"Model", "bAutoPlay", std::nullopt},  // commented out
      {"Model", "flag", ""},             // a line without '='
      {"Model", "empty", ""},
      {"Model", "photo", std::nullopt},  // keys belong to their own section
      {"trans", "Supportonvif", "1"},    // header without ']', last line without line end
      {"", "orphan", std::nullopt},      // entries before any section are unreachable
      {"missing", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    // The optional tells a missing entry from a present but empty one. With two sections named
    // alike, the first one answers: the "path" rows get /srv/photo, not the second section's
    // value.
    EXPECT_EQ(doc.Find(c.section, c.key), c.value) << c.section << "/" << c.key;
  }
}

TEST(IniDocument, ListsNamesInFileOrder) {
  const IniDocument doc = IniDocument::Parse(kFile);
  // Section names come back trimmed ("[ path ]" lists as "path") and in the file's own spelling,
  // duplicates included. KeyNames likewise lists a repeated key twice.
  EXPECT_EQ(doc.SectionNames(), (Names{"Path", "Model", "path", "trans"}));
  EXPECT_EQ(doc.KeyNames("MODEL"), (Names{"ModeShow", "flag", "empty", "ModeShow"}));
  EXPECT_EQ(doc.KeyNames("nothing"), Names{});
  // Entries come back as key=value with the blanks around '=' removed, and only from the first
  // section of that name.
  EXPECT_EQ(doc.SectionEntries("path"), (std::vector<std::string>{"photo=/srv/photo", "record=/srv/record"}));
  EXPECT_EQ(doc.SectionEntries("model"),
            (std::vector<std::string>{"ModeShow=3", "flag", "empty=", "ModeShow=9"}));
  EXPECT_TRUE(doc.HasSection("TRANS"));
  EXPECT_FALSE(doc.HasSection("tran"));
}

TEST(IniDocument, SetReplacesAddsAndKeepsEverythingElse) {
  struct Case {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"new document", "", "system", "language", "2", "[system]\nlanguage=2\n"},
      {"replace keeps the file's spelling of the key", "[Model]\nModeShow = 3\n", "model",
       "modeshow", "4", "[Model]\nModeShow=4\n"},
      {"add after the section's last entry, before the blank line", "[a]\nx=1\n\n[b]\ny=2\n", "a",
       "z", "3", "[a]\nx=1\nz=3\n\n[b]\ny=2\n"},
      {"add to an empty section", "[a]\n[b]\n", "A", "k", "v", "[a]\nk=v\n[b]\n"},
      {"new section after a last line without line end", "[a]\nx=1", "b", "k", "v",
       "[a]\nx=1\n[b]\nk=v\n"},
      {"add to a section ending the text without line end", "[a]\nx=1", "a", "k", "v",
       "[a]\nx=1\nk=v\n"},
      {"replace the last line without line end", "[a]\nx=1", "a", "x", "2", "[a]\nx=2"},
      {"CR LF files get CR LF lines", "; c\r\n[a]\r\nx=1\r\n", "b", "k", "v",
       "; c\r\n[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
      {"comments stay", "[a]\n;x=old\nx=1\n", "a", "x", "", "[a]\n;x=old\nx=\n"},
      {"GBK bytes compare exactly", "[\xD6\xD0]\nk=1\n", "\xD6\xD0", "k", "2", "[\xD6\xD0]\nk=2\n"},
  };
  for (const Case& c : cases) {
    IniDocument doc = IniDocument::Parse(c.before);
    EXPECT_TRUE(doc.Set(c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(doc.Serialize(), c.after) << c.what;
    // Parsing the written text again must find the value just set, so every accepted edit also
    // reads back.
    EXPECT_EQ(IniDocument::Parse(doc.Serialize()).Find(c.section, c.key), c.value) << c.what;
  }
}

TEST(IniDocument, SetRefusesWhatWouldNotReadBack) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"a", "k", "line\nbreak"}, {"a", "k", "cr\r"},   {"a]b", "k", "v"},  {"a\n[b", "k", "v"},
      {"a", "k=x", "v"},         {"a", ";k", "v"},     {"a", "[k", "v"},   {"a", "", "v"},
      {"", "k", "v"},            {" a", "k", "v"},     {"a", "k ", "v"},
  };
  for (const Case& c : cases) {
    IniDocument doc = IniDocument::Parse("[a]\nk=1\n");
    // Each refused case has a line break in the value, a ']' or line break in the section, a key
    // holding '=' or starting with ';' or '[', an empty name, or blanks at a name's ends. A
    // refusal must leave the text as it was.
    EXPECT_FALSE(doc.Set(c.section, c.key, c.value)) << c.section << "/" << c.key << "/" << c.value;
    EXPECT_EQ(doc.Serialize(), "[a]\nk=1\n");
  }
}

TEST(IniDocument, EraseRemovesOnlyWhatIsNamed) {
  const std::string text = "[a]\nx=1\ny=2\n; note\n[B]\nx=3\n[c]\n";
  struct Case {
    const char* what;
    const char* section;
    const char* key;  // null: the whole section
    std::string after;
  } cases[] = {
      {"one key", "A", "X", "[a]\ny=2\n; note\n[B]\nx=3\n[c]\n"},
      {"missing key", "a", "z", text},
      {"key of a missing section", "z", "x", text},
      {"section with its lines up to the next one", "a", nullptr, "[B]\nx=3\n[c]\n"},
      {"middle section", "b", nullptr, "[a]\nx=1\ny=2\n; note\n[c]\n"},
      {"last section", "c", nullptr, "[a]\nx=1\ny=2\n; note\n[B]\nx=3\n"},
      {"missing section", "d", nullptr, text},
  };
  for (const Case& c : cases) {
    IniDocument doc = IniDocument::Parse(text);
    if (c.key) {
      doc.EraseKey(c.section, c.key);
    } else {
      // A section is removed together with every line up to the next header, comments such as ";
      // note" included.
      doc.EraseSection(c.section);
    }
    EXPECT_EQ(doc.Serialize(), c.after) << c.what;
  }
}

}  // namespace
}  // namespace platform::win
