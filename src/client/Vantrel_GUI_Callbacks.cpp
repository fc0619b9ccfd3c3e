/*
 * Implements the engine's callbacks for the client (cell drawing, debug log, server message, sound
 * and music) along with the player records, the notice text and saving a replay at game over, all
 * through the shared gClient. Client_InitState must run first: it installs the callback table and
 * creates the Players list, and Client_AddClientPlayer returns null without that list.
 * Client_CreateCellSprites, Client_ZoomCellSprites and Client_LoadSounds fill in the sprites and
 * sounds that the drawing and sound callbacks use, and Client_FreeState releases them. Each
 * drawing callback gets the ClientPlayer pointer that Client_OnPlayerAdded stored in
 * Player::UserData, and places cells using the layout the skin wrote into that record. When
 * Client_OnGameEnd fails to save a replay, it sets gClient.Notice, which Client_DrawNotice wraps
 * and draws.
 */
#include "Vantrel_GUI_Callbacks.h"

#include "DFont.h"
#include "DoublyLinkedList.h"
#include "Platform_Folder.h"
#include "Platform_Path.h"
#include "Platform_Screen.h"
#include "Platform_Sound.h"
#include "Sprite3D.h"
#include "Vantrel_GUI_Particles.h"
#include "Vantrel_GUI_ReplayLoad.h"
#include "Vantrel_GUI_Resources.h"
#include "Vantrel_GUI_Skin.h"
#include "Zelvik_Player.h"
#include "Zelvik_Replay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unordered_map>
#include <vector>

ClientState gClient;

