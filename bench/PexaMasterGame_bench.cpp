// One complete PEXA Master game, recorded once from a simple player's keys and then replayed
// headless (no host callbacks) from its input list until the game ends; prints frames per second on
// one core.
#include "PexaBot.h"
#include "Platform_Library.h"
#include "Zelvik_Engine.h"
#include "Zelvik_Field.h"
#include "Zelvik_Game.h"
#include "Zelvik_ID.h"
#include "Zelvik_Player.h"
#include "Zelvik_RotationSystem.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One stretch of unchanged input: the key bits and how many frames in a row they were held. Record
// merges equal neighbouring frames, so a bot holding the same keys for 40 frames is stored as
// {keys, 40}.
struct Run {
    uint32_t input;
    uint32_t frames;
};

struct EngineExports {
    Zelvik_InitFn init = nullptr;
    Game_CreateFn gameCreate = nullptr;
};

std::u16string Name(const ZelvikID* id) {
    std::u16string s;
    // Copies at most 32 characters, stopping at the first zero, so the name can be compared with a
    // UTF-16 literal.
    for (int i = 0; i < 32 && id->name[i]; i++) s += id->name[i];
    return s;
}

const ZelvikID* Find(Player* p, intptr_t (*info)(Player*, int32_t), const char16_t* name) {
    // info(p, -1) gives the number of entries, and info(p, i) gives entry i as an address. The
    // first entry whose name matches exactly is returned; if none does, the result is null.
    const int32_t n = static_cast<int32_t>(info(p, -1));
    for (int32_t i = 0; i < n; i++) {
        const ZelvikID* id = reinterpret_cast<const ZelvikID*>(info(p, i));
        if (id && Name(id) == name) return id;
    }
    return nullptr;
}

// Every player made by NewPlayer gets this same seed, so the recorded keys lead to the same game
// each time they are replayed.
constexpr uint32_t kSeed = 0x5EED1234u;

Player* NewPlayer(Game* game) {
    Player* p = game->ops->AddPlayer(game, 0);
    if (!p) return nullptr;
    const ZelvikID* mode = Find(p, p->ops->GetModeInfo, u"PEXA Master");
    const ZelvikID* rs = Find(p, p->ops->GetRotationSystemInfo, u"Dalmor WEXO");
    const ZelvikID* rnd = Find(p, p->ops->GetRandomizerInfo, u"PEXA");
    if (!mode || !rs || !rnd || p->ops->SetMode(p, mode) != 1 ||
        p->ops->SetRotationSystem(p, rs) != 1 || p->ops->SetRandomizer(p, rnd) != 1) {
        p->ops->Free(p);
        return nullptr;
    }
    p->Seed = kSeed;
    // The player is paused so that Play's FrameTarget decides how far each Update goes.
    p->PlayerFlags |= Flag_Paused;
    if (p->ops->Start(p) != 1) {
        p->ops->Free(p);
        return nullptr;
    }
    return p;
}

bool Over(const Player* p) {
    // Idle and Finished both count as the end of the game.
    return p->State == State_Idle || p->State == State_Finished;
}

// Runs the frames of one input run; the game may end inside it.
void Play(Player* p, const Run& run) {
    // FrameTarget is a frame number, not a count: with a counter of 500 and a run of 12 frames,
    // the target is 512.
    p->FrameTarget = p->FrameCounter + run.frames;
    p->ops->Update(p, run.input, -1);
}

// Plays one game with the bot, one frame at a time, and keeps its keys as runs.
std::vector<Run> Record(Game* game, uint64_t* framesOut) {
    std::vector<Run> runs;
    Player* p = NewPlayer(game);
    if (!p) return runs;
    pexa_bot::Bot bot;
    uint32_t last = 0;
    // The cap of 2,000,000 frames stops the recording of a game that would never end.
    while (!Over(p) && p->FrameCounter < 2000000) {
        // The bot is given the keys it chose on the frame before.
        const uint32_t keys = bot.Keys(p, last);
        Play(p, {keys, 1});
        // A frame with the same keys as the last run lengthens that run instead of adding a new
        // one.
        if (!runs.empty() && runs.back().input == keys)
            runs.back().frames++;
        else
            runs.push_back({keys, 1});
        last = keys;
    }
    *framesOut = p->FrameCounter;
    p->ops->Free(p);
    return runs;
}

} // namespace

int main() {
    const std::string path = std::string(ZELVIK_GAME_DIR) + "/" + kEngineLibraryPath;
    void* library = Platform_Library_Open(path);
    if (!library) {
        std::fprintf(stderr, "cannot load %s\n", path.c_str());
        return 1;
    }
    EngineExports e;
    e.init = reinterpret_cast<Zelvik_InitFn>(Platform_Library_Symbol(library, "Zelvik_Init"));
    e.gameCreate = reinterpret_cast<Game_CreateFn>(Platform_Library_Symbol(library, "Game_Create"));
    if (!e.init || !e.gameCreate) {
        std::fprintf(stderr, "engine exports missing\n");
        return 1;
    }
    e.init();
    Game* game = e.gameCreate(nullptr); // headless: no host callbacks
    if (!game) return 1;

    uint64_t recordedFrames = 0;
    // Record returns no runs only when NewPlayer failed, which is why the message names the mode,
    // the rotation system and the randomizer.
    const std::vector<Run> runs = Record(game, &recordedFrames);
    if (runs.empty()) {
        std::fprintf(stderr, "PEXA Master, Dalmor WEXO or PEXA missing\n");
        return 1;
    }

    uint64_t frames = 0;
    int32_t games = 0;
    int32_t lastScore = 0;
    int32_t lastLevel = 0;
    double seconds = 0;
    const auto start = std::chrono::steady_clock::now();
    // Replays go on until at least 2 seconds have passed and at least 3 games have been played.
    while (seconds < 2.0 || games < 3) {
        Player* p = NewPlayer(game);
        if (!p) return 1;
        for (const Run& run : runs) Play(p, run);
        // The frame counts of all replays are added together, so the rate covers every game
        // played.
        frames += p->FrameCounter;
        uint32_t score = 0, level = 0;
        p->ops->GetValue(p, u"score", &score);
        p->ops->GetValue(p, u"level", &level);
        lastScore = static_cast<int32_t>(score);
        lastLevel = static_cast<int32_t>(level);
        // A different frame count means the same seed and keys did not give the same game.
        if (p->FrameCounter != recordedFrames) {
            std::fprintf(stderr, "replay diverged: %u frames, recorded %llu\n", p->FrameCounter,
                         static_cast<unsigned long long>(recordedFrames));
            return 1;
        }
        p->ops->Free(p);
        games++;
        // The time counts every replay in full, including making and freeing each player.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("PEXA Master game: %llu frames, level %d, score %d; %d replays in %.2f s\n",
                static_cast<unsigned long long>(recordedFrames), lastLevel, lastScore, games,
                seconds);
    std::printf("frames/s per core: %.0f (target 3000000)\n",
                static_cast<double>(frames) / seconds);
    return 0;
}
