/*
 * Builds the client's menus and runs them each frame. A Menu is a calloc'd shell around a doubly
 * linked list of MenuItems. Each item has fixed-length UTF-16 text, an Action run when a rotate
 * input is released, an OnSelect run when the selection moves onto it, and an optional Target int
 * used for key bindings. Actions chain menus through replaceMenu, which swaps cp->MainMenu and
 * frees the old menu: Start leads to randomizer, then rotation system, then mode, and the mode
 * starts the game. Menu_Update reads input edges, or captures a key while gMenus holds a pending
 * rebind, and then draws the current menu as a wheel around the selection.
 */
#include "Vantrel_GUI_Menu.h"

#include "DFont.h"
#include "DoublyLinkedList.h"
#include "Platform_Keyboard.h"
#include "Platform_Path.h"
#include "Sprite3D.h"
#include "Vantrel_Common.h"
#include "Vantrel_GUI_Callbacks.h"
#include "Vantrel_GUI_ReplayLoad.h"
#include "Vantrel_GUI_Resources.h"
#include "Vantrel_GUI_Settings.h"
#include "Vantrel_GUI_Skin.h"
#include "Zelvik_Player.h"
#include "Zelvik_Replay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>
#include <string>

MenuState gMenus;

namespace {

// Indexed by action: KeysMenu item i shows kKeyLabels[i] followed by the name of the key bound to
// Keys[i].
const char16_t* const kKeyLabels[kActionCount] = {
    u"Left: ",     u"Right: ",     u"HardDrop: ", u"SoftDrop: ",  u"RotLeft: ", u"RotRight: ",
    u"RotLeft2: ", u"RotRight2: ", u"RotLeft3: ", u"RotRight3: ", u"Rot180: ",  u"Hold: "};

void setText(MenuItem* item, const std::u16string& text) {
    // Truncates to kMenuTextLength - 1 code units so that the terminator always fits.
    size_t n = std::min(text.size(), size_t(kMenuTextLength - 1));
    std::memcpy(item->Text, text.data(), n * sizeof(char16_t));
    item->Text[n] = 0;
}

std::u16string idName(const ZelvikID* id) {
    // Zero-filled with one slot more than the 32 copied, so the name stays terminated even when it
    // fills all 32 units; the returned string stops at the first zero.
    char16_t name[33] = {};
    std::memcpy(name, reinterpret_cast<const uint8_t*>(id) + offsetof(ZelvikID, name),
                sizeof(char16_t) * 32);
    return name;
}

void replaceMenu(ClientPlayer* cp, Menu* next) {
    // Passing the current menu again is a no-op, because it is not freed. A null next, from a
    // failed Menu_New, leaves MainMenu null, and Menu_Update then draws nothing.
    if (!cp) return;
    Menu* old = cp->MainMenu;
    cp->MainMenu = next;
    if (old && old != next) Menu_Free(old);
}

void startWithSeed(Player* p) {
    p->ops->Reset(p);
    // A RandomSeed of 0 counts as unset, and the player keeps the seed Reset left.
    if (Client_Options().RandomSeed != 0) p->Seed = uint32_t(Client_Options().RandomSeed);
}

// One item per plug-in of a kind the player knows (count with index -1).
Menu* pluginMenu(ClientPlayer* cp, intptr_t (*info)(Player*, int32_t), MenuCallback action,
                 MenuCallback onSelect) {
    Menu* m = Menu_New();
    // info is null only when cp or its player is, so this early return keeps a null function
    // pointer from being called; the caller still gets an empty menu.
    if (!m || !cp || !cp->Player) return m;
    Player* p = cp->Player;
    intptr_t count = info(p, -1);
    // info(p, -1) gives the count, and the loop never goes past 4096 items whatever the count
    // says; null IDs get no item.
    for (int32_t i = 0; i < count && i < 4096; ++i) {
        auto* id = reinterpret_cast<const ZelvikID*>(info(p, i));
        if (id) Menu_AddItem(m, idName(id).c_str(), action, onSelect);
    }
    return m;
}

void noSelect(ClientPlayer*, int32_t, int32_t) {}

// A replay played from the browser set the player to play back; a game chosen from the menus
// is the player's own again: it takes the keys and is recorded.
void recordOwnGames(Player* p) {
    // Without SessionRecords the flags are left exactly as they are.
    if (!gMenus.SessionRecords) return;
    p->PlayerFlags &= ~uint32_t(Flag_PlayReplay);
    p->PlayerFlags |= Flag_RecordReplay;
}

Menu* currentMenu(ClientPlayer* cp) {
    // The browser flag decides which menu both takes input and is drawn.
    return gMenus.ReplayBrowserShown ? cp->ReplayMenu : cp->MainMenu;
}

} // namespace