namespace {

namespace fs = std::filesystem;

// The table is filled by position, so the order must follow the members of ClientInterfaceOps.
// Callbacks that share a signature, such as the log and the server message, would still compile if
// swapped.
const ClientInterfaceOps kInterfaceOps = {
    Client_DrawFieldBlock, Client_DrawNextBlock,  Client_DebugLog,  Client_ServerMessage,
    Client_PlaySound,      Client_StopSound,      Client_PlayMusic, Client_StopMusic,
    Client_DrawHoldBlock,  Client_LineClearEffect};

// ORed into every cell colour so that its top byte is always full.
constexpr uint32_t kOpaque = 0xFF000000;
// The light grey that Client_BlendLockTint pulls a landed cell towards, one byte per channel.
constexpr uint32_t kGrey = 0xDDDDDD;
// The cellFlags bit that selects the jewel mask in place of the plain one.
constexpr uint32_t kCellJewel = 128;
// Indexed by sound id, so the order must match the engine's sound numbering. Each name is looked
// up under "sounds/" by Client_LoadSounds.
const char* const kSoundFiles[kSoundCount] = {"ready.wav",
                                              "go.wav",
                                              "tetromino_i.wav",
                                              "tetromino_t.wav",
                                              "tetromino_l.wav",
                                              "tetromino_j.wav",
                                              "tetromino_z.wav",
                                              "tetromino_s.wav",
                                              "tetromino_o.wav",
                                              "tetromino_landing.wav",
                                              "tetromino_lock.wav",
                                              "grade_up.wav",
                                              "section_up.wav",
                                              "lineclear.wav",
                                              "lineclear_fall.wav",
                                              "irs.wav",
                                              "gm.wav",
                                              "siren.wav",
                                              "medal.wav",
                                              "rotate.wav"};

// userdata is the value Client_OnPlayerAdded put in Player::UserData. A zero value gives null,
// which every drawing callback checks for.
ClientPlayer* FromUser(uintptr_t userdata) {
    return reinterpret_cast<ClientPlayer*>(userdata);
}

// Each byte becomes one code unit. That matches UTF-16 for ASCII text such as the time stamp built
// in Client_DebugLog.
std::u16string ToU16(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(c);
    return out;
}

// The cell at (px, py) with its mask and the outline bar on every open edge.
void DrawCell(int32_t px, int32_t py, uint32_t colour, uint32_t cellFlags, bool jewel,
              bool outlines) {
    const uint32_t c = colour | kOpaque; // cell data already has SetColor's byte order
    // The block sprite is one white texel, so the colour set on all four corners is the colour the
    // cell shows. The mask drawn over it then adds the shading.
    Sprite3D_SetColor(gClient.BlockSprite, c, c, c, c);
    Sprite3D_Display(gClient.BlockSprite, px, py);
    Sprite3D_Display(jewel ? gClient.JewelMaskSprite : gClient.MaskSprite, px, py);
    // Only field cells get outlines; the next and hold pieces pass false.
    if (!outlines || !gClient.OutlineSprite) return;
    Sprite3D* o = gClient.OutlineSprite;
    // Top, then a quarter turn clockwise each: right, bottom, left.
    static const uint32_t kEdges[4] = {8, 4, 16, 2};
    // The outline sprite's bar sits along its top edge. Rotating by 90 * i carries the bar to each
    // edge in turn, and it is drawn only where cellFlags marks that edge.
    for (int i = 0; i < 4; ++i) {
        Sprite3D_Rotate(o, 90.0 * i, 0);
        if (cellFlags & kEdges[i]) Sprite3D_Display(o, px, py);
    }
    // Resets the rotation so that later users of the shared outline sprite find it upright.
    Sprite3D_Rotate(o, 0, 0);
}

// Checks the range before indexing. A null slot means the clip was never loaded or failed to load.
bool SoundReady(int32_t id) {
    return gClient.SoundAvailable && id >= 0 && id < kSoundCount && gClient.Sounds[id];
}
bool MusicReady(int32_t id) {
    return gClient.SoundAvailable && id >= 0 && id < kMusicCount && gClient.Bgm[id];
}

// The music files of a slot ("bgm/bgm_01.*") in name order, whatever kind of entry each is: a
// pipe, a device or a folder of that name is not passed over without a word.
std::vector<std::string> MusicFiles(const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable bgm folder ends the loop through ec and yields an empty list, with
    // no exception thrown.
    for (fs::directory_iterator it(Resource_ResolvePath("bgm"), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        // For prefix "bgm_01" the pattern is "bgm_01.*", so any extension matches.
        if (Platform_Folder_Match(name, prefix + ".*")) names.push_back(std::move(name));
    }
    // Sorting makes the choice among several files of one slot the same on every run.
    std::sort(names.begin(), names.end());
    for (std::string& name : names) name = "bgm/" + name;
    return names;
}

} // namespace

// Frees any earlier state first, so a second call does not leak.
bool Client_InitState() {
    Client_FreeState();
    gClient.Interface.ops = &kInterfaceOps;
    gClient.Players = DoublyLinkedList_Create(sizeof(ClientPlayer));
    gClient.CurrentMusic = -1;
    gClient.ReplayPattern = u"%mode%_%time_int%.er";
    // The ops table is installed even when creating the list fails; only the return value reports
    // the failure.
    return gClient.Players != nullptr;
}

void Client_FreeState() {
    if (gClient.Players) {
        // Each record's particle list is freed before the Players list is freed.
        for (DoublyLinkedListElement* e = gClient.Players->First; e; e = e->Next)
            Particle_FreeList(static_cast<ClientPlayer*>(DoublyLinkedList_Data(e))->Particles);
        DoublyLinkedList_FreeList(gClient.Players);
    }
    for (Platform_SoundClip* s : gClient.Sounds) Platform_Sound_FreeClip(s);
    for (Platform_Music* m : gClient.Bgm) Platform_Sound_FreeMusic(m);
    // The masks belong to the picture cache.
    Sprite3D_Free(gClient.BlockSprite);
    Sprite3D_Free(gClient.OutlineSprite);
    // Assigning a fresh ClientState zeroes every pointer and hook and empties the strings. That
    // leaves CurrentMusic at 0, so it is set back to -1.
    gClient = ClientState{};
    gClient.CurrentMusic = -1;
}

ClientPlayer* Client_AddClientPlayer(::Player* player) {
    if (!gClient.Players) return nullptr;
    // The particle list is created first and freed again if appending the element fails, so no
    // half-built record stays in the list.
    DoublyLinkedList* particles = Particle_CreateList();
    if (!particles) return nullptr;
    auto* cp = static_cast<ClientPlayer*>(DoublyLinkedList_AddElement(gClient.Players));
    if (!cp) {
        DoublyLinkedList_FreeList(particles);
        return nullptr;
    }
    cp->Player = player;
    cp->Particles = particles;
    return cp;
}

bool Client_CreateCellSprites() {
    Sprite3D_Free(gClient.BlockSprite);
    Sprite3D_Free(gClient.OutlineSprite);
    // A single white texel that DrawCell tints and zooms to cell size.
    gClient.BlockSprite = Sprite3D_Create(1, 1, 4);
    const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    Sprite3D_WritePixels(gClient.BlockSprite, white, 1, 1);
    gClient.OutlineSprite = Sprite3D_Create(64, 64, 4);
    std::vector<uint8_t> outline(64 * 64 * 4, 0);
    // Every pixel starts opaque black; only the red, green and blue bytes are changed below.
    for (int i = 0; i < 64 * 64; ++i) outline[i * 4 + 3] = 0xFF; // black, keyed out below
    // The first 64 * 3 pixels are the top three rows, which form the white bar.
    for (int i = 0; i < 64 * 3; ++i)
        outline[i * 4] = outline[i * 4 + 1] = outline[i * 4 + 2] = 0xFF;
    Sprite3D_WritePixels(gClient.OutlineSprite, outline.data(), 64, 64);
    // Black is keyed out, so only the bar shows when the sprite is drawn over a cell.
    Sprite3D_SetKeyColour(gClient.OutlineSprite, 0x000000);
    gClient.MaskSprite = static_cast<Sprite3D*>(Resource_Load(Resource_Picture, "piece_mask.png"));
    gClient.JewelMaskSprite =
        static_cast<Sprite3D*>(Resource_Load(Resource_Picture, "piece_mask_jewel.png"));
    // The result covers only the two sprites made here; the two masks come from the picture cache
    // and are not checked.
    return gClient.BlockSprite && gClient.OutlineSprite;
}

void Client_ZoomCellSprites(int32_t cellW, int32_t cellH) {
    // Null sprites are skipped, so this can run before the masks load.
    for (Sprite3D* s :
         {gClient.BlockSprite, gClient.MaskSprite, gClient.JewelMaskSprite, gClient.OutlineSprite})
        if (s) Sprite3D_Zoom(s, cellW, cellH);
}

void Client_LoadSounds() {
    if (!gClient.SoundAvailable) return;
    for (int32_t i = 0; i < kSoundCount; ++i) {
        // The old clip is freed before reloading, so calling this again does not leak the previous
        // set.
        Platform_Sound_FreeClip(gClient.Sounds[i]);
        gClient.Sounds[i] =
            Platform_Sound_LoadClip(Resource_ResolvePath(std::string("sounds/") + kSoundFiles[i]));
    }
    for (int32_t i = 0; i < kMusicCount; ++i) {
        char prefix[16];
        // Slots count from one in file names: i = 0 gives "bgm_01".
        std::snprintf(prefix, sizeof prefix, "bgm_%02d", i + 1);
        Platform_Sound_FreeMusic(gClient.Bgm[i]);
        gClient.Bgm[i] = nullptr;
        for (const std::string& file : MusicFiles(prefix)) {
            // One that is no regular file is refused and named on stderr, as a sound is; the
            // next file of the slot may still play.
            gClient.Bgm[i] = Platform_Sound_LoadMusic(file);
            // The loop stops at the first file that loads, or at a failed file that is an ordinary
            // file. Only a special entry (pipe, device or folder) lets the next name of the slot
            // be tried.
            if (gClient.Bgm[i] || !Platform_Path_IsSpecial(Resource_ResolvePath(file))) break;
        }
    }
}

namespace {

using CharWidth = std::function<int32_t(char16_t)>;

// Greedy wrapping of text; gives up (returning what it has) once there are more than limit
// lines, which already says the text does not fit.
std::vector<std::u16string> WrapLines(std::u16string_view text, int32_t maxWidth, size_t limit,
                                      const CharWidth& width) {
    std::vector<std::u16string> lines;
    std::u16string line;
    int64_t lineWidth = 0;
    // Returns true once there are limit + 1 lines. Callers then return at once, and the extra line
    // is the sign of overflow.
    auto endLine = [&] {
        lines.push_back(std::move(line));
        line.clear();
        lineWidth = 0;
        return lines.size() > limit;
    };
    size_t i = 0;
    while (i < text.size()) {
        const size_t wordStart = text.find_first_not_of(u' ', i);
        if (wordStart == std::u16string_view::npos) break;
        // The run of spaces between the previous word and this one. It is measured in full, even
        // if it is later dropped.
        const std::u16string_view gap = text.substr(i, wordStart - i);
        size_t wordEnd = text.find(u' ', wordStart);
        if (wordEnd == std::u16string_view::npos) wordEnd = text.size();
        const std::u16string_view word = text.substr(wordStart, wordEnd - wordStart);
        int64_t gapWidth = 0, wordWidth = 0;
        for (char16_t c : gap) gapWidth += width(c);
        for (char16_t c : word) wordWidth += width(c);
        if (line.empty()) gapWidth = 0; // spaces at a line's start are dropped
        i = wordEnd;
        // Example with every character width 1 and maxWidth 10: line "ab" (2) plus gap 1 plus word
        // "cdefg" (5) gives 8, so the word joins the line.
        if (lineWidth + gapWidth + wordWidth <= maxWidth) {
            if (!line.empty()) line += gap;
            line += word;
            lineWidth += gapWidth + wordWidth;
            continue;
        }
        // The gap is dropped at the break, since the word starts a fresh line.
        if (wordWidth <= maxWidth) { // fits on a line of its own
            if (endLine()) return lines;
            line = word;
            lineWidth = wordWidth;
            continue;
        }
        // Longer than a line: it fills this one (after the gap) and those it needs. Every line
        // takes at least one character, however narrow the room.
        if (!line.empty()) {
            // The gap is kept on the current line only if the word's first character still fits
            // after it; otherwise the current line is ended first.
            if (lineWidth + gapWidth + width(word[0]) <= maxWidth) {
                line += gap;
                lineWidth += gapWidth;
            } else if (endLine()) {
                return lines;
            }
        }
        for (char16_t c : word) {
            const int32_t w = width(c);
            // A character wider than maxWidth still goes alone onto an empty line, so the loop
            // always makes progress.
            if (!line.empty() && lineWidth + w > maxWidth && endLine()) return lines;
            line += c;
            lineWidth += w;
        }
    }
    // Keeps the last partial line. Empty or all-space text yields one empty line.
    if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
    return lines;
}

// The largest count in [0, most] for which fits(count) holds, fits(0) being known to hold;
// fits grows false as the count grows.
size_t LargestFitting(size_t most, const std::function<bool(size_t)>& fits) {
    // Invariant: fits(good) holds, and bad is either past most or a count that fails. Each call to
    // fits rewraps once, so this costs about log2(most + 1) wraps.
    size_t good = 0, bad = most + 1;
    while (bad - good > 1) {
        const size_t mid = good + (bad - good) / 2;
        (fits(mid) ? good : bad) = mid;
    }
    return good;
}

// text with all but keep characters of [from, to) replaced by "...", the kept ones split
// between the piece's start and its end.
std::u16string CutMiddle(std::u16string_view text, size_t from, size_t to, size_t keep) {
    // Example: text "ab cdefgh", word [3, 9), keep 3. head 1 and tail 2 give "ab c" + "..." +
    // "gh".
    const size_t head = keep / 2, tail = keep - head;
    std::u16string out(text.substr(0, from + head));
    out += u"...";
    out += text.substr(to - tail);
    return out;
}

} // namespace

std::vector<std::u16string> Client_NoticeLines(std::u16string_view text, int32_t maxWidth,
                                               int32_t maxLines, const CharWidth& width) {
    // A non-positive line budget gives no lines, not one empty line.
    if (maxLines <= 0) return {};
    const size_t limit = size_t(maxLines);
    std::vector<std::u16string> lines = WrapLines(text, maxWidth, limit, width);
    if (lines.size() <= limit) return lines;
    auto fits = [&](const std::u16string& candidate) {
        return WrapLines(candidate, maxWidth, limit, width).size() <= limit;
    };
    // The longest word is cut in its middle as far as needed.
    size_t from = 0, to = 0;
    // Finds the longest word by character count, not by width. With a tie, the first such word is
    // kept.
    for (size_t i = 0; i < text.size();) {
        const size_t start = text.find_first_not_of(u' ', i);
        if (start == std::u16string_view::npos) break;
        size_t end = text.find(u' ', start);
        if (end == std::u16string_view::npos) end = text.size();
        if (end - start > to - from) from = start, to = end;
        i = end;
    }
    // Takes this path only if dropping the whole middle of the word (keep 0) is enough. The search
    // then tries up to one character fewer than the word has.
    if (to - from > 0 && fits(CutMiddle(text, from, to, 0))) {
        const size_t keep = LargestFitting(
            to - from - 1, [&](size_t k) { return fits(CutMiddle(text, from, to, k)); });
        return WrapLines(CutMiddle(text, from, to, keep), maxWidth, limit, width);
    }
    // Many words: the middle of the text goes, keeping more of its end than of its start.
    const size_t keep = LargestFitting(text.size(), [&](size_t k) {
        const size_t head = k / 3;
        std::u16string candidate(text.substr(0, head));
        candidate += u"...";
        candidate += text.substr(text.size() - (k - head));
        return fits(candidate);
    });
    const size_t head = keep / 3;
    std::u16string shown(text.substr(0, head));
    shown += u"...";
    shown += text.substr(text.size() - (keep - head));
    lines = WrapLines(shown, maxWidth, limit, width);
    // LargestFitting returns 0 even when "..." alone does not fit, so the result is trimmed to the
    // line budget here.
    lines.resize(std::min(lines.size(), limit));
    return lines;
}

void Client_DrawNotice(DFont* font, int32_t screenWidth, int32_t screenHeight) {
    if (!font || gClient.Notice.empty()) return;
    DFont_SetScale(font, 1.0, 1.0);
    DFont_SetAlpha(font, 255);
    const std::u16string& text = gClient.Notice;
    // At least 1, so that the division below cannot be by zero.
    const int32_t lineHeight = std::max(1, DFont_TextHeight(font, text.c_str()));
    // Four lines at most, and no more than a quarter of the screen: the game stays in view.
    const int32_t maxLines = std::clamp(screenHeight / 4 / lineHeight, 1, 4);
    const int32_t maxWidth = std::max(1, screenWidth - 16);
    // Wrapped once per notice, font and screen size, not on every pass.
    static std::u16string wrappedText;
    static const DFont* wrappedFont = nullptr;
    static int32_t wrappedWidth = -1, wrappedLines = -1;
    static std::vector<std::u16string> lines;
    if (text != wrappedText || font != wrappedFont || maxWidth != wrappedWidth ||
        maxLines != wrappedLines) {
        // Each distinct character is measured once per rewrap, because Client_NoticeLines measures
        // the same text many times during its searches.
        std::unordered_map<char16_t, int32_t> widths;
        lines = Client_NoticeLines(text, maxWidth, maxLines, [&](char16_t c) {
            const auto [at, added] = widths.try_emplace(c, 0);
            if (added) {
                const char16_t single[2] = {c, 0};
                at->second = DFont_TextWidth(font, single);
            }
            return at->second;
        });
        wrappedText = text;
        wrappedFont = font;
        wrappedWidth = maxWidth;
        wrappedLines = maxLines;
    }
    int32_t widest = 0;
    for (const std::u16string& line : lines)
        widest = std::max(widest, DFont_TextWidth(font, line.c_str()));
    const int32_t n = int32_t(lines.size());
    // Puts the block's bottom one line height above the screen's bottom edge.
    const int32_t top = screenHeight - (n + 1) * lineHeight;
    const int32_t left = std::max(0, (screenWidth - widest) / 2);
    // A black backdrop at alpha 192, 4 pixels wider than the widest line on each side and 2 pixels
    // taller above and below.
    Platform_Screen_FillRect(left - 4, top - 2, widest + 8, n * lineHeight + 4, 0, 0, 0, 192);
    for (int32_t i = 0; i < n; ++i) {
        const std::u16string& line = lines[size_t(i)];
        const int32_t w = DFont_TextWidth(font, line.c_str());
        // Each line is centred by its own width, not by the width of the widest line.
        DFont_DrawText(font, std::max(0, (screenWidth - w) / 2), top + i * lineHeight,
                       line.c_str());
    }
}

uint32_t Client_BlendLockTint(uint32_t data, int32_t percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == 100) return data;
    // w runs from 0 to 9, so any percent below 10 gives w = 0 and leaves the colour unchanged.
    const uint32_t w = uint32_t(percent) / 10;
    // The top byte passes through unblended; DrawCell sets it to opaque anyway.
    uint32_t out = data & 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (data >> shift) & 0xFF, grey = (kGrey >> shift) & 0xFF;
        // A weighted average with weight 50 on the cell. Example at percent 50 (w = 5): channel
        // 0x00 against grey 0xDD gives (0 + 221 * 5) / 55 = 20, so at most 9/59 of the grey is
        // mixed in.
        out |= ((c * 50 + grey * w) / (50 + w)) << shift;
    }
    return out;
}

