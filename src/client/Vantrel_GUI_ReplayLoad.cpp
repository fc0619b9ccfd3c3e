#include "Vantrel_GUI_ReplayLoad.h"

#include "Platform_File.h"
#include "Platform_Path.h"
#include "Vantrel_GUI_Callbacks.h"
#include "Vantrel_GUI_Resources.h"
#include "Vantrel_GUI_Skin.h"
#include "Zelvik_Player.h"
#include "Zelvik_Replay.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The replay file's header walked over as far as its input section, reading only counts and
// sizes: a file claiming more than it holds costs a few seeks.
class HeaderWalk {
public:
    explicit HeaderWalk(std::FILE* f) : f_(f) {
        ok_ = std::fseek(f, 0, SEEK_END) == 0;
        const long end = ok_ ? std::ftell(f) : -1;
        ok_ = end >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
        left_ = ok_ ? uint64_t(end) : 0;
    }
    bool Ok() const { return ok_; }
    uint32_t U32() {
        uint8_t b[4] = {};
        if (!ok_ || left_ < 4 || std::fread(b, 1, 4, f_) != 4) {
            ok_ = false;
            return 0;
        }
        left_ -= 4;
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    void Skip(uint64_t n) {
        if (!ok_ || n > left_ || std::fseek(f_, long(n), SEEK_CUR) != 0)
            ok_ = false;
        else
            left_ -= n;
    }

private:
    std::FILE* f_;
    uint64_t left_ = 0;
    bool ok_ = false;
};

// The frame count the input section claims; false when the walk does not get there.
bool ClaimedFrames(std::FILE* f, uint32_t* frames) {
    HeaderWalk in(f);
    if (in.U32() != 0x5452504C || in.U32() != 1) return false; // "LPRT", version 1
    in.Skip(4 + 148 * 2);                                      // seed, two identities
    in.Skip(uint64_t(in.U32()) * 148);                         // modes
    in.Skip(8);                                                // game time, frame rate
    const uint32_t values = in.U32();
    // Each value takes at least 520 bytes of the file, which ends the walk on a false count;
    // past 65536 values (no game keeps that many) the walk gives up.
    for (uint32_t i = 0; i < values && i < 65536 && in.Ok(); ++i) {
        in.Skip(512 + 4);
        in.Skip(in.U32());
    }
    const bool inputs = in.U32() == 0x534D504C; // "LPMS"
    *frames = in.U32();
    return in.Ok() && inputs;
}

enum class Loaded { Unknown, Yes, No };
Loaded gLoaded = Loaded::Unknown;
std::u16string gFailure; // the notice of the last failed load

void tell(const std::u16string& line) {
    gClient.Notice = line;
    gClient.NoticeUntil = 0;
}

} // namespace

std::string ReplayFile_FailureReason(const std::string& path) {
    const std::string resolved = Platform_Path_Resolve(path);
    std::string why;
    // Opened without the loader's cap: only the header is read, to say what the file claims.
    std::unique_ptr<std::FILE, FileCloser> f(Platform_File_Open(resolved, SIZE_MAX, &why));
    if (!f) return why;
    uint32_t frames = 0;
    if (ClaimedFrames(f.get(), &frames) && frames > kReplayMaxFrames)
        return "it claims " + std::to_string(frames) + " frames, more than " +
               std::to_string(kReplayMaxHours) + " hours of play";
    f.reset(Platform_File_Open(resolved, size_t(kReplayFileMaxBytes), &why));
    if (!f) return why;
    return "not a Zelvik replay, or damaged";
}

bool ReplayBrowser_Load(ClientPlayer* cp, int32_t index) {
    if (!cp || !cp->Player || !cp->Player->Replay) return false;
    if (index < 0 || size_t(index) >= gResources.Replays.size()) return false;
    Replay* r = cp->Player->Replay;
    const std::string& name = gResources.Replays[size_t(index)];
    // The name as the file system has it, also when it is not UTF-8. A file refused for what
    // it claims costs a few reads; the inputs of one that loads are read when its game starts.
    if (r->ops->Load(r, cp->Player, Platform_Path_FromUtf8(name).c_str(), 1)) {
        gLoaded = Loaded::Yes;
        if (!gFailure.empty() && gClient.Notice == gFailure) gClient.Notice.clear();
        gFailure.clear();
        return true;
    }
    gLoaded = Loaded::No;
    const std::string line = "Could not load " + name + ": " + ReplayFile_FailureReason(name);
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
