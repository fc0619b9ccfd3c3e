/*
 * Keeps a settings file as a list of groups, each holding its lines in order, so that Serialize
 * can write unchanged lines back byte for byte from their raw text. Load reads the file and hands
 * it to Parse, which always puts an unnamed group first for the lines before any group line. Get,
 * Has and Set look groups and keys up case-blind through find, and Set and AddComment create
 * groups through make. Save and Fits both serialize the whole text and measure it against
 * kMaxBytes, the same cap Load reads with.
 */
#include "IniFile.h"

#include "Platform_File.h"
#include "Platform_Path.h"

#include <cctype>

namespace {

// Strips only spaces and tabs from both ends; a CR is removed by Parse before trimming.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

} // namespace

bool IniFile_EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IniFile::Load(const std::string& path, std::string* problem) {
    groups_.clear();
    if (problem) problem->clear();
    std::string bytes, why;
    if (!Platform_File_Read(path, kMaxBytes, bytes, &why)) {
        // Platform_Path_Exists separates a missing file, which leaves problem empty, from one that
        // is there but could not be read.
        if (problem && Platform_Path_Exists(path)) *problem = why;
        return false;
    }
    Parse(bytes);
    return true;
}

void IniFile::Parse(std::string_view text) {
    groups_.clear();
    groups_.push_back(Group{});
    // A byte-order mark is skipped only at the very start of the text.
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // One line is consumed per pass; a last line without a newline takes the rest of the text.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A lone CR after the last newline leaves an empty unterminated line, which is dropped
        // rather than kept as a blank line. A text ending in a newline adds no empty line either,
        // because the loop stops when the text runs out.
        if (end == std::string_view::npos && line.empty()) break;
        std::string_view t = trim(line);
        // Group lines are recognised after trimming, so "  [ Net ]  " gives the name "Net" while
        // raw keeps the spaces; "[]" makes a group with an empty name.
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            Group g;
            g.name = std::string(trim(t.substr(1, t.size() - 2)));
            g.raw = std::string(line);
            groups_.push_back(std::move(g));
            continue;
        }
        Line l;
        l.raw = std::string(line);
        size_t eq = t.find('=');
        // Comments, lines without '=', and lines like "=x" or " = x" whose key would be empty stay
        // Other. The first '=' splits, so "a = b=c" gives key "a" and value "b=c".
        if (!t.empty() && t.front() != ';' && eq != std::string_view::npos && eq > 0 &&
            !trim(t.substr(0, eq)).empty()) {
            l.kind = Line::Entry;
            l.key = std::string(trim(t.substr(0, eq)));
            l.value = std::string(trim(t.substr(eq + 1)));
        }
        groups_.back().lines.push_back(std::move(l));
    }
}

std::string IniFile::Serialize() const {
    std::string out(kBom);
    bool firstGroup = true;
    for (const Group& g : groups_) {
        // The leading unnamed group has no group line of its own. Later groups always get one,
        // taken from raw when parsed or built from the name when made by Set or AddComment.
        if (!firstGroup || !g.name.empty())
            out += (g.raw.empty() ? "[" + g.name + "]" : g.raw) + "\r\n";
        firstGroup = false;
        for (const Line& l : g.lines) {
            // CR LF follows every line, so a parsed LF file comes back with CR LF ends, and a last
            // line without a newline gains one.
            if (l.kind == Line::Entry && l.raw.empty())
                out += l.key + " = " + l.value;
            else
                out += l.raw;
            out += "\r\n";
        }
    }
    return out;
}

namespace {

bool tooLarge(size_t size, std::string* reason) {
    if (size <= IniFile::kMaxBytes) return false;
    if (reason)
        *reason = "the settings would be larger than " + Platform_File_CapText(IniFile::kMaxBytes) +
                  ", more than is read back";
    return true;
}

} // namespace

bool IniFile::Fits(std::string* reason) const {
    // Measures the full serialized text, mark included, so the answer matches what Save would
    // write.
    return !tooLarge(Serialize().size(), reason);
}

bool IniFile::Save(const std::string& path, std::string* reason) const {
    const std::string text = Serialize();
    // A file past the cap would be refused at the next start, and every setting lost with it.
    if (tooLarge(text.size(), reason)) return false;
    // Replaced whole: a kill or a full disk leaves the old settings, never a cut file.
    return Platform_File_Replace(path, text, reason);
}

const IniFile::Group* IniFile::find(std::string_view group) const {
    // The first group whose name matches wins, so a second group of the same name is still written
    // but never read or changed. Group "" finds the leading unnamed group at index 0.
    for (const Group& g : groups_)
        if (IniFile_EqualsNoCase(g.name, group)) return &g;
    return nullptr;
}

IniFile::Group* IniFile::find(std::string_view group) {
    return const_cast<Group*>(static_cast<const IniFile*>(this)->find(group));
}

IniFile::Group& IniFile::make(std::string_view group) {
    // An object that was never parsed, or failed to load, gets its leading unnamed group first, so
    // group "" keeps meaning the part before the first group line, as after Parse.
    if (groups_.empty()) groups_.push_back(Group{});
    if (Group* g = find(group)) return *g;
    Group g;
    g.name = std::string(group);
    groups_.push_back(std::move(g));
    return groups_.back();
}

bool IniFile::Has(std::string_view group, std::string_view key) const {
    const Group* g = find(group);
    if (!g) return false;
    // Only Entry lines count, so a commented-out "; key = v" is not found.
    for (const Line& l : g->lines)
        if (l.kind == Line::Entry && IniFile_EqualsNoCase(l.key, key)) return true;
    return false;
}

std::string IniFile::Get(std::string_view group, std::string_view key,
                         std::string_view fallback) const {
    // The first matching entry in the first matching group is returned; fallback is returned only
    // when there is none.
    if (const Group* g = find(group))
        for (const Line& l : g->lines)
            if (l.kind == Line::Entry && IniFile_EqualsNoCase(l.key, key)) return l.value;
    return std::string(fallback);
}

void IniFile::Set(std::string_view group, std::string_view key, std::string_view value) {
    Group& g = make(group);
    for (Line& l : g.lines)
        if (l.kind == Line::Entry && IniFile_EqualsNoCase(l.key, key)) {
            // An unchanged value keeps its line as the user spaced it.
            if (l.value != value) {
                l.value = std::string(value);
                // With raw empty, Serialize rebuilds the line as "key = value".
                l.raw.clear();
            }
            return;
        }
    Line l;
    l.kind = Line::Entry;
    l.key = std::string(key);
    l.value = std::string(value);
    // New entries go after the group's last entry, before trailing blank lines.
    size_t at = g.lines.size();
    while (at > 0 && g.lines[at - 1].kind == Line::Other && trim(g.lines[at - 1].raw).empty()) --at;
    g.lines.insert(g.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
}

void IniFile::AddComment(std::string_view group, std::string_view text) {
    Line l;
    // The text is stored only as raw, so it is written exactly with its "; " prefix and never read
    // back as an entry.
    l.raw = "; " + std::string(text);
    make(group).lines.push_back(std::move(l));
}
