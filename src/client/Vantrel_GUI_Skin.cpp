/*
 * Turns a skin's XML layout into a tree of SkinElements and draws that tree over the game each
 * frame, mapping layout units of a 320x240 screen onto the real one. Expat builds a depth-capped
 * SkinXmlNode tree, and ReadNode turns each node into an element with its kind, geometry, font,
 * picture, clip data and copies of named classes. Draw walks the elements parent before children,
 * and a player element chooses which ClientPlayer its subtree shows. Field, preview and hold
 * elements write their pixel rectangles into that ClientPlayer before calling the engine's drawing
 * ops, and text elements fill %...% placeholders from the player's values. Status overlays for
 * network play (a lost connection, a paused game, players with no column) are drawn on top.
 */
#include "Vantrel_GUI_Skin.h"

#include "DFont.h"
#include "DoublyLinkedList.h"
#include "Platform_File.h"
#include "Platform_Screen.h"
#include "Sprite3D.h"
#include "Vantrel_GUI_Callbacks.h"
#include "Vantrel_GUI_Particles.h"
#include "Vantrel_GUI_Resources.h"
#include "Zelvik_Field.h"
#include "Zelvik_Mode.h"
#include "Zelvik_Player.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>

// Scrolled over a field while a time limit runs. DrawCredits reads exactly 26 lines, so its count
// must follow this table. Headings use scale 0.8 and the lines under them 0.7, and empty texts
// only leave a gap.
const SkinCreditLine kSkinCredits[26] = {
    {u"Programmer", 0.8},
    {u"The Zelvik project", 0.7},
    {u"", 0.7},
    {u"Backgrounds", 0.8},
    {u"Generated from source", 0.7},
    {u"by the Zelvik data tools", 0.7},
    {u"", 0.7},
    {u"Special Thanks", 0.8},
    {u"SDL2", 0.7},
    {u"SDL2_mixer", 0.7},
    {u"Expat", 0.7},
    {u"libpng", 0.7},
    {u"libjpeg-turbo", 0.7},
    {u"OpenJPEG", 0.7},
    {u"FreeType", 0.7},
    {u"DejaVu fonts", 0.7},
    {u"Ogg and Vorbis", 0.7},
    {u"zlib", 0.7},
    {u"Dear ImGui", 0.7},
    {u"GoogleTest", 0.7},
    {u"Google Benchmark", 0.7},
    {u"CMake", 0.7},
    {u"Ninja", 0.7},
    {u"GCC", 0.7},
    {u"Debian", 0.7},
    {u"Everyone who plays", 0.7},
};

namespace {

constexpr double kPi = 3.14159265358979323846;

// Every element made by SkinElement_New points here, so calls through e->ops, such as LoadText's
// ReadNode, end in this file.
const SkinElementOps kOps = {SkinElement_Clone,
                             SkinElement_Free,
                             SkinElement_LoadFile,
                             SkinElement_ReadNode,
                             SkinElement_AbsolutePosition,
                             SkinElement_Draw};

// Each list entry holds a SkinElement pointer, because the list is created with that element size,
// so the data is a pointer to it.
SkinElement* Child(DoublyLinkedListElement* e) {
    return *static_cast<SkinElement**>(DoublyLinkedList_Data(e));
}

// On false the child was not linked and the caller still owns it.
bool AppendChild(SkinElement* parent, SkinElement* child) {
    auto* slot = static_cast<SkinElement**>(DoublyLinkedList_AddElement(parent->Children));
    if (!slot) return false;
    *slot = child;
    return true;
}

// ---- number parsing, independent of the C locale ----

std::string_view Trim(std::string_view s) {
    // Strips leading whitespace only. from_chars then reads the longest valid prefix, so trailing
    // spaces or text after the number are ignored ("12 px" reads 12).
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

// from_chars takes no leading '+', hence its removal, and it ignores the C locale, so a decimal
// point is always a dot. Failure, infinity and NaN give 0: "+2.5" reads 2.5, while "abc" and "inf"
// read 0.
double ReadDecimal(std::string_view s) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && std::isfinite(v) ? v : 0.0;
}

int32_t ReadInteger(std::string_view s) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number beyond the int64 range saturates by its sign. s is not empty here, since an empty
    // text fails with invalid_argument instead.
    if (r.ec == std::errc::result_out_of_range) return s.front() == '-' ? INT32_MIN : INT32_MAX;
    if (r.ec != std::errc()) return 0;
    // A value within int64 but outside int32 also saturates: "3000000000" reads INT32_MAX.
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// "a,b": the second part reads as 0 when missing.
std::pair<std::string_view, std::string_view> SplitPair(std::string_view s) {
    // Only the first comma splits, so "1,2,3" gives "1" and "2,3", and the second part then reads
    // as 2.
    const size_t comma = s.find(',');
    if (comma == std::string_view::npos) return {s, std::string_view()};
    return {s.substr(0, comma), s.substr(comma + 1)};
}

// ---- expat into a small tree ----

struct ParseState {
    // Filled by the first element; every later kept element nests under it.
    SkinXmlNode root;
    // The open elements that were kept. New nodes are appended to the top one's Children, which
    // grows only while its earlier children are closed, so the pointers held here stay valid.
    std::vector<SkinXmlNode*> stack;
    int32_t depth = 0; // includes elements that were cut off
    bool haveRoot = false;
};

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto* st = static_cast<ParseState*>(user);
    // Depth rises at every start, dropped elements included, so OnEnd can tell which ends belong
    // to kept elements.
    ++st->depth;
    if (st->depth > kSkinMaxDepth) return; // too deep: this element and all below are dropped
    SkinXmlNode* node;
    if (!st->haveRoot) {
        node = &st->root;
        st->haveRoot = true;
    } else {
        // Once the root has closed, no kept element is open, so anything further has no parent and
        // is dropped.
        if (st->stack.empty()) return;
        st->stack.back()->Children.emplace_back();
        node = &st->stack.back()->Children.back();
    }
    node->Tag = name;
    // Expat passes the attribute names and values as pairs in one null-terminated array.
    for (int i = 0; attrs[i] && attrs[i + 1]; i += 2)
        node->Attributes.emplace_back(attrs[i], attrs[i + 1]);
    st->stack.push_back(node);
}

