#include "Vantrel_GUI_ReplayLoad.h"

#include "Platform_Library.h"
#include "Platform_Path.h"
#include "Vantrel_GUI.h"
#include "Vantrel_GUI_Callbacks.h"
#include "Vantrel_GUI_Resources.h"
#include "Vantrel_GUI_Skin.h"
#include "Zelvik_Engine.h"
#include "Zelvik_Player.h"
#include "Zelvik_Replay.h"

#include <cstdint>

namespace {

enum class Loaded { Unknown, Yes, No };
Loaded gLoaded = Loaded::Unknown;
std::u16string gFailure; // the notice of the last failed load

void tell(const std::u16string& line) {
    gClient.Notice = line;
    gClient.NoticeUntil = 0;
}

// What the engine says through one of its optional reason exports; "" when it has none.
std::string engineSays(const char* symbol) {
    const auto said = reinterpret_cast<Replay_GetFailureFn>(
        gMain.Engine ? Platform_Library_Symbol(gMain.Engine, symbol) : nullptr);
    const char* why = said ? said() : nullptr;
    return why ? why : "";
}

} // namespace

std::string ReplayFile_LoadFailure() {
    std::string why = engineSays("Replay_GetLoadFailure");
    return why.empty() ? "not a Zelvik replay, or damaged" : why;
}

std::string ReplayFile_SaveFailure() {
    return engineSays("Replay_GetSaveFailure");
}

bool ReplayBrowser_Load(ClientPlayer* cp, int32_t index) {
    if (!cp || !cp->Player || !cp->Player->Replay) return false;
    if (index < 0 || size_t(index) >= gResources.Replays.size()) return false;
    Replay* r = cp->Player->Replay;
    const std::string& name = gResources.Replays[size_t(index)];
    // The name as the file system has it, also when it is not UTF-8. The inputs of a file that
    // loads are read when its game starts.
    if (r->ops->Load(r, cp->Player, Platform_Path_FromUtf8(name).c_str(), 1)) {
        gLoaded = Loaded::Yes;
        if (!gFailure.empty() && gClient.Notice == gFailure) gClient.Notice.clear();
        gFailure.clear();
        return true;
    }
    gLoaded = Loaded::No;
    const std::string line = "Could not load " + name + ": " + ReplayFile_LoadFailure();
    gFailure = Skin_FromUtf8(line);
    Client_DebugLog(&gClient.Interface, Platform_Path_FromUtf8(line).c_str());
    tell(gFailure);
    return false;
}

void ReplayBrowser_Forget() {
    gLoaded = Loaded::Unknown;
    gFailure.clear();
}

bool ReplayBrowser_CanStart() {
    if (gLoaded != Loaded::No) return true;
    tell(gFailure);
    return false;
}
