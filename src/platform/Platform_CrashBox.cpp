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

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zelvik_crashbox <program name> <report>\n");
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