void XMLCALL OnEnd(void* user, const XML_Char*) {
    auto* st = static_cast<ParseState*>(user);
    // Only the end of a kept element pops. Depth still falls for dropped elements, so the count
    // stays in step with the starts.
    if (st->depth <= kSkinMaxDepth && !st->stack.empty()) st->stack.pop_back();
    --st->depth;
}

bool ParseXml(const std::string& text, SkinXmlNode& out, std::string* error) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        if (error) *error = "out of memory";
        return false;
    }
    ParseState st;
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    // The whole text goes in one call marked final. The 8 MiB cap in SkinElement_ReadFile keeps
    // file input within the int length.
    const bool ok = XML_Parse(parser, text.data(), int(text.size()), XML_TRUE) == XML_STATUS_OK;
    if (!ok && error)
        *error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    // out is left untouched on failure; *error is set only when expat reported one.
    if (!ok || !st.haveRoot) return false;
    out = std::move(st.root);
    return true;
}

// ---- drawing helpers ----

struct Scale {
    double sx, sy;
};

// Chooses filtering: a whole scale such as 2.0 draws pixels sharp, while 1.5 turns filtering on.
bool Whole(double v) {
    return std::floor(v) == v;
}

// Example: a screen scale of 2 with a fontsize of 1.5 draws the font at 3.
void ScaleFont(SkinElement* e, Scale s, double factor = 1.0) {
    DFont_SetScale(e->Font, s.sx * e->FontScaleX * factor, s.sy * e->FontScaleY * factor);
}

void DrawText(DFont* font, int32_t x, int32_t y, const std::u16string& text) {
    DFont_DrawText(font, x, y, text.c_str());
}

// A null cp gives null, so each draw helper tests one pointer.
Player* EnginePlayer(ClientPlayer* cp) {
    return cp ? cp->Player : nullptr;
}

// "Ready" shows while StateTimer is above half of ReadyTime, and "Go" after that. Each letter
// swells by k = 1 + max(cos a - 0.2, 0), between 1 and 1.8, and each letter's phase lags the one
// before it (pi/10 for Ready, pi/4 for Go), so a wave runs across the word. Example: with
// ReadyTime 60 and StateTimer 60, the first letter has a = 0 and k = 1.8, the second a = -pi/10
// and k ≈ 1.75.
void DrawReadyGo(SkinElement* e, Scale s, SkinPoint at, Player* p) {
    const int32_t readyTime = p->Settings.ReadyTime;
    // A zero ReadyTime would divide by zero in the angles below.
    if (readyTime <= 0) return;
    const bool ready = p->StateTimer > readyTime / 2;
    const std::u16string word = ready ? u"Ready" : u"Go";
    for (size_t i = 1; i <= word.size(); ++i) {
        const double a =
            ready ? (readyTime - p->StateTimer) * kPi / readyTime - double(i - 1) * kPi / 10
                  : (readyTime / 2.0 - p->StateTimer) * kPi / readyTime - double(i - 1) * kPi / 4;
        const double k = std::max(std::cos(a) - 0.2, 0.0) + 1.0;
        ScaleFont(e, s, k);
        const int32_t W = DFont_TextWidth(e->Font, word.c_str());
        const int32_t H = DFont_TextHeight(e->Font, word.c_str());
        // Each letter is placed after the width of the letters before it at its own scale, and the
        // whole word at that scale is centred in the field's width.
        const int32_t before = DFont_TextWidth(e->Font, word.substr(0, i - 1).c_str());
        const int32_t left = RoundPixel(s.sx * at.X + (s.sx * e->Width - W) / 2 + before);
        // The word is centred in the field's pixel height.
        const int32_t top = RoundPixel(s.sy * at.Y + (s.sy * e->Height - H) / 2);
        DrawText(e->Font, left, top, word.substr(i - 1, 1));
    }
}

void DrawCredits(SkinElement* e, Scale s, SkinPoint at, Player* p) {
    if (p->TimeLimit <= 0) return;
    constexpr int32_t n = 26;
    const double fieldH = s.sy * e->Height;
    for (int32_t i = 0; i < n; ++i) {
        const SkinCreditLine& line = kSkinCredits[i];
        ScaleFont(e, s, line.Scale);
        const int32_t w = DFont_TextWidth(e->Font, line.Text);
        const int32_t h = DFont_TextHeight(e->Font, line.Text);
        const int32_t top =
            RoundPixel(fieldH + i * 30.0 - (30.0 * n + fieldH) * p->TimeCounter / p->TimeLimit);
        if (top < 0 || top > RoundPixel(fieldH - h)) continue;
        DFont_DrawText(e->Font, RoundPixel(s.sx * at.X + (s.sx * e->Width - w) / 2),
                       RoundPixel(s.sy * at.Y + top), line.Text);
    }
}