Menu* Menu_New() {
    // calloc zeroes Selected, ScrollOffset and Refresh, so a fresh menu starts at item 0 with no
    // refresh hook.
    Menu* m = static_cast<Menu*>(calloc(1, sizeof(Menu)));
    if (!m) return nullptr;
    m->Items = DoublyLinkedList_Create(sizeof(MenuItem));
    // The shell is freed when the list cannot be made, so callers only ever see a whole menu or
    // null.
    if (!m->Items) {
        free(m);
        return nullptr;
    }
    return m;
}

void Menu_Free(Menu* menu) {
    if (!menu) return;
    DoublyLinkedList_FreeList(menu->Items);
    free(menu);
}

MenuItem* Menu_AddItem(Menu* menu, const char16_t* text, MenuCallback action, MenuCallback onSelect,
                       int32_t* target) {
    if (!menu) return nullptr;
    auto* item = static_cast<MenuItem*>(DoublyLinkedList_AddElement(menu->Items));
    if (!item) return nullptr;
    // A null text becomes an empty label.
    setText(item, text ? text : u"");
    item->Action = action;
    item->OnSelect = onSelect;
    item->Target = target;
    return item;
}

int32_t Menu_Count(Menu* menu) {
    return menu ? DoublyLinkedList_CountList(menu->Items) : 0;
}

MenuItem* Menu_Item(Menu* menu, int32_t index) {
    // Negative or past-the-end indexes give null, which every caller checks before use.
    if (!menu || index < 0 || index >= Menu_Count(menu)) return nullptr;
    return static_cast<MenuItem*>(DoublyLinkedList_SelectElement(menu->Items, index));
}

Menu* MainMenu_Create(ClientPlayer*) {
    // If Menu_New fails, Menu_AddItem returns at once on the null menu, so a null menu comes back
    // without a crash.
    Menu* m = Menu_New();
    Menu_AddItem(m, u"Start", MenuAction_Start);
    Menu_AddItem(m, u"Options", MenuAction_OpenOptions);
    Menu_AddItem(m, u"Exit", MenuAction_Exit);
    return m;
}

Menu* OptionsMenu_Create(ClientPlayer* cp) {
    Menu* m = Menu_New();
    if (!m) return nullptr;
    Menu_AddItem(m, u"Keys", MenuAction_OpenKeys);
    // Blank labels are filled by OptionsMenu_Refresh; storing Refresh lets the Next* actions and a
    // cancelled rebind redraw them.
    Menu_AddItem(m, u"", MenuAction_NextMode);
    Menu_AddItem(m, u"", MenuAction_NextRandomizer);
    Menu_AddItem(m, u"", MenuAction_NextRotationSystem);
    Menu_AddItem(m, u"Back", MenuAction_BackToMain);
    m->Refresh = OptionsMenu_Refresh;
    OptionsMenu_Refresh(m, cp);
    return m;
}

void OptionsMenu_Refresh(Menu* m, ClientPlayer*) {
    // The client keeps no lists of its own here, so each choice shows "n/a".
    if (MenuItem* i = Menu_Item(m, 1)) setText(i, u"Mode: n/a");
    if (MenuItem* i = Menu_Item(m, 2)) setText(i, u"Randomizer: n/a");
    if (MenuItem* i = Menu_Item(m, 3)) setText(i, u"RotationSystem: n/a");
}

