// zelvik_crashbox: shows a crash report in the programs' own message box (keyboard, SIGTERM).
// The fault handler starts it as a fresh program, since a process that faulted can no longer
// safely draw a window, and waits for it; the faulted program ends when the box closes.
//
//   zelvik_crashbox <program name> <report>
#include "Platform_Dialog.h"
#include "Platform_Display.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
constexpr const char* kUsage =
    "Usage: zelvik_crashbox <program name> <report>\n"
    "Shows a crash report in a message box. The programs of the run folder start it\n"
    "themselves when they fault; it is not meant to be run by hand.\n"
    "Return, Escape, Space or OK close the box; SIGTERM ends it.\n"
    "Environment: DISPLAY (or WAYLAND_DISPLAY), SDL_VIDEODRIVER.\n"
    "Exit codes: 0 once the box was read, 1 with no display or when it was ended otherwise,\n"
    "2 for wrong arguments.\n"
    "  -h, --help  show this text\n";
} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The box stands for the program that faulted: window lists name it by that program.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", argv[1], 1);
    // The report is on stderr and in the log already: nothing more is said when no box shows.
    std::string reason;
    if (!Platform_Display_Start(&reason)) return 1;
    std::string report = argv[2];
    std::erase(report, '\r');
    const bool read = Platform_Dialog_MessageBox("", report, true);
    SDL_Quit();
    // Straight out: the display libraries keep a few buffers to the end, which a leak check at
    // exit would report after every crash.
    std::_Exit(read ? 0 : 1);
}
