// What replays cost to load: the longest one a game makes (24 hours of frames, written here)
// loaded at once and with its inputs deferred to the game's start, as the replay browser does;
// then a sparse file of 1 GB (a few KB on disk) whose input section claims 2^29 frames. For
// each it prints the result, the time taken and how much the process's peak resident memory
// grew.
//
// Usage: ReplayMemory_bench [frames of the long replay = 24 hours at 60 a second]
#include "ProcessFigures.h"
#include "Vantrel_Adv_Replay.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Peak resident set of this process in kilobytes (VmHWM), after clearing it when asked.
long PeakKb(bool reset) {
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    return process_figures::StatusKb(getpid(), "VmHWM:");
}

std::u16string Utf16(const fs::path& p) {
    std::u16string s;
    for (char c : p.string()) s += static_cast<char16_t>(c);
    return s;
}

struct Figures {
    int32_t loaded = 0;
    int32_t frames = 0;
    double seconds = 0, applySeconds = 0;
    double grownMb = 0;
};

// Loads the file (flags 1: inputs read by ApplyToPlayer, timed apart) into a fresh replay, in
// a child process of its own so that no case's memory counts for another.
Figures Load(const std::u16string& name, uint32_t flags) {
    Figures f;
    int fds[2];
    if (pipe(fds) != 0) return f;
    const pid_t child = fork();
    if (child != 0) {
        close(fds[1]);
        if (child < 0 || read(fds[0], &f, sizeof f) != ssize_t(sizeof f)) f = Figures{};
        close(fds[0]);
        if (child > 0) waitpid(child, nullptr, 0);
        return f;
    }
    close(fds[0]);
    const long before = PeakKb(true);
    Replay* r = Replay_Create();
    auto start = std::chrono::steady_clock::now();
    f.loaded = r->ops->Load(r, nullptr, name.c_str(), flags);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (f.loaded && flags == 1) {
        start = std::chrono::steady_clock::now();
        r->ops->ApplyToPlayer(r, nullptr);
        f.applySeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    f.frames = r->ops->CountFrames(r);
    f.grownMb = (PeakKb(false) - before) / 1024.0;
    r->ops->Free(r);
    const bool sent = write(fds[1], &f, sizeof f) == ssize_t(sizeof f);
    _exit(sent ? 0 : 1);
}

} // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : long{24} * 60 * 60 * 60;
    const fs::path file = fs::temp_directory_path() / ("replay_bench_" + std::to_string(getpid()));
    const std::u16string name = Utf16(file);
    {
        Replay* r = Replay_Create();
        auto* rec = reinterpret_cast<ReplayRecord*>(r);
        ReplayInputs_Install(rec);
        for (long i = 0; i < frames; ++i)
            ReplayInputs_Add(rec, static_cast<uint32_t>(i * 7) & 0xFFF);
        if (r->ops->Save(r, name.c_str()) != 1) {
            std::printf("cannot write %s\n", file.c_str());
            return 1;
        }
        r->ops->Free(r);
    }
    const double fileMb = static_cast<double>(fs::file_size(file)) / (1 << 20);
    bool ok = true;
    for (uint32_t flags : {0u, 1u}) {
        const Figures f = Load(name, flags);
        ok = ok && f.loaded && f.frames == frames;
        std::printf("replay of %ld frames, %.1f MB file, %s: %s, %d frames, %.1f ms%s, peak memory "
                    "grew %.1f MB\n",
                    frames, fileMb, flags ? "inputs deferred (browser)" : "loaded at once",
                    f.loaded ? "loaded" : "REFUSED", f.frames, f.seconds * 1000,
                    flags ? (", inputs at game start " +
                             std::to_string(int(f.applySeconds * 1000 + 0.5)) + " ms")
                                .c_str()
                          : "",
                    f.grownMb);
    }

    // The same header with an input section claiming 2^29 frames, the file grown to 1 GB as a
    // hole: what a hostile or damaged file costs.
    {
        std::string bytes;
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const size_t section = bytes.size() - size_t(frames) * 2 - 8;
        const uint32_t claim = 1u << 29;
        for (int i = 0; i < 4; ++i) bytes[section + 4 + i] = char(claim >> (8 * i));
        bytes.resize(section + 8);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        fs::resize_file(file, uintmax_t{1} << 30);
    }
    for (uint32_t flags : {0u, 1u}) {
        const Figures f = Load(name, flags);
        std::printf("sparse 1 GB file claiming 536870912 frames, %s: %s, %d frames, %.1f ms%s, "
                    "peak memory grew %.1f MB\n",
                    flags ? "inputs deferred (browser)" : "loaded at once",
                    f.loaded ? "loaded" : "refused", f.frames, f.seconds * 1000,
                    f.loaded && flags ? (", inputs at game start " +
                                         std::to_string(int(f.applySeconds * 1000 + 0.5)) + " ms")
                                            .c_str()
                                      : "",
                    f.grownMb);
    }
    fs::remove(file);
    return ok ? 0 : 1;
}
