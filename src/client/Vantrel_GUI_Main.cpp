// The game client program: everything lives in the client library.
#include "Platform_Display.h"
#include "Vantrel_GUI.h"
#include "Vantrel_GUI_Settings.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Printed to stdout only when a help switch turns up among the parameters the parser did not know;
// the program then exits 0 without looking for a display.
constexpr const char* kUsage =
    "Usage: zelvik [switch ...]\n"
    "The Zelvik game client. Run it from the run folder (build/game), which holds\n"
    "dlls/, skins/, sounds/, bgm/ and bg/. Switches are case-blind; their values\n"
    "are taken as given.\n"
    "\n"
    "  /c, /connect, /connectto HOST  play on the game server at HOST, port\n"
    "                                 ZELVIK_GAME_PORT or 2031; HOST:PORT names the\n"
    "                                 port\n"
    "  /r, /replay FILE               play a replay file\n"
    "  /rs, /randomseed N             start every game with seed N\n"
    "  /rinp, /replayinp FILE N       play a MAME INP recording, skipping N presses\n"
    "  /inp_pexa, /inp_kovra1         align the INP recording for the second or the\n"
    "                                 first arcade title\n"
    "  /fs, /fullscreen               full screen\n"
    "  /w, /windowed                  in a window\n"
    "  /wa, /writeavi FILE            capture the play as AVI video\n"
    "  /d, /debug                     frame-time graph\n"
    "  -h, --help                     show this text\n"
    "An unknown parameter is named on standard error and in the \"EngineDebug\"\n"
    "window; the game starts all the same.\n"
    "\n"
    "Files, in the working folder: zelvik.ini (settings, written back at exit),\n"
    "replays/ (a replay of each game, saved at game over),\n"
    "zelvik_YYYYMMDD_HHMMSS.png (F5 screenshots), Zelvik_Error.log (crash reports).\n"
    "Environment: ZELVIK_GAME_PORT (the port /c connects to, default 2031), DISPLAY\n"
    "or WAYLAND_DISPLAY (the display), SDL_VIDEODRIVER=dummy (run without a\n"
    "display), SDL_AUDIODRIVER (sound output; dummy: none), ZELVIK_UNPACED=1\n"
    "(without a display: run the frames unpaced, not 60 a second).\n"
    "It ends with Escape, when its window is closed, or on Ctrl+C or SIGTERM,\n"
    "saving zelvik.ini (exit code 0); exit code 1 when no display can be opened or\n"
    "the engine in dlls/ is missing.\n";

// Switches are case-blind, so "--HELP" asks too.
bool AsksForHelp(std::string arg) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char
    // would pass as negative.
    for (char& c : arg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return arg == "--help" || arg == "-h";
}

} // namespace

int main(int argc, char** argv) {
    // The program name is left out; this same list is handed to Client_Main later, so the switches
    // are parsed a second time there.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Read once here as well, before any display is looked for: help is answered without one,
    // and unknown parameters are named where the person who typed them looks.
    ClientSettings settings;
    CommandLineOptions options;
    std::vector<std::string> unknown;
    // The settings and options filled here are thrown away; the call only serves to collect the
    // unknown parameters before any display is needed.
    CommandLine_Parse(args, &settings, &options, nullptr, &unknown);
    // The help switches are not known to the parser, so they arrive among the unknowns; the first
    // one found ends the run before anything is printed to stderr.
    for (const std::string& arg : unknown) {
        if (AsksForHelp(arg)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Each unknown parameter is named once, and start-up then goes on.
    for (const std::string& arg : unknown)
        std::fprintf(stderr,
                     "zelvik: Unknown parameter \"%s\" (zelvik --help lists the switches)\n",
                     arg.c_str());

    // Without a display the client would play on unseen; say so and stop instead.
    std::string reason;
    // On failure, reason holds the message to print, and the exit code 1 matches the usage text.
    if (!Platform_Display_Start(&reason)) {
        std::fprintf(stderr, "zelvik: %s\n", reason.c_str());
        return 1;
    }
    // Client_Main gets every argument again, and its return value becomes the exit code.
    return Client_Main(args);
}
