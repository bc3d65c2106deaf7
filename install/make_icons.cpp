// Draws the menu icons of the suite's window programs into a folder at build time, as the
// programs draw their window icons.
//
//   make_icons FOLDER

#include <cstdio>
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
  for (const auto& icon : icons) {
    const std::string path = std::string(argv[1]) + "/" + icon.name + ".png";
    if (!platform::ui::art::WriteProgramIcon(path, icon.glyph, 128)) {
      std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
