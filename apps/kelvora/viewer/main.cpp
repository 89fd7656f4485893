// kelvora-viewer: the window of `kelvora view open`, a program of its own so that the command line
// does not load Qt and the windowing libraries for every command. `kelvora view open` resolves the
// panorama and starts this program beside it:
//
//   kelvora-viewer --hfov DEGREES --title TITLE -- FILE.jpg
//
// Exit codes: 0 when the window was closed, 1 when the panorama could not be shown, 2 for bad
// arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "viewing/qt/ViewerWindow.h"

int main(int argc, char** argv) {
  double hfov = 360;
  std::string title = "Kelvora";
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--hfov" && i + 1 < argc) {
      char* end = nullptr;
      hfov = std::strtod(argv[++i], &end);
      if (!end || *end || !(hfov > 0 && hfov <= 360)) {
        std::fprintf(stderr, "kelvora-viewer: --hfov takes degrees in (0, 360]\n");
        return 2;
      }
    } else if (a == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (a == "--" && i + 2 == argc) {
      file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kelvora-viewer --hfov DEGREES --title TITLE -- FILE.jpg\n");
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: kelvora-viewer --hfov DEGREES --title TITLE -- FILE.jpg\n");
    return 2;
  }
  if (auto shown = kv::viewing::runViewerWindow(file, hfov, title); !shown) {
    std::fprintf(stderr, "kelvora: %s\n", shown.error().message.c_str());
    return 1;
  }
  return 0;
}
