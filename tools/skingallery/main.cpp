// ldskin-gallery: one window with every control of the skin toolkit in its states, for a person
// to look at the toolkit and for end-to-end tests to drive real controls.
//
//   ldskin-gallery                       opens the gallery until it is closed
//   ldskin-gallery --screenshot FILE     saves the window as a PNG once it has painted, then exits
//   ldskin-gallery --open-box KIND       opens a message box at start: plain, two, countdown, check
//
// Events are written to standard output, one a line (see GalleryWindow.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "GalleryWindow.h"

namespace {

void PrintUsage() {
    std::fputs("usage: ldskin-gallery [--screenshot FILE] [--open-box plain|two|countdown|check]\n", stderr);
}

} // namespace

int main(int argc, char** argv) {
    std::string screenshot;
    bool hasBox = false;
    ld::gallery::EBoxKind box = ld::gallery::EBoxKind::kPlain;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--screenshot") == 0 && hasValue) {
            screenshot = argv[++i];
        } else if (std::strcmp(argv[i], "--open-box") == 0 && hasValue && ld::gallery::ParseBoxKind(argv[i + 1], box)) {
            hasBox = true;
            ++i;
        } else {
            PrintUsage();
            return 2;
        }
    }
    if (!ld::UiInit()) {
        std::fputs("ldskin-gallery: no display\n", stderr);
        return 3;
    }
    ld::gallery::CGalleryWindow window;
    if (!screenshot.empty()) window.SetScreenshotPath(screenshot);
    if (hasBox) window.SetStartBox(box);
    return window.Run();
}
