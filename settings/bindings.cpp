// The bindings model: the two action tables, reading a binding with its
// default, storing it so that defaults stay implicit, and the swap rule that
// keeps every input on one action of its kind. See controls.h.

#include <SDL3/SDL.h>

#include <cstring>

#include "app/app.h"
#include "settings/controls.h"
#include "settings/settings.h"
#include "ui/texts.h"

const Ctl CTL_BUTTONS[CTL_BUTTON_COUNT] = {
    {"a", "act_a", "b", "a", "E"},
    {"b", "act_b", "a", "b", "Left Shift"},
    {"x", "act_x", "y", "x", "Space"},
    {"y", "act_y", "x", "y", "Mouse Left,T"},
    {"l", "act_l", "leftshoulder", "leftshoulder", "Q"},
    {"r", "act_r", "rightshoulder", "rightshoulder", "R"},
    {"zl", "act_zl", "lefttrigger", "lefttrigger", "Mouse Right,Z"},
    {"zr", "act_zr", "righttrigger", "righttrigger", "F,X"},
    {"plus", "act_plus", "start", "start", "Escape"},
    {"minus", "act_minus", "back", "back", "Tab,M"},
    {"lstick", "act_lstick", "leftstick", "leftstick", "Left Ctrl"},
    {"rstick", "act_rstick", "rightstick", "rightstick", "C"},
    {"up", "act_up", "dpup", "dpup", "2"},
    {"down", "act_down", "dpdown", "dpdown", "4"},
    {"left", "act_left", "dpleft", "dpleft", "1,Mouse 4"},
    {"right", "act_right", "dpright", "dpright", "3,Mouse 5"},
};

const Ctl CTL_MOVE[CTL_MOVE_COUNT] = {
    {"move_up", "act_move_up", nullptr, nullptr, "W"},
    {"move_down", "act_move_down", nullptr, nullptr, "S"},
    {"move_left", "act_move_left", nullptr, nullptr, "A"},
    {"move_right", "act_move_right", nullptr, nullptr, "D"},
    {"cam_up", "act_cam_up", nullptr, nullptr, "Up"},
    {"cam_down", "act_cam_down", nullptr, nullptr, "Down"},
    {"cam_left", "act_cam_left", nullptr, nullptr, "Left"},
    {"cam_right", "act_cam_right", nullptr, nullptr, "Right"},
};

static bool same(const std::string& a, const std::string& b) { return SDL_strcasecmp(a.c_str(), b.c_str()) == 0; }

bool pad_layout_xbox() {
    std::string layout = cfg_get("pad_layout");
    if (layout.empty()) return on_deck();
    return layout == "xbox";
}

std::string ctl_key(bool pad, const Ctl& c) { return std::string(pad ? "pad_" : "key_") + c.name; }

static const char* default_of(bool pad, const Ctl& c, bool xbox) {
    if (!pad) return c.keys;
    const char* button = xbox ? c.pad_xbox : c.pad_nintendo;
    return button ? button : "";
}

std::string ctl_default(bool pad, const Ctl& c) { return default_of(pad, c, pad && pad_layout_xbox()); }

Names ctl_names(bool pad, const Ctl& c, const std::string& stored, bool xbox) {
    if (pad && !c.pad_nintendo) return {};
    const std::string& value = stored.empty() ? std::string(default_of(pad, c, xbox)) : stored;
    if (value == "none") return {};
    return split_list(value);
}

Names ctl_current(bool pad, const Ctl& c) {
    return ctl_names(pad, c, cfg_get(ctl_key(pad, c).c_str()), pad && pad_layout_xbox());
}

bool has_input(const Names& list, const std::string& name) {
    for (const std::string& n : list)
        if (same(n, name)) return true;
    return false;
}

void ctl_store(bool pad, const Ctl& c, const Names& list) {
    // Empty names cannot be stored in a comma list; dropping them keeps
    // "only empty names" the same as an empty list.
    Names kept;
    std::string joined;
    for (const std::string& n : list) {
        if (n.empty()) continue;
        if (!joined.empty()) joined += ",";
        joined += n;
        kept.push_back(n);
    }
    if (joined.empty()) joined = "none";
    Names def = split_list(ctl_default(pad, c));
    bool equal = kept.size() == def.size();
    for (size_t i = 0; equal && i < kept.size(); i++) equal = same(kept[i], def[i]);
    cfg_set(ctl_key(pad, c).c_str(), equal ? "" : joined);
}

