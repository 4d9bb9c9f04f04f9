// texts — the text catalogue: every user-visible text in English and Russian.
//
// Code names a row by a short key ("prepare", "cancel_q", "dump_missing.d")
// and asks for it in the current language g_lang; named placeholders in
// braces ({v}, {need_gb}) are filled by Tf. A key without a row comes back
// unchanged, so option lists may carry display names where keys would go.
//
//     SDL_Log("%s", T("already_running"));
//     std::string s = Tf("need_free", {{"need", "41"}, {"free", "12"}});
//
// A leaf of the UI area: it depends only on json/, so app/ may use it for the
// message boxes it raises before the window exists.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Json;

enum Lang : uint32_t { LANG_EN = 0, LANG_RU = 1 };

// Current UI language; set at start from the system, then from the setting
// "lang", then by the user. Main thread only.
extern uint32_t g_lang;

struct TextRow {
    const char* key;
    const char* en;
    const char* ru;
};
extern const TextRow TEXTS[];
extern const int TEXT_ROWS;  // rows in TEXTS

using TextArgs = std::vector<std::pair<const char*, std::string>>;

bool has_text(const char* key);
// The row's text in g_lang (a pointer into TEXTS), or key itself when no row has it.
const char* T(const char* key);
std::string Tf(const char* key, const TextArgs& args);
// Every member of the object args becomes one pair (name, member.str("")).
std::string Tf(const char* key, const Json& args);
// Replaces {name} by the first pair of that name; unknown placeholders and a
// lone "{" stay as written; values are never scanned again.
std::string fill(const std::string& text, const TextArgs& args);

const char* lang_name(uint32_t lang);   // "Русский" or "English"
const char* lang_code(uint32_t lang);   // "ru" or "en"
uint32_t lang_from_code(const char* code);  // Russian when it starts with "ru" in any case

// Short durations: "45s", "3 min", "5m 7s", "1h 5m" (rows s, min, ms, hm).
std::string fmt_duration(double secs);
// Whole minutes, at least 1: "7 min".
std::string fmt_minutes(double secs);
// Time left: whole minutes from a minute up ("7 min"), whole seconds below
// ("20 s", at least 1).
std::string fmt_time_left(double secs);