void DrawField(SkinElement* e, Scale s, SkinPoint at, ClientPlayer* cp) {
    Player* p = EnginePlayer(cp);
    if (!p) return;
    // A networked player gets its field from its mode at the first start; "Ready" shows while
    // it waits for the others also before that.
    if (e->Font) {
        ScaleFont(e, s);
        const int32_t x = RoundPixel(at.X * s.sx), y = RoundPixel(at.Y * s.sy);
        // An opponent's ended game stays on show until the next starts: say it is over, also
        // once its game-over animation has run out.
        const PlayerEnding ending = Player_Ending(*p);
        const bool ended = ending != PlayerEnding::None;
        if (p->IsRemote && ended) {
            // "Game Over" moves down one line when "Ready" also shows, so the two do not overlap.
            const int32_t h = DFont_TextHeight(e->Font, u"Game Over");
            DrawText(e->Font, x, y + (p->ReadyFlag ? h : 0),
                     ending == PlayerEnding::GameOver ? u"Game Over" : u"Finished");
        }
        if ((p->State == State_Idle || (p->IsRemote && ended)) && p->ReadyFlag)
            DrawText(e->Font, x, y, u"Ready");
        if ((p->PlayerFlags & Flag_TimeLimitActive) && p->TimeLimit > 0) {
            // 64-bit, so TimeCounter * 100 cannot overflow int32. Example: 30 of 120 shows "25%".
            const int64_t percent = int64_t(p->TimeCounter) * 100 / p->TimeLimit;
            DrawText(e->Font, x, y, Skin_FromUtf8(std::to_string(percent) + "%"));
            DrawCredits(e, s, at, p);
        }
        if (p->State == State_Ready) DrawReadyGo(e, s, at, p);
    }
    Field* f = p->Field;
    if (!f) return;
    const int32_t cellsW = f->ops->GetWidth(f), cellsH = f->ops->GetHeight(f);
    // The rectangle is stored before the cell-count check, so it is known even when the field
    // reports no cells.
    cp->FieldX = RoundPixel(at.X * s.sx);
    cp->FieldY = RoundPixel(at.Y * s.sy);
    cp->FieldWidth = RoundPixel(e->Width * s.sx);
    cp->FieldHeight = RoundPixel(e->Height * s.sy);
    if (cellsW <= 0 || cellsH <= 0) return;
    // Integer cells: a 320-pixel field of 10 columns gives 32-pixel cells.
    cp->CellW = cp->FieldWidth / cellsW;
    cp->CellH = cp->FieldHeight / cellsH;
    // Sprites are zoomed to the cell size before the engine draws. Particles come after the field,
    // so they show on top.
    Client_ZoomCellSprites(cp->CellW, cp->CellH);
    p->ops->DrawField(p, 0);
    Particle_DrawList(cp->Particles);
}

// The screen rectangle that the elements of e's subtree with a size cover (classes aside);
// false when none has one.
bool SubtreeBounds(SkinElement* e, Scale s, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
    // Callers seed x0 and y0 with INT32_MAX and x1 and y1 with INT32_MIN, and each sized element
    // widens the box. Class subtrees are templates that are not drawn, so they do not count.
    if (!e || e->Kind == SkinKind_Class) return false;
    bool any = false;
    if (e->Width > 0 && e->Height > 0) {
        SkinPoint at{0, 0};
        SkinElement_AbsolutePosition(e, &at);
        const int32_t l = RoundPixel(at.X * s.sx), t = RoundPixel(at.Y * s.sy);
        const int32_t r = RoundPixel((at.X + e->Width) * s.sx);
        const int32_t b = RoundPixel((at.Y + e->Height) * s.sy);
        *x0 = std::min(*x0, l);
        *y0 = std::min(*y0, t);
        *x1 = std::max(*x1, r);
        *y1 = std::max(*y1, b);
        any = true;
    }
    for (DoublyLinkedListElement* c = e->Children->First; c; c = c->Next)
        any |= SubtreeBounds(Child(c), s, x0, y0, x1, y1);
    return any;
}

// The first element of the subtree with a font, a field's before any other.
SkinElement* FontElement(SkinElement* e, bool fieldOnly) {
    // Depth-first in child order, with the element itself checked before its children.
    if (!e || e->Kind == SkinKind_Class) return nullptr;
    if (e->Font && (!fieldOnly || e->Kind == SkinKind_Field)) return e;
    for (DoublyLinkedListElement* c = e->Children->First; c; c = c->Next)
        if (SkinElement* f = FontElement(Child(c), fieldOnly)) return f;
    return nullptr;
}

// Text at (x, y) with its top-left, filtered when the scale is not whole.
void DrawScaledText(DFont* font, double scale, int32_t x, int32_t y, const std::u16string& text) {
    // Alpha is set to full opacity. Filtering is switched back off afterwards, so later text at
    // whole scales stays sharp.
    DFont_SetScale(font, scale, scale);
    DFont_SetAlpha(font, 255);
    const bool filter = !Whole(scale);
    if (filter) Sprite3D_SetFiltering(true);
    DrawText(font, x, y, text);
    if (filter) Sprite3D_SetFiltering(false);
}

// The largest scale up to `scale` at which text fits in width pixels.
double FitScale(DFont* font, double scale, int32_t width, const std::u16string& text) {
    // Measures at scale 1, then shrinks only if needed. Example: text 200 pixels wide at scale 1.2
    // with room for 180 gives 0.9. The font is left at scale 1, so callers must set the result.
    DFont_SetScale(font, 1.0, 1.0);
    const int32_t w = DFont_TextWidth(font, text.c_str());
    return w > 0 && w * scale > width ? double(width) / w : scale;
}

