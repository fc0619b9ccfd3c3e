// zelvik_serverlist: the server browser, run from the game folder.
#include "Platform_Display.h"
#include "Vantrel_Common.h"
#include "Vantrel_GUI_Serverlist.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Help text printed for -h or --help, which also lists the files, environment variables and exit
// codes that the rest of the browser relies on.
constexpr const char* kUsage =
    "Usage: zelvik_serverlist [-h | --help]\n"
    "The Zelvik server browser: lists the game servers registered on the master\n"
    "server with their name, players and ping, asks again every 5 s, and starts\n"
    "./zelvik /c ADDRESS on a double click or Connect. Run it from the run folder\n"
    "(build/game): it loads dlls/zelvik_engine.so. It takes no other arguments.\n"
    "\n"
    "  -h, --help   show this text\n"
    "\n"
    "Files, in the working folder: zelvik.ini (Master = host[:port], outside any\n"
    "group; only read).\n"
    "Environment: ZELVIK_MASTER=host[:port] (the master server, over the Master\n"
    "key; default 127.0.0.1:80), ZELVIK_GAME_PORT (the port servers are asked on\n"
    "and the client connects to, default 2031), DISPLAY or WAYLAND_DISPLAY (the\n"
    "display), SDL_VIDEODRIVER=dummy (run without a display).\n"
    "It ends when its window is closed, or on Ctrl+C or SIGTERM (exit code 0); exit\n"
    "code 1 when no display can be opened or the engine is missing, 2 for an\n"
    "unknown argument.\n";

} // namespace

int main(int argc, char** argv) {
    // A non-negative result, for help or an unknown argument, ends the program with that code; a
    // negative one lets start-up go on.
    if (const int code = Common_HelpOrUnknownArgument(argc, argv, "zelvik_serverlist", kUsage);
        code >= 0)
        return code;
    std::string reason;
    // The display must open before the browser runs; on failure, reason holds the text printed to
    // stderr.
    if (!Platform_Display_Start(&reason)) {
        std::fprintf(stderr, "zelvik_serverlist: %s\n", reason.c_str());
        return 1;
    }
    // Runs until the browser returns; falling off the end of main then exits with code 0.
    ServerBrowser_Main();
}
