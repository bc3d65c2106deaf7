#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browsercontrol/config_file.h"
#include "browsercontrol/control_module.h"
#include "browsercontrol/host/host_site.h"
#include "browsercontrol/record_storage.h"
#include "browsercontrol/tests/vantor_fixture.h"
#include "browsercontrol/vantor_ctrl.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_ids.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/com/class_objects.h"
#include "platform/com/registration_store.h"
#include "platform/shell/process.h"
#include "testing/harness/child_process.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/scoped_variable.h"

namespace {

using namespace platform::com;
namespace fs = std::filesystem;
namespace test = platform::ui::test;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(VantorFixture, RegisteringTwiceGivesTheSameStore) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::string first = ReadAll(Registry());
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(ReadAll(Registry()), first);
  auto store = RegistrationStore::Load(Registry());
  ASSERT_TRUE(store);
  const std::string control = "CLSID\\{E82B3DC2-A1AA-4B22-8C4D-9C89A84E17C4}";
  EXPECT_EQ(store->GetValue(control), "Vantor Control");
  EXPECT_EQ(store->GetValue(control + "\\MiscStatus\\1"), "131473");  // 0x20191
  EXPECT_EQ(store->GetValue(control + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_TRUE(fs::path(*store->GetValue(control + "\\InprocServer32")).is_absolute());
  EXPECT_EQ(store->GetValue("VANTOR.VantorCtrl.1\\CLSID"), "{E82B3DC2-A1AA-4B22-8C4D-9C89A84E17C4}");
  EXPECT_EQ(store->GetValue("CLSID\\{C52A4512-36C1-4C74-85E0-CD1BA2D84B89}"), "Vantor Property Page");
  EXPECT_EQ(store->GetValue("TypeLib\\{629E75D8-1042-4A67-AC62-6232A6569293}\\1.0"), "VANTORLib");
  EXPECT_EQ(store->GetValue("Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "409"),
            "Controls safely scriptable!");
  EXPECT_EQ(store->GetValue("Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}", "409"),
            "Controls safely initializable from persistent data!");
  for (const char* cat : {"{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "{7DD95802-9882-11CF-9FA9-00AA006C42C4}"}) {
    EXPECT_TRUE(store->KeyExists(control + "\\Implemented Categories\\" + cat)) << cat;
  }
}

TEST_F(VantorFixture, UnregisterRemovesClassesAndMarksButKeepsCategories) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  auto store = RegistrationStore::Load(Registry());
  ASSERT_TRUE(store);
  for (const char* key : {"CLSID\\{E82B3DC2-A1AA-4B22-8C4D-9C89A84E17C4}", "CLSID\\{C52A4512-36C1-4C74-85E0-CD1BA2D84B89}",
                          "VANTOR.VantorCtrl.1", "VANTOR.VantorPropPage.1",
                          "TypeLib\\{629E75D8-1042-4A67-AC62-6232A6569293}"}) {
    EXPECT_FALSE(store->KeyExists(key)) << key;
  }
  EXPECT_TRUE(store->KeyExists("Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
  EXPECT_TRUE(store->KeyExists("Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"));
  // Unregistering what is not registered succeeds too.
  EXPECT_EQ(DllUnregisterServer(), S_OK);
}

TEST_F(VantorFixture, RegistrationFailuresGiveTheirCodes) {
  // A store that cannot be read is never written over; the first step reports it.
  std::ofstream(Registry()) << "[broken\n";
  EXPECT_EQ(DllRegisterServer(), SELFREG_E_TYPELIB);
  EXPECT_EQ(ReadAll(Registry()), "[broken\n");
  EXPECT_EQ(DllUnregisterServer(), SELFREG_E_TYPELIB);
}

TEST_F(VantorFixture, ClassObjectsByClsid) {
  void* object = reinterpret_cast<void*>(1);
  const GUID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(DllGetClassObject(unknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DllGetClassObject(vantor::kControlClsid, IID_IDispatch, &object), E_NOINTERFACE);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(vantor::kControlClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the factory is held
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  void* aggregated = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
  IOleObject* control = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(&control)), S_OK);
  factory->Release();
  CLSID clsid{};
  EXPECT_EQ(control->GetUserClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, vantor::kControlClsid);
  DWORD misc = 0;
  EXPECT_EQ(control->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
  EXPECT_EQ(misc, 0x20191u);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the control lives
  control->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  IPropertyPage* page = nullptr;
  ASSERT_EQ(DllGetClassObject(vantor::kPropPageClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
  factory->Release();
  std::u16string title;
  LONG width = 0, height = 0;
  EXPECT_EQ(page->GetPageInfo(&title, &width, &height), S_OK);
  EXPECT_EQ(title, u"General");
  page->Release();
}

TEST_F(VantorFixture, AboutBoxThroughDispatch) {
  test::UiTestScope ui;
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(vantor::CVantorCtrl::Create(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  std::uint32_t count = 5;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  const OLECHAR* names[] = {u"AboutBox"};
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_IUnknown, names, 1, 1033, &id), S_OK);
  EXPECT_EQ(id, -552);
  const OLECHAR* other[] = {u"Connect"};
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_IUnknown, other, 1, 1033, &id), DISP_E_UNKNOWNNAME);

  test::AnswerModal(vantor::IDD_ABOUTBOX, IDOK);
  DISPPARAMS none{};
  EXPECT_EQ(dispatch->Invoke(DISPID_ABOUTBOX, IID_IUnknown, 1033, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(test::Modals().size(), 1u);
  EXPECT_EQ(test::Modals()[0].template_id, vantor::IDD_ABOUTBOX);
  // Other members, and arguments to a method that takes none, are refused before anything shows.
  VARIANT arg{};
  DISPPARAMS one{&arg, nullptr, 1, 0};
  EXPECT_EQ(dispatch->Invoke(DISPID_ABOUTBOX, IID_IUnknown, 1033, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(dispatch->Invoke(1, IID_IUnknown, 1033, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(test::Modals().size(), 1u);
  dispatch->Release();
}

TEST_F(VantorFixture, PageAddressReachesTheGlobalCutAt259) {
  test::UiTestScope ui;
  const std::string long_page = "http://127.0.0.1:8080/" + std::string(300 - 22, 'p');
  auto embedded = Embed(long_page);
  ASSERT_TRUE(embedded.control);
  EXPECT_EQ(std::strlen(vantor::g_PageLocation), 259u);
  EXPECT_EQ(std::string(vantor::g_PageLocation), long_page.substr(0, 259));
  EXPECT_TRUE(test::MessageBoxes().empty());
  EXPECT_EQ(embedded.site->ShowCount(), 1);
}

TEST_F(VantorFixture, WithoutABrowserTheControlStillStarts) {
  test::UiTestScope ui;
  vantor::SetPageLocation(u"stale");
  auto embedded = Embed("", /*browser=*/false);
  ASSERT_TRUE(embedded.control);
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "get location url failed");
  EXPECT_STREQ(vantor::g_PageLocation, "");
  EXPECT_NE(embedded.control->MainView().m_hWnd, nullptr);
}

// A menu that cannot be loaded refuses the control; the page and its host go on.
TEST_F(VantorFixture, AMissingMenuRefusesTheControlNotTheHost) {
  test::UiTestScope ui;
  vantor::RegisterVantorResources();
  const platform::ui::MenuTemplate saved = *platform::ui::FindMenu(vantor::IDR_SERVERMENU);
  platform::ui::UnregisterMenu(vantor::IDR_SERVERMENU);
  auto embedded = Embed("http://127.0.0.1/");
  platform::ui::RegisterMenu(saved);
  EXPECT_EQ(embedded.control, nullptr);
  ASSERT_FALSE(test::MessageBoxes().empty());
  EXPECT_EQ(test::MessageBoxes().back().text, "加载服务器菜单失败！");
  EXPECT_EQ(test::MessageBoxes().back().caption, "失败");
  // Made again with its menus, the control comes up in the same process.
  auto again = Embed("http://127.0.0.1/");
  EXPECT_NE(again.control, nullptr);
}

TEST_F(VantorFixture, TheMainViewFillsTheControlAfterAResize) {
  test::UiTestScope ui;
  auto embedded = Embed("http://127.0.0.1/");
  ASSERT_TRUE(embedded.control);
  IOleInPlaceObject* in_place = nullptr;
  ASSERT_EQ(embedded.control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place)), S_OK);
  const RECT bigger{0, 0, 1200, 700};
  EXPECT_EQ(in_place->SetObjectRects(&bigger, &bigger), S_OK);
  in_place->Release();
  test::ProcessEventsUntilIdle();
  CRect view;
  embedded.control->MainView().GetClientRect(&view);
  EXPECT_EQ(view.Width(), 1200);
  EXPECT_EQ(view.Height(), 700);
}

// The host program's registration of the control, through its entry points.
platform::shell::ProgramStart HostRegistration(const fs::path& registry) {
  platform::shell::ProgramStart reg;
  reg.program = VANTOR_HOST;
  reg.arguments = {"--regserver", VANTOR_LIBRARY};
  reg.environment = {{"SUITE_COM_REGISTRY", registry.string()}};
  return reg;
}

// What the host program runs with: the test's registration store and its own folders, headless.
std::vector<std::pair<std::string, std::string>> HostEnvironment(const fs::path& folder) {
  return {{"SUITE_COM_REGISTRY", (folder / "registry").string()},
          {"XDG_CONFIG_HOME", (folder / "config").string()},
          {"XDG_DATA_HOME", (folder / "data").string()},
          {"QT_QPA_PLATFORM", "offscreen"}};
}

// The host program in its own process: registration through its entry points, then the control
// shown headless, read back from its screenshot.
TEST_F(VantorFixture, HostShowsTheControlHeadless) {
  platform::shell::ProgramStart reg = HostRegistration(Registry());
  ASSERT_EQ(platform::shell::RunProgram(reg, std::chrono::seconds(30)), 0);
  EXPECT_EQ(RegisteredLibrary(vantor::kControlClsid, Registry()), fs::canonical(VANTOR_LIBRARY));

  const fs::path shot = Folder() / "host.png";
  platform::shell::ProgramStart show;
  show.program = VANTOR_HOST;
  show.arguments = {"--page", "http://127.0.0.1:8080/", "--screenshot", shot.string(), "--delay", "1"};
  show.environment = HostEnvironment(Folder());
  ASSERT_EQ(platform::shell::RunProgram(show, std::chrono::seconds(60)), 0);
  QImage image(QString::fromStdString(shot.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 1010);
  EXPECT_EQ(image.height(), 640);
  // The video area's dark field and the band to its right.
  EXPECT_EQ(image.pixelColor(400, 300).rgb() & 0xFFFFFF, 0x0A0A0Au);
  EXPECT_EQ(image.pixelColor(815, 10).rgb() & 0xFFFFFF, 0x343456u);
  // The control wrote its settings file with its defaults.
  EXPECT_TRUE(fs::exists(Folder() / "config" / "vantor" / "dvrcfg.ini"));
  image.save(QString::fromStdString(std::string(VANTOR_SAMPLE_DIR) + "/vantor-host.png"));

  reg.arguments = {"--unregserver", VANTOR_LIBRARY};
  ASSERT_EQ(platform::shell::RunProgram(reg, std::chrono::seconds(30)), 0);
  EXPECT_TRUE(RegisteredLibrary(vantor::kControlClsid, Registry()).empty());
  // Not registered: the host says so and fails, without a crash.
  EXPECT_EQ(platform::shell::RunProgram(show, std::chrono::seconds(30)), 1);
}

// Told to end (a logout, `kill`), the host closes the control as when its window is closed,
// and ends normally rather than by the signal.
TEST_F(VantorFixture, HostToldToEndClosesTheControlAndEndsNormally) {
  ASSERT_EQ(platform::shell::RunProgram(HostRegistration(Registry()), std::chrono::seconds(30)), 0);
  for (const int signal_number : {SIGTERM, SIGINT}) {
    const fs::path settings = Folder() / "config" / "vantor" / "dvrcfg.ini";
    fs::remove(settings);
    testing_support::ChildProcess host(VANTOR_HOST, {}, HostEnvironment(Folder()));
    ASSERT_TRUE(host.started());
    // The control is up once it has written its settings file; generous for a sanitizer build.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return fs::exists(settings); }, std::chrono::seconds(60)));
    host.Signal(signal_number);
    const std::optional<int> status = host.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "signal " << signal_number;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "signal " << signal_number << ": status " << *status;
  }
}

// The control's settings and drive c of its recordings are the user's own, also in a start
// without HOME (or with one that names no folder): then the password database's home holds them.
TEST(VantorFolders, SettingsAndDriveCAreInTheUsersOwnFolders) {
  const fs::path passwd_home = ::getpwuid(::getuid())->pw_dir;
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> config;
    std::optional<std::string> data;
    fs::path settings;
    fs::path drive;
  } cases[] = {
      {"/home/a", std::nullopt, std::nullopt, "/home/a/.config/vantor", "/home/a/.local/share/vantor"},
      {"/home/a", "/cfg", "/data", "/cfg/vantor", "/data/vantor"},
      {std::nullopt, std::nullopt, std::nullopt, passwd_home / ".config" / "vantor",
       passwd_home / ".local" / "share" / "vantor"},
      {"", std::nullopt, std::nullopt, passwd_home / ".config" / "vantor", passwd_home / ".local" / "share" / "vantor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("(no HOME)") + ", " + c.config.value_or("-") + ", " + c.data.value_or("-"));
    testing_support::ScopedVariable home("HOME", c.home);
    testing_support::ScopedVariable config("XDG_CONFIG_HOME", c.config);
    testing_support::ScopedVariable data("XDG_DATA_HOME", c.data);
    EXPECT_EQ(vantor::CConfigFile().Path(), c.settings / "dvrcfg.ini");
    EXPECT_EQ(vantor::CRecordDrives(nullptr).FolderOf('c'), c.drive.string());
  }
}

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The host as the desktop entry runs it: registration, then the control shown headless until its
// screenshot. `through` (a harness and its arguments) goes in front of the host when given.
// The exit codes of both.
std::vector<int> RegisterAndShow(const std::vector<std::pair<std::string, std::string>>& environment,
                                 const std::vector<std::string>& through = {}) {
  std::vector<int> codes;
  const std::string shot = std::string(VANTOR_SAMPLE_DIR) + "/vantor-host-folders.png";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--regserver", VANTOR_LIBRARY}, {"--screenshot", shot, "--delay", "1"}}) {
    platform::shell::ProgramStart start;
    start.program = through.empty() ? fs::path(VANTOR_HOST) : fs::path(through.front());
    if (!through.empty()) {
      start.arguments.assign(through.begin() + 1, through.end());
      start.arguments.push_back(VANTOR_HOST);
    }
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    start.environment = environment;
    start.environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    codes.push_back(platform::shell::RunProgram(start, std::chrono::seconds(60)));
  }
  return codes;
}

// Started without HOME (nor a runtime folder), the host takes the user's home from the password
// database for the registration store, the control's files and Qt's runtime folder. Nothing goes
// to /tmp, where another user could plant the store that names the library the host loads.
TEST_F(VantorFixture, WithoutHomeTheHostKeepsItsFilesInTheUsersOwnHome) {
  const fs::path home = Folder() / "passwd-home";
  const fs::path tmp = Folder() / "tmp";
  fs::create_directories(home);
  fs::create_directories(tmp);
  const auto codes = RegisterAndShow({}, {SUITE_WITHOUT_HOME_SCRIPT, home.string(), tmp.string()});
  if (codes.front() == 77) GTEST_SKIP() << "no private mount namespace on this machine";
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  const fs::path store = home / ".config" / "suite" / "com-registry";
  EXPECT_EQ(RegisteredLibrary(vantor::kControlClsid, store), fs::canonical(VANTOR_LIBRARY));
  EXPECT_EQ(ModeOf(store), 0600u);
  EXPECT_EQ(ModeOf(home / ".config" / "vantor" / "dvrcfg.ini"), 0600u);
  for (const fs::path& folder : {home / ".config" / "suite", home / ".config" / "vantor",
                                 home / ".local" / "share" / "vantor"}) {
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
  // Nothing at all: neither the suite's files nor Qt's runtime folder (runtime-USER).
  for (const auto& entry : fs::recursive_directory_iterator(tmp)) ADD_FAILURE() << entry.path();
  EXPECT_EQ(ModeOf(home / ".config" / "suite" / "runtime"), 0700u);
}

// The host's folders as Center's, Rewindra's and Stowbox's: made or tightened to 0700 whatever an
// older copy left, while a folder the user linked to one elsewhere is used as it is and the
// folder it names keeps its mode.
TEST_F(VantorFixture, TheHostMakesItsFoldersPrivateAndUsesLinkedOnesAsTheyAre) {
  struct Case {
    const char* what;
    bool linked;
  } cases[] = {{"open folders of an older copy", false}, {"folders linked elsewhere", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = Folder() / (c.linked ? "linked" : "open");
    const fs::path elsewhere = home / "elsewhere";
    // Where each of the three is in the home, and the folder that holds its files.
    const std::pair<fs::path, fs::path> folders[] = {
        {home / ".config" / "suite", c.linked ? elsewhere / "suite" : home / ".config" / "suite"},
        {home / ".config" / "vantor", c.linked ? elsewhere / "settings" : home / ".config" / "vantor"},
        {home / ".local" / "share" / "vantor", c.linked ? elsewhere / "drive" : home / ".local" / "share" / "vantor"}};
    for (const auto& [place, folder] : folders) {
      fs::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
      if (c.linked) {
        fs::create_directories(place.parent_path());
        fs::create_directory_symlink(folder, place);
      }
    }
    EXPECT_EQ(RegisterAndShow({{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""},
                               {"SUITE_COM_REGISTRY", ""}}),
              (std::vector<int>{0, 0}));
    for (const auto& [place, folder] : folders) {
      EXPECT_EQ(ModeOf(folder), c.linked ? 0755u : 0700u) << folder;
    }
    EXPECT_EQ(RegisteredLibrary(vantor::kControlClsid, folders[0].second / "com-registry"),
              fs::canonical(VANTOR_LIBRARY));
    EXPECT_EQ(ModeOf(folders[1].second / "dvrcfg.ini"), 0600u);
  }
}

}  // namespace