Menu* KeysMenu_Create(ClientPlayer* cp) {
    Menu* m = Menu_New();
    if (!m) return nullptr;
    for (int32_t i = 0; i < kActionCount; ++i)
        Menu_AddItem(m, kKeyLabels[i], MenuAction_RebindKey, nullptr, &Client_Settings().Keys[i]);
    Menu_AddItem(m, u"Back", MenuAction_OpenOptions);
    m->Refresh = KeysMenu_Refresh;
    KeysMenu_Refresh(m, cp);
    return m;
}

void KeysMenu_Refresh(Menu* m, ClientPlayer*) {
    for (int32_t i = 0; i < kActionCount; ++i)
        if (MenuItem* item = Menu_Item(m, i))
            setText(item, kKeyLabels[i] + Skin_FromUtf8(Key_GetName(*item->Target)));
}

Menu* RandomizerMenu_Create(ClientPlayer* cp) {
    // A networked player takes the server's randomizer.
    if (cp && cp->Player && cp->Player->Connection) return RotationSystemMenu_Create(cp);
    return pluginMenu(cp, cp && cp->Player ? cp->Player->ops->GetRandomizerInfo : nullptr,
                      MenuAction_ChooseRandomizer, nullptr);
}

Menu* RotationSystemMenu_Create(ClientPlayer* cp) {
    return pluginMenu(cp, cp && cp->Player ? cp->Player->ops->GetRotationSystemInfo : nullptr,
                      MenuAction_ChooseRotationSystem, nullptr);
}

Menu* ModeMenu_Create(ClientPlayer* cp) {
    return pluginMenu(cp, cp && cp->Player ? cp->Player->ops->GetModeInfo : nullptr,
                      MenuAction_ChooseMode, noSelect);
}

Menu* ReplayMenu_Create(ClientPlayer*) {
    Menu* m = Menu_New();
    ReplayMenu_Fill(m);
    return m;
}

void ReplayMenu_Fill(Menu* menu) {
    if (!menu) return;
    // Item indexes are about to point at a new listing, so a failed load remembered from the old
    // one is dropped.
    ReplayBrowser_Forget();
    DoublyLinkedList_ClearList(menu->Items);
    for (const std::string& path : gResources.Replays) {
        // Keeps the part after the last slash or backslash; with no separator, npos + 1 wraps to 0
        // and the whole path is kept. For example, "replays/game1.er" becomes "game1.er" and then
        // "game1".
        std::string file = path.substr(path.find_last_of("/\\") + 1);
        file.resize(file.size() >= 3 ? file.size() - 3 : 0); // the ".er"
        Menu_AddItem(menu, Skin_FromUtf8(file).c_str(), MenuAction_PlayReplay,
                     MenuAction_LoadReplay);
    }
}

void MenuAction_Start(ClientPlayer* cp, int32_t, int32_t) {
    // The rules are chosen first: randomizer, rotation system, mode; the mode starts the game.
    if (!cp || !cp->Player) return;
    // Own-game recording is switched on before the first rule menu, so a replay played earlier is
    // not carried into the new game.
    recordOwnGames(cp->Player);
    replaceMenu(cp, RandomizerMenu_Create(cp));
}

void MenuAction_OpenOptions(ClientPlayer* cp, int32_t, int32_t) {
    replaceMenu(cp, OptionsMenu_Create(cp));
}

void MenuAction_Exit(ClientPlayer*, int32_t, int32_t) {
    // Quit may be unset, in which case Exit does nothing.
    if (gMenus.Quit) *gMenus.Quit = 1;
}

void MenuAction_OpenKeys(ClientPlayer* cp, int32_t, int32_t) {
    replaceMenu(cp, KeysMenu_Create(cp));
}

void MenuAction_BackToMain(ClientPlayer* cp, int32_t, int32_t) {
    replaceMenu(cp, MainMenu_Create(cp));
}

void MenuAction_NextMode(ClientPlayer* cp, int32_t, int32_t) {
    gMenus.ModeIndex = PositiveMod(gMenus.ModeIndex + 1, 0);
    // The options menu is always cp->MainMenu here, so its Refresh rewrites the three labels.
    if (cp && cp->MainMenu && cp->MainMenu->Refresh) cp->MainMenu->Refresh(cp->MainMenu, cp);
}