int32_t Client_DrawFieldBlock(ClientInterface*, int32_t x, int32_t y, uint32_t data,
                              int32_t percent, uint32_t cellFlags, uintptr_t userdata) {
    ClientPlayer* cp = FromUser(userdata);
    if (!cp) return 0;
    // Cell coordinates are scaled by the cell size the skin stored and offset from the field's
    // origin. Field cells take the lock tint, the jewel mask bit and outlines.
    DrawCell(cp->FieldX + x * cp->CellW, cp->FieldY + y * cp->CellH,
             Client_BlendLockTint(data, percent), cellFlags, (cellFlags & kCellJewel) != 0, true);
    return 0;
}

int32_t Client_DrawNextBlock(ClientInterface*, int32_t previewNo, int32_t x, int32_t y,
                             uint32_t data, uint32_t cellFlags, uintptr_t userdata) {
    ClientPlayer* cp = FromUser(userdata);
    // Preview numbers outside NextPos are ignored instead of read out of range.
    if (!cp || previewNo < 0 || previewNo >= kClientPreviewCount) return 0;
    const ClientPoint at = cp->NextPos[previewNo];
    DrawCell(at.X + x * cp->CellW, at.Y + y * cp->CellH, data, cellFlags, false, false);
    return 0;
}

int32_t Client_DrawHoldBlock(ClientInterface*, int32_t x, int32_t y, uint32_t data,
                             uint32_t cellFlags, uintptr_t userdata) {
    ClientPlayer* cp = FromUser(userdata);
    if (!cp) return 0;
    DrawCell(cp->HoldX + x * cp->CellW, cp->HoldY + y * cp->CellH, data, cellFlags, false, false);
    return 0;
}

