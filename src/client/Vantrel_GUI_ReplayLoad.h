// Replays chosen in the replay browser (F6) or named on the command line: loading the
// browser's choice, and saying on the screen why a file could not be loaded or saved, as the
// engine tells it.
#pragma once

#include <cstdint>
#include <string>

struct ClientPlayer;

// Why the engine's last replay load failed: why the file cannot be opened ("No such file or
// directory"), that it claims more frames than any game lasts ("it claims 536870912 frames,
// more than 24 hours of play"), that it is larger than any replay ("larger than 26 MB"), or
// else "not a Zelvik replay, or damaged". Asked right after the failed load, on its thread.
std::string ReplayFile_LoadFailure();
// Why the engine's last replay save failed ("No space left on device"); "" when it does not say.
std::string ReplayFile_SaveFailure();

// Loads the browser's replay at index into the player, its inputs left for the game's start.
// False when it cannot be loaded: the notice over the game then names the file and says why.
bool ReplayBrowser_Load(ClientPlayer* cp, int32_t index);
// The browser's listing was made anew: no load has failed in it yet.
void ReplayBrowser_Forget();
// Whether the browser's replay may be started: false after a failed load, when the notice is
// shown again instead (a replay that did not load has no rules to play by).
bool ReplayBrowser_CanStart();
