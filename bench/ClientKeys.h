// A key pressed and released in the client run in process: one pass for each, as a player's
// tap spans at least two frames.
#pragma once

#include "Platform_Keyboard.h"
#include "Vantrel_GUI.h"

#include <SDL.h>

#include <cstdint>

inline void ClientTap(int32_t dik) {
    for (bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = SDL_Scancode(Platform_Keyboard_ToScancode(dik));
        SDL_PushEvent(&e);
        Client_Pass();
    }
}