// The row data is accepted and ignored; the callback only reports success.
int32_t Client_LineClearEffect(ClientInterface*, const uint8_t*, int32_t, uintptr_t) {
    return 0;
}

int32_t Client_DebugLog(ClientInterface*, const char16_t* text) {
    if (!text) return 0;
    char stamp[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is the POSIX reentrant form and fills local in place.
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    const std::u16string all(text);
    size_t start = 0;
    while (true) {
        // Each carriage return starts a new stamped line, and line feeds are removed. For example,
        // "a\r\nb" becomes the lines "a" and "b".
        const size_t cr = all.find(u'\r', start);
        // When no carriage return is left, npos as the length takes the rest of the text.
        std::u16string piece = all.substr(start, cr == std::u16string::npos ? cr : cr - start);
        std::erase(piece, u'\n');
        std::u16string line = ToU16(stamp) + u": " + piece;
        if (gClient.OnDebugLine)
            gClient.OnDebugLine(line);
        else
            std::fprintf(stderr, "%s\n", Skin_ToUtf8(line).c_str());
        gClient.DebugLines.push_back(std::move(line));
        // Once the log grows past 2000 lines, the oldest 1000 are dropped, leaving 1001.
        if (gClient.DebugLines.size() > 2000) // the log window shows the recent lines
            gClient.DebugLines.erase(gClient.DebugLines.begin(), gClient.DebugLines.begin() + 1000);
        if (cr == std::u16string::npos) break;
        start = cr + 1;
    }
    return 0;
}

int32_t Client_ServerMessage(ClientInterface*, const char16_t* text) {
    const std::u16string message = text ? text : u"";
    if (gClient.OnServerMessage) {
        gClient.OnServerMessage(message);
        return 0;
    }
    // Without a hook, the message goes to an error box with an empty first argument, and the
    // process then exits with code 0, so this call does not return.
    Platform_Screen_ShowError("", Skin_ToUtf8(message));
    std::exit(0);
}

int32_t Client_PlaySound(ClientInterface*, int32_t soundId) {
    if (!SoundReady(soundId)) return 0;
    // The siren is the one effect played through the looping call, with a different level argument
    // from the other effects.
    if (soundId == Sound_Siren)
        Platform_Sound_PlayLooping(gClient.Sounds[soundId], 14);
    else
        Platform_Sound_Play(gClient.Sounds[soundId], 20);
    return 0;
}

int32_t Client_StopSound(ClientInterface*, int32_t soundId) {
    // Only the looping siren can be stopped; other effects play to their end.
    if (SoundReady(soundId) && soundId == Sound_Siren) Platform_Sound_StopLooping();
    return 0;
}

int32_t Client_PlayMusic(ClientInterface*, int32_t musicId) {
    if (!MusicReady(musicId)) return 0;
    // The current music is stopped only if it names a loaded slot. After Client_StopMusic sets -1,
    // nothing is stopped.
    if (MusicReady(gClient.CurrentMusic)) Platform_Sound_StopMusic();
    Platform_Sound_PlayMusic(gClient.Bgm[musicId], 35);
    // Recording the slot lets Client_StopMusic and the next Client_PlayMusic act on it.
    gClient.CurrentMusic = musicId;
    return 0;
}

int32_t Client_StopMusic(ClientInterface*) {
    if (!MusicReady(gClient.CurrentMusic)) return 0;
    Platform_Sound_StopMusic();
    gClient.CurrentMusic = -1;
    return 0;
}

void Client_OnPlayerJoined(::Player* player) {
    if (!player || !gClient.Players) return;
    // Records are matched by player Id, not by pointer. Every matching record gets a menu, and
    // none does when the hook is unset.
    for (DoublyLinkedListElement* e = gClient.Players->First; e; e = e->Next) {
        auto* cp = static_cast<ClientPlayer*>(DoublyLinkedList_Data(e));
        if (cp->Player && cp->Player->Id == player->Id && gClient.RandomizerMenuCreate)
            cp->MainMenu = gClient.RandomizerMenuCreate(cp);
    }
}

void Client_OnPlayerAdded(::Player*, ::Player* player) {
    if (!player) return;
    // The engine hands UserData back with every cell it draws for this player; without it
    // the opponent's field, piece and previews have no layout to land in.
    if (ClientPlayer* cp = Client_AddClientPlayer(player))
        player->UserData = reinterpret_cast<uintptr_t>(cp);
}

void Client_OnPlayerRemoved(::Player*, ::Player* player) {
    if (!player || !gClient.Players) return;
    // The list's own cursor is used because DoublyLinkedList_DeleteElement takes only the list and
    // acts on the element the cursor is at. The loop therefore returns right after deleting.
    for (auto* cp = static_cast<ClientPlayer*>(DoublyLinkedList_FirstElement(gClient.Players)); cp;
         cp = static_cast<ClientPlayer*>(DoublyLinkedList_NextElement(gClient.Players))) {
        if (cp->Player && cp->Player->Id == player->Id) {
            // The record's particles go with it; its menus belong to the menu code.
            Particle_FreeList(cp->Particles);
            DoublyLinkedList_DeleteElement(gClient.Players);
            return;
        }
    }
}

std::u16string Client_ReplayFileName(ClientPlayer* player) {
    std::u16string name = Skin_FormatText(gClient.ReplayPattern, player);
    // The name stays one plain file inside replays/: a pattern (or a mode name) holding a
    // folder separator or a leading ".." must not place the file elsewhere or hide it.
    for (char16_t& c : name)
        if (c == u':' || c == u'/' || c == u'\\') c = u'_';
    // Only the leading run of dots is replaced; for example, "..x.er" becomes "__x.er", and later
    // dots stay.
    for (char16_t& c : name) {
        if (c != u'.') break;
        c = u'_';
    }
    return u"replays/" + name;
}

void Client_OnGameEnd(::Player* player, uintptr_t, uintptr_t userdata) {
    ClientPlayer* cp = FromUser(userdata);
    // Nothing is saved unless the player has the record-replay flag and holds a replay.
    if (!player || !cp || !(player->PlayerFlags & Flag_RecordReplay) || !player->Replay) return;
    const std::u16string name = Client_ReplayFileName(cp);
    // Replay_Save logs the reason; the player, looking at the screen, is told it as well.
    if (player->Replay->ops->Save(player->Replay, name.c_str())) return;
    const std::string why = ReplayFile_SaveFailure();
    const std::u16string reason =
        why.empty() ? u" (see the log)" : u": " + Platform_Path_FromUtf8(why);
    const std::u16string notice = u"Replay not saved: " + name + reason;
    Client_DebugLog(&gClient.Interface, notice.c_str());
    gClient.Notice = notice;
    // Zero means the notice's display time starts when it is first drawn, not when it was set.
    gClient.NoticeUntil = 0;
}