// A player column whose connection is gone: its last frames stay, dimmed, under the word.
void DrawCutOff(SkinElement* e, Scale s) {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    if (!SubtreeBounds(e, s, &x0, &y0, &x1, &y1)) return;
    // Dims the column's rectangle with black at alpha 160.
    Platform_Screen_FillRect(x0, y0, x1 - x0, y1 - y0, 0, 0, 0, 160);
    SkinElement* f = FontElement(e, true);
    if (!f) f = FontElement(e, false);
    if (!f) return;
    const std::u16string word = u"Disconnected";
    // The word gets at most 0.6 of the vertical screen scale and at most 90% of the column's
    // width.
    const double scale = FitScale(f->Font, s.sy * 0.6, (x1 - x0) * 9 / 10, word);
    DFont_SetScale(f->Font, scale, scale);
    const int32_t w = DFont_TextWidth(f->Font, word.c_str());
    const int32_t h = DFont_TextHeight(f->Font, word.c_str());
    // Centred on the field when there is one, else on the column.
    int32_t top = (y0 + y1 - h) / 2;
    if (f->Kind == SkinKind_Field) {
        SkinPoint at{0, 0};
        SkinElement_AbsolutePosition(f, &at);
        // The middle of the field, raised by half the text height.
        top = RoundPixel((at.Y + f->Height / 2) * s.sy) - h / 2;
    }
    // Centred horizontally in the column.
    DrawScaledText(f->Font, scale, (x0 + x1 - w) / 2, top, word);
}

// seen is indexed by player id, and slot 0 is unused. Ids outside 1..size-1 are ignored, and an id
// used twice marks its slot once.
void CountPlayerIds(SkinElement* e, std::vector<bool>& seen) {
    if (!e || e->Kind == SkinKind_Class) return;
    if (e->Kind == SkinKind_Player && e->Id >= 1 && size_t(e->Id) < seen.size())
        seen[size_t(e->Id)] = true;
    for (DoublyLinkedListElement* c = e->Children->First; c; c = c->Next)
        CountPlayerIds(Child(c), seen);
}

// One line on a dark band, its top-left at (x, y).
void DrawBanner(DFont* font, double scale, int32_t x, int32_t y, const std::u16string& text) {
    DFont_SetScale(font, scale, scale);
    const int32_t w = DFont_TextWidth(font, text.c_str()), h = DFont_TextHeight(font, text.c_str());
    // The band pads the text by 4 pixels at the sides and 2 above and below, at alpha 192.
    Platform_Screen_FillRect(x - 4, y - 2, w + 8, h + 4, 0, 0, 0, 192);
    DrawScaledText(font, scale, x, y, text);
}

void DrawImage(SkinElement* e, Scale s, SkinPoint at, ClientPlayer* cp) {
    Sprite3D* img = e->Image;
    const int32_t x = RoundPixel(at.X * s.sx), y = RoundPixel(at.Y * s.sy);
    const int32_t w = RoundPixel(s.sx * e->Width), h = RoundPixel(s.sy * e->Height);
    if (e->ClipWidth == 0 || e->ClipHeight == 0) {
        // The picture is shared with clipped elements: show all of it.
        Sprite3D_Clip(img, 0, 0, img->ImageWidth, img->ImageHeight);
        Sprite3D_Zoom(img, w, h);
        Sprite3D_Display(img, x, y);
        return;
    }
    // A clipped picture shows the cell named by the player's value ClipIndex. With no player, no
    // such value or a negative one, nothing is drawn.
    Player* p = EnginePlayer(cp);
    if (!p || e->ClipIndex.empty()) return;
    uint32_t value = 0;
    if (!p->ops->GetValue(p, e->ClipIndex.c_str(), &value) || int32_t(value) < 0) return;
    int32_t u = 0, v = 0;
    if (!Skin_ClipOrigin(int32_t(value), e->ClipWidth, e->ClipHeight, img->ImageHeight, &u, &v))
        return;
    Sprite3D_Clip(img, u, v, e->ClipWidth, e->ClipHeight);
    Sprite3D_Zoom(img, w, h);
    Sprite3D_Display(img, x, y);
}

// Searching resumes after the inserted text, so a replacement that contains `from` is not expanded
// again. An empty `from` is ignored.
void ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
    if (from.empty()) return;
    for (size_t pos = text.find(from); pos != std::u16string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// Pads to two digits and keeps only the first two characters: 5 gives "05", 123 gives "12".
std::u16string Two(int64_t v) {
    std::string s = std::to_string(v);
    if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
    return Skin_FromUtf8(s.substr(0, 2));
}

int64_t LastTwoDigits(int64_t v) {
    // The sign is dropped: -1234 gives 34.
    return v < 0 ? (-v) % 100 : v % 100;
}

} // namespace

// ---- text ----

std::string Skin_ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        // Writes 1 to 4 bytes according to the code point's range.
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | c >> 12));
            out.push_back(char(0x80 | (c >> 6 & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | c >> 18));
            out.push_back(char(0x80 | (c >> 12 & 0x3F)));
            out.push_back(char(0x80 | (c >> 6 & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The top bits of each lead byte give the sequence length. Stray continuation bytes and bytes
// F8-FF keep a length of 1 and read as U+FFFD.
std::u16string Skin_FromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = uint8_t(text[i]);
        uint32_t c = 0xFFFD;
        size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
        }
        if (n > 1) {
            // A sequence cut off by the end of the text yields one U+FFFD and moves on by a single
            // byte.
            if (i + n > text.size()) {
                n = 1;
            } else {
                // 0x7F >> n keeps the lead byte's payload bits: 5 for n=2, 4 for n=3 and 3 for
                // n=4. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
                c = b & (0x7F >> n);
                for (size_t k = 1; k < n; ++k) {
                    const uint8_t t = uint8_t(text[i + k]);
                    // A byte that is not a continuation ends the sequence as U+FFFD and is then
                    // read again as the next lead byte.
                    if ((t & 0xC0) != 0x80) {
                        c = 0xFFFD;
                        n = k;
                        break;
                    }
                    c = c << 6 | (t & 0x3F);
                }
            }
        }
        i += n;
        // Code points above U+FFFF become surrogate pairs, and those above U+10FFFF become U+FFFD.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c > 0x10FFFF ? 0xFFFD : c));
        }
    }
    return out;
}