void MenuAction_NextRandomizer(ClientPlayer* cp, int32_t, int32_t) {
    gMenus.RandomizerIndex = PositiveMod(gMenus.RandomizerIndex + 1, 0);
    if (cp && cp->MainMenu && cp->MainMenu->Refresh) cp->MainMenu->Refresh(cp->MainMenu, cp);
}

void MenuAction_NextRotationSystem(ClientPlayer* cp, int32_t, int32_t) {
    gMenus.RotationSystemIndex = PositiveMod(gMenus.RotationSystemIndex + 1, 0);
    if (cp && cp->MainMenu && cp->MainMenu->Refresh) cp->MainMenu->Refresh(cp->MainMenu, cp);
}

void MenuAction_RebindKey(ClientPlayer* cp, int32_t selectedIndex, int32_t) {
    if (!cp) return;
    // selectedIndex is the item's index in the keys menu, which is cp->MainMenu while it is shown.
    MenuItem* item = Menu_Item(cp->MainMenu, selectedIndex);
    if (!item || !item->Target) return;
    gMenus.PendingKeyTarget = item->Target;
    // The old key is kept so that Menu_CancelRebind can restore it.
    gMenus.PendingOldKey = *item->Target;
    gMenus.PendingKeyPlayer = cp;
    // Actions fire on release, so the confirming key is already up; clearing CaptureHeld means
    // only a key pressed from now on is bound.
    gMenus.CaptureHeld = 0;
    *item->Target = 0;
    if (cp->MainMenu->Refresh) cp->MainMenu->Refresh(cp->MainMenu, cp);
}

void MenuAction_ChooseRandomizer(ClientPlayer* cp, int32_t selectedIndex, int32_t) {
    if (!cp || !cp->Player) return;
    Player* p = cp->Player;
    p->ops->SetRandomizer(
        p, reinterpret_cast<const ZelvikID*>(p->ops->GetRandomizerInfo(p, selectedIndex)));
    replaceMenu(cp, RotationSystemMenu_Create(cp));
}

void MenuAction_ChooseRotationSystem(ClientPlayer* cp, int32_t selectedIndex, int32_t) {
    if (!cp || !cp->Player) return;
    Player* p = cp->Player;
    p->ops->SetRotationSystem(
        p, reinterpret_cast<const ZelvikID*>(p->ops->GetRotationSystemInfo(p, selectedIndex)));
    // Online, the choice ends at the rotation system: the player is reset and asks the server to
    // start, and the rotation menu stays up.
    if (p->Connection) {
        // The server starts the game; the menu stays.
        p->ops->Reset(p);
        p->ops->RequestStart(p);
        return;
    }
    replaceMenu(cp, ModeMenu_Create(cp));
}

void MenuAction_ChooseMode(ClientPlayer* cp, int32_t selectedIndex, int32_t) {
    if (!cp || !cp->Player) return;
    Player* p = cp->Player;
    // The seed is applied and recording switched on before the mode is set and the start
    // requested; the main menu is then put in place for when the game ends.
    startWithSeed(p);
    recordOwnGames(p);
    p->ops->SetMode(p, reinterpret_cast<const ZelvikID*>(p->ops->GetModeInfo(p, selectedIndex)));
    p->ops->RequestStart(p);
    // When the game ends the player is back at the main menu (options, another game, exit).
    replaceMenu(cp, MainMenu_Create(cp));
}

void MenuAction_LoadReplay(ClientPlayer* cp, int32_t selectedIndex, int32_t) {
    // Used as the OnSelect of replay items, so a replay loads as soon as it is highlighted and its
    // rules can be drawn under the list.
    ReplayBrowser_Load(cp, selectedIndex);
}

void MenuAction_PlayReplay(ClientPlayer* cp, int32_t, int32_t) {
    if (!cp || !cp->Player) return;
    // A replay that did not load has no rules to play by: the notice says why again.
    if (!ReplayBrowser_CanStart()) return;
    Player* p = cp->Player;
    p->ops->Reset(p);
    // Playback is set and recording cleared after Reset, so watching a replay does not record it
    // again.
    p->PlayerFlags |= Flag_PlayReplay;
    p->PlayerFlags &= ~uint32_t(Flag_RecordReplay);
    p->ops->RequestStart(p);
}

