// The Controls tab: page selector, the gamepad and keyboard binding pages
// with their key capture, the mouse card and the "Reset all" footer. The
// sticks and gyro page is settings/sticks.cpp. See controls.h.
//
// Index
// - [SECTION] State and capture
// - [SECTION] Drawing helpers: cards, titles, labels, the switch
// - [SECTION] Binding pages
// - [SECTION] Mouse card
// - [SECTION] screen_controls and the demo samples

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "app/app.h"
#include "media/media.h"
#include "settings/controls.h"
#include "settings/settings.h"
#include "ui/texts.h"
#include "ui/ui.h"

//-----------------------------------------------------------------------------
// [SECTION] State and capture
//-----------------------------------------------------------------------------

Capture g_cap;
int g_ctl_tab = 0;
CtlNotice g_ctl_notice;

// The GUI library's frame number (0 before it exists).
static int gui_frame() { return ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0; }

void capture_start(bool pad, const char* action) {
    g_cap.active = true;
    g_cap.pad = pad;
    g_cap.action = action ? action : "";
    g_cap.started = SDL_GetTicks();
    g_cap.shown_frame = gui_frame();  // started from its box, which is in view
    g_cap_active = true;
}

bool capture_box_shown() { return g_cap.shown_frame == gui_frame(); }

// The event a notice's timer pushes: it only wakes the main loop.
static Uint32 wake_type() {
    static Uint32 type = 0;
    if (!type) type = SDL_RegisterEvents(1);
    return type ? type : (Uint32)SDL_EVENT_USER;
}

static Uint32 wake_loop(void* type, SDL_TimerID, Uint32) {
    SDL_Event e;
    SDL_zero(e);
    e.type = (Uint32)(uintptr_t)type;
    SDL_PushEvent(&e);
    return 0;  // once
}

void ctl_notice(bool pad, const std::string& action, const std::string& text, uint64_t ms) {
    g_ctl_notice = CtlNotice{pad, action, text, SDL_GetTicks() + ms};
    // An idle loop may sleep long; the timer makes sure a frame comes to take
    // the line away.
    SDL_AddTimer((Uint32)std::min<uint64_t>(ms + 1, 60000), wake_loop, (void*)(uintptr_t)wake_type());
}

static bool notice_under(bool pad, const char* action, uint64_t now) {
    const CtlNotice& n = g_ctl_notice;
    return !n.action.empty() && n.pad == pad && n.action == action && now < n.until;
}

std::string moves_text(bool pad, const Moves& moves, bool xbox, bool deck) {
    std::string s;
    for (const CtlMove& m : moves) {
        if (!m.row) continue;
        if (!s.empty()) s += "; ";
        const std::string& input = m.got.empty() ? m.lost : m.got;
        s += Tf(m.got.empty() ? "swap_taken" : "swap_moved",
                TextArgs{{"key", ctl_display(pad, input, xbox, deck)}, {"action", T(m.row->label)}});
    }
    return s;
}

// Says under the row of action what a new binding of it took from others.
static void tell_moves(bool pad, const char* action, const Moves& moves) {
    std::string text = moves_text(pad, moves, pad_layout_xbox(), on_deck());
    if (!text.empty()) ctl_notice(pad, action, text);
}

void capture_end() {
    g_cap.active = false;
    g_cap_active = false;
}

// Binds name and ends the capture; the press that did it is ignored by the
// UI until every input is up.
static void bind(const std::string& name) {
    Moves moves = ctl_assign(g_cap.pad, name);
    tell_moves(g_cap.pad, g_cap.action.c_str(), moves);
    capture_end();
    g_input_held = true;
}

static const char* const MOUSE_NAMES[] = {"Mouse Left", "Mouse Middle", "Mouse Right", "Mouse 4", "Mouse 5"};

