/*
 * Checks the arguments, opens the display, then hands over to the visualizer with the unchanged
 * arguments and returns its exit code.
 */
#include "Platform_Display.h"
#include "Vantrel_Common.h"
#include "Visualizer.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUsage =
    "Usage: inp_visualizer [-h | --help]\n"
    "Shows the input history of a MAME INP recording (MAME 0.130 or 0.133, version\n"
    "3.0): one row per frame with its number and the directions and buttons\n"
    "pressed, scrolled with the slider. It takes no file on the command line: drag\n"
    "a recording from a file manager and drop it on the window (of several dropped\n"
    "files the first is loaded); the status bar tells how the load went.\n"
    "\n"
    "  -h, --help   show this text\n"
    "\n"
    "Files: the button pictures InputHistory_Up.png, _Left, _Down, _Right, _A, _B\n"
    "and _C.png from the working folder (the run folder, build/game); zlib from\n"
    "libz.so.1. It writes nothing.\n"
    "Environment: DISPLAY or WAYLAND_DISPLAY (the display), SDL_VIDEODRIVER=dummy\n"
    "(run without a display).\n"
    "It ends when its window is closed, or on Ctrl+C or SIGTERM (exit code 0); exit\n"
    "code 1 when no display can be opened, 2 for an unknown argument.\n";

} // namespace

int main(int argc, char** argv) {
    // A negative result means the run goes on; zero or more is the exit code to end with at once,
    // which the usage text gives as 0 for help and 2 for an unknown argument.
    if (const int code = Common_HelpOrUnknownArgument(argc, argv, "inp_visualizer", kUsage,
                                                      "(files are dropped on the window)");
        code >= 0)
        return code;
    std::string reason;
    // The display is opened before the visualizer runs; on failure reason holds the message,
    // printed with the program's prefix, and the exit code is 1 as the usage text promises.
    if (!Platform_Display_Start(&reason)) {
        std::fprintf(stderr, "inp_visualizer: %s\n", reason.c_str());
        return 1;
    }
    return Visualizer_Main(argc, argv);
}