std::u16string Skin_FormatText(const std::u16string& input, ClientPlayer* cp) {
    std::u16string text = input;
    Player* p = EnginePlayer(cp);
    // The times need a frame rate. Without a player, or at 0 fps, both time placeholders read
    // 00:00:00.
    if (p && p->Settings.FramesPerSecond != 0) {
        const double fps = p->Settings.FramesPerSecond;
        // %time% is minutes:seconds:hundredths from GameTime frames. Example: GameTime 3723 at 60
        // fps gives s = 62 and cc = 6205 % 100 = 5, so "01:02:05".
        const int64_t s = int64_t(std::trunc(p->GameTime / fps));
        const int64_t cc = LastTwoDigits(RoundPixel(p->GameTime * 100.0 / fps));
        const std::u16string time = Two(s / 60) + u":" + Two(s % 60) + u":" + Two(cc);
        std::u16string timeInt = u"00:00:00";
        // %time_int% uses integer arithmetic with fps truncated, so 59.94 counts as 59.
        const int64_t f = int64_t(std::trunc(fps));
        if (f != 0) {
            const int64_t si = p->GameTime / f;
            timeInt = Two(si / 60) + u":" + Two(si % 60) + u":" +
                      Two(LastTwoDigits(int64_t(p->GameTime) * 100 / f));
        }
        // Each ValueList entry of type 0 with at least 4 bytes replaces %key% with its int32, and
        // keys are cut at 255 characters. Values are substituted before %time%, so a value keyed
        // "time" takes that placeholder.
        if (p->ValueList) {
            for (DoublyLinkedListElement* e = p->ValueList->First; e; e = e->Next) {
                const auto* kv = static_cast<const KeyValueEntry*>(DoublyLinkedList_Data(e));
                if (kv->type != 0 || kv->size < 4 || !kv->data) continue;
                int32_t value;
                std::memcpy(&value, kv->data, 4);
                const size_t len = std::char_traits<char16_t>::length(kv->key);
                const std::u16string key(kv->key, std::min<size_t>(len, 255));
                ReplaceAll(text, u"%" + key + u"%", Skin_FromUtf8(std::to_string(value)));
            }
        }
        ReplaceAll(text, u"%time%", time);
        ReplaceAll(text, u"%time_int%", timeInt);
        // The first entry of ModeList supplies %mode%.
        if (p->ModeList && p->ModeList->First) {
            const auto* mode =
                static_cast<const ModeEntry*>(DoublyLinkedList_Data(p->ModeList->First));
            char16_t name[33] = {};
            std::memcpy(name, mode->id.name, sizeof mode->id.name);
            ReplaceAll(text, u"%mode%", name);
        }
    } else {
        ReplaceAll(text, u"%time%", u"00:00:00");
        ReplaceAll(text, u"%time_int%", u"00:00:00");
    }
    if (p) {
        // The name the player chose, so a layout can title each player's column; the engine's
        // "Player<id>" when it has none.
        size_t length = 0;
        while (length < size_t(kNameLength) && p->NameBuffer[length]) ++length;
        std::u16string name(p->NameBuffer, length);
        if (name.empty() && p->ops->GetName) name = p->ops->GetName(p);
        ReplaceAll(text, u"%name%", name);
    }
    // %fps% is filled with or without a player.
    ReplaceAll(text, u"%fps%", Skin_FromUtf8(std::to_string(gClient.DisplayFPS)));
    return text;
}