bool capture_event(const SDL_Event& e) {
    if (!g_cap.active) return false;
    // Off the Controls tab nobody ends a capture by its time-out, and every
    // key would go to it: the first input after the time-out, or after the
    // waiting box left the screen, ends it and goes on to the UI. So no tab
    // is left without keyboard or pad, and no click on something else is
    // taken for a binding.
    if (SDL_GetTicks() - g_cap.started > CAPTURE_MS || !capture_box_shown()) {
        capture_end();
        return false;
    }
    switch (e.type) {
    case SDL_EVENT_KEY_DOWN: {
        if (e.key.scancode == SDL_SCANCODE_ESCAPE) {
            capture_end();
            g_input_held = true;
            return true;
        }
        if (g_cap.pad || e.key.repeat) return true;
        SDL_Scancode sc = e.key.scancode;
        if (sc == SDL_SCANCODE_F9 || sc == SDL_SCANCODE_F10 || sc == SDL_SCANCODE_F11) return true;
        const char* name = SDL_GetScancodeName(sc);
        // A comma list cannot hold a name with a comma in it (the "," key):
        // stored, it would read back as no binding at all.
        if (!name || !*name || strchr(name, ',')) return true;
        bind(name);
        return true;
    }
    case SDL_EVENT_KEY_UP:
        // The release of the key that started the capture (Enter, Space)
        // must reach the GUI library, or it counts that key as held and
        // presses the box again once the capture ends. A release alone
        // clicks nothing.
        return false;
    case SDL_EVENT_TEXT_INPUT:
        return true;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (!g_cap.pad && e.button.button >= 1 && e.button.button <= 5) {
            bind(MOUSE_NAMES[e.button.button - 1]);
            return true;
        }
        capture_end();
        return false;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        bool trigger = e.gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || e.gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER;
        if (g_cap.pad && trigger && e.gaxis.value > 20000) {
            const char* name = SDL_GetGamepadStringForAxis((SDL_GamepadAxis)e.gaxis.axis);
            if (name && *name) bind(name);
        }
        return true;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN: {
        if (!g_cap.pad) return true;
        const char* name = SDL_GetGamepadStringForButton((SDL_GamepadButton)e.gbutton.button);
        if (name && *name && !strchr(name, ',')) bind(name);
        return true;
    }
    default:
        return false;
    }
}

bool sticks_page_shown() { return U.screen == 3 && g_tab == 2 && g_ctl_tab == 1; }

//-----------------------------------------------------------------------------
// [SECTION] Drawing helpers: filled shapes and wrapped notes
//-----------------------------------------------------------------------------

static ImVec2 P(float x, float y) { return ImVec2(O.x + x * S, O.y + y * S); }
static void fill(float x0, float y0, float x1, float y1, unsigned rgb, float r) {
    if (DL) DL->AddRectFilled(P(x0, y0), P(x1, y1), col(rgb), r * S);
}

// A grey small note from (x, y) wrapped at width; gives its height.
static float note(float x, float y, float width, const char* text, unsigned rgb = 0x969696) {
    Run run{text, col(rgb), nullptr};
    return rich(g_media.small, &run, 1, x, y, width);
}

//-----------------------------------------------------------------------------
// [SECTION] Binding pages
//-----------------------------------------------------------------------------

// A box never grows past this: a hand-made list of a hundred names is cut
// short instead of running off the canvas.
static const float BOX_MAX = 340;
static const size_t SHOWN_NAMES = 12;

// The names as the box shows them, joined with ", ".
static std::string shown_names(bool pad, const Names& names, bool xbox, bool deck) {
    std::string s;
    for (size_t i = 0; i < names.size() && i < SHOWN_NAMES; i++) {
        if (i) s += ", ";
        s += ctl_display(pad, names[i], xbox, deck);
    }
    if (names.size() > SHOWN_NAMES) s += ", \u2026";
    return s;
}

// What every row of a page needs from outside, read once per frame.
struct PageView {
    bool pad;          // pad bindings (else keys)
    bool xbox, deck;   // the layout in use, a Steam Deck
    float top, bottom; // the part of the page in view, logical units
    uint64_t now;      // SDL_GetTicks()
};

