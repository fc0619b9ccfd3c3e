/*
 * Shared helpers: a per-module id counter, text output through the ClientInterface reached from a
 * player, parsing of environment settings for the game port and address, and a first pass over the
 * command line. The arithmetic helpers work on raw values: the version text splits a 64-bit number
 * into four fields, and the whole-number test reads a float's IEEE 754 bits.
 */
#include "Vantrel_Common.h"

#include "Zelvik_ClientInterface.h"
#include "Zelvik_Game.h"
#include "Zelvik_Player.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Pre-incremented, so the first id is 1.
uint32_t uniqueIdCounter = 0; // one per module

ClientInterface* HostOf(Player* player) {
    // Null when there is no player or the player has no game; the output calls then drop the text.
    if (!player || !player->Game) return nullptr;
    return player->Game->clientInterface;
}

std::u16string Decimal(uint64_t v) {
    char buf[24];
    int n = 0;
    // Digits come out lowest first and are reversed into the result; the do loop gives "0" for 0.
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    std::u16string s;
    while (n) s.push_back(static_cast<char16_t>(buf[--n]));
    return s;
}
} // namespace

uint32_t Common_NextUniqueID() {
    return ++uniqueIdCounter;
}

int32_t Common_OutputMessage(Player* player, const char16_t* text) {
    ClientInterface* ci = HostOf(player);
    if (ci && ci->ops && ci->ops->DebugLog) ci->ops->DebugLog(ci, text);
    return 0;
}

int32_t Common_OutputChat(Player* player, const char16_t* text) {
    ClientInterface* ci = HostOf(player);
    if (ci && ci->ops && ci->ops->ServerMessage) ci->ops->ServerMessage(ci, text);
    return 0;
}

std::u16string VersionToString(uint64_t version) {
    return Decimal(version >> 56) + u"." + Decimal((version >> 48) & 0xFF) + u"." +
           Decimal((version >> 32) & 0xFFFF) + u"." + Decimal(version & 0xFFFFFFFFu);
}

int32_t PositiveMod(int32_t a, int32_t b) {
    // b == -1 also answers 0: INT_MIN % -1 traps.
    if (b == 0 || b == -1) return 0;
    // The remainder takes the sign of a: with b = 3, -7 % 3 is -1, and 2 is returned.
    const int32_t r = a % b;
    // For b below -2^30 the sum leaves the int32 range; it wraps as 32-bit arithmetic does.
    return r < 0 ? static_cast<int32_t>(static_cast<uint32_t>(r) + static_cast<uint32_t>(b)) : r;
}

int32_t IsWholeNumber(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Both zeros are whole.
    if ((bits & 0x7FFFFFFFu) == 0) return 1;
    const uint32_t e = (bits >> 23) & 0xFF;
    // A biased exponent below 127 means a magnitude under 1, and zero was handled above.
    if (e < 127) return 0;
    // Above 150 the value is at least 2^24 and has no fraction bits left.
    if (e > 150) return 1;
    const uint32_t fraction = (bits & 0x7FFFFFu) | 0x800000u;
    // The significand with its implicit bit has 150 - e bits below the binary point, which the
    // mask picks out. For 2.5, e is 128, the mask is 0x3FFFFF and the significand is 0xA00000; its
    // set bit 0x200000 makes the value not whole.
    return (fraction & (0xFFFFFFu >> (e - 126))) == 0 ? 1 : 0;
}

int32_t Common_GamePort(std::string* problem) {
    constexpr int32_t kDefault = 2031;
    const char* env = std::getenv("ZELVIK_GAME_PORT");
    if (!env || !*env) return kDefault;
    int32_t v = 0;
    for (const char* c = env; *c; ++c) {
        // Stops as soon as the value passes 65535, before it could overflow; "0" also ends at 0
        // and is reported.
        if (*c < '0' || *c > '9' || (v = v * 10 + (*c - '0')) > 65535) {
            v = 0;
            break;
        }
    }
    if (v != 0) return v;
    if (problem) {
        // The value as given, cut short and with control characters shown as '?', so a
        // stray newline or a pasted paragraph cannot garble the line.
        constexpr size_t kShown = 32;
        std::string shown;
        for (const char* c = env; *c && shown.size() < kShown; ++c)
            shown += static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F ? '?' : *c;
        if (std::strlen(env) > kShown) shown += "...";
        *problem = "ZELVIK_GAME_PORT=" + shown + " is not a port from 1 to 65535; " +
                   std::to_string(kDefault) + " is used";
    }
    return kDefault;
}

uint32_t Common_GameAddress() {
    const char* text = std::getenv("ZELVIK_GAME_ADDRESS");
    if (!text || !*text) return 0;
    // Up to 16 characters, dotted decimal, only the first four fields count.
    uint32_t fields[4] = {0, 0, 0, 0};
    uint32_t field = 0;
    // Characters past the 16th are ignored. Empty fields count as 0, and digits in a fifth or
    // later field are checked but dropped.
    for (size_t n = 0; text[n] && n < 16; ++n) {
        const char c = text[n];
        if (c == '.') {
            ++field;
            continue;
        }
        if (c < '0' || c > '9') return 0;
        if (field >= 4) continue;
        fields[field] = fields[field] * 10 + static_cast<uint32_t>(c - '0');
        if (fields[field] > 255) return 0;
    }
    return fields[0] | fields[1] << 8 | fields[2] << 16 | fields[3] << 24;
}

int Common_HelpOrUnknownArgument(int argc, char** argv, const char* program, const char* usage,
                                 const char* hint) {
    // Answered before any display is looked for, so they work where none can be opened.
    for (int i = 1; i < argc; ++i) {
        // A help flag anywhere wins, even after other arguments.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    // Only the first argument is named in the error.
    if (argc <= 1) return -1;
    std::fprintf(stderr, "%s: unknown argument %s%s%s\n%s", program, argv[1], hint ? " " : "",
                 hint ? hint : "", usage);
    return 2;
}
