// The play screen: the tab strip that replaces the header, the General,
// Language and Debug tabs with the full-rebuild card, and the Play footer.
// Every control reads its value from the game config file each frame
// (through the file's one-second copy) and writes it at once when used.
//
// Index
// - [SECTION] Choice lists
// - [SECTION] Rules behind the controls
// - [SECTION] Drawing pieces: cards, rows, switches
// - [SECTION] Tab strip
// - [SECTION] General tab
// - [SECTION] Language tab
// - [SECTION] Debug tab and full rebuild
// - [SECTION] screen_play and the Play footer

#include "settings/settings.h"
#include "settings/controls.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "steam/steam.h"
#include "media/media.h"
#include "mods/mods.h"
#include "prepare/prepare.h"
#include "ui/texts.h"
#include "ui/ui.h"

int g_tab = 0;
bool g_full_q = false;
std::string g_full_platform = "windows";

namespace {


//-----------------------------------------------------------------------------
// [SECTION] Choice lists
//-----------------------------------------------------------------------------

const Opt WINDOW_OPTS[] = {{"fullscreen", "win_full"}, {"borderless", "win_borderless"}, {"window", "win_window"}};
const Opt ASPECT_OPTS[] = {{"16:9", "16:9"}, {"16:10", "16:10"}, {"21:9", "21:9"}, {"32:9", "32:9"}};
const Opt RES_16_9[] = {{"1280x720", "1280 × 720"},
                        {"1920x1080", "1920 × 1080"},
                        {"2560x1440", "2560 × 1440"},
                        {"3840x2160", "3840 × 2160"},
                        {"display", "res_display"}};
const Opt RES_16_10[] = {{"1280x800", "1280 × 800"},
                         {"1680x1050", "1680 × 1050"},
                         {"1920x1200", "1920 × 1200"},
                         {"2560x1600", "2560 × 1600"},
                         {"display", "res_display"}};
const Opt RES_21_9[] = {{"2560x1080", "2560 × 1080"},
                        {"3440x1440", "3440 × 1440"},
                        {"3840x1600", "3840 × 1600"},
                        {"5120x2160", "5120 × 2160"},
                        {"display", "res_display"}};
const Opt RES_32_9[] = {{"3840x1080", "3840 × 1080"}, {"5120x1440", "5120 × 1440"}, {"display", "res_display"}};

struct AspectRow {
    const Opt* list;
    int n;
    double ratio;  // the ratio a resolution is classified by
};
const AspectRow RES_BY_ASPECT[] = {
    {RES_16_9, 5, 16.0 / 9}, {RES_16_10, 5, 1.6}, {RES_21_9, 5, 64.0 / 27}, {RES_32_9, 3, 32.0 / 9}};

const Opt UPSCALER_OPTS[] = {{"none", "up_none"}, {"fsr1", "aa_game"}, {"fsr3", "FSR 3.1"}};
// FSR 3.1 offers the first five rows only: it cannot supersample.
const Opt SCALE_FSR1[] = {{"50", "scale_perf"}, {"59", "scale_bal"}, {"67", "scale_qual"}, {"77", "scale_ultra"},
                          {"", "scale_game"},   {"150", "scale_150"}, {"200", "scale_200"}};
const Opt* const SCALE_FSR3 = SCALE_FSR1;
constexpr int SCALE_FSR3_N = 5;
const Opt AA_OPTS[] = {{"", "aa_fxaa"}, {"smaa", "SMAA"}, {"off", "aa_off"}};
const Opt SHARP_OPTS[] = {{"0", "sharp_off"}, {"25", "25%"}, {"", "sharp_default"}, {"75", "75%"}, {"100", "100%"}};
const Opt FPS_OPTS[] = {{"30", "30"},          {"40", "40"},          {"45", "45"},
                        {"60", "60"},          {"120", "fps_120"},    {"144", "fps_144"},
                        {"display", "fps_display"}, {"unlimited", "fps_unlimited"}};
const Opt LANG_OPTS[] = {{"", "lang_system"}, {"en-US", "English"},   {"de", "Deutsch"},
                         {"es", "Español"},   {"fr", "Français"},     {"it", "Italiano"},
                         {"nl", "Nederlands"}, {"pt", "Português"},   {"pt-BR", "Português (Brasil)"},
                         {"ru", "Русский"},   {"ja", "lang_ja"},      {"ko", "lang_ko"},
                         {"zh-Hans", "lang_zh"}};

template <int N>
constexpr int count(const Opt (&)[N]) {
    return N;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Rules behind the controls
//-----------------------------------------------------------------------------

// One decimal integer as sscanf's %d reads it (blanks, a sign, digits), kept
// inside int so a huge stored number cannot overflow.
static bool read_int(const char*& p, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p) return false;
    out = std::clamp(v, -1000000000L, 1000000000L);
    p = end;
    return true;
}

ResSize res_size(const std::string& value, ResSize display) {
    if (value == "display") return display;
    const char* p = value.c_str();
    long w = 0, h = 0;
    if (!read_int(p, w) || *p != 'x' || !read_int(++p, h)) return {1920, 1080};
    return {(int)w, (int)std::max(1L, h)};
}

int aspect_of(ResSize s) {
    double r = (double)s.w / std::max(1, s.h);
    int best = 0;
    for (int i = 1; i < 4; i++)
        if (std::fabs(r - RES_BY_ASPECT[i].ratio) < std::fabs(r - RES_BY_ASPECT[best].ratio)) best = i;
    return best;
}

const Opt* res_list(int aspect, int& n) {
    const AspectRow& row = RES_BY_ASPECT[std::clamp(aspect, 0, 3)];
    n = row.n;
    return row.list;
}

ResSize display_size() {
    const SDL_DisplayMode* m = SDL_GetDesktopDisplayMode(SDL_GetPrimaryDisplay());
    if (!m || m->h <= 0) return {1920, 1080};
    return {m->w, m->h};
}

int upscaler_mode() {
    if (cfg_get("antialias") == "fsr3") return 2;
    return cfg_get("scale") == "100" ? 0 : 1;
}

void choose_upscaler(int mode) {
    if (mode == 2) {
        cfg_set("antialias", "fsr3");
        std::string s = cfg_get("scale");
        if (s == "100" || s == "150" || s == "200") cfg_set("scale", "");
        return;
    }
    if (cfg_get("antialias") == "fsr3") cfg_set("antialias", "");
    if (mode == 1) {
        if (cfg_get("scale") == "100") cfg_set("scale", "");
    } else {
        cfg_set("scale", "100");
    }
}

void choose_aspect(int aspect, ResSize display) {
    std::string cur = cfg_or_platform("resolution");
    if (cur == "display") {
        cfg_set("resolution", "display");
        return;
    }
    int h = res_size(cur, display).h;
    const AspectRow& row = RES_BY_ASPECT[std::clamp(aspect, 0, 3)];
    int best = -1;
    long best_d = 0;
    for (int i = 0; i < row.n; i++) {
        if (strcmp(row.list[i].value, "display") == 0) continue;
        long d = std::labs((long)res_size(row.list[i].value, display).h - h);
        if (best < 0 || d < best_d) best = i, best_d = d;
    }
    cfg_set("resolution", row.list[best].value);
}

void set_debug(bool on) {
    if (on) {
        cfg_set("debug", "1");
        return;
    }
    cfg_set("debug", "");
    cfg_set("snapshots", "");
    cfg_set("gpu_marks", "");
}

std::pair<int, int> full_estimate(double secs) {
    double m = secs / 60;
    if (!(m > 0)) m = 35;  // also NaN: no usable record
    m = std::min(m, 100000.0);  // keeps the sums below inside int
    int lo = 5 * std::max(1, (int)std::floor(0.9 * m / 5));
    int hi = 5 * (int)std::floor((std::floor(1.15 * m) + 4) / 5);
    if (hi < lo + 5) hi = lo + 5;
    return {lo, hi};
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing pieces: cards, rows, switches
//-----------------------------------------------------------------------------

namespace {

ImVec2 P(float x, float y) { return ImVec2(O.x + x * S, O.y + y * S); }
float size_of(const ImFont* f) { return f ? f->LegacySize / S : 0; }

const char* label_of(const Opt& o) { return has_text(o.label) ? T(o.label) : o.label; }

// A catalogue text, looked up once per language: a lookup scans the whole
// catalogue, and the tabs show the same few dozen texts every frame.
// Keyed by the key's address, so callers pass string literals.
const char* tx(const char* key) {
    static std::vector<std::pair<const char*, const char*>> memo;
    static uint32_t lang = ~0u;
    if (lang != g_lang) {
        memo.clear();
        lang = g_lang;
    }
    for (auto& [k, v] : memo)
        if (k == key) return v;
    memo.emplace_back(key, T(key));
    return memo.back().second;
}

// Width of the widest label of a list in the control font, measured again
// only when the language, the scale or the fonts change.
float widest(const Opt* list, int n) {
    struct Entry {
        const Opt* list;
        int n;
        float w;
    };
    static std::vector<Entry> cache;
    static uint32_t lang = ~0u;
    static float scale = 0;
    static ImFont* font = nullptr;
    if (lang != g_lang || scale != S || font != g_media.control) {
        cache.clear();
        lang = g_lang, scale = S, font = g_media.control;
    }
    for (const Entry& e : cache)
        if (e.list == list && e.n == n) return e.w;
    float w = 0;
    for (int i = 0; i < n; i++) w = std::max(w, measure_text(g_media.control, label_of(list[i])));
    cache.push_back({list, n, w});
    return w;
}
// The width a dropdown gives itself when asked for none.
float auto_width(const Opt* list, int n) { return std::max(126.0f, widest(list, n) + 52); }

// A grey note under a row, on one line inside the card.
void note(float y, const char* key) {
    std::string text = fit(g_media.small, tx(key), 696);
    text_mid(g_media.small, 52, y, 0x969696, text.c_str());
}

// Lets the scrolling body know where the content ends.
void content_end(float y) {
    ImGui::SetCursorScreenPos(P(0, y));
    ImGui::Dummy(ImVec2(1, 1));
}

}  // namespace

void card(float x0, float y0, float x1, float y1) {
    if (!DL) return;
    DL->ChannelsSetCurrent(0);
    DL->AddRectFilled(P(x0, y0), P(x1, y1), col(0x1C1C1C), 10 * S);
    DL->ChannelsSetCurrent(1);
}
void card(float y0, float y1) { card(36, y0, 764, y1); }

void text_mid(ImFont* f, float x, float y, unsigned rgb, const char* text) {
    draw_text_at(f, x, y - size_of(f) / 2, col(rgb), text);
}

void section_title(float y, const char* key) { text_mid(g_media.small, 52, y, 0x969696, tx(key)); }

float row_label(float y, const char* key) {
    const char* text = tx(key);
    text_mid(g_media.row, 52, y, 0xF2F2F2, text);
    return 52 + measure_text(g_media.row, text);
}

bool toggle(const char* id, float y, bool on) {
    bool hov = false;
    bool clicked = hit(id, &hov, nullptr, true, 710, y - 11, 38, 22);
    if (!DL) return clicked;
    unsigned fill = on ? (hov ? ACCENT_HOVERED_RGB : ACCENT_RGB) : (hov ? 0x363636 : 0x2B2B2B);
    DL->AddRectFilled(P(710, y - 11), P(748, y + 11), col(fill), 11 * S);
    DL->AddCircleFilled(P(on ? 737 : 721, y), 8 * S, col(0xF2F2F2), 24);
    return clicked;
}

//-----------------------------------------------------------------------------
// [SECTION] Tab strip
//-----------------------------------------------------------------------------

namespace {

const char* const TABS[5] = {"tab_main", "tab_lang", "tab_controls", "tab_mods", "tab_debug"};

}  // namespace

void shoulder_names(std::string& left, std::string& right) {
    left = "L1";
    right = "R1";
    const char* deck = getenv("SteamDeck");
    if (deck && strcmp(deck, "1") == 0) return;
    int n = 0;
    SDL_JoystickID* pads = SDL_GetGamepads(&n);
    if (pads && n > 0) {
        switch (SDL_GetGamepadTypeForID(pads[0])) {
        case SDL_GAMEPAD_TYPE_XBOX360:
        case SDL_GAMEPAD_TYPE_XBOXONE: left = "LB", right = "RB"; break;
        case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO:
        case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: left = "L", right = "R"; break;
        default: break;
        }
    }
    SDL_free(pads);
}

void play_tabs() {
    bool pad = SDL_HasGamepad();
    bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    bool shoulder = false;
    // A question on show keeps the pad inside it: no other tab.
    if (pad && !g_cap_active && !popup && !question_shown()) {
        int before = g_tab;
        if (ImGui::IsKeyPressed(ImGuiKey_GamepadL1, false)) g_tab = (g_tab + 4) % 5;
        if (ImGui::IsKeyPressed(ImGuiKey_GamepadR1, false)) g_tab = (g_tab + 1) % 5;
        shoulder = g_tab != before;
    }
    std::string left, right;
    shoulder_names(left, right);
    float x = 36;
    if (pad) {
        tab_badge(36, left.c_str());
        x = 36 + std::max(22.0f, measure_text(g_media.small, left.c_str()) + 10) + 10;
    }
    ImFont* f = g_media.control;
    ImGuiContext& g = *GImGui;
    ImGuiNavItemData selected;  // the selected tab as a move's result
    bool on_tab = false;        // the focus is on one of the tabs
    for (int i = 0; i < 5; i++) {
        const char* label = tx(TABS[i]);
        float w = measure_text(f, label) + 24;
        bool hov = false;
        if (hit(TABS[i], &hov, nullptr, true, x, 20, w, 32)) g_tab = i;
        on_tab = on_tab || g.LastItemData.ID == g.NavId;
        // The controls of the old tab are gone: the focus goes to the new tab.
        if (shoulder && i == g_tab) ImGui::FocusItem();
        if (i == g_tab && g.NavMoveScoringItems && !question_outside()) {
            // Keep the item's data without ending the scoring of the tabs after it.
            bool any = g.NavAnyRequest;
            ImGui::NavMoveRequestResolveWithLastItem(&selected);
            g.NavMoveScoringItems = true;
            g.NavAnyRequest = any;
        }
        if (i == g_tab || hov) DL->AddRectFilled(P(x, 20), P(x + w, 52), col(i == g_tab ? 0x2E2E2E : 0x242424), 6 * S);
        text_mid(f, x + 12, 36, 0xF2F2F2, label);
        x += w + 2;
    }
    // Up from a control that has nothing above it (the right-hand column
    // lies beside the strip, not under it) lands on the tab it belongs to,
    // so the strip is reachable from every control with keys or a pad.
    // A question on show keeps the focus among its answers (selected stays empty).
    if (g.NavMoveScoringItems && g.NavMoveDir == ImGuiDir_Up && !on_tab && selected.ID != 0 &&
        g.NavMoveResultLocal.ID == 0 && g.NavMoveResultLocalVisible.ID == 0 && g.NavMoveResultOther.ID == 0)
        g.NavMoveResultLocal = selected;
    if (pad) tab_badge(x - 2 + 10, right.c_str());
    DL->AddLine(P(0, 60), P(800, 60), col(0x282828), S);
}

//-----------------------------------------------------------------------------
// [SECTION] General tab
//-----------------------------------------------------------------------------

static void tab_general() {
    section_title(100, "sec_screen");
    int mode = upscaler_mode();

    float y = 132;
    row_label(y, "row_window");
    int win = segmented("window", 748, y, WINDOW_OPTS, opt_index(WINDOW_OPTS, cfg_or_platform("window").c_str()));
    if (win >= 0) cfg_set("window", WINDOW_OPTS[win].value);

    y = 170;
    row_label(y, "row_res");
    std::string res = cfg_or_platform("resolution");
    ResSize display = display_size();
    int aspect = aspect_of(res_size(res, display));
    const AspectRow& row = RES_BY_ASPECT[aspect];
    float rw = auto_width(row.list, row.n);
    int pick = dropdown_n("res", 748, y, rw, row.list, row.n, opt_index(row.list, row.n, res.c_str()));
    if (pick >= 0) cfg_set("resolution", row.list[pick].value);
    int a = dropdown_n("aspect", 748 - rw - 8, y, widest(ASPECT_OPTS, 4) + 50, ASPECT_OPTS, 4, aspect);
    if (a >= 0 && a != aspect) choose_aspect(a, display);

    y = 208;
    row_label(y, "row_scale");
    float sw = std::max(126.0f, widest(SCALE_FSR1, count(SCALE_FSR1)) + 52);
    std::string scale = cfg_get("scale");
    int s = -1;
    if (mode == 2) {
        s = dropdown_n("scale", 748, y, sw, SCALE_FSR3, SCALE_FSR3_N, opt_index(SCALE_FSR3, SCALE_FSR3_N, scale.c_str()));
    } else if (mode == 1) {
        s = dropdown_n("scale", 748, y, sw, SCALE_FSR1, count(SCALE_FSR1),
                       opt_index(SCALE_FSR1, count(SCALE_FSR1), scale.c_str()));
    } else {
        DL->AddRectFilled(P(748 - sw, y - 16), P(748, y + 16), col(0x242424), 6 * S);
        text_mid(g_media.control, 748 - sw + 12, y, 0x6E6E6E, "100%");
    }
    if (s >= 0) cfg_set("scale", SCALE_FSR1[s].value);
    int u = dropdown_n("upscaler", 748 - sw - 8, y, widest(UPSCALER_OPTS, 3) + 50, UPSCALER_OPTS, 3, mode);
    if (u >= 0 && u != mode) choose_upscaler(u);

    // FSR 3.1 does its own anti-aliasing: the row goes and the rest move up.
    y = 246;
    if (mode != 2) {
        row_label(y, "row_aa");
        int i = dropdown_n("aa", 748, y, auto_width(AA_OPTS, count(AA_OPTS)), AA_OPTS, count(AA_OPTS), opt_index(AA_OPTS, cfg_get("antialias").c_str()));
        if (i >= 0) cfg_set("antialias", AA_OPTS[i].value);
        y += 38;
    }

    row_label(y, "row_sharp");
    int sh = dropdown_n("sharp", 748, y, auto_width(SHARP_OPTS, count(SHARP_OPTS)), SHARP_OPTS, count(SHARP_OPTS),
                        opt_index(SHARP_OPTS, cfg_get("sharpness").c_str(), "50"));
    if (sh >= 0) cfg_set("sharpness", SHARP_OPTS[sh].value);

    y += 38;
    row_label(y, "row_fps");
    int fps = dropdown_n("fps", 748, y, auto_width(FPS_OPTS, count(FPS_OPTS)), FPS_OPTS, count(FPS_OPTS), opt_index(FPS_OPTS, cfg_or_platform("fps").c_str()));
    if (fps >= 0) cfg_set("fps", FPS_OPTS[fps].value);

    y += 38;
    row_label(y, "row_vsync");
    std::string vsync = cfg_get("vsync");
    bool vs_on = vsync != "0" && vsync != "off";
    if (toggle("vsync", y, vs_on)) cfg_set("vsync", vs_on ? "off" : "");

    y += 38;
    float end = row_label(y, "row_counter");
    text_mid(g_media.small, end + 10, y, 0x969696, tx("counter_key"));
    bool counter = cfg_get("fps_overlay") == "1";
    if (toggle("fps_overlay", y, counter)) cfg_set("fps_overlay", counter ? "" : "1");

    card(80, y + 28);
    content_end(steam_card(y + 36) + 8);
}

//-----------------------------------------------------------------------------
// [SECTION] Language tab
//-----------------------------------------------------------------------------

static void tab_language() {
    static const Opt UI_LANGS[] = {{"ru", "Русский"}, {"en", "English"}};
    section_title(100, "sec_ui_lang");
    row_label(132, "row_ui_text");
    int ui = dropdown_n("ui_lang", 748, 132, auto_width(UI_LANGS, 2), UI_LANGS, 2, g_lang == LANG_RU ? 0 : 1);
    if (ui >= 0) {
        g_lang = lang_from_code(UI_LANGS[ui].value);
        save();
    }
    card(80, 160);

    section_title(188, "sec_game_lang");
    row_label(220, "row_text");
    int game = dropdown_n("lang", 748, 220, auto_width(LANG_OPTS, count(LANG_OPTS)), LANG_OPTS, count(LANG_OPTS), opt_index(LANG_OPTS, cfg_get("lang").c_str()));
    if (game >= 0) cfg_set("lang", LANG_OPTS[game].value);
    card(168, 248);
    content_end(220 + 36);
}

//-----------------------------------------------------------------------------
// [SECTION] Debug tab and full rebuild
//-----------------------------------------------------------------------------

// The last full run's duration, read from the install at most once a second.
static double recorded_secs() {
    static double secs = 0;
    static uint64_t at = 0;
    uint64_t now = SDL_GetTicks();
    if (at == 0 || (now > at && now - at >= 1001)) {
        secs = measured_secs();
        at = now ? now : 1;
    }
    return secs;
}

static void full_rebuild_card() {
    auto [lo, hi] = full_estimate(recorded_secs());
    std::string slo = std::to_string(lo), shi = std::to_string(hi);
    text_mid(g_media.row, 52, 342, 0xF2F2F2, tx("full_title"));
    ImFont* bm = g_media.body_medium;
    // The game started from here, and its Play stages before it, use the
    // files a rebuild deletes and writes again: until the game has ended the
    // rebuild is refused, and a question left open closes.
    bool playing = play_stage() || game_running();
    if (playing) g_full_q = false;
    if (!g_full_q) {
        std::string sub = playing ? tx("full_game_runs") : Tf("full_time", {{"lo", slo}, {"hi", shi}});
        text_mid(g_media.small, 52, 367, 0x969696, sub.c_str());
        const char* label = tx("full_btn");
        float w = measure_text(bm, label) + 34;
        if (button("full", label, Dark, !playing, 748 - w, 335, w, 38)) {
            g_full_platform = "linux";
            g_full_q = true;
        }
    } else {
        // "Rebuild" at the right edge, "Cancel" left of it. "Cancel" is the
        // safe answer: it has the focus, and Escape or B give it.
        const char* go = tx("full_go");
        const char* no = tx("cancel");
        float gw = measure_text(bm, go) + 34, nw = measure_text(bm, no) + 34;
        float no_x = 748 - gw - 8 - nw;
        std::string q = Tf("full_q", {{"lo", slo}, {"hi", shi}});
        Run run{q.c_str(), col(0xF2F2F2), nullptr};
        rich(g_media.small, &run, 1, 52, 358, no_x - 16 - 52);
        question_begin("full_rebuild");
        bool no_clicked = button("full_no", no, Dark, true, no_x, 335, nw, 38);
        question_safe_focus();
        bool go_clicked = button("full_go", go, Accent, true, 748 - gw, 335, gw, 38);
        no_clicked = no_clicked || question_back();
        question_end();
        if (no_clicked) {
            g_full_q = false;
        } else if (go_clicked) {
            g_full_q = false;
            U.full_rebuild = true;
            U.platform = g_full_platform;
            U.settings.set("platform", U.platform);
            settings_save(U.settings);
            start_build();
        }
    }
    card(320, 388);
}

static void tab_debug() {
    std::string debug = cfg_get("debug");
    bool on = !debug.empty() && debug != "0";
    row_label(108, "row_debug");
    if (toggle("debug", 108, on)) set_debug(!on);
    if (on) {
        row_label(152, "row_snapshots");
        bool snap = cfg_get("snapshots") == "1";
        if (toggle("snapshots", 152, snap)) cfg_set("snapshots", snap ? "" : "1");
        note(181, "snapshots_note");
        row_label(216, "row_gpu_marks");
        bool marks = cfg_get("gpu_marks") == "1";
        if (toggle("gpu_marks", 216, marks)) cfg_set("gpu_marks", marks ? "" : "1");
        note(245, "gpu_marks_note");
    }
    card(80, on ? 266 : 136);
    if (U.can_build) full_rebuild_card();
}

//-----------------------------------------------------------------------------
// [SECTION] screen_play and the Play footer
//-----------------------------------------------------------------------------

void screen_play() {
    // Another tab starts at its top, not at the old tab's scroll position.
    static int shown = -1;
    if (g_tab != shown) {
        ImGui::SetScrollY(0);
        shown = g_tab;
        if (g_tab == 0) steam_lookup();  // the Steam card looks again when its tab is shown
    }
    switch (g_tab) {
    case 0: tab_general(); break;
    case 1: tab_language(); break;
    case 2: screen_controls(); break;
    case 3: screen_mods(); break;
    case 4: tab_debug(); break;
    default: card(80, 160); break;  // the controls and mods tabs come later
    }
}

// The stage of a running Play sequence in place of the Play button, with
// its Cancel at the bottom right (greyed "Stopping…" once pressed).
static bool footer_play_stage() {
    if (!play_stage()) return false;
    const char* stop = tx(L.cancelled ? "stopping" : "cancel");
    float sw = measure_text(g_media.body_medium, stop) + 40;
    if (button("play_cancel", stop, Dark, !L.cancelled, 764 - sw, 446, sw, 30)) play_cancel();
    if (L.mods_proc) {
        draw_text_at(g_media.body, 36, 404, col(0xF2F2F2), tx("mods_building"));
        draw_text_at(g_media.small, 36, 448, col(0x969696), tx("mods_building_note"));
        return true;
    }
    char done[32], total[32];
    std::snprintf(done, sizeof done, "%.0f", L.shader_done);
    std::snprintf(total, sizeof total, "%.0f", L.shader_total);
    std::string t = L.shader_total > 0 ? Tf("gfx_prep", {{"done", done}, {"total", total}}) : tx("gfx_check");
    draw_text_at(g_media.body, 36, 404, col(0xF2F2F2), t.c_str());
    DL->AddRectFilled(ImVec2(O.x + 36 * S, O.y + 432 * S), ImVec2(O.x + 764 * S, O.y + 440 * S), col(0x343434), 4 * S);
    if (L.shader_total > 0) {
        float w = 728 * (float)std::min(1.0, L.shader_done / L.shader_total);
        DL->AddRectFilled(ImVec2(O.x + 36 * S, O.y + 432 * S), ImVec2(O.x + (36 + w) * S, O.y + 440 * S), col(0x3DD68C),
                          4 * S);
    }
    draw_text_at(g_media.small, 36, 448, col(0x969696), tx("gfx_note"));
    return true;
}

void footer_play() {
    if (footer_play_stage()) return;
    // While the game started from here runs, Play waits for its end; the
    // update offer waits too (its swap would replace the running game's package).
    bool running = game_running();
    const char* label = tx(running ? "play_running" : "play");
    float bw = running ? std::max(116.0f, measure_text(g_media.body_medium, label) + 48) : 116;
    bool play = button("play", label, U.upd_ready ? Dark : Accent, !running, 36, 408, bw, 48);
    // The focus goes to the item just drawn: Play, never the offer beside
    // it; a question on show (the full rebuild's, open on the Debug tab)
    // keeps it.
    if (g_focus_play) {
        if (!question_shown()) {
            ImGui::FocusItem();
            ImGui::SetNavCursorVisible(SDL_HasGamepad() || g_focus_play_ring);
        }
        g_focus_play = false;
    }
    if (play) {
        g_play_failed = false;
        L.shader_tries = 0;
        play_start();
    }
    bool offer = U.upd_ready && !running;
    if (offer) update_play_offer();  // with an offer: its button and text beside Play
    float x = offer ? 312 : 36 + bw + 16;
    // Without an offer, the line that says no update can be looked for
    // takes the offer's top line; the notes below move down as for an offer.
    bool top = offer || update_play_no_check(x);
    ImFont* f = g_media.small;
    if (L.shader_limited) {
        // Longer than the other notes here: it wraps before the window's edge.
        Run run{tx("gfx_limit"), col(0xCD6D61), nullptr};
        if (measure_text(f, run.text) <= 764 - x) draw_text_at(f, x, top ? 434 : 425, run.color, run.text);
        else rich(f, &run, 1, x, top ? 426 : 417, 764 - x, 17);
    } else if (g_play_failed) {
        draw_text_at(f, x, top ? 434 : 425, col(0xCD6D61), tx("play_failed"));
    } else if (cfg_untouched()) {
        draw_text_at(f, x, top ? 429 : 415, col(0xCD6D61), tx("cfg_untouched"));
    } else if (!(offer ? U.launcher_line : U.version_line).empty()) {
        // Beside an offer, the launcher's own version, which the offer is
        // newer than; otherwise the version the game was prepared with.
        std::string v = Tf(offer ? "cur_ver" : "port_ver", {{"v", offer ? U.launcher_line : U.version_line}});
        text_mid(f, x, top ? 443 : 432, 0x969696, v.c_str());
    }
}