static bool waiting_on(bool pad, const Ctl& row) { return g_cap.active && g_cap.pad == pad && g_cap.action == row.name; }

// What a binding row shows, kept until what it is made from changes: the
// stored binding, the layout, the language or the fonts (a scale change
// loads new ones). Building the names and measuring and fitting the texts
// was most of the page's frame.
struct RowText {
    std::string stored;           // the config value it was made from
    bool xbox = false, deck = false;
    uint32_t lang = 0;
    const void* font = nullptr;   // g_media.control then
    float scale = 0;
    bool made = false;            // the fields below are set
    bool unbound = false;         // no input is bound
    std::string text;             // the box's text, fitted
    float tw = 0, w = 0;          // its width and the box's
    std::string label;            // the row's label, fitted
};
static std::map<std::pair<const Ctl*, bool>, RowText> g_row_texts;  // by action and page (pad or keys)

// The box's text and widths for text on control font cf.
static void box_text(ImFont* cf, std::string& text, float& tw, float& w) {
    tw = measure_text(cf, text.c_str());
    w = std::max(132.0f, tw + 28);
    if (w > BOX_MAX) {
        text = fit(cf, text.c_str(), BOX_MAX - 28);
        tw = measure_text(cf, text.c_str());
        w = BOX_MAX;
    }
}

static const RowText& row_text(const PageView& v, const Ctl& row) {
    RowText& r = g_row_texts[{&row, v.pad}];
    std::string stored = cfg_get(ctl_key(v.pad, row).c_str());
    if (r.made && r.stored == stored && r.xbox == v.xbox && r.deck == v.deck && r.lang == g_lang &&
        r.font == g_media.control && r.scale == S)
        return r;
    Names names = ctl_names(v.pad, row, stored, v.xbox);
    r.unbound = names.empty();
    r.text = r.unbound ? T("ctl_unbound") : shown_names(v.pad, names, v.xbox, v.deck);
    box_text(g_media.control, r.text, r.tw, r.w);
    float label_end = stored.empty() ? 748 - r.w - 12 : 748 - r.w - 8 - 28 - 12;
    r.label = fit(g_media.row, T(row.label), std::max(40.0f, label_end - 52));
    r.stored = std::move(stored);
    r.xbox = v.xbox, r.deck = v.deck, r.lang = g_lang, r.font = g_media.control, r.scale = S;
    r.made = true;
    return r;
}

// The row that holds the keyboard or pad focus is drawn wherever it is, so
// that Enter still reaches it after the wheel scrolled it away.
static const Ctl* g_focus_row = nullptr;  // its action; null when no row has the focus
static bool g_focus_seen = false;         // the focus was seen on a row this frame

static void note_row_focus(const Ctl& row) {
    if (!ImGui::IsItemFocused()) return;
    g_focus_row = &row;
    g_focus_seen = true;
}

static void binding_row(const PageView& v, const Ctl& row, float y) {
    ImFont* cf = g_media.control;
    bool pad = v.pad;
    bool waiting = waiting_on(pad, row);
    const RowText& shown = row_text(v, row);
    std::string text;
    float tw = shown.tw, w = shown.w;
    if (waiting) {
        text = T(pad ? "press_button" : "press_key");
        box_text(cf, text, tw, w);
    }
    float left = 748 - w;
    std::string id = std::string(pad ? "bp_" : "bk_") + row.name;
    bool hov = false;
    if (hit(id.c_str(), &hov, nullptr, true, left, y - 16, w, 32) && !waiting) {
        // Without a gamepad no press can come: say so instead of waiting.
        if (pad && !SDL_HasGamepad()) ctl_notice(pad, row.name, T("cap_no_pad"));
        else capture_start(pad, row.name);
    }
    note_row_focus(row);
    if (waiting_on(pad, row) && y + 16 > v.top && y - 16 < v.bottom) g_cap.shown_frame = gui_frame();
    fill(left, y - 16, 748, y + 16, waiting ? 0x2E2E2E : hov ? 0x363636 : 0x2B2B2B, 6);
    if (waiting && DL) DL->AddRect(P(left, y - 16), P(748, y + 16), col(0x40B396), 6 * S, 0, 1.5f * S);
    unsigned ink = waiting ? 0x40B396 : shown.unbound ? 0x6E6E6E : 0xF2F2F2;
    text_mid(cf, left + (w - tw) / 2, y, ink, waiting ? text.c_str() : shown.text.c_str());

    // A wait box of another width (a few seconds at most) fits the label anew.
    float rx = left - 8 - 28;
    float label_end = shown.stored.empty() ? left - 12 : rx - 12;
    std::string label = w == shown.w ? std::string() : fit(g_media.row, T(row.label), std::max(40.0f, label_end - 52));
    text_mid(g_media.row, 52, y, 0xF2F2F2, w == shown.w ? shown.label.c_str() : label.c_str());
    if (!shown.stored.empty()) {
        if (reset_button(("rs_" + id).c_str(), rx, y))
            tell_moves(pad, row.name, ctl_set(pad, row, split_list(ctl_default(pad, row))));
        note_row_focus(row);
    }
}

