// The seed search: the search itself against a plain ascending scan, and the kovra2_randomizer
// program run from the run folder with its arguments, streams and exit codes. Sequences come
// from the PEXA randomizer plug-in, which deals with the same algorithm.
#include "Kovra2Randomizer.h"
#include "Platform_Library.h"
#include "SeedSearch.h"
#include "Zelvik_Randomizer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kProgram = std::string(ZELVIK_GAME_DIR) + "/kovra2_randomizer";

// The first pieces that the plug-in deals from a seed, as letters.
class Pexa {
public:
    Pexa() {
        library_ = Platform_Library_Open(std::string(ZELVIK_GAME_DIR) + "/dlls/randomizer/pexa.so");
        if (!library_) return;
        auto create = reinterpret_cast<RandomizerInterface* (*)(const void*)>(
            Platform_Library_Symbol(library_, "CreateRandomizerInterface"));
        if (create) randomizer_ = create(nullptr);
    }
    ~Pexa() {
        if (randomizer_) randomizer_->ops->Free(randomizer_);
        if (library_) Platform_Library_Close(library_);
    }
    bool Loaded() const { return randomizer_ != nullptr; }
    std::string Deal(uint32_t seed, int count) {
        randomizer_->ops->Init(randomizer_, seed);
        std::string out;
        for (int i = 0; i < count; ++i)
            out += "IZSJLOT"[(randomizer_->ops->NextKind(randomizer_) - 1) % 7];
        return out;
    }

private:
    void* library_ = nullptr;
    RandomizerInterface* randomizer_ = nullptr;
};

std::vector<uint8_t> Indexes(const std::string& letters) {
    std::vector<uint8_t> out;
    for (char c : letters) out.push_back(uint8_t(std::string("IZSJLOT").find(c)));
    return out;
}

// The smallest seed from 1 up that deals the letters, by plain scan.
uint32_t FirstSeedByScan(const std::string& letters, uint32_t limit) {
    const std::vector<uint8_t> want = Indexes(letters);
    for (uint32_t seed = 1; seed <= limit; ++seed) {
        Kovra2History r{};
        Kovra2_Init(r, seed);
        size_t i = 0;
        if (r.History[0] == want[0])
            for (i = 1; i < want.size() && Kovra2_NextPiece(r) == want[i]; ++i) {
            }
        if (i == want.size()) return seed;
    }
    return 0;
}