std::u16string Menu_ShownText(DFont* font, const char16_t* text) {
    std::u16string s = text ? text : u"";
    // Text with no U+FFFD comes back unchanged without looking up the font.
    if (s.find(u'\uFFFD') == std::u16string::npos) return s;
    const DFontGlyph* g = DFont_Glyph(font, 0xFFFD);
    // If the font has no U+FFFD glyph, or only a zero-width one, each replacement character is
    // shown as '?'.
    if (!g || g->Right <= g->Left) std::replace(s.begin(), s.end(), u'\uFFFD', u'?');
    return s;
}

bool Menu_CancelRebind() {
    // False means no capture was pending, so the caller may handle the key some other way.
    if (!gMenus.PendingKeyTarget) return false;
    *gMenus.PendingKeyTarget = gMenus.PendingOldKey;
    // Only the settings slot was changed during capture, so the player's own Keys still hold the
    // old key and need no restoring.
    ClientPlayer* cp = gMenus.PendingKeyPlayer;
    gMenus.PendingKeyTarget = nullptr;
    gMenus.PendingKeyPlayer = nullptr;
    gMenus.CaptureHeld = 0;
    if (cp && cp->MainMenu && cp->MainMenu->Refresh) cp->MainMenu->Refresh(cp->MainMenu, cp);
    return true;
}