// Title and rows of one table in a card from y0; gives the card's bottom. A
// row with a notice gets one more line under it.
static float binding_section(const PageView& v, float y0, const char* title_key, const Ctl* rows, int n) {
    section_title(y0 + 20, title_key);
    float y = y0 + 52;
    for (int i = 0; i < n; i++, y += 38) {
        // Rows out of view are not drawn, but for a margin of one row, which
        // the keyboard and the pad move the focus to, and the focused row.
        if ((y + 54 > v.top && y - 54 < v.bottom) || g_focus_row == &rows[i]) binding_row(v, rows[i], y);
        if (!notice_under(v.pad, rows[i].name, v.now)) continue;
        std::string line = fit(g_media.small, g_ctl_notice.text.c_str(), 696);
        text_mid(g_media.small, 52, y + 29, 0x40B396, line.c_str());
        y += 20;
    }
    float bottom = y - 38 + 28;
    card(36, y0, 764, bottom);
    return bottom;
}

static const Opt LAYOUT_OPTS[] = {{"nintendo", "layout_nintendo"}, {"xbox", "layout_xbox"}};

// The layout card of the gamepad page from y0; gives its bottom.
static float layout_card(float y0) {
    ImFont* cf = g_media.control;
    section_title(144, "sec_layout");
    row_label(176, "row_layout");
    int current = pad_layout_xbox() ? 1 : 0;
    float w[2], total = 4;
    for (int i = 0; i < 2; i++) total += w[i] = measure_text(cf, T(LAYOUT_OPTS[i].label)) + 24;
    float x = 748 - total;
    fill(x, 160, 748, 192, 0x242424, 8);
    x += 2;
    for (int i = 0; i < 2; i++) {
        char id[32];
        snprintf(id, sizeof id, "%s%d", "pad_layout", i);
        bool hov = false;
        if (hit(id, &hov, nullptr, true, x, 162, w[i], 28) && i != current) {
            const char* platform_default = on_deck() ? "xbox" : "nintendo";
            const char* value = LAYOUT_OPTS[i].value;
            cfg_set("pad_layout", strcmp(value, platform_default) == 0 ? "" : value);
        }
        if (i == current) fill(x, 162, x + w[i], 190, 0x3A3A3A, 6);
        else if (hov) fill(x, 162, x + w[i], 190, 0x2B2B2B, 6);
        text_mid(cf, x + 12, 176, 0xF2F2F2, T(LAYOUT_OPTS[i].label));
        x += w[i];
    }
    float bottom = 200 + note(52, 200, 696, T("layout_note")) + 12;
    card(36, y0, 764, bottom);
    return bottom;
}

ResetUndo g_reset_undo;

