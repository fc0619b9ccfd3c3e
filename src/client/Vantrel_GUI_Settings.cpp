/*
 * Reads the client's ini settings, writes them back, and parses the command line. Settings_Read
 * lays each valid ini value over the current defaults and leaves the field unchanged for any value
 * that is absent or malformed. Settings_Write sets every key again. Settings_SaveProblem does that
 * write on a copy to learn whether the result would fit. CommandLine_Parse walks the arguments,
 * consuming the values that follow switches and logging problems. CommandLine_ConnectTarget then
 * splits a connect address into host and port.
 */
#include "Vantrel_GUI_Settings.h"

#include "IniFile.h"
#include "Joystick.h"
#include "Vantrel_Common.h"
#include "Zelvik_Player.h"

#include <cctype>
#include <charconv>
#include <climits>

// Indexed alike with kActionBits and with the Keys and JoyBindings arrays of the settings, so
// index i names the same action in each.
const char* const kActionKeys[kActionCount] = {"Left",    "Right",  "HardDrop", "SoftDrop",
                                               "RotCCW",  "RotCW",  "RotCCW2",  "RotCW2",
                                               "RotCCW3", "RotCW3", "Rot180",   "Hold"};
const uint32_t kActionBits[kActionCount] = {
    Input_Left,  Input_Right,   Input_HardDrop, Input_SoftDrop, Input_RotCCW,
    Input_RotCW, Input_RotCCW2, Input_RotCW2,   Input_RotCCW3,  Input_RotCW3,
    0,           Input_Hold};
const char* const kPovKeys[kPovActionCount] = {"POVLeft", "POVRight", "POVHardDrop", "POVSoftDrop"};

// A function-local static, made on the first call; every caller gets the same object.
ClientSettings& Client_Settings() {
    static ClientSettings s;
    return s;
}

CommandLineOptions& Client_Options() {
    static CommandLineOptions o;
    return o;
}

namespace {

// A whole decimal number within [lo, hi]; anything else leaves *out as it was.
void readInt(const IniFile& ini, const char* group, const char* key, int32_t lo, int32_t hi,
             int32_t* out) {
    // An absent key leaves the default in place.
    if (!ini.Has(group, key)) return;
    std::string v = ini.Get(group, key);
    int64_t n = 0;
    // Parsing into int64 lets values past int32 be read and then refused by the range check. With
    // hi 65536, "70000" is refused and "12abc" stops at 'a', failing the end check. A leading
    // space or '+' is refused too, because from_chars takes neither.
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size() || n < lo || n > hi) return;
    *out = static_cast<int32_t>(n);
}

void readText(const IniFile& ini, const char* group, const char* key, std::string* out) {
    if (ini.Has(group, key)) *out = ini.Get(group, key);
}

// An empty text unbinds; a text that names no binding keeps the default, so a typo in the
// file does not silently lose the control (and is not written back empty).
void readBinding(const IniFile& ini, const char* key, int32_t* out) {
    if (!ini.Has("Joystick", key)) return;
    const std::string text = ini.Get("Joystick", key);
    const int32_t code = Joystick_TextToBinding(text);
    // Code 0 from non-empty text means the text named no binding, so the default is kept.
    if (code != 0 || text.empty()) *out = code;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether the command line reads a number in text: digits after optional spaces and a sign.
bool isNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // Only the first character after the sign is checked, so "12x" counts as a number, and
    // CommandLine_Number reads it as 12.
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

} // namespace

