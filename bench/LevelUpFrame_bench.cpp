// The longest frames of the real client around a level-up that brings a large background: the
// client runs in-process with SDL's dummy video driver, full screen at 1920 x 1080, from a run
// folder of its own whose backgrounds are made here: bg_00 a 1920 x 1080 JPEG, bg_01 a
// 4096 x 4096 JPEG, bg_02 an 8192 x 8192 PNG. A PEXA Master game is first recorded from a
// simple player (in a child process, on a headless engine) and saved as a replay; the client
// plays it back (/r, then F1), fast up to a few levels before 100 and 200, then in real time at
// 60 passes a second. Prints, for each level-up, the longest pass before it, the pass that
// reached the level, the longest pass after it (and the same without the renderer's present)
// and how long the new background took to appear, then for each large background the passes
// that made and filled its texture (how many, how long) and the pass that handed it over.
// A pass is timed without the bench's own pacing (ZELVIK_UNPACED=1). A probe thread meanwhile
// times rounds of fixed work (a little arithmetic and a 1 ms sleep): on a virtual machine whose
// host takes the processors away now and then, the lost time counts as the running thread's own
// CPU time, so a pass hit by it looks long in wall and CPU time alike though it did no more
// work; the probe's late rounds show when the machine stalled.
// Usage: LevelUpFrame_bench [game folder] [keep]  (keep: the run folder is left for a look)
#include "ClientKeys.h"
#include "PexaBot.h"
#include "Platform_Keyboard.h"
#include "Platform_Library.h"
#include "Platform_Path.h"
#include "Platform_Screen.h"
#include "Vantrel_GUI.h"
#include "Vantrel_GUI_Callbacks.h"
#include "Vantrel_GUI_Resources.h"
#include "Zelvik_Engine.h"
#include "Zelvik_Game.h"
#include "Zelvik_ID.h"
#include "Zelvik_Player.h"
#include "Zelvik_Replay.h"

#include <SDL.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kScreenW = 1920, kScreenH = 1080;

// Base colours of the three backgrounds, told apart on the screen.
struct Rgb {
    int r, g, b;
};
constexpr Rgb kColours[3] = {{40, 160, 60}, {200, 50, 40}, {40, 60, 200}};

// A picture with some texture (so that it does not compress to nothing): the base colour plus
// a pattern of up to 48 in each channel.
void Row(std::vector<uint8_t>& row, uint32_t w, uint32_t y, const Rgb& c, int channels) {
    for (uint32_t x = 0; x < w; ++x) {
        const int v =
            int(((x * 7u + y * 13u) ^ ((x * y) >> 7)) & 31u) + int((x / 64 + y / 64) & 1) * 16;
        uint8_t* p = &row[size_t(x) * size_t(channels)];
        p[0] = uint8_t(std::min(255, c.r + v));
        p[1] = uint8_t(std::min(255, c.g + v));
        p[2] = uint8_t(std::min(255, c.b + v));
    }
}

bool WriteJpeg(const fs::path& path, uint32_t w, uint32_t h, const Rgb& c) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct j{};
    jpeg_error_mgr err{};
    j.err = jpeg_std_error(&err);
    jpeg_create_compress(&j);
    jpeg_stdio_dest(&j, f);
    j.image_width = w;
    j.image_height = h;
    j.input_components = 3;
    j.in_color_space = JCS_RGB;
    jpeg_set_defaults(&j);
    jpeg_set_quality(&j, 90, TRUE);
    jpeg_start_compress(&j, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    while (j.next_scanline < h) {
        Row(row, w, j.next_scanline, c, 3);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&j, &r, 1);
    }
    jpeg_finish_compress(&j);
    jpeg_destroy_compress(&j);
    return std::fclose(f) == 0;
}

bool WritePng(const fs::path& path, uint32_t w, uint32_t h, const Rgb& c) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        Row(row, w, y, c, 3);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

std::u16string Name(const ZelvikID* id) {
    std::u16string s;
    for (int i = 0; i < 32 && id->name[i]; i++) s += id->name[i];
    return s;
}

const ZelvikID* Find(Player* p, intptr_t (*info)(Player*, int32_t), const char16_t* name) {
    const int32_t n = int32_t(info(p, -1));
    for (int32_t i = 0; i < n; i++) {
        const auto* id = reinterpret_cast<const ZelvikID*>(info(p, i));
        if (id && Name(id) == name) return id;
    }
    return nullptr;
}