// The first pieces a seed deals, as letters.
std::string Dealt(uint32_t seed, size_t count) {
    Kovra2History r{};
    std::string out(1, "IZSJLOT"[Kovra2_Init(r, seed)]);
    while (out.size() < count) out += "IZSJLOT"[Kovra2_NextPiece(r)];
    return out;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs the program through the shell: `args` already quoted (with any redirection of standard
// input), `tail` a pipe after it, `feed` a pipe into standard input. A program still running
// after 20 s is stopped (exit code 124).
Outcome Start(const std::string& args, const std::string& tail, const std::string& feed = "") {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string base =
        (std::filesystem::path(ZELVIK_TEST_BIN) / (std::string("seed_") + info->name())).string();
    const std::string cmd = "cd '" ZELVIK_GAME_DIR "' && " + feed + " { timeout -k 5 20 '" +
                            kProgram + "' " + args + " 2> '" + base + ".err'; echo $? > '" + base +
                            ".rc'; } " + tail + " > '" + base + ".out'";
    Outcome r;
    if (std::system(cmd.c_str()) == -1) return r;
    r.out = Slurp(base + ".out");
    r.err = Slurp(base + ".err");
    const std::string rc = Slurp(base + ".rc");
    if (!rc.empty()) r.code = std::atoi(rc.c_str());
    return r;
}

// The whole output when `lines` - 1 Enters are pressed and standard input then ends.
Outcome Lines(const std::string& sequence, int lines) {
    std::string enters;
    for (int i = 1; i < lines; ++i) enters += "\\n";
    return Start("'" + sequence + "'", "", "printf '" + enters + "' |");
}

} // namespace

TEST(SeedSearch, FindsTheFirstSeedInAscendingOrder) {
    Pexa pexa;
    ASSERT_TRUE(pexa.Loaded());
    // Short sequences match many seeds; long ones only the one they came from (or one
    // before it). Either way the search must answer what a plain scan finds first.
    for (uint32_t seed : {1u, 2u, 1000u, 1048577u, 2500000u}) {
        for (int length : {1, 3, 6, 10}) {
            const std::string letters = pexa.Deal(seed, length);
            const uint32_t expected = FirstSeedByScan(letters, seed);
            ASSERT_NE(expected, 0u) << letters;
            for (unsigned threads : {1u, 3u, 8u})
                EXPECT_EQ(SeedSearch_FindSeed(Indexes(letters).data(), uint32_t(length), threads),
                          expected)
                    << letters << " from " << seed << " on " << threads;
        }
    }
    EXPECT_EQ(SeedSearch_FindSeed(nullptr, 0, 4), 1u) << "the empty sequence";

    // Seeds whose first piece takes more than four rolls (Z, S or O four times running).
    int checked = 0;
    for (uint32_t seed = 1; checked < 3 && seed < 10000000; ++seed) {
        Kovra2History r{};
        r.Seed = seed;
        int rolls = 0;
        uint8_t p;
        do {
            p = Kovra2_RollPiece(r);
            ++rolls;
        } while (p == Kovra2_Z || p == Kovra2_S || p == Kovra2_O);
        if (rolls <= 4 || seed < 100000) continue;
        const std::string letters = pexa.Deal(seed, 9);
        EXPECT_EQ(SeedSearch_FindSeed(Indexes(letters).data(), 9, 4),
                  FirstSeedByScan(letters, seed))
            << letters << " from " << seed;
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

TEST(SeedSearch, AgreesWithAPlainScanFromSeedsAnywhere) {
    // Sequences dealt from seeds over the whole 32-bit range. The search tries seeds below 2^25
    // only; the scan tries them all from 1 up until one matches. Most seeds have a small
    // remainder mod 2^25 (the scan then ends early), one sits at the very top.
    std::mt19937 rng(1209);
    for (int n = 0; n < 300; ++n) {
        const uint32_t low = n == 0 ? (1u << 25) - 1 - (rng() & 0xFFFF) : 1 + (rng() & 0x3FFF);
        const uint32_t seed = (rng() & ~((1u << 25) - 1)) | low;
        const std::string letters = Dealt(seed, n == 0 ? 30 : 1 + rng() % 30);
        const uint32_t expected = FirstSeedByScan(letters, seed);
        ASSERT_NE(expected, 0u) << letters;
        EXPECT_EQ(
            SeedSearch_FindSeed(Indexes(letters).data(), uint32_t(letters.size()), n % 3 ? 1 : 3),
            expected)
            << letters << " from " << seed;
    }
}

TEST(SeedSearch, ProgramPrintsTheSeedAndTheSequenceOnwards) {
    Pexa pexa;
    ASSERT_TRUE(pexa.Loaded());
    struct Case {
        std::string argument;
        uint32_t seed; // the seed it was dealt from, or what it must give
    };
    std::string lower = pexa.Deal(777, 9);
    for (char& c : lower) c = char(c - 'A' + 'a');
    const Case cases[] = {
        {pexa.Deal(1234567, 14), 1234567},
        {lower, 777},
        {"", 1},
        {"Z", 0},
        {"sij", 0},
        {"OOOO", 0},
        // Every multiple of 2^25 deals what seed 0 deals, and so does seed 12345, which the
        // search meets first.
        {pexa.Deal(3u << 25, 30), 3u << 25},
        // The history rule makes this cycle far too unlikely for any seed; the benchmark's sweep
        // over every seed confirms it.
        {"TLJITLJITLJITLJITLJITLJITLJITL", 0},
    };
    for (const Case& c : cases) {
        std::string upper = c.argument;
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        const uint32_t expected = c.seed > 1 ? FirstSeedByScan(upper, c.seed) : c.seed;
        const Outcome r = Lines(c.argument, 3);
        EXPECT_EQ(r.code, 0) << c.argument;
        std::string err = "Using seed " + std::to_string(expected) + "\n";
        if (expected == 0)
            err += "kovra2_randomizer: no seed deals " + c.argument +
                   (std::string("ZSOzso").find(c.argument[0]) != std::string::npos
                        ? " (a game never starts with Z, S or O)"
                        : "") +
                   "; seed 0 deals what follows\n";
        EXPECT_EQ(r.err, err) << c.argument;
        // Ten upper-case letters a line, beginning with the sequence itself.
        const std::string dealt = pexa.Deal(expected, 30);
        EXPECT_EQ(r.out, dealt.substr(0, 10) + "\n" + dealt.substr(10, 10) + "\n" +
                             dealt.substr(20, 10) + "\n")
            << c.argument;
        std::string letters = r.out;
        std::erase(letters, '\n');
        EXPECT_TRUE(expected == 0 || letters.compare(0, upper.size(), upper) == 0) << c.argument;
    }
}

TEST(SeedSearch, ProgramExitCodes) {
    Outcome r = Start("", "< /dev/null");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "I need a search sequence as a parameter.\n");
    EXPECT_EQ(r.out, "");
    r = Start("IJ LT", "< /dev/null");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "I need a search sequence as a parameter.\n");
    // A bad character is named, the usage follows.
    const std::pair<const char*, const char*> bads[] = {
        {"X", "X"}, {"IJLx", "x"}, {"I J", " "}, {"1", "1"}, {"ij-", "-"}, {"I\x01", "\\x01"}};
    for (const auto& [bad, named] : bads) {
        r = Start(std::string("'") + bad + "'", "< /dev/null");
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_EQ(r.err.substr(0, r.err.find("\nUsage: kovra2_randomizer SEQUENCE\n")),
                  std::string("kovra2_randomizer: '") + named +
                      "' is not a piece letter (I Z S J L O T)")
            << bad;
        EXPECT_EQ(r.out, "") << bad;
    }
    // Asked for, the usage goes to standard output and the program searches nothing.
    for (const char* help : {"--help", "-h", "IJ --help"}) {
        r = Start(help, "< /dev/null");
        EXPECT_EQ(r.code, 0) << help;
        EXPECT_EQ(r.err, "") << help;
        EXPECT_EQ(r.out.rfind("Usage: kovra2_randomizer SEQUENCE\n", 0), 0u) << help << r.out;
        EXPECT_NE(r.out.find("-h, --help"), std::string::npos) << help;
    }
}

TEST(SeedSearch, ProgramShowsEachLineBeforeWaitingForEnter) {
    // Standard input stays open and silent; the program is stopped while it waits. What it
    // wrote before the read must already be out.
    const Outcome r = Start("IJ", "| timeout 1 cat", "sleep 3 |");
    EXPECT_EQ(r.out.size(), 11u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

TEST(SeedSearch, ProgramReadsOneLinePerOutputLineAndEndsWithItsInput) {
    Pexa pexa;
    ASSERT_TRUE(pexa.Loaded());
    const std::string dealt = pexa.Deal(1, 60);
    // Two Enters and then the end of input: three lines, and the program is done.
    Outcome r = Start("''", "", "printf '\\n\\n' |");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "Using seed 1\n");
    EXPECT_EQ(r.out, dealt.substr(0, 10) + "\n" + dealt.substr(10, 10) + "\n" +
                         dealt.substr(20, 10) + "\n");
    // No input at all: the first line only. One pressed Enter and no end of line: two.
    r = Start("'' < /dev/null", "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, dealt.substr(0, 10) + "\n");
    r = Start("''", "", "printf S |");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, dealt.substr(0, 10) + "\n" + dealt.substr(10, 10) + "\n");
}
