// kovra2_randomizer: finds the seed that deals a given piece sequence with the KOVRA2 history
// randomizer, then prints the pieces that follow, ten per line, one line per Enter, until its
// input ends.
#include "Kovra2Randomizer.h"
#include "SeedSearch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

Kovra2History Randomizer{}; // the generator state and the history, process-wide

void Randomizer_NextPiece() {
    Kovra2_NextPiece(Randomizer);
}
void Randomizer_Init(uint32_t seed) {
    Kovra2_Init(Randomizer, seed);
}

constexpr const char* kUsage =
    "Usage: kovra2_randomizer SEQUENCE\n"
    "Finds the first seed of the KOVRA2 history randomizer that deals SEQUENCE, the\n"
    "first pieces of a game as the letters I Z S J L O T (either case), and prints\n"
    "the pieces of that game from its first on, ten a line: one line at once, then\n"
    "one more for each line read from standard input (press Enter). It ends at the\n"
    "end of standard input (Ctrl+D).\n"
    "\"Using seed N\" goes to standard error; a sequence that no seed deals uses seed\n"
    "0, which is said there too. Seeds 1 to 4294967295 are tried; every seed deals\n"
    "what one below 2^25 deals, so the search takes a fraction of a second.\n"
    "\n"
    "  -h, --help   show this text\n"
    "\n"
    "Example: kovra2_randomizer LITJZLOTS (seed 5324)\n"
    "Exit codes: 0 at the end of standard input, 1 without exactly one argument or\n"
    "when standard input cannot be read, 2 for a character that is not a piece\n"
    "letter.\n";

// A character of the sequence as the user can read it back: bytes outside printable ASCII (a
// stray control character, part of a UTF-8 letter) as \xNN.
std::string Printable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string(1, c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    return hex;
}

// Ends the program with exit code 2 for anything but a piece letter, naming it.
uint8_t Piece_FromLetter(char c) {
    switch (c) {
    case 'I':
    case 'i':
        return Kovra2_I;
    case 'Z':
    case 'z':
        return Kovra2_Z;
    case 'S':
    case 's':
        return Kovra2_S;
    case 'J':
    case 'j':
        return Kovra2_J;
    case 'L':
    case 'l':
        return Kovra2_L;
    case 'O':
    case 'o':
        return Kovra2_O;
    case 'T':
    case 't':
        return Kovra2_T;
    default:
        std::fprintf(stderr, "kovra2_randomizer: '%s' is not a piece letter (I Z S J L O T)\n%s",
                     Printable(c).c_str(), kUsage);
        std::exit(2);
    }
}

char Piece_ToLetter(uint8_t piece) {
    return "IZSJLOT"[piece % 7];
}

int SeedSearch_Main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc != 2) {
        std::fputs("I need a search sequence as a parameter.\n", stderr);
        return 1;
    }
    std::vector<uint8_t> sequence;
    for (const char* c = argv[1]; *c; ++c) sequence.push_back(Piece_FromLetter(*c));
    const uint32_t count = static_cast<uint32_t>(sequence.size());

    // A sequence that cannot match would sweep every seed and end on 0 anyway.
    const bool cannot = SeedSearch_CannotMatch(sequence.data(), count);
    const uint32_t seed = cannot ? 0 : SeedSearch_FindSeed(sequence.data(), count, 0);
    std::fprintf(stderr, "Using seed %d\n", static_cast<int32_t>(seed));
    // The search answers 0 only when it ran through every seed without a match.
    if (seed == 0)
        std::fprintf(stderr, "kovra2_randomizer: no seed deals %s%s; seed 0 deals what follows\n",
                     argv[1], cannot ? " (a game never starts with Z, S or O)" : "");

    Randomizer_Init(seed);
    char line[10];
    for (;;) {
        for (int i = 0; i < 10; ++i) {
            std::printf("%c", Piece_ToLetter(Randomizer.History[0]));
            Randomizer_NextPiece();
        }
        std::printf("\n");
        // The reader must see the line before we wait for Enter; nobody can read any more
        // once the output is gone.
        if (std::fflush(stdout) != 0) return 0;
        // The end of the input is the user's way to stop (Ctrl+D, or the end of a file or pipe
        // fed in): nobody is left to ask for another line.
        if (!std::fgets(line, sizeof line, stdin)) {
            if (!std::ferror(stdin)) return 0;
            std::perror("kovra2_randomizer: standard input");
            return 1;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    return SeedSearch_Main(argc, argv);
}