// Example: "%lines% lines, 50% done" with no lines value becomes " lines, 50% done". "%%" stays,
// since an empty key is not a placeholder.
std::u16string Skin_DisplayText(const std::u16string& input, ClientPlayer* cp) {
    std::u16string text = Skin_FormatText(input, cp);
    // A placeholder still standing names a value the player does not have (yet): it shows as
    // nothing rather than as its key. A lone "%" (a percentage) stays.
    auto isKeyChar = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'_';
    };
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'%') {
            size_t j = i + 1;
            while (j < text.size() && isKeyChar(text[j])) ++j;
            if (j > i + 1 && j < text.size() && text[j] == u'%') {
                i = j;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool Skin_ClipOrigin(int64_t n, int32_t clipWidth, int32_t clipHeight, int32_t sheetHeight,
                     int32_t* u, int32_t* v) {
    // A negative index or a size that is not positive gives false and leaves *u and *v untouched.
    if (n < 0 || clipWidth <= 0 || clipHeight <= 0 || sheetHeight <= 0) return false;
    // Clips run down the first column, then down the next: the number of columns passed is
    // the smallest k with n*ch - k*H + ch <= H.
    const int64_t top = n * clipHeight;
    const int64_t over = top + clipHeight - sheetHeight;
    // Example: clips 30 high on a 90-pixel sheet with n = 4 give top 120, over 60 and k = 1, so
    // the clip starts at (clipWidth, 30).
    const int64_t k = over > 0 ? (over + sheetHeight - 1) / sheetHeight : 0;
    const int64_t uu = k * clipWidth, vv = top - k * sheetHeight;
    *u = int32_t(std::clamp<int64_t>(uu, INT32_MIN, INT32_MAX));
    *v = int32_t(std::clamp<int64_t>(vv, INT32_MIN, INT32_MAX));
    return true;
}

// ---- the element ----

const std::string* SkinXmlNode::Attribute(const char* name) const {
    for (const auto& [key, value] : Attributes)
        if (key == name) return &value;
    return nullptr;
}

SkinElement* SkinElement_New() {
    // nothrow: failure gives null rather than an exception, as does a child list that cannot be
    // made.
    SkinElement* e = new (std::nothrow) SkinElement{};
    if (!e) return nullptr;
    e->ops = &kOps;
    e->Children = DoublyLinkedList_Create(sizeof(SkinElement*));
    if (!e->Children) {
        delete e;
        return nullptr;
    }
    e->FontScaleX = e->FontScaleY = 1.0;
    return e;
}

// Copies every field of e, then restores the clone's own empty child list. e's children are not
// copied, and the Font, Image and Parent pointers are shared with e.
SkinElement* SkinElement_Clone(SkinElement* e) {
    if (!e) return nullptr;
    SkinElement* c = SkinElement_New();
    if (!c) return nullptr;
    DoublyLinkedList* children = c->Children;
    *c = *e;
    c->Children = children;
    return c;
}

// Frees only the list that holds the child pointers, not the children; SkinElement_FreeTree frees
// a whole subtree. Always returns 0.
int32_t SkinElement_Free(SkinElement* e) {
    if (!e) return 0;
    DoublyLinkedList_FreeList(e->Children);
    delete e;
    return 0;
}

// Children go first, since the parent's list is the only way to reach them.
void SkinElement_FreeTree(SkinElement* e) {
    if (!e) return;
    for (DoublyLinkedListElement* c = e->Children->First; c; c = c->Next)
        SkinElement_FreeTree(Child(c));
    SkinElement_Free(e);
}

// Returns 1 once the text has parsed, whatever ReadNode makes of it, and 0 on a parse failure. The
// XML root is read into e itself.
int32_t SkinElement_LoadText(SkinElement* e, const std::string& xml, std::string* error) {
    if (!e) return 0;
    SkinXmlNode root;
    if (!ParseXml(xml, root, error)) return 0;
    e->ops->ReadNode(e, &root);
    return 1;
}

// The ops entry, which gives no error text.
int32_t SkinElement_LoadFile(SkinElement* e, const char* path) {
    return SkinElement_ReadFile(e, path);
}

int32_t SkinElement_ReadFile(SkinElement* e, const char* path, std::string* error) {
    std::string why;
    // Callees can always write to *error.
    if (!error) error = &why;
    if (!e || !path) return 0;
    std::error_code ec;
    // exists is false for a link that points to nothing too; the second check only chooses the
    // wording.
    if (!std::filesystem::exists(path, ec)) {
        *error = std::filesystem::is_symlink(path, ec) ? "no such file (a link to nothing)"
                                                       : "no such file";
        return 0;
    }
    std::string xml;
    if (!Platform_File_Read(path, size_t{8} << 20, xml, error)) // no skin is megabytes of XML
        return 0;
    return SkinElement_LoadText(e, xml, error);
}

namespace {

// Filled by FindMenu for Skin_Usable.
struct MenuSearch {
    bool player = false;   // a <player id="1"> was found
    bool menu = false;     // a <menu> drawn for that player
    bool withFont = false; // ... that has a font
};

// Walks the tree as drawing does: classes are not drawn, a player element with an id selects
// that player for its subtree.
void FindMenu(SkinElement* e, int32_t playerId, MenuSearch* found) {
    if (!e || e->Kind == SkinKind_Class) return;
    // A player element with id 0 keeps the id inherited from above.
    if (e->Kind == SkinKind_Player && e->Id != 0) playerId = e->Id;
    if (playerId == 1) found->player = true;
    // Any menu under player 1 that has a font is enough.
    if (e->Kind == SkinKind_Menu && playerId == 1) {
        found->menu = true;
        found->withFont |= e->Font != nullptr;
    }
    for (DoublyLinkedListElement* c = e->Children->First; c; c = c->Next)
        FindMenu(Child(c), playerId, found);
}

} // namespace

// The first missing piece picks the reason: no player 1, then no menu, then no font.
bool Skin_Usable(SkinElement* root, std::string* why) {
    MenuSearch found;
    FindMenu(root, 0, &found);
    if (found.withFont) return true;
    if (why)
        *why = !found.player ? "it has no <player id=\"1\"> element, so no menu"
               : !found.menu ? "it has no <menu> inside <player id=\"1\">"
                             : "its <menu> has no font";
    return false;
}

// Names match case-insensitively. Nothing is copied when e or any ancestor carries the class's
// name, so a class element that uses its own name does not copy into itself. Only class elements
// among the top ancestor's direct children are searched, and only those read so far, so a class
// must come before its users in the file.
void SkinElement_ApplyClass(SkinElement* e, const std::string& className) {
    const std::string want = Resource_Lower(className);
    if (Resource_Lower(e->Name) == want) return;
    SkinElement* root = e;
    for (SkinElement* a = e->Parent; a; a = a->Parent) {
        if (Resource_Lower(a->Name) == want) return;
        root = a;
    }
    for (DoublyLinkedListElement* c = root->Children->First; c; c = c->Next) {
        SkinElement* cls = Child(c);
        if (cls->Kind != SkinKind_Class || Resource_Lower(cls->Name) != want) continue;
        for (DoublyLinkedListElement* t = cls->Children->First; t; t = t->Next) {
            // Each child of the class is cloned flat (see SkinElement_Clone) and appended, and a
            // copy that cannot be linked is freed. The copies come before e's own children, which
            // ReadNode reads afterwards.
            SkinElement* copy = SkinElement_Clone(Child(t));
            if (!copy) continue;
            copy->Parent = e;
            if (!AppendChild(e, copy)) SkinElement_Free(copy);
        }
    }
}

int32_t SkinElement_ReadNode(SkinElement* e, const SkinXmlNode* node) {
    if (!e || !node) return 0;
    static const std::pair<const char*, int32_t> kTags[] = {
        {"skin", SkinKind_Skin},   {"class", SkinKind_Class},   {"text", SkinKind_Text},
        {"image", SkinKind_Image}, {"field", SkinKind_Field},   {"next", SkinKind_Next},
        {"hold", SkinKind_Hold},   {"player", SkinKind_Player}, {"menu", SkinKind_Menu}};
    // Tags match case-insensitively, and an unknown tag reads as a skin element. Empty attributes
    // count as absent.
    const std::string tag = Resource_Lower(node->Tag);
    e->Kind = SkinKind_Skin;
    for (const auto& [name, kind] : kTags)
        if (tag == name) e->Kind = kind;
    auto attr = [&](const char* name) -> const std::string* {
        const std::string* v = node->Attribute(name);
        return v && !v->empty() ? v : nullptr;
    };
    if (const std::string* v = attr("name")) e->Name = *v;
    if (const std::string* v = attr("class")) SkinElement_ApplyClass(e, *v);
    // "10,20" gives width 10 and height 20, while "10" gives height 0.
    if (const std::string* v = attr("size")) {
        const auto [a, b] = SplitPair(*v);
        e->Width = ReadDecimal(a);
        e->Height = ReadDecimal(b);
    }
    if (const std::string* v = attr("position")) {
        const auto [a, b] = SplitPair(*v);
        e->X = ReadDecimal(a);
        e->Y = ReadDecimal(b);
    }
    // The file is loaded only for image elements.
    if (const std::string* v = attr("file"); v && e->Kind == SkinKind_Image)
        e->Image = static_cast<Sprite3D*>(Resource_Load(Resource_Picture, *v));
    if (const std::string* v = attr("id")) e->Id = ReadInteger(*v);
    if (const std::string* v = attr("font")) {
        e->Font = static_cast<DFont*>(Resource_Load(Resource_Font, *v));
        if (!e->Font) e->Font = Resource_PlainFont(); // texts stay readable without the file
    }
    if (const std::string* v = attr("fontsize")) {
        const auto [a, b] = SplitPair(*v);
        e->FontScaleX = ReadDecimal(a);
        e->FontScaleY = ReadDecimal(b);
    } else {
        // Without fontsize the scale is reset to 1.
        e->FontScaleX = e->FontScaleY = 1.0;
    }
    // Comma-separated words, with case and surrounding spaces ignored. "right" and "bottom" set
    // bits, and any other word such as "left" adds nothing. An alignment attribute clears the
    // earlier bits first.
    if (const std::string* v = attr("alignment")) {
        e->Alignment = 0;
        std::string_view rest = *v;
        while (true) {
            const size_t comma = rest.find(',');
            std::string word = Resource_Lower(std::string(Trim(rest.substr(0, comma))));
            while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
            if (word == "right") e->Alignment |= SkinAlign_Right;
            if (word == "bottom") e->Alignment |= SkinAlign_Bottom;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (const std::string* v = attr("content")) e->Content = Skin_FromUtf8(*v);
    if (const std::string* v = attr("clipsize")) {
        const auto [a, b] = SplitPair(*v);
        e->ClipWidth = ReadInteger(a);
        e->ClipHeight = ReadInteger(b);
    }
    if (const std::string* v = attr("clipindex")) e->ClipIndex = Skin_FromUtf8(*v);
    // Children are read recursively in document order. Parent is set first, so class lookups in
    // the child can climb to the root. A child that cannot be allocated is skipped, and one that
    // cannot be linked is freed with its subtree.
    for (const SkinXmlNode& childNode : node->Children) {
        SkinElement* child = SkinElement_New();
        if (!child) continue;
        child->Parent = e;
        SkinElement_ReadNode(child, &childNode);
        if (!AppendChild(e, child)) SkinElement_FreeTree(child);
    }
    return 0;
}

// Adds the offsets of e and all its ancestors to *point, so callers start from (0, 0). A right- or
// bottom-aligned element measures from its parent's right or bottom edge: X = -20 in a parent 100
// wide lands at 80 within the parent. The root's alignment is ignored, since it has no parent.
int32_t SkinElement_AbsolutePosition(SkinElement* e, SkinPoint* point) {
    for (; e && point; e = e->Parent) {
        point->X += e->X;
        point->Y += e->Y;
        if (!e->Parent) break;
        if (e->Alignment & SkinAlign_Right) point->X += e->Parent->Width;
        if (e->Alignment & SkinAlign_Bottom) point->Y += e->Parent->Height;
    }
    return 0;
}

int32_t SkinElement_Draw(SkinElement* e, int32_t screenWidth, int32_t screenHeight,
                         ClientPlayer* cp) {
    if (!e || e->Kind == SkinKind_Class) return 0;
    // Layout units are for a 320x240 screen, so at 640x480 both scales are 2.
    const Scale s{screenWidth / 320.0, screenHeight / 240.0};
    SkinPoint at{0, 0};
    SkinElement_AbsolutePosition(e, &at);
    const int32_t x = RoundPixel(at.X * s.sx), y = RoundPixel(at.Y * s.sy);
    Player* p = EnginePlayer(cp);
    bool cutOff = false;
    switch (e->Kind) {
    case SkinKind_Player:
        // A player element with an id selects the gClient.Players entry id - 1 for itself and its
        // children. Id 0 or an id beyond the list keeps the ClientPlayer passed in.
        if (e->Id != 0 && gClient.Players && e->Id - 1 >= 0 &&
            e->Id - 1 < DoublyLinkedList_CountList(gClient.Players)) {
            cp = static_cast<ClientPlayer*>(
                DoublyLinkedList_SelectElement(gClient.Players, e->Id - 1));
            cutOff = Skin_PlayerCutOff(EnginePlayer(cp));
        }
        break;
    case SkinKind_Field:
        DrawField(e, s, at, cp);
        break;
    case SkinKind_Next:
        if (p && e->Id >= 1 && e->Id <= kClientPreviewCount) {
            // Previews are numbered from 1 in the skin and from 0 in the engine.
            cp->NextPos[e->Id - 1] = ClientPoint{x, y};
            cp->CellW = RoundPixel(e->Width * s.sx);
            cp->CellH = RoundPixel(e->Height * s.sy);
            Client_ZoomCellSprites(cp->CellW, cp->CellH);
            p->ops->DrawNextQueue(p, e->Id - 1, 0);
        }
        break;
    case SkinKind_Hold:
        if (p) {
            cp->HoldX = x;
            cp->HoldY = y;
            cp->CellW = RoundPixel(e->Width * s.sx);
            cp->CellH = RoundPixel(e->Height * s.sy);
            Client_ZoomCellSprites(cp->CellW, cp->CellH);
            p->ops->DrawHold(p, 0);
        }
        break;
    case SkinKind_Text:
        if (e->Font) {
            ScaleFont(e, s);
            // Filtering is on only while this text draws, and only when the combined scale is not
            // whole.
            const bool filter = !Whole(s.sx * e->FontScaleX) || !Whole(s.sy * e->FontScaleY);
            if (filter) Sprite3D_SetFiltering(true);
            DrawText(e->Font, x, y, Skin_DisplayText(e->Content, cp));
            if (filter) Sprite3D_SetFiltering(false);
        }
        break;
    case SkinKind_Image:
        if (e->Image) DrawImage(e, s, at, cp);
        break;
    case SkinKind_Menu:
        // The menu draws only while its player is idle and a menu callback is set.
        if (p && p->State == State_Idle && e->Font && gClient.MenuUpdate) {
            ScaleFont(e, s);
            const bool filter = !Whole(s.sx * e->FontScaleX) || !Whole(s.sy * e->FontScaleY);
            if (filter) Sprite3D_SetFiltering(true);
            gClient.MenuUpdate(cp, e->Font, x, y, RoundPixel(e->Width * s.sx),
                               RoundPixel(e->Height * s.sy), s.sx * e->FontScaleX,
                               s.sy * e->FontScaleY);
            if (filter) Sprite3D_SetFiltering(false);
        }
        break;
    default:
        break;
    }
    // Children draw after their parent, so later elements cover earlier ones. The cut-off veil
    // comes last to cover the whole column.
    for (DoublyLinkedListElement* c = e->Children->First; c; c = c->Next)
        SkinElement_Draw(Child(c), screenWidth, screenHeight, cp);
    if (cutOff) DrawCutOff(e, s);
    return 0;
}

// ---- network play ----

bool Skin_PlayerCutOff(const Player* p) {
    // Remote players share their local player's connection, and lose it with it.
    return p && p->IsRemote && !p->Connection;
}

bool Skin_ServerLost(const Player* p) {
    // The engine keeps the connection callbacks once a connection was open, and only then.
    return p && !p->IsRemote && !p->Connection &&
           (p->OnConnected || p->OnPlayerJoined || p->OnPlayerLeft);
}

// Counts the distinct ids 1..players used by player elements outside classes. Example: 4 players
// with a skin for ids 1 and 2 gives 2.
int32_t Skin_PlayersShown(SkinElement* root, int32_t players) {
    if (players <= 0) return 0;
    std::vector<bool> seen(size_t(players) + 1, false);
    CountPlayerIds(root, seen);
    return int32_t(std::count(seen.begin(), seen.end(), true));
}

// Example: 1 gives "+1 player not shown", and 3 gives "+3 players not shown".
std::u16string Skin_NotShownText(int32_t hidden) {
    return u"+" + Skin_FromUtf8(std::to_string(hidden)) +
           (hidden == 1 ? u" player not shown" : u" players not shown");
}

// Draws on top of the skin with the given font. The lost-server banner is centred at the top,
// "Paused" sits top right, and the hidden-player count goes bottom right, only with two or more
// players. The first player in the list alone decides the first two, and all scales follow the
// screen height.
void Skin_DrawStatus(SkinElement* skin, DFont* font, int32_t screenWidth, int32_t screenHeight) {
    if (!font || !gClient.Players) return;
    const int32_t players = DoublyLinkedList_CountList(gClient.Players);
    if (players < 1) return;
    const double sy = screenHeight / 240.0;
    const auto* first =
        static_cast<ClientPlayer*>(DoublyLinkedList_SelectElement(gClient.Players, 0));
    if (first && Skin_ServerLost(first->Player)) {
        const std::u16string text = u"Connection to the server lost";
        const double scale = FitScale(font, sy * 0.5, screenWidth - 16, text);
        DFont_SetScale(font, scale, scale);
        const int32_t w = DFont_TextWidth(font, text.c_str());
        // std::max keeps the banner 8 pixels in from the left when the text fills the width.
        DrawBanner(font, scale, std::max(8, (screenWidth - w) / 2), RoundPixel(4 * sy), text);
    }
    if (first && first->Player && (first->Player->PlayerFlags & Flag_Paused)) {
        // Top right, clear of the title and the pieces to come: a still screen is not a hang.
        const std::u16string text = u"Paused";
        const double scale = sy * 0.5;
        DFont_SetScale(font, scale, scale);
        const int32_t w = DFont_TextWidth(font, text.c_str());
        DrawBanner(font, scale, screenWidth - w - 8, RoundPixel(4 * sy), text);
    }
    if (players < 2) return;
    const int32_t hidden = players - Skin_PlayersShown(skin, players);
    if (hidden <= 0) return;
    // In the bottom right corner, where the layouts keep a margin.
    const std::u16string text = Skin_NotShownText(hidden);
    const double scale = sy * 0.4;
    DFont_SetScale(font, scale, scale);
    const int32_t w = DFont_TextWidth(font, text.c_str()), h = DFont_TextHeight(font, text.c_str());
    DrawBanner(font, scale, screenWidth - w - 8, screenHeight - h - 4, text);
}