void reset_all(bool pad) {
    // The bindings as they were, for the "Undo" shown beside the notice.
    ResetUndo undo{pad, {}, SDL_GetTicks() + RESET_UNDO_MS};
    auto reset = [&](const Ctl& row) {
        std::string key = ctl_key(pad, row);
        undo.was.emplace_back(key, cfg_get(key.c_str()));
        cfg_set(key.c_str(), "");
    };
    for (const Ctl& row : CTL_BUTTONS) reset(row);
    if (!pad)
        for (const Ctl& row : CTL_MOVE) reset(row);
    capture_end();
    g_ctl_notice = CtlNotice{};  // what moved before is undone
    g_reset_undo = std::move(undo);
    // An idle loop may sleep long: a frame comes when the offer is due to go.
    SDL_AddTimer((Uint32)RESET_UNDO_MS + 1, wake_loop, (void*)(uintptr_t)wake_type());
}

void reset_undo() {
    for (const auto& [key, value] : g_reset_undo.was) cfg_set(key.c_str(), value);
    g_reset_undo = ResetUndo{};
}

//-----------------------------------------------------------------------------
// [SECTION] Mouse card
//-----------------------------------------------------------------------------

float mouse_value(const std::string& stored, float maximum) {
    if (stored.empty()) return 1.0f;
    float v = (float)SDL_atof(stored.c_str());
    if (!(v >= 0.1f)) v = 0.1f;  // NaN included
    return std::min(v, maximum);
}

std::string mouse_stored(float v) {
    if (std::fabs(v - 1.0f) <= 0.01f) return "";
    char text[32];
    snprintf(text, sizeof text, "%.1f", v);
    return text;
}

static void mouse_row_slider(const char* label, const char* key, float y, float maximum) {
    float v = mouse_value(cfg_get(key), maximum);
    // The slider starts at x 340 whatever the language: the label ends before it.
    std::string text = fit(g_media.row, T(label), 340 - 16 - 52);
    text_mid(g_media.row, 52, y, 0xF2F2F2, text.c_str());
    std::string shown = num_text(v, 1);
    ImFont* cf = g_media.control;
    text_mid(cf, 748 - measure_text(cf, shown.c_str()), y, 0xF2F2F2, shown.c_str());
    std::string id = std::string("sl_") + key;
    if (slider(id.c_str(), 340, y, 356, &v, 0.1f, maximum, 0.1f)) cfg_set(key, mouse_stored(v));
}

// The mouse card from y0; gives its bottom. Out of view (and a row's margin)
// it is not drawn and keeps the height it had, unless one of its controls
// has the focus.
static float mouse_card(const PageView& v, float y0) {
    static float height = 200;   // as last drawn
    static bool focused = false;  // one of its controls had the focus when last drawn
    if (!focused && (y0 > v.bottom + 54 || y0 + height < v.top - 54)) return y0 + height;
    section_title(y0 + 20, "sec_mouse");
    mouse_row_slider("row_mouse_sens", "mouse_sens", y0 + 52, 5);
    focused = ImGui::IsItemFocused();
    mouse_row_slider("row_mouse_aim", "mouse_aim", y0 + 90, 3);
    focused = focused || ImGui::IsItemFocused();
    row_label(y0 + 128, "row_mouse_invert");
    bool on = cfg_get("mouse_invert") == "1";
    if (toggle("mouse_invert", y0 + 128, on)) cfg_set("mouse_invert", on ? "" : "1");
    focused = focused || ImGui::IsItemFocused();
    float bottom = y0 + 152 + note(52, y0 + 152, 696, T("mouse_note")) + 12;
    card(36, y0, 764, bottom);
    height = bottom - y0;
    return bottom;
}

//-----------------------------------------------------------------------------
// [SECTION] screen_controls and the demo samples
//-----------------------------------------------------------------------------

