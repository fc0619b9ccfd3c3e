// Zelvik_Server: the dedicated-server window, run from the game folder.
#include "Platform_Display.h"
#include "Vantrel_Common.h"
#include "Vantrel_Server.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUsage =
    "Usage: Zelvik_Server [-h | --help]\n"
    "The Zelvik dedicated game server: hosts games on TCP port 2031 in a small\n"
    "window that shows its log. Run it from the run folder (build/game): it loads\n"
    "dlls/zelvik_engine.so and the rules its settings name. It takes no other\n"
    "arguments.\n"
    "\n"
    "  -h, --help   show this text\n"
    "\n"
    "Files, in the working folder: Zelvik_Server.ini (Name, Public, Master =\n"
    "host[:port], RegisterInterval, Mode1, Mode2 ..., RotationSystem, Randomizer;\n"
    "Public is saved whenever it changes and at exit), Zelvik_Error.log (crash\n"
    "reports).\n"
    "Environment: ZELVIK_GAME_PORT (another port than 2031), ZELVIK_GAME_ADDRESS\n"
    "(listen, register and unregister on this address only),\n"
    "ZELVIK_MASTER=host[:port] (the master server, over the Master key), DISPLAY or\n"
    "WAYLAND_DISPLAY (the display), SDL_VIDEODRIVER=dummy (run without a display).\n"
    "It ends when its window is closed, or on Ctrl+C or SIGTERM, unregistering from\n"
    "the master (exit code 0); exit code 1 when no display can be opened or the\n"
    "engine or the port cannot be had, 2 for an unknown argument.\n";

} // namespace

int main(int argc, char** argv) {
    // A code of zero or more means the arguments were already dealt with (help shown, or an
    // unknown argument refused), so main returns it before touching the display or the game port;
    // a negative code means there are no arguments and the server goes on.
    if (const int code = Common_HelpOrUnknownArgument(argc, argv, "Zelvik_Server", kUsage);
        code >= 0)
        return code;
    // Checked before the game port is taken: a server without its window cannot be stopped
    // or watched (SDL_VIDEODRIVER=dummy runs it headless on purpose).
    std::string reason;
    if (!Platform_Display_Start(&reason)) {
        // On failure Platform_Display_Start fills reason, which is printed under the program's
        // name before exiting with 1, the code the usage text gives for a missing display.
        std::fprintf(stderr, "Zelvik_Server: %s\n", reason.c_str());
        return 1;
    }
    // The window's Start, loop and Finish run here, and whatever exit code they produce becomes
    // the process's exit code.
    return ServerWindow_Main();
}