int32_t Menu_Update(ClientPlayer* cp, DFont* font, int32_t x, int32_t y, int32_t width,
                    int32_t height, double fontScaleX, double fontScaleY) {
    if (!cp || !font) return 0;
    Menu* m = currentMenu(cp);
    if (!m) return 0;
    // The scroll offset decays each frame: a move adds ±1, which then shrinks 1, 0.8, 0.64 and so
    // on, sliding the items into place.
    m->ScrollOffset /= 1.25;

    if (gMenus.PendingKeyTarget) {
        // Key capture: the key that was held and is now let go gets bound.
        // The function keys are never bound: a screenshot taken meanwhile, say, must not become
        // the new binding. They keep their meaning, but for F1, which restarts nothing here.
        int32_t k = Key_FirstPushed(kFunctionKeys);
        // Binding happens on the frame when no key is pushed after one was. For example, pressing
        // A sets CaptureHeld to A, and releasing it binds A.
        if (gMenus.CaptureHeld && !k) {
            int32_t code = gMenus.CaptureHeld;
            int32_t* target = gMenus.PendingKeyTarget;
            *target = code;
            // The player's own copy too, so the new key works at once.
            ClientSettings& s = Client_Settings();
            if (ClientPlayer* owner = gMenus.PendingKeyPlayer)
                for (int32_t i = 0; i < kActionCount; ++i)
                    if (target == &s.Keys[i]) owner->Keys[i] = code;
            gMenus.PendingKeyTarget = nullptr;
            gMenus.PendingKeyPlayer = nullptr;
            if (m->Refresh) m->Refresh(m, cp);
        }
        // Remembers this frame's key for the next frame's release test.
        gMenus.CaptureHeld = k;
    } else {
        const uint32_t in = uint32_t(cp->Input), last = uint32_t(cp->LastInput);
        // Edge detection: with last = 01 and in = 10, press is 10 and release is 01.
        const uint32_t press = in & ~last, release = last & ~in;
        const int32_t n = Menu_Count(m);
        auto move = [&](int32_t step) {
            // Wraps around the list, and the offset keeps the new selection drawn where it was
            // until the decay moves it to the centre.
            m->Selected = PositiveMod(m->Selected + step, n);
            m->ScrollOffset += step;
            if (MenuItem* item = Menu_Item(m, m->Selected))
                if (item->OnSelect) item->OnSelect(cp, m->Selected, 0);
        };
        if (press & Input_HardDrop) {
            move(-1);
        } else if (press & Input_SoftDrop) {
            move(1);
        } else if (release & (Input_RotCCW | Input_RotCW)) {
            // An action may replace (and free) this menu: nothing of it is touched afterwards.
            if (MenuItem* item = Menu_Item(m, m->Selected))
                if (item->Action) item->Action(cp, m->Selected, (release & Input_RotCCW) ? 16 : 32);
        }
    }

    // Drawing uses whichever menu is current now; none once the action started a game.
    m = currentMenu(cp);
    if (!m) return 0;
    // While a game runs nothing is drawn, yet 1 still reports the menu as present.
    if (cp->Player && cp->Player->State != State_Idle) return 1;
    const int32_t n = Menu_Count(m);
    const bool browser = gMenus.ReplayBrowserShown != 0;
    for (int32_t i = 0; i < n; ++i) {
        MenuItem* item = Menu_Item(m, i);
        if (!item) continue;
        int32_t d = i - m->Selected;
        // Folds the distance onto a ring. For example, with n = 5, Selected 0 and i = 4, d = 4
        // becomes -1, so item 4 is drawn just above the selection.
        if (d > n / 2) d -= n;
        if (d < -n / 2) d += n;
        const double t = d + m->ScrollOffset;
        const double a = t * std::numbers::pi / 4;
        // Each step turns the wheel pi/4. At t = 1, alpha is 127 and the size factor is 1 +
        // 0.2·cos(pi/4) ≈ 1.14; from |t| ≈ 2 upward alpha reaches 0 and the item is skipped.
        const double alpha = 255 - 128 * std::fabs(t);
        if (std::cos(a) <= -0.8 || alpha <= 0) continue;
        DFont_SetAlpha(font, uint32_t(RoundPixel(alpha)));
        const std::u16string shown = Menu_ShownText(font, item->Text);
        const char16_t* text = shown.c_str();
        DFont_SetScale(font, fontScaleX, fontScaleY);
        const int32_t baseWidth = DFont_TextWidth(font, text);
        double sx = fontScaleX * (1 + 0.2 * std::cos(a));
        double sy = fontScaleY * (1 + 0.2 * std::cos(a));
        // First fit: a label wider than the column at base scale is shrunk on both axes by width /
        // baseWidth.
        if (baseWidth > width && baseWidth > 0) {
            sx *= double(width) / baseWidth;
            sy *= double(width) / baseWidth;
        }
        DFont_SetScale(font, sx, sy);
        int32_t tw = DFont_TextWidth(font, text);
        // The highlighted item is drawn larger than the base scale; it still keeps to the
        // menu's column, never over the labels beside it (a long replay name).
        // Glyph widths are rounded one by one, so one scaling step may leave a pixel or two.
        for (int32_t tries = 0; tw > width && tw > 0 && tries < 8; ++tries) {
            sx *= double(width) / tw;
            sy *= double(width) / tw;
            DFont_SetScale(font, sx, sy);
            tw = DFont_TextWidth(font, text);
        }
        const int32_t th = DFont_TextHeight(font, text);
        const int32_t left = x + (width - tw) / 2;
        // In the browser the wheel keeps to the top half, since the bottom half holds the replay's
        // rules.
        const double top = browser ? y + (height / 2 - th) / 2 + (height / 2) * std::sin(a) / 3
                                   : y + (height - th) / 2 + height * std::sin(a) / 3;
        DFont_DrawText(font, left, RoundPixel(top), text);
    }
    // Alpha and scale are restored so that later text drawn with this font is unaffected.
    DFont_SetAlpha(font, 255);
    DFont_SetScale(font, fontScaleX, fontScaleY);
    if (browser && cp->Player && cp->Player->Replay) {
        Replay* r = cp->Player->Replay;
        // "|lp" gives a line height that covers both tall and descending glyphs.
        const int32_t step = DFont_TextHeight(font, u"|lp");
        int32_t line = y + height / 2;
        for (const char16_t* text : {r->ops->GetModeName(r), r->ops->GetRotationSystemName(r),
                                     r->ops->GetRandomizerName(r)}) {
            // Names the replay does not have take no line.
            if (!text || !*text) continue;
            DFont_DrawText(font, x + (width - DFont_TextWidth(font, text)) / 2, line, text);
            line += step;
        }
    }
    return 1;
}
