#include <algorithm>
#include <cstdio>
#include <string>

// The default skin: one player with a field, three previews, hold, level/score/time texts, the
// grade and six medals as clips of two sheets, and the menu over the field. Design units
// 320 x 240.
extern const char* const kDefaultSkinXml;
const char* const kDefaultSkinXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<skin name="Pexa">
  <class name="label">
    <image file="panel.png" position="-3,-2" size="44,13"/>
  </class>
  <class name="medalslot">
    <image file="panel.png" position="0,0" size="14,14"/>
  </class>
  <text font="f1.fnt" fontsize="0.4,0.4" position="4,230" content="%fps% FPS"/>
  <player id="1">
    <text font="f1.fnt" fontsize="0.5,0.5" position="4,4" content="%mode%"/>
    <image file="panel.png" position="116,40" size="88,168"/>
    <field font="f1.fnt" fontsize="0.75,0.75" position="120,44" size="80,160"/>
    <image file="panel.png" position="132,6" size="56,30"/>
    <next id="1" position="144,10" size="8,8"/>
    <image file="panel.png" position="208,40" size="28,48"/>
    <next id="2" position="211,44" size="5,5"/>
    <next id="3" position="211,66" size="5,5"/>
    <image file="panel.png" position="78,40" size="34,28"/>
    <hold position="82,44" size="6,6"/>
    <text font="f1.fnt" fontsize="0.5,0.5" position="80,30" content="HOLD"/>
    <text font="f1.fnt" fontsize="0.5,0.5" position="210,30" content="NEXT"/>
    <image file="grades.png" clipsize="68,88" clipindex="grade" position="78,78" size="34,44"/>
    <skin class="label" position="244,110"><text font="f1.fnt" fontsize="0.5,0.5" content="LEVEL"/></skin>
    <text font="f1.fnt" fontsize="0.5,0.5" position="244,122" content="%level%"/>
    <text font="f1.fnt" fontsize="0.5,0.5" position="244,132" content="%levelstop%"/>
    <skin class="label" position="244,150"><text font="f1.fnt" fontsize="0.5,0.5" content="SCORE"/></skin>
    <text font="f1.fnt" fontsize="0.5,0.5" position="244,162" content="%score%"/>
    <skin class="label" position="244,180"><text font="f1.fnt" fontsize="0.5,0.5" content="TIME"/></skin>
    <text font="f1.fnt" fontsize="0.5,0.5" position="244,192" content="%time%"/>
    <skin position="78,130" size="34,50">
      <skin class="medalslot" position="0,0">
        <image file="medals.png" clipsize="16,16" clipindex="medal_ac" position="2,2" size="10,10"/>
      </skin>
      <skin class="medalslot" position="18,0">
        <image file="medals.png" clipsize="16,16" clipindex="medal_ro" position="2,2" size="10,10"/>
      </skin>
      <skin class="medalslot" position="0,18">
        <image file="medals.png" clipsize="16,16" clipindex="medal_st" position="2,2" size="10,10"/>
      </skin>
      <skin class="medalslot" position="18,18">
        <image file="medals.png" clipsize="16,16" clipindex="medal_sk" position="2,2" size="10,10"/>
      </skin>
      <skin class="medalslot" position="0,36">
        <image file="medals.png" clipsize="16,16" clipindex="medal_re" position="2,2" size="10,10"/>
      </skin>
      <skin class="medalslot" position="18,36">
        <image file="medals.png" clipsize="16,16" clipindex="medal_co" position="2,2" size="10,10"/>
      </skin>
    </skin>
    <menu font="f1.fnt" fontsize="0.5,0.5" position="122,50" size="76,150"/>
  </player>
</skin>
)";

