// Small routines several modules compile in: unique ids, engine text output, version text,
// positive remainder and the whole-number test.
#pragma once

#include <cstdint>
#include <string>

struct Player;

uint32_t Common_NextUniqueID();
// Both go through the player's game's ClientInterface (slot 2 / slot 3); dropped without one.
int32_t Common_OutputMessage(Player* player, const char16_t* text);
int32_t Common_OutputChat(Player* player, const char16_t* text);
std::u16string VersionToString(uint64_t version);
int32_t PositiveMod(int32_t a, int32_t b);
int32_t IsWholeNumber(float x);
// The game port every program uses: ZELVIK_GAME_PORT when it is plain digits from 1 to 65535
// (several servers on one host), else 2031. A value set but unusable also fills *problem
// (when given) with the line a program shows once: "ZELVIK_GAME_PORT=abc is not a port ...".
int32_t Common_GamePort(std::string* problem = nullptr);
// The address a game server listens on: ZELVIK_GAME_ADDRESS as dotted decimal (first octet in
// the lowest byte), 0 (every address) when unset or unreadable, as the engine reads it.
uint32_t Common_GameAddress();

// The command line of a window program that takes no arguments: "--help" or "-h" anywhere
// prints usage on stdout (exit code 0); any other argument is named on stderr with usage,
// after hint when one is given (exit code 2). Returns -1 when the program should go on.
int Common_HelpOrUnknownArgument(int argc, char** argv, const char* program, const char* usage,
                                 const char* hint = nullptr);