static void bindings_page(bool pad) {
    PageView v{pad, pad_layout_xbox(), on_deck(), 0, 0, SDL_GetTicks()};
    ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
    v.top = (wp.y - O.y) / S;
    v.bottom = (wp.y + ws.y - O.y) / S;
    float y = 124;
    g_focus_seen = false;
    if (pad) y = layout_card(y) + 8;
    y = binding_section(v, y, "sec_buttons", CTL_BUTTONS, CTL_BUTTON_COUNT) + 8;
    if (!pad) {
        y = binding_section(v, y, "sec_move", CTL_MOVE, CTL_MOVE_COUNT) + 8;
        y = mouse_card(v, y) + 8;
    }
    // Footer: the note beside "Reset all"; for a few seconds after it was
    // pressed, a notice and "Undo", which puts the bindings back as they were.
    const char* label = T("ctl_reset_all");
    float bw = measure_text(g_media.body_medium, label) + 34;
    bool undo = !g_reset_undo.was.empty() && g_reset_undo.pad == pad && v.now < g_reset_undo.until;
    // "Undo" had the keyboard or pad focus the last time it was drawn.
    static bool undo_focused = false;
    if (undo) {
        const char* undo_label = T("ctl_undo");
        float uw = measure_text(g_media.body_medium, undo_label) + 34;
        float ux = 748 - bw - 8 - uw;
        note(52, y + 12, ux - 16 - 52, T("ctl_reset_done"));
        bool pressed = button("ctl_undo", undo_label, Dark, true, ux, y + 6, uw, 38);
        undo_focused = ImGui::IsItemFocused();
        if (pressed) reset_undo();
    } else if (y + 12 < v.bottom + 54) {
        note(52, y + 12, 748 - bw - 16 - 52, T("ctl_applies"));
    }
    if (button("ctl_reset_all", label, Dark, true, 748 - bw, y + 6, bw, 38)) reset_all(pad);
    // "Undo" went away (pressed, or its time ran out) with the focus on it:
    // the focus goes back to "Reset all", its ring shown as it was.
    if (!undo && undo_focused) {
        ImGui::FocusItem();
        undo_focused = false;
    }
    if (!g_focus_seen) g_focus_row = nullptr;
    ImGui::SetCursorScreenPos(P(0, y + 56));
    ImGui::Dummy(ImVec2(1, 1));
}

void screen_controls() {
    uint64_t now = SDL_GetTicks();
    if (g_cap.active && now - g_cap.started > CAPTURE_MS) capture_end();
    // A gamepad unplugged while its press was awaited.
    if (g_cap.active && g_cap.pad && !SDL_HasGamepad()) {
        ctl_notice(true, g_cap.action, T("cap_no_pad"));
        capture_end();
    }
    if (!g_ctl_notice.action.empty() && now >= g_ctl_notice.until) g_ctl_notice = CtlNotice{};
    if (!g_reset_undo.was.empty() && now >= g_reset_undo.until) g_reset_undo = ResetUndo{};
    static const Opt DEV_OPTS[] = {{"pad", "ctl_gamepad"}, {"sticks", "ctl_sticks"}, {"key", "ctl_keyboard"}};
    float right = 36 + 4;
    for (const Opt& o : DEV_OPTS) right += measure_text(g_media.control, T(o.label)) + 24;
    int page = std::clamp(g_ctl_tab, 0, 2);
    int chosen = segmented("ctl_dev", right, 98, DEV_OPTS, page);
    if (chosen >= 0) {
        g_ctl_tab = page = chosen;
        capture_end();
    }
    if (page == 1) sticks_page();
    else bindings_page(page == 0);
    // A box scrolled out of view, or a page without it: the capture ends as
    // Escape ends it, so a later click cannot be bound to a box nobody sees.
    if (g_cap.active && !capture_box_shown()) capture_end();
}

static bool is(const char* a, const char* b) { return strcmp(a, b) == 0; }

void controls_demo(const char* name) {
    if (strncmp(name, "play", 4) != 0) return;
    if (is(name, "play_pad") || is(name, "play_keys") || is(name, "play_sticks")) g_tab = 2;
    g_ctl_tab = is(name, "play_keys") ? 2 : is(name, "play_sticks") ? 1 : 0;
    g_demo_sticks = is(name, "play_sticks");
    const char* wait = getenv("QMRCH_LAUNCHER_DEMO_WAIT");
    if (wait && *wait) capture_start(g_ctl_tab == 0, wait);
}