Moves ctl_set(bool pad, const Ctl& c, const Names& list) {
    Moves moves;
    Names old = ctl_current(pad, c);
    Names freed;
    for (const std::string& n : old)
        if (!has_input(list, n)) freed.push_back(n);
    // One cursor for the whole walk: a freed input is offered once only.
    size_t cursor = 0;
    auto resolve = [&](const Ctl& row) {
        if (strcmp(row.name, c.name) == 0) return;
        if (pad && !row.pad_nintendo) return;
        Names cur = ctl_current(pad, row), out;
        bool changed = false;
        for (const std::string& b : cur) {
            if (!has_input(list, b)) {
                out.push_back(b);
                continue;
            }
            changed = true;
            CtlMove move{&row, b, ""};
            while (cursor < freed.size()) {
                const std::string& offer = freed[cursor++];
                if (has_input(out, offer) || has_input(cur, offer)) continue;
                out.push_back(offer);
                move.got = offer;
                break;
            }
            moves.push_back(move);
        }
        if (changed) ctl_store(pad, row, out);
    };
    for (const Ctl& row : CTL_BUTTONS) resolve(row);
    if (!pad)
        for (const Ctl& row : CTL_MOVE) resolve(row);
    ctl_store(pad, c, list);
    return moves;
}

const Ctl* ctl_find(const std::string& name) {
    for (const Ctl& row : CTL_BUTTONS)
        if (name == row.name) return &row;
    for (const Ctl& row : CTL_MOVE)
        if (name == row.name) return &row;
    return nullptr;
}

Moves ctl_assign(bool pad, const std::string& name) {
    const Ctl* row = ctl_find(g_cap.action);
    // A keys-only row has no pad binding to replace.
    if (!row || (pad && !row->pad_nintendo)) return {};
    return ctl_set(pad, *row, Names{name});
}

std::string ctl_display(bool pad, const std::string& name, bool xbox, bool deck) {
    auto is = [&](const char* s) { return same(name, s); };
    if (!pad) {
        if (is("Mouse Left")) return T("mouse_left");
        if (is("Mouse Right")) return T("mouse_right");
        if (is("Mouse Middle")) return T("mouse_middle");
        // Keys with a name of their own in the UI language (SDL names them in English).
        static const char* const KEY_NAMES[][2] = {
            {"Space", "key_space"},           {"Up", "key_up"},
            {"Down", "key_down"},             {"Left", "key_left"},
            {"Right", "key_right"},           {"Left Shift", "key_lshift"},
            {"Right Shift", "key_rshift"},    {"Left Ctrl", "key_lctrl"},
            {"Right Ctrl", "key_rctrl"},      {"Left Alt", "key_lalt"},
            {"Right Alt", "key_ralt"},        {"Return", "key_return"},
            {"Backspace", "key_backspace"},   {"Tab", "key_tab"},
            {"CapsLock", "key_capslock"},     {"Escape", "key_escape"},
            {"Delete", "key_delete"},         {"Insert", "key_insert"},
            {"Home", "key_home"},             {"End", "key_end"},
            {"PageUp", "key_pageup"},         {"PageDown", "key_pagedown"},
        };
        for (const auto& k : KEY_NAMES)
            if (is(k[0])) return T(k[1]);
        return name;
    }
    if (is("a")) return xbox ? "A" : "B";
    if (is("b")) return xbox ? "B" : "A";
    if (is("x")) return xbox ? "X" : "Y";
    if (is("y")) return xbox ? "Y" : "X";
    if (is("leftshoulder")) return deck ? "L1" : xbox ? "LB" : "L";
    if (is("rightshoulder")) return deck ? "R1" : xbox ? "RB" : "R";
    if (is("lefttrigger")) return deck ? "L2" : xbox ? "LT" : "ZL";
    if (is("righttrigger")) return deck ? "R2" : xbox ? "RT" : "ZR";
    if (is("back")) return xbox || deck ? "View" : "\u2212";
    if (is("start")) return xbox || deck ? "Menu" : "+";
    if (is("leftstick")) return "LS";
    if (is("rightstick")) return "RS";
    if (is("dpup")) return "\u2191";
    if (is("dpdown")) return "\u2193";
    if (is("dpleft")) return "\u2190";
    if (is("dpright")) return "\u2192";
    if (is("misc1")) return "Share";
    if (name.size() > 6 && SDL_strncasecmp(name.c_str(), "paddle", 6) == 0) return "P" + name.substr(6);
    return name;
}
