/*
 * Tests the value helpers and the registration store with gtest. It covers GUID text in both
 * directions, the string allocator and the UTF conversions, then the store's sort order, its
 * refusals and its locked updates. Each test that writes passes a file in its own temporary folder
 * instead of the default path. The last two tests go through the categories manager and class
 * lookup against such a file.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/com/class_objects.h"
#include "platform/com/com_types.h"
#include "platform/com/interfaces.h"
#include "platform/com/registration_store.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/scoped_variable.h"

namespace com = platform::com;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a missing file reads as empty.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Guid, RoundTripsAndRejectsOtherForms) {
  const com::GUID g{0xE82B3DC2, 0xA1AA, 0x4B22, {0x8C, 0x4D, 0x9C, 0x89, 0xA8, 0x4E, 0x17, 0xC4}};
  EXPECT_EQ(com::GuidToString(g), "{E82B3DC2-A1AA-4B22-8C4D-9C89A84E17C4}");
  EXPECT_EQ(com::ParseGuid("{e82b3dc2-a1aa-4b22-8c4d-9c89a84e17c4}"), g);
  // The refused forms, in order: no braces, one digit short, '+' as a separator, a non-hex digit,
  // and empty text.
  for (const char* bad : {"E82B3DC2-A1AA-4B22-8C4D-9C89A84E17C4", "{E82B3DC2-A1AA-4B22-8C4D-9C89A84E17C}",
                          "{E82B3DC2-A1AA-4B22-8C4D+9C89A84E17C4}", "{G82B3DC2-A1AA-4B22-8C4D-9C89A84E17C4}", ""}) {
    EXPECT_FALSE(com::ParseGuid(bad)) << bad;
  }
}

TEST(Bstr, KeepsLengthAndTerminator) {
  // The last character is a single UTF-16 unit, so the length in units equals text.size().
  const std::u16string text = u"http://127.0.0.1/页";
  com::BSTR b = com::SysAllocString(text.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(com::SysStringLen(b), text.size());
  EXPECT_EQ(b[text.size()], 0);
  EXPECT_EQ(com::Utf16ToUtf8(b), "http://127.0.0.1/页");
  com::SysFreeString(b);
  EXPECT_EQ(com::SysAllocString(nullptr), nullptr);
  EXPECT_EQ(com::SysStringLen(nullptr), 0u);
}

TEST(Utf, BrokenInputBecomesReplacement) {
  // A lead byte with nothing after it gives one U+FFFD. The test expects each byte of the overlong
  // three-byte form to be replaced separately, giving three. A lone high surrogate becomes the
  // UTF-8 form of U+FFFD.
  EXPECT_EQ(com::Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(com::Utf8ToUtf16("\xE0\x80\x80"), u"\uFFFD\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(com::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // A four-byte sequence passes through a surrogate pair and comes back unchanged.
  EXPECT_EQ(com::Utf16ToUtf8(com::Utf8ToUtf16("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
}

// The two stores get the same values in opposite order and must serialise to identical text. The
// value with a quote, a backslash and a newline tests the escapes on the way back.
TEST(RegistrationStore, SerialisesInOneOrderWhateverTheOrderOfWrites) {
  com::RegistrationStore a;
  ASSERT_TRUE(a.SetValue("CLSID\\{B}\\InprocServer32", "", "/x/lib.so"));
  ASSERT_TRUE(a.SetValue("CLSID\\{B}\\InprocServer32", "ThreadingModel", "Apartment"));
  ASSERT_TRUE(a.SetValue("CLSID\\{A}", "", "quote \" and \\ and\nline"));
  com::RegistrationStore b;
  ASSERT_TRUE(b.SetValue("CLSID\\{A}", "", "quote \" and \\ and\nline"));
  ASSERT_TRUE(b.SetValue("CLSID\\{B}\\InprocServer32", "ThreadingModel", "Apartment"));
  ASSERT_TRUE(b.SetValue("CLSID\\{B}\\InprocServer32", "", "/x/lib.so"));
  EXPECT_EQ(a.Serialise(), b.Serialise());
  auto back = com::RegistrationStore::Parse(a.Serialise());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetValue("CLSID\\{A}"), "quote \" and \\ and\nline");
  EXPECT_TRUE(back->KeyExists("CLSID"));  // the keys on the way exist too
  // Only direct children are listed, sorted; "{B}\InprocServer32" is not among them.
  EXPECT_EQ(back->SubKeys("CLSID"), (std::vector<std::string>{"{A}", "{B}"}));
  back->DeleteTree("CLSID\\{B}");
  EXPECT_FALSE(back->KeyExists("CLSID\\{B}\\InprocServer32"));
  EXPECT_TRUE(back->KeyExists("CLSID\\{A}"));
}

TEST(RegistrationStore, RefusesWhatCannotBeStoredAndMalformedFiles) {
  com::RegistrationStore s;
  // The keys are empty, then a leading, trailing and doubled backslash, a bracket and a line
  // break. Each must be refused.
  for (const char* key : {"", "\\a", "a\\", "a\\\\b", "a]b", "a\nb"}) {
    EXPECT_FALSE(s.SetValue(key, "", "v")) << key;
  }
  EXPECT_FALSE(s.SetValue("k", "n=m", "v"));
  EXPECT_FALSE(s.SetValue("k", "@", "v"));
  // Each text is malformed: a value before any section, an unquoted value, an unknown escape, an
  // unclosed section, and an empty name. Parse must return null for each.
  for (const char* text : {"x=\"1\"\n", "[k]\nname=unquoted\n", "[k]\n@=\"bad \\q\"\n", "[k\n",
                           "[k]\n=\"v\"\n"}) {
    EXPECT_FALSE(com::RegistrationStore::Parse(text)) << text;
  }
}

TEST(RegistrationStore, UpdateWritesAtomicallyWithPrivateMode) {
  const testing_support::TempFolder dir("com-test");
  // The "sub" folder does not exist yet, so the update must create it before it locks and writes.
  const fs::path file = dir.path() / "sub" / "registry";
  EXPECT_EQ(com::UpdateRegistrationStore(
                [](com::RegistrationStore& s) { return s.SetValue("k", "", "v") ? com::S_OK : com::E_FAIL; },
                file),
            com::S_OK);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A failed change writes nothing.
  const std::string before = ReadAll(file);
  EXPECT_EQ(com::UpdateRegistrationStore(
                [](com::RegistrationStore& s) {
                  // This edit is made in memory, but the failing result must keep it out of the
                  // file.
                  s.SetValue("other", "", "x");
                  return com::E_FAIL;
                },
                file),
            com::E_FAIL);
  EXPECT_EQ(ReadAll(file), before);
  // A damaged store is not written over.
  std::ofstream(file) << "garbage without key\n";
  // A value line before any section fails to parse, so the update returns REGDB_E_READREGDB and
  // leaves the damaged text in place.
  EXPECT_EQ(com::UpdateRegistrationStore([](com::RegistrationStore&) { return com::S_OK; }, file),
            com::REGDB_E_READREGDB);
  EXPECT_EQ(ReadAll(file), "garbage without key\n");
}

// The store names the libraries a host loads, so it lives only in the user's own settings:
// without HOME the home comes from the password database, never from a shared folder.
TEST(RegistrationStore, TheDefaultStoreLivesInTheUsersOwnSettings) {
  const fs::path passwd_home = ::getpwuid(::getuid())->pw_dir;
  // Each case sets or unsets HOME and XDG_CONFIG_HOME. A relative XDG_CONFIG_HOME is expected to
  // be ignored, and a missing, empty or relative HOME to fall back to the password entry of the
  // real user.
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> config;
    fs::path expected;
  } cases[] = {
      {"/home/a", std::nullopt, "/home/a/.config/suite/com-registry"},
      {"/home/a", "/cfg", "/cfg/suite/com-registry"},
      {"/home/a", "relative", "/home/a/.config/suite/com-registry"},
      {std::nullopt, std::nullopt, passwd_home / ".config" / "suite" / "com-registry"},
      {"", std::nullopt, passwd_home / ".config" / "suite" / "com-registry"},
      {"relative", std::nullopt, passwd_home / ".config" / "suite" / "com-registry"},
  };
  // The variable is unset so it cannot override the paths under test.
  testing_support::ScopedVariable named("SUITE_COM_REGISTRY", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("(no HOME)") + ", " + c.config.value_or("(no XDG_CONFIG_HOME)"));
    testing_support::ScopedVariable home("HOME", c.home);
    testing_support::ScopedVariable config("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(com::RegistrationStore::DefaultPath(), c.expected);
  }
}

// A store another user wrote, or may write, could name any library: it is not taken, and not
// written over. Why it is refused names the store.
TEST(RegistrationStore, AStoreOthersMayWriteIsRefused) {
  const testing_support::TempFolder dir("com-test");
  const fs::path file = dir.path() / "registry";
  EXPECT_EQ(com::RegistrationStore::Refusal(file), "");
  std::ofstream(file) << "[k]\n@=\"v\"\n";
  // The modes set group write, other write, and both. Each must be refused, whatever the read
  // bits.
  for (const auto& [mode, text] : {std::pair{0620u, "0620"}, {0602u, "0602"}, {0666u, "0666"}}) {
    SCOPED_TRACE(mode);
    ::chmod(file.c_str(), mode);
    EXPECT_FALSE(com::RegistrationStore::Load(file));
    EXPECT_EQ(com::RegistrationStore::Refusal(file),
              "the registration store " + file.string() + " may be written by others (mode " +
                  text + ")");
    // The refusal also stops the locked update, and the file's bytes must stay as they were.
    EXPECT_EQ(com::UpdateRegistrationStore([](com::RegistrationStore&) { return com::S_OK; }, file),
              com::REGDB_E_READREGDB);
    EXPECT_EQ(ReadAll(file), "[k]\n@=\"v\"\n");
  }
  ::chmod(file.c_str(), 0644);
  // Mode 0644 lets others read but not write, which is accepted.
  EXPECT_TRUE(com::RegistrationStore::Load(file));
  EXPECT_EQ(com::RegistrationStore::Refusal(file), "");
  // Giving the file to another user works only for root. Otherwise the call fails and the test
  // ends here, with the ownership case unchecked.
  if (::chown(file.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) return;  // root only
  EXPECT_FALSE(com::RegistrationStore::Load(file));
  EXPECT_EQ(com::RegistrationStore::Refusal(file),
            "the registration store " + file.string() + " belongs to another user");
}

TEST(ClassObjects, CategoriesManagerRegistersAndMarks) {
  const testing_support::TempFolder dir("com-test");
  const fs::path file = dir.path() / "registry";
  com::ICatRegister* cats = nullptr;
  ASSERT_EQ(com::CoCreateInstance(com::CLSID_StdComponentCategoriesMgr, nullptr, com::IID_ICatRegister,
                                  reinterpret_cast<void**>(&cats), file),
            com::S_OK);
  com::CATEGORYINFO info{};
  info.catid = com::GUID{0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
  // Locale 1033 is 0x409, and the description is expected under the value name "409".
  info.lcid = 1033;
  const std::u16string text = u"Controls safely scriptable!";
  std::copy(text.begin(), text.end(), info.szDescription);
  // These fields print as {00000001-0002-0003-0405-060708090A0B}, the form that the expected keys
  // below use.
  const com::CLSID cls{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(cats->RegisterCategories(1, &info), com::S_OK);
  EXPECT_EQ(cats->RegisterClassImplCategories(cls, 1, &info.catid), com::S_OK);
  auto store = com::RegistrationStore::Load(file);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetValue("Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "409"),
            "Controls safely scriptable!");
  EXPECT_TRUE(store->KeyExists(
      "CLSID\\{00000001-0002-0003-0405-060708090A0B}\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
  // Unregistering the class's only category must also remove its "Implemented Categories" key,
  // while the category itself stays registered.
  EXPECT_EQ(cats->UnRegisterClassImplCategories(cls, 1, &info.catid), com::S_OK);
  store = com::RegistrationStore::Load(file);
  EXPECT_FALSE(store->KeyExists("CLSID\\{00000001-0002-0003-0405-060708090A0B}\\Implemented Categories"));
  EXPECT_TRUE(store->KeyExists("Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
  cats->Release();
}

TEST(ClassObjects, UnknownOrUnsafeClassesFailWithTheirCodes) {
  const testing_support::TempFolder dir("com-test");
  const fs::path file = dir.path() / "registry";
  // The pointer starts non-null, so the test can see the failing call reset it to null.
  void* object = reinterpret_cast<void*>(1);
  const com::CLSID cls{9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(com::CoGetClassObject(cls, com::IID_IClassFactory, &object, file), com::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  const std::string key = "CLSID\\" + com::GuidToString(cls) + "\\InprocServer32";
  struct Case {
    std::string library;
    com::HRESULT expected;
  };
  const fs::path not_a_library = dir.path() / "plain.so";
  std::ofstream(not_a_library) << "not an ELF file";
  // Each case points the class's InprocServer32 default value at a different library. A bare file
  // name and a missing absolute path are both expected to give CO_E_DLLNOTFOUND, and a file that
  // is not a library to give CO_E_ERRORINDLL.
  for (const Case& c : {Case{"libvantor.so", com::CO_E_DLLNOTFOUND},
                        Case{(dir.path() / "missing.so").string(), com::CO_E_DLLNOTFOUND},
                        Case{not_a_library.string(), com::CO_E_ERRORINDLL}}) {
    ASSERT_EQ(com::UpdateRegistrationStore(
                  [&](com::RegistrationStore& s) { return s.SetValue(key, "", c.library) ? com::S_OK : com::E_FAIL; },
                  file),
              com::S_OK);
    EXPECT_EQ(com::CoGetClassObject(cls, com::IID_IClassFactory, &object, file), c.expected) << c.library;
  }
}

}  // namespace
