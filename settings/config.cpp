// The game config file: "quillmarch.cfg" in the install folder, lines of
// key=value. Reads go through a copy of the lines that is at most about a
// second old, so a screen that asks for thirty keys every frame reads the
// disk once a second; every write is a fresh read, a rewrite of the whole
// file through a temporary file, and a dropped copy.

#include "settings/settings.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "app/app.h"
#include "ui/ui.h"

std::vector<std::string> g_cfg;
uint64_t g_cfg_at = 0;
uint64_t g_cfg_reads = 0;

namespace {

constexpr uint64_t CACHE_MS = 1001;

// What the copy in g_cfg is: of which folder, and whether it may be rewritten.
std::string g_cfg_install;  // U.install when g_cfg was filled
bool g_cfg_writable = true; // false when the file exists but was not read (too big, unreadable, not a file)
// First line of each key: the text before a line's first "=" is the only key
// without "=" that the line can belong to, so one lookup replaces a scan.
std::unordered_map<std::string_view, size_t> g_first;

// One log line per kind of trouble, not one per second.
void note_once(const std::string& note) {
    static std::string last;
    if (note == last) return;
    last = note;
    if (!note.empty()) SDL_Log("%s", note.c_str());
}

// The file's bytes into out; false when it exists but must not be taken
// (a folder, a pipe, too big, unreadable). A missing file is empty and fine.
bool read_cfg(const std::string& path, std::string& out) {
    std::string why;
    g_cfg_reads++;
    FileRead r = read_file_capped(path, CFG_MAX_BYTES, out, &why);
    if (r == FILE_READ || r == FILE_MISSING) {
        note_once("");
        return true;
    }
    note_once("game config " + path + " " + why + ": default settings shown, nothing written");
    return false;
}

void refill() {
    std::string data;
    g_cfg_writable = read_cfg(cfg_path(), data);
    g_cfg = cfg_split(data.data(), data.size());
    g_cfg_install = U.install;
    g_first.clear();
    for (size_t i = 0; i < g_cfg.size(); i++) {
        std::string_view line = g_cfg[i];
        size_t eq = line.find('=');
        if (eq != std::string_view::npos) g_first.emplace(line.substr(0, eq), i);  // keeps the first
    }
    // 0 means "no copy": a read in the very first millisecond still counts as one.
    g_cfg_at = SDL_GetTicks();
    if (g_cfg_at == 0) g_cfg_at = 1;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string cfg_path() { return path_join(U.install, "quillmarch.cfg"); }

std::vector<std::string> cfg_split(const char* data, size_t size) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < size) {
        const void* lf = memchr(data + at, '\n', size - at);
        size_t end = lf ? (size_t)((const char*)lf - data) : size;
        size_t stop = end;
        if (stop > at && data[stop - 1] == '\r') stop--;
        lines.emplace_back(data + at, stop - at);
        at = end + 1;
    }
    return lines;
}

const std::vector<std::string>& cfg_lines() {
    // A copy stamped 1 in the clock's first millisecond is not from the future.
    uint64_t now = SDL_GetTicks();
    bool old = g_cfg_at == 0 || (now > g_cfg_at && now - g_cfg_at >= CACHE_MS);
    if (old || g_cfg_install != U.install) refill();
    return g_cfg;
}

bool cfg_untouched() {
    cfg_lines();
    return !g_cfg_writable;
}

std::string cfg_get(const char* key) {
    const std::vector<std::string>& lines = cfg_lines();
    size_t klen = strlen(key);
    if (!memchr(key, '=', klen)) {
        auto it = g_first.find(std::string_view(key, klen));
        return it == g_first.end() ? std::string() : lines[it->second].substr(klen + 1);
    }
    std::string prefix = std::string(key) + "=";
    for (const std::string& line : lines)
        if (starts_with(line, prefix)) return line.substr(prefix.size());
    return "";
}

void cfg_set(const char* key, const std::string& value) {
    // A value with a line break would add a line of its own to the file.
    if (has_line_break(value)) {
        SDL_Log("game config: %s not set: the value holds a line break", key);
        return;
    }
    g_cfg_at = 0;
    cfg_lines();
    g_cfg_at = 0;
    if (!g_cfg_writable) {
        SDL_Log("game config: %s not set: %s was not read, so it is left as it is", key, cfg_path().c_str());
        return;
    }
    std::string prefix = std::string(key) + "=";
    std::string text;
    bool handled = false;
    for (const std::string& line : g_cfg) {
        if (!starts_with(line, prefix)) {
            text += line;
            text += '\n';
        } else if (!handled) {
            handled = true;
            if (!value.empty()) text += prefix + value + "\n";
        }
    }
    if (!handled && !value.empty()) text += prefix + value + "\n";
    write_file_atomic(cfg_path(), text);
}

std::string cfg_or_platform(const char* key) {
    std::string v = cfg_get(key);
    if (!v.empty()) return v;
    if (strcmp(key, "window") == 0) return on_deck() ? "fullscreen" : "window";
    if (strcmp(key, "resolution") == 0) return on_deck() ? "1280x800" : "1920x1080";
    if (strcmp(key, "fps") == 0) return "60";
    return "";
}

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        size_t b = at, e = comma;
        while (b < e && text[b] == ' ') b++;
        while (e > b && text[e - 1] == ' ') e--;
        if (e > b) items.emplace_back(text, b, e - b);
        at = comma + 1;
    }
    return items;
}
