// Launcher settings: "quillmarch-launcher.ini" beside the launcher, one
// key=value line per setting under a fixed header line. The reader is lenient
// (comments, stray lines, "\r\n" endings); the writer always produces the
// exact form, so anything the reader skipped disappears at the next save.
#include "app/app.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_log.h>
#include <SDL3/SDL_stdinc.h>

#include <climits>
#include <cstring>
#include <unordered_map>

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
    // Where each key sits in s.items: a file of many keys (or many repeats of
    // one) reads in linear time instead of one list scan per line.
    std::unordered_map<std::string, size_t> at;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t stop = nl == std::string::npos ? text.size() : nl;
        size_t end = stop;
        while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\r')) end--;
        size_t line = start;
        start = stop + 1;
        if (end == line || text[line] == '#') continue;
        const char* eq = (const char*)std::memchr(text.data() + line, '=', end - line);
        if (!eq) continue;
        size_t eq_at = (size_t)(eq - text.data());
        std::string key = text.substr(line, eq_at - line);
        auto found = at.find(key);
        if (found != at.end()) {
            s.items[found->second].second.assign(text, eq_at + 1, end - eq_at - 1);
        } else {
            at.emplace(key, s.items.size());
            s.items.emplace_back(std::move(key), text.substr(eq_at + 1, end - eq_at - 1));
        }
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
    // The file holds a handful of short lines; anything far larger, or a
    // FIFO in its place, is not ours to read.
    std::string text;
    if (read_file_capped(settings_path(), SETTINGS_MAX_BYTES, text) != FILE_READ) return Settings();
    Settings s = settings_parse(text);
    // A folder no system call takes is no folder: the key counts as unset.
    for (const char* key : {"dump", "install"}) {
        for (auto& kv : s.items) {
            if (kv.first != key || kv.second.size() < PATH_MAX) continue;
            SDL_Log("settings: %s ignored: %zu bytes, longer than a path can be", key, kv.second.size());
            kv.second.clear();
        }
    }
    return s;
}

bool settings_save(const Settings& s) { return write_file_atomic(settings_path(), settings_text(s)); }