void Settings_Read(ClientSettings* s, const IniFile& ini) {
    readInt(ini, "", "Windowed", 0, 1, &s->Windowed);
    readInt(ini, "", "ScreenWidth", 64, 16384, &s->ScreenWidth);
    readInt(ini, "", "ScreenHeight", 64, 16384, &s->ScreenHeight);
    readInt(ini, "", "ScreenDepth", 8, 32, &s->ScreenDepth);
    // Applies to whatever value the field now holds, default included, so a depth of 12 becomes
    // 32.
    if (s->ScreenDepth % 8) s->ScreenDepth = 32;
    readText(ini, "", "PlayerName", &s->PlayerName);
    readText(ini, "", "Skin", &s->Skin);
    readText(ini, "", "ReplayPattern", &s->ReplayPattern);
    readInt(ini, "Background", "Width", 0, 65536, &s->BackgroundWidth);
    readInt(ini, "Background", "Height", 0, 65536, &s->BackgroundHeight);
    readInt(ini, "Background", "Frames", 0, 65536, &s->BackgroundFrames);
    readInt(ini, "Background", "FPS", 0, 100000, &s->BackgroundFPS);
    for (int32_t i = 0; i < kActionCount; ++i)
        readInt(ini, "Keyboard", kActionKeys[i], 0, 255, &s->Keys[i]);
    readInt(ini, "Joystick", "JoystickID", 0, 15, &s->JoystickID);
    readInt(ini, "Joystick", "JoystickDeadzone", 0, 10000, &s->JoystickDeadzone);
    for (int32_t i = 0; i < kActionCount; ++i) readBinding(ini, kActionKeys[i], &s->JoyBindings[i]);
    for (int32_t i = 0; i < kPovActionCount; ++i) readBinding(ini, kPovKeys[i], &s->PovBindings[i]);
}

void Settings_Write(const ClientSettings& s, IniFile* ini, bool fileExisted) {
    auto num = [](int32_t v) { return std::to_string(v); };
    ini->Set("", "Windowed", num(s.Windowed));
    ini->Set("", "ScreenWidth", num(s.ScreenWidth));
    ini->Set("", "ScreenHeight", num(s.ScreenHeight));
    ini->Set("", "ScreenDepth", num(s.ScreenDepth));
    ini->Set("", "PlayerName", s.PlayerName);
    ini->Set("", "Skin", s.Skin);
    ini->Set("", "ReplayPattern", s.ReplayPattern);
    ini->Set("Background", "Width", num(s.BackgroundWidth));
    ini->Set("Background", "Height", num(s.BackgroundHeight));
    ini->Set("Background", "Frames", num(s.BackgroundFrames));
    ini->Set("Background", "FPS", num(s.BackgroundFPS));
    for (int32_t i = 0; i < kActionCount; ++i) ini->Set("Keyboard", kActionKeys[i], num(s.Keys[i]));
    ini->Set("Joystick", "JoystickID", num(s.JoystickID));
    ini->Set("Joystick", "JoystickDeadzone", num(s.JoystickDeadzone));
    if (!fileExisted)
        ini->AddComment("Joystick", "Deadzone: 0 (no deadzone) to 10000 (entire range is dead)");
    for (int32_t i = 0; i < kActionCount; ++i)
        ini->Set("Joystick", kActionKeys[i], Joystick_BindingToText(s.JoyBindings[i]));
    for (int32_t i = 0; i < kPovActionCount; ++i)
        ini->Set("Joystick", kPovKeys[i], Joystick_BindingToText(s.PovBindings[i]));
}

// The ini is taken by value, so the trial write never touches the caller's copy. An empty result
// means the settings fit.
std::string Settings_SaveProblem(const ClientSettings& s, IniFile ini, bool fileExisted) {
    Settings_Write(s, &ini, fileExisted);
    std::string reason;
    return ini.Fits(&reason) ? std::string() : reason;
}

int32_t CommandLine_Number(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t n = 0;
    // Parsing stops at the first non-digit. Text with no digits, such as "" or "x", gives 0.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        n = n * 10 + (text[i] - '0');
        // Capping at INT32_MAX + 1 keeps a long run of digits from overflowing int64 and keeps
        // -2147483648 reachable. "-99999999999" gives -2147483648, while "99999999999" is capped
        // again at INT32_MAX and gives 2147483647.
        if (n > int64_t(INT32_MAX) + 1) n = int64_t(INT32_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT32_MAX) n = INT32_MAX;
    return static_cast<int32_t>(n);
}

