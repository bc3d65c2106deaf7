// Draws Center's logo.bmp (the picture above the device tree) into the program folder at build
// time; Center shows it when the file is there and leaves the corner empty when it is not.
//
//   make_logo FILE

#include <cstdio>

#include "platform/ui/app.h"
#include "platform/ui/art.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_logo FILE\n");
    return 2;
  }
  platform::ui::EnsureGui();
  // RGB(52,52,52) is the colour the main window keys out of the logo; it is shown on the
  // window's RGB(34,34,34) background.
  const platform::ui::art::Backing backing{RGB(52, 52, 52), RGB(34, 34, 34)};
  if (!platform::ui::art::WriteLogo(argv[1], "Center", "网络视频监控", 180, 64, backing)) {
    std::fprintf(stderr, "make_logo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