// Network games with opponents: one column per player, each with its name and figures above
// its previews and field, side by side up to six players; seven and eight play in two rows of
// four, each player's previews, hold and grade beside its field. The client picks the file for
// the number of players.
namespace {

std::string Num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    std::string s = b;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string Pair(double a, double b) {
    return Num(a) + "," + Num(b);
}

std::string Image(const char* file, double x, double y, double w, double h) {
    return "    <image file=\"" + std::string(file) + "\" position=\"" + Pair(x, y) + "\" size=\"" +
           Pair(w, h) + "\"/>\n";
}

std::string Grade(double x, double y, double w, double h) {
    // Nothing shows for modes without grades.
    return "    <image file=\"grades.png\" clipsize=\"68,88\" clipindex=\"grade\" position=\"" +
           Pair(x, y) + "\" size=\"" + Pair(w, h) + "\"/>\n";
}

std::string Text(double fontSize, double x, double y, const std::string& content) {
    return "    <text font=\"f1.fnt\" fontsize=\"" + Pair(fontSize, fontSize) + "\" position=\"" +
           Pair(x, y) + "\" content=\"" + content + "\"/>\n";
}

std::string Piece(const char* tag, int id, double x, double y, double cell) {
    return "    <" + std::string(tag) + (id ? " id=\"" + std::to_string(id) + "\"" : "") +
           " position=\"" + Pair(x, y) + "\" size=\"" + Pair(cell, cell) + "\"/>\n";
}

std::string Field(double fontSize, double x, double y, double w, double h) {
    return "    <field font=\"f1.fnt\" fontsize=\"" + Pair(fontSize, fontSize) + "\" position=\"" +
           Pair(x, y) + "\" size=\"" + Pair(w, h) + "\"/>\n";
}

std::string Menu(double fontSize, double x, double y, double w, double h) {
    return "    <menu font=\"f1.fnt\" fontsize=\"" + Pair(fontSize, fontSize) + "\" position=\"" +
           Pair(x, y) + "\" size=\"" + Pair(w, h) + "\"/>\n";
}

const char* const kLines[] = {"LEVEL %level%/%levelstop%", "SCORE %score%", "TIME %time%"};

std::string Strip(double cell, double frame, double fieldX, double fieldY, int i);

// A full-height column: header (name, figures, grade), then the previews and hold above the
// field at the bottom.
std::string TallColumn(int i, int players, double left, double column) {
    const double cell = players <= 3 ? 8 : players == 4 ? 7 : players == 5 ? 5.5 : 4.5;
    const bool narrow = players >= 5;
    const double fieldW = 10 * cell, fieldH = 20 * cell;
    const double frame = std::min(4.0, (column - fieldW) / 2 - 1);
    const double fieldX = left + (column - fieldW) / 2, fieldY = 235 - fieldH;
    const double stripY = fieldY - 6 - 1.5 * cell; // previews and hold above the field
    std::string x = Image("panel.png", left + 2, 2, column - 4, stripY - 8);
    x += Text(0.5, left + 5, 4, "%name%");
    if (narrow) {
        // Each figure's value under its label, the grade below them: the header is tall and
        // narrow, and smaller type would not read.
        const char* const lines[] = {"LEVEL", "%level%/%levelstop%", "SCORE", "%score%", "TIME",
                                     "%time%"};
        for (int l = 0; l < 6; ++l) x += Text(0.4, left + 5, 15 + l * 8, lines[l]);
        return x + Grade(left + 5, 15 + 6 * 8 + 2, 17, 22) + Strip(cell, frame, fieldX, fieldY, i);
    }
    const double lineStep = (stripY - 26) / 3 < 8 ? (stripY - 26) / 3 : 8;
    x += Grade(left + column - 23, 4, 17, 22); // at the panel's right
    for (int l = 0; l < 3; ++l) x += Text(0.4, left + 5, 15 + l * lineStep, kLines[l]);
    return x + Strip(cell, frame, fieldX, fieldY, i);
}

// The previews and hold in a strip above the field, then the field (with the menu for the
// first player).
std::string Strip(double cell, double frame, double fieldX, double fieldY, int i) {
    const double fieldW = 10 * cell, fieldH = 20 * cell;
    const double big = cell * 0.75, small = cell * 0.5; // preview cells
    const double stripY = fieldY - 6 - 2 * big;
    const double stripX = fieldX - frame;
    std::string x;
    x += Image("panel.png", stripX, stripY - 2, fieldW + 2 * frame, 2 * big + 4);
    x += Piece("hold", 0, stripX + 2, stripY, small);
    x += Piece("next", 1, stripX + 2 + 5 * small, stripY, big);
    const double smallY = stripY + big - small; // the later previews, centred in the strip
    x += Piece("next", 2, stripX + 4 + 5 * small + 4 * big, smallY, small);
    x += Piece("next", 3, stripX + 8 + 9 * small + 4 * big, smallY, small);
    x += Image("panel.png", fieldX - frame, fieldY - frame, fieldW + 2 * frame, fieldH + 2 * frame);
    x += Field(0.6, fieldX, fieldY, fieldW, fieldH);
    if (i == 0) x += Menu(0.5, fieldX + 2, fieldY + 6, fieldW - 4, fieldH - 10);
    return x;
}

// A box of 80 x 116 in a layout of two rows: name and figures across the top, the field below
// at the left, previews, hold and grade in a strip at its right. The rows leave the screen's
// bottom edge free for the count of players that no layout has room for.
constexpr double kBoxHeight = 116;
std::string Box(int i, double left, double top) {
    constexpr double cell = 4, fieldW = 10 * cell, fieldH = 20 * cell, frame = 3;
    const double fieldX = left + 2 + frame, fieldY = top + kBoxHeight - 1 - frame - fieldH;
    std::string x = Image("panel.png", left + 2, top + 2, 76, fieldY - frame - top - 3);
    x += Text(0.4, left + 4, top + 3, "%name%");
    // The figures in two lines: smaller type would not read.
    x += Text(0.4, left + 4, top + 10.5, "LV %level%/%levelstop%");
    x += Text(0.4, left + 45, top + 10.5, "%time%");
    x += Text(0.4, left + 4, top + 18, "SCORE %score%");
    const double sideX = fieldX + fieldW + frame + 2, sideY = fieldY - frame;
    x += Image("panel.png", sideX, sideY, 28, 20);
    x += Piece("next", 1, sideX + 2, sideY + 2, 3.5);
    x += Piece("next", 2, sideX + 2, sideY + 12, 2.5);
    x += Piece("next", 3, sideX + 15, sideY + 12, 2.5);
    x += Image("panel.png", sideX, sideY + 22, 28, 10);
    x += Piece("hold", 0, sideX + 2, sideY + 24, 2.5);
    x += Text(0.25, sideX + 16, sideY + 24, "HOLD");
    x += Grade(sideX + 5, sideY + 36, 17, 22);
    x += Image("panel.png", fieldX - frame, fieldY - frame, fieldW + 2 * frame, fieldH + 2 * frame);
    x += Field(0.45, fieldX, fieldY, fieldW, fieldH);
    if (i == 0) x += Menu(0.5, fieldX + 1, fieldY + 4, fieldW - 2, fieldH - 6);
    return x;
}

} // namespace

extern std::string VersusSkinXml(int players); // read by datagen_main.cpp
std::string VersusSkinXml(int players) {
    const int rows = players <= 6 ? 1 : 2;
    const int columns = (players + rows - 1) / rows;
    const double column = 320.0 / columns;
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin name=\"Pexa " +
                    std::to_string(players) + " players\">\n";
    for (int i = 0; i < players; ++i) {
        x += "  <player id=\"" + std::to_string(i + 1) + "\">\n";
        x += rows == 1 ? TallColumn(i, players, i * column, column)
                       : Box(i, (i % columns) * column, (i / columns) * kBoxHeight);
        x += "  </player>\n";
    }
    return x + "</skin>\n";
}