// In a child process (the engine is loaded afresh there): the simple player's PEXA Master game,
// saved as a replay once it passes level `upTo`. Exit status 0 when it got that far.
int RecordReplay(const fs::path& file, int32_t upTo) {
    void* library = Platform_Library_Open(kEngineLibraryPath);
    auto init = reinterpret_cast<Zelvik_InitFn>(
        library ? Platform_Library_Symbol(library, "Zelvik_Init") : nullptr);
    auto create = reinterpret_cast<Game_CreateFn>(
        library ? Platform_Library_Symbol(library, "Game_Create") : nullptr);
    if (!init || !create) return 2;
    init();
    Game* game = create(nullptr);
    Player* p = game ? game->ops->AddPlayer(game, 0) : nullptr;
    if (!p) return 2;
    const ZelvikID* mode = Find(p, p->ops->GetModeInfo, u"PEXA Master");
    const ZelvikID* rs = Find(p, p->ops->GetRotationSystemInfo, u"Dalmor WEXO");
    const ZelvikID* rnd = Find(p, p->ops->GetRandomizerInfo, u"PEXA");
    if (!mode || !rs || !rnd || p->ops->SetMode(p, mode) != 1 ||
        p->ops->SetRotationSystem(p, rs) != 1 || p->ops->SetRandomizer(p, rnd) != 1)
        return 2;
    p->Seed = 0x5EED1234u;
    p->PlayerFlags |= Flag_Paused | Flag_RecordReplay;
    if (p->ops->Start(p) != 1) return 2;
    pexa_bot::Bot bot;
    uint32_t last = 0, level = 0;
    while (p->State != State_Idle && p->State != State_GameOver && p->State != State_Finished &&
           p->FrameCounter < 200000) {
        const uint32_t keys = bot.Keys(p, last);
        p->FrameTarget = p->FrameCounter + 1;
        p->ops->Update(p, keys, -1);
        last = keys;
        p->ops->GetValue(p, u"level", &level);
        if (int32_t(level) > upTo) break;
    }
    std::printf("recorded %u frames up to level %u\n", p->FrameCounter, level);
    std::fflush(stdout);
    if (!p->Replay ||
        !p->Replay->ops->Save(p->Replay, Platform_Path_FromUtf8(file.string()).c_str()))
        return 2;
    return int32_t(level) > upTo ? 0 : 1;
}

// Which of the three backgrounds the screen's corners show, -1 when none.
int Shown() {
    std::vector<uint8_t> px;
    if (!Platform_Screen_ReadPixels(px) || px.size() < size_t(kScreenW) * kScreenH * 4) return -1;
    int best = -1, bestDistance = 60 * 3;
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{kScreenW - 3, kScreenH - 3}}) {
        const uint8_t* p = &px[(size_t(y) * kScreenW + size_t(x)) * 4];
        for (int i = 0; i < 3; ++i) {
            // The pattern adds up to 48 to each channel.
            const int d = std::abs(p[0] - kColours[i].r - 24) +
                          std::abs(p[1] - kColours[i].g - 24) + std::abs(p[2] - kColours[i].b - 24);
            if (d < bestDistance) bestDistance = d, best = i;
        }
    }
    return best;
}

double CpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
double ThreadCpuMs() {
    return CpuMs(CLOCK_THREAD_CPUTIME_ID);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Each large background's upload: the passes that made or filled its textures (how many, the
// longest share of a pass they took, the longest such pass) and the pass that handed it over.
struct Made {
    int32_t level = -1; // at the hand-over
    double wall = 0, cpu = 0;
    int32_t uploadPasses = 0;
    double longestUpload = 0, longestPass = 0;
} gMade[3];

// Rounds of fixed work on a thread of its own; those that took over kLateMs are kept.
class Probe {
public:
    static constexpr double kLateMs = 5.0;
    void Start() {
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // How long the late rounds overlap [a, b).
    double StalledMs(Clock::time_point a, Clock::time_point b) const {
        std::lock_guard<std::mutex> lock(mutex_);
        double ms = 0;
        for (const auto& [s, e] : late_)
            if (s < b && e > a) ms += Ms(std::min(e, b) - std::max(s, a));
        return ms;
    }
    // How many rounds from `from` on were late, and the longest of them.
    void Summary(Clock::time_point from, int* count, double* longest) const {
        std::lock_guard<std::mutex> lock(mutex_);
        *count = 0, *longest = 0;
        for (const auto& [s, e] : late_)
            if (s >= from) ++*count, *longest = std::max(*longest, Ms(e - s));
    }
    double UsualMs() const { return usual_; }

private:
    void Run() {
        volatile uint64_t x = 1;
        std::vector<double> rounds;
        while (!stop_) {
            const auto t0 = Clock::now();
            for (int i = 0; i < 20000; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto t1 = Clock::now();
            const double ms = Ms(t1 - t0);
            if (rounds.size() < 1000) rounds.push_back(ms);
            if (rounds.size() == 1000 && usual_ == 0) {
                std::sort(rounds.begin(), rounds.end());
                usual_ = rounds[rounds.size() / 2];
            }
            if (ms > kLateMs) {
                std::lock_guard<std::mutex> lock(mutex_);
                late_.push_back({t0, t1});
            }
        }
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> late_;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<double> usual_ = 0; // the median of the first thousand rounds
} gProbe;

// One pass, timed, noting the backgrounds being uploaded in it or ready after it; *draw, *show
// and *upload are the parts spent carrying out the pass's queued drawing at the present, in the
// present proper, and in the background's textures; *others the CPU time of the process's other
// threads meanwhile (the background decoder, the probe, SDL's own).
void TimedPass(Player* p, double* wall, double* cpu, double* draw = nullptr, double* show = nullptr,
               double* upload = nullptr, double* others = nullptr) {
    bool had[3];
    for (int i = 0; i < 3; ++i) had[i] = !gMain.Backgrounds[i].empty();
    const int32_t preparing = gMain.PreparingBackground;
    const auto t0 = Clock::now();
    const double c0 = ThreadCpuMs(), all0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    Client_Pass();
    *cpu = ThreadCpuMs() - c0;
    if (others) *others = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - all0 - *cpu;
    *wall = Ms(Clock::now() - t0);
    const double up = Resource_LastBackgroundStepMs();
    Platform_Screen_LastPresentMs(draw, show);
    if (upload) *upload = up;
    if (preparing >= 0 && preparing < 3 && up > 0) {
        Made& m = gMade[preparing];
        ++m.uploadPasses;
        m.longestUpload = std::max(m.longestUpload, up);
        m.longestPass = std::max(m.longestPass, *wall);
    }
    for (int i = 0; i < 3; ++i)
        if (!had[i] && !gMain.Backgrounds[i].empty()) {
            gMade[i].level = Client_PlayerLevel(p);
            gMade[i].wall = *wall;
            gMade[i].cpu = *cpu;
        }
}

} // namespace

int main(int argc, char** argv) {
    const fs::path game = fs::absolute(
        argc > 1 && std::string(argv[1]) != "keep" ? fs::path(argv[1]) : fs::path(ZELVIK_GAME_DIR));
    const bool keep = std::string(argv[argc - 1]) == "keep";
    if (!fs::exists(game / kEngineLibraryPath)) {
        std::fprintf(stderr, "no engine in %s\n", game.c_str());
        return 1;
    }
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ZELVIK_UNPACED", "1", 1); // the bench paces the passes itself, outside their timing

    char tmpl[] = "/tmp/zelvik_levelup_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path run(tmpl);
    for (auto& e : fs::directory_iterator(game)) {
        const std::string name = e.path().filename().string();
        if (name == "zelvik.ini" || name == "replays" || name == "bg" ||
            name.rfind("zelvik_", 0) == 0 || name == "LastReplay.er")
            continue;
        fs::create_symlink(e.path(), run / name);
    }
    fs::create_directories(run / "replays");
    fs::create_directories(run / "bg");
    std::ofstream(run / "zelvik.ini")
        << "PlayerName = Bench\r\nScreenWidth = " << kScreenW << "\r\nScreenHeight = " << kScreenH
        << "\r\nWindowed = 0\r\n";
    fs::current_path(run);
    const auto made0 = Clock::now();
    if (!WriteJpeg("bg/bg_00.jpg", kScreenW, kScreenH, kColours[0]) ||
        !WriteJpeg("bg/bg_01.jpg", 4096, 4096, kColours[1]) ||
        !WritePng("bg/bg_02.png", 8192, 8192, kColours[2])) {
        std::fprintf(stderr, "cannot write the backgrounds\n");
        return 1;
    }
    std::printf(
        "client in-process, %d x %d full screen (dummy driver); backgrounds made in %.1f s:\n"
        "  bg_00.jpg 1920 x 1080 (%.1f MB), bg_01.jpg 4096 x 4096 (%.1f MB), "
        "bg_02.png 8192 x 8192 (%.1f MB)\n",
        kScreenW, kScreenH, Ms(Clock::now() - made0) / 1000,
        double(fs::file_size("bg/bg_00.jpg")) / 1e6, double(fs::file_size("bg/bg_01.jpg")) / 1e6,
        double(fs::file_size("bg/bg_02.png")) / 1e6);
    std::fflush(stdout);

    const pid_t child = fork();
    if (child == 0) _exit(RecordReplay("replays/bench.er", 215));
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the recorded game did not pass level 215\n");
        return 1;
    }

    const auto start0 = Clock::now();
    if (Client_Startup({"/r", "replays/bench.er"}) != 0) {
        std::fprintf(stderr, "the client did not start\n");
        return 1;
    }
    const double startup = Ms(Clock::now() - start0);
    ClientPlayer* cp = Client_FirstPlayer();
    Player* p = cp ? cp->Player : nullptr;
    if (!p || !(p->PlayerFlags & Flag_PlayReplay)) {
        std::fprintf(stderr, "the replay was not loaded\n");
        return 1;
    }
    std::printf("start-up %.0f ms\n", startup);
    // A loaded replay brings the values its game ended with, its level among them: the menu
    // would show that level's background before the game starts. Measured from level 0 here.
    uint32_t zero = 0;
    p->ops->SetValue(p, u"level", 0, &zero, sizeof zero, 0);
    ClientTap(59); // F1: the replay plays
    gProbe.Start();
    bool ok = true;
    for (int32_t target : {100, 200}) {
        // Fast up to a few levels before, drawing every pass as usual.
        for (int i = 0; i < 20000 && Client_PlayerLevel(p) < target - 4; ++i) {
            p->StartTime -= 200;
            double wall = 0, cpu = 0;
            TimedPass(p, &wall, &cpu);
            if (p->State == State_Idle || p->State == State_GameOver) break;
        }
        if (Client_PlayerLevel(p) < target - 4) {
            std::fprintf(stderr, "the replay ended before level %d\n", target);
            ok = false;
            break;
        }
        // Real time from here: a pass every 1/60 s, each one timed by the wall clock and by the
        // main thread's CPU time (which other programs do not stretch, but a stalled virtual
        // processor does: see the probe).
        const int want = target / 100;
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));
        auto next = Clock::now();
        struct Timed {
            Clock::time_point start, end;
            double wall, cpu, draw, show, upload, others; // ms
        };
        std::vector<Timed> passes;
        double shownAfter = -1;
        Clock::time_point levelUp{};
        bool reached = false;
        for (int i = 0; i < 60 * 120; ++i) {
            std::this_thread::sleep_until(next);
            next = std::max(next + period, Clock::now());
            const auto t0 = Clock::now();
            double wall = 0, cpu = 0, draw = 0, show = 0, upload = 0, others = 0;
            TimedPass(p, &wall, &cpu, &draw, &show, &upload, &others);
            if (!reached && Client_PlayerLevel(p) >= target) {
                reached = true;
                levelUp = t0;
            }
            passes.push_back({t0, Clock::now(), wall, cpu, draw, show, upload, others});
            if (!reached) continue;
            if (shownAfter < 0 && Shown() == want) shownAfter = Ms(Clock::now() - levelUp);
            if (shownAfter >= 0 && Clock::now() - levelUp > std::chrono::seconds(3)) break;
            if (p->State == State_Idle || p->State == State_GameOver) break;
        }
        if (!reached) {
            std::fprintf(stderr, "level %d was not reached in real time\n", target);
            ok = false;
            break;
        }
        // Passes over 20 ms in SDL's software renderer alone are told apart: it carries out the
        // pass's queued drawing at the present, and some passes' drawing takes long there.
        double wallBefore = 0, wallAfter = 0, worstAt = 0, cpuBefore = 0, cpuAfter = 0;
        double restAfter = 0, uploadAfter = 0;
        int over20 = 0, renderer20 = 0;
        std::vector<double> walls;
        for (const Timed& t : passes) {
            const bool after = t.start >= levelUp;
            if (after && t.wall > wallAfter) wallAfter = t.wall, worstAt = Ms(t.start - levelUp);
            if (!after) wallBefore = std::max(wallBefore, t.wall);
            (after ? cpuAfter : cpuBefore) = std::max(after ? cpuAfter : cpuBefore, t.cpu);
            over20 += after && t.wall > 20.0;
            renderer20 += after && t.wall > 20.0 && t.draw + t.show > 20.0;
            if (after) restAfter = std::max(restAfter, t.wall - t.draw - t.show);
            if (after) uploadAfter = std::max(uploadAfter, t.upload);
            walls.push_back(t.wall);
        }
        // All the window's passes over 20 ms, and how many of them the probe saw the machine
        // stall in; the longest pass it saw no stall in.
        int slow = 0, slowStalled = 0, late = 0;
        double calmLongest = 0, lateLongest = 0;
        for (const Timed& t : passes) {
            const bool stalled = gProbe.StalledMs(t.start, t.end) > 0;
            slow += t.wall > 20.0;
            slowStalled += t.wall > 20.0 && stalled;
            if (!stalled) calmLongest = std::max(calmLongest, t.wall);
        }
        gProbe.Summary(passes.front().start, &late, &lateLongest);
        if (std::getenv("LEVELUP_BENCH_LIST"))
            for (const Timed& t : passes)
                if (t.wall > 20.0)
                    std::printf("    pass at %+.0f ms: %.1f ms (CPU %.1f ms; at the present: "
                                "drawing %.1f ms, present %.1f ms; background upload %.1f ms; "
                                "other threads' CPU %.1f ms, probe late %.1f ms meanwhile), "
                                "clock %.3f s\n",
                                Ms(t.start - levelUp), t.wall, t.cpu, t.draw, t.show, t.upload,
                                t.others, gProbe.StalledMs(t.start, t.end),
                                Ms(t.start.time_since_epoch()) / 1000);
        std::sort(walls.begin(), walls.end());
        char shown[32] = "never";
        if (shownAfter >= 0) std::snprintf(shown, sizeof shown, "+%.0f ms", shownAfter);
        std::printf("level %d (bg_%02d): %zu passes, median %.1f ms; before the level-up longest "
                    "%.1f ms (main thread CPU %.1f ms); from the level-up on longest %.1f ms at "
                    "+%.0f ms (main thread CPU %.1f ms), %d over 20 ms; new background on screen "
                    "%s\n  from the level-up on: %d of those over 20 ms in the renderer's "
                    "present alone (queued drawing and present); longest pass without it %.1f "
                    "ms; longest background upload in a pass %.1f ms\n"
                    "  probe (rounds of %.2f ms usually): %d rounds over %.0f ms, the longest "
                    "%.1f ms; passes over 20 ms before and after: %d, %d of them during a late "
                    "round; longest pass during none %.1f ms\n",
                    target, want, passes.size(), walls[walls.size() / 2], wallBefore, cpuBefore,
                    wallAfter, worstAt, cpuAfter, over20, shown, renderer20, restAfter, uploadAfter,
                    gProbe.UsualMs(), late, Probe::kLateMs, lateLongest, slow, slowStalled,
                    calmLongest);
        std::fflush(stdout);
    }
    for (int i = 1; i < 3 && ok; ++i)
        std::printf("bg_%02d: uploaded in %d passes, at most %.1f ms of a pass (longest of those "
                    "passes %.1f ms); handed over at level %d in a pass of %.1f ms (main thread "
                    "CPU %.1f ms)\n",
                    i, gMade[i].uploadPasses, gMade[i].longestUpload, gMade[i].longestPass,
                    gMade[i].level, gMade[i].wall, gMade[i].cpu);
    gProbe.Stop();
    gMain.Quit = 1;
    Client_Shutdown();
    fs::current_path(game);
    if (keep)
        std::printf("run folder kept: %s (replays/bench.er plays the game)\n", run.c_str());
    else
        fs::remove_all(run);
    return ok ? 0 : 1;
}