void CommandLine_Parse(const std::vector<std::string>& args, ClientSettings* s,
                       CommandLineOptions* o, std::vector<std::string>* log,
                       std::vector<std::string>* unknown) {
    size_t i = 0;
    // Values are taken as given; past the end they read as "".
    auto value = [&]() -> std::string {
        // Advancing the shared index makes the loop's own ++i step past the consumed value. At the
        // last argument i reaches args.size(), so the loop ends.
        ++i;
        return i < args.size() ? args[i] : std::string();
    };
    // A switch naming a file or an address without one would otherwise be dropped unseen.
    auto named = [&](const char* what) -> std::string {
        // Copied before value() moves i, so the log shows the switch as typed.
        const std::string switchName = args[i];
        std::string v = value();
        if (v.empty() && log) log->push_back(switchName + " needs " + what);
        return v;
    };
    for (; i < args.size(); ++i) {
        // Switches are compared case-blind; args[i] keeps the original spelling for messages.
        const std::string p = lower(args[i]);
        if (p == "/c" || p == "/connect" || p == "/connectto") {
            o->ConnectTo = named("an address");
        } else if (p == "/r" || p == "/replay") {
            o->Replay = named("a file name");
        } else if (p == "/rs" || p == "/randomseed") {
            // A seed that is no number would silently mean "no seed".
            const std::string switchName = args[i];
            const std::string v = value();
            if (!isNumber(v) && log) log->push_back(switchName + " needs a number");
            o->RandomSeed = CommandLine_Number(v);
        } else if (p == "/rinp" || p == "/replayinp") {
            // Takes two values in order, a file and then a number, as in "/rinp a.inp 3". A
            // missing number reads as 0.
            o->ReplayInp = named("a file name");
            o->ReplayInpNumber = CommandLine_Number(value());
        } else if (p == "/inp_pexa") {
            // Flags are OR-ed, so both input switches may be given together.
            o->InpFlags |= 1;
        } else if (p == "/inp_kovra1") {
            o->InpFlags |= 2;
        } else if (p == "/fs" || p == "/fullscreen") {
            s->Windowed = 0;
        } else if (p == "/w" || p == "/windowed") {
            s->Windowed = 1;
        } else if (p == "/wa" || p == "/writeavi") {
            o->WriteAvi = named("a file name");
        } else if (p == "/d" || p == "/debug") {
            s->Debug = 1;
        } else {
            // The argument after an unknown switch is not consumed, so it is examined as a switch
            // of its own.
            if (log) log->push_back(CommandLine_UnknownLine(args[i]));
            if (unknown) unknown->push_back(args[i]);
        }
    }
}

std::string CommandLine_UnknownLine(const std::string& arg) {
    return "Unknown parameter \"" + arg + "\"";
}

void CommandLine_ConnectTarget(const std::string& connectTo, std::string* host, int32_t* port) {
    *host = connectTo;
    // One colon only: an IPv6 address has several and names no port.
    const size_t colon = connectTo.find(':');
    // "host:5000" gives host "host" and port 5000. "::1" has two colons, so it stays whole and
    // takes the default port. ":5000" is refused because the colon is at 0. Ports 0 or 99999 fall
    // outside 1..65535, and from_chars rejects digits that overflow int32, so those also keep the
    // whole text as host.
    if (colon != std::string::npos && connectTo.find(':', colon + 1) == std::string::npos) {
        const std::string digits = connectTo.substr(colon + 1);
        int32_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (colon > 0 && ec == std::errc() && end == digits.data() + digits.size() && n >= 1 &&
            n <= 65535) {
            host->resize(colon);
            *port = n;
            return;
        }
    }
    *port = Common_GamePort();
}
