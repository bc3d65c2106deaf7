// Draws the menu icons of the suite's window programs into a folder at build time, as the
// programs draw their window icons: one picture drawn at each size the desktop's icon theme
// keeps (FOLDER/SIZExSIZE/apps/NAME.png), so no menu shows a small one stretched.
//
//   make_icons FOLDER

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/ui/app.h"
#include "platform/ui/art.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons FOLDER\n");
    return 2;
  }
  platform::ui::EnsureGui();
  using platform::ui::art::Glyph;
  const struct {
    const char* name;
    Glyph glyph;
  } icons[] = {{"suite-center", Glyph::kChannel},
               {"suite-rewindra", Glyph::kPlay},
               {"suite-stowbox", Glyph::kSave},
               {"suite-vantor", Glyph::kDevice}};
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / name / "apps";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const auto& icon : icons) {
      const std::string path = (folder / (std::string(icon.name) + ".png")).string();
      if (!platform::ui::art::WriteProgramIcon(path, icon.glyph, size)) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
