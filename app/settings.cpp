// Launcher settings: "quillmarch-launcher.ini" beside the launcher, one
// key=value line per setting under a fixed header line. The reader is lenient
// (comments, stray lines, "\r\n" endings); the writer always produces the
// exact form, so anything the reader skipped disappears at the next save.
#include "app/app.h"

#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_log.h>
#include <SDL3/SDL_stdinc.h>

namespace {
const char* const HEADER = "# Quillmarch Launcher\n";
}

std::string Settings::get(const std::string& key) const {
    for (const auto& kv : items)
        if (kv.first == key) return kv.second;
    return "";
}

void Settings::set(const std::string& key, const std::string& value) {
    for (auto& kv : items) {
        if (kv.first == key) {
            kv.second = value;
            return;
        }
    }
    items.emplace_back(key, value);
}

std::string settings_path() { return path_join(own_dir(), "quillmarch-launcher.ini"); }

Settings settings_parse(const std::string& text) {
    Settings s;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t stop = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(start, stop - start);
        start = stop + 1;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#') continue;
        s.set(line.substr(0, eq), line.substr(eq + 1));
    }
    return s;
}

std::string settings_text(const Settings& s) {
    std::string out = HEADER;
    for (const auto& kv : s.items) {
        // A line break would end the line early and turn the rest into a key
        // of its own: such a pair is left out rather than written.
        if (has_line_break(kv.first) || has_line_break(kv.second) || kv.first.find('=') != std::string::npos) {
            SDL_Log("settings: %s left out: a line break or \"=\" in it", kv.first.c_str());
            continue;
        }
        out += kv.first + "=" + kv.second + "\n";
    }
    return out;
}

Settings settings_load() {
    size_t n = 0;
    void* data = SDL_LoadFile(settings_path().c_str(), &n);
    if (!data) return Settings();
    std::string text((const char*)data, n);
    SDL_free(data);
    return settings_parse(text);
}

bool settings_save(const Settings& s) { return write_file_atomic(settings_path(), settings_text(s)); }
