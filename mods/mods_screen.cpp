// The Mods tab of the play screen: the header with the note, Refresh and the
// mods folder button, then one card per mod in display order with its move
// buttons, its switch, its details line and, unfolded, its cheat list. Drawn
// from M every frame; a click changes M and saves at once.
//
// Index
// - [SECTION] Drawing helpers
// - [SECTION] One mod card
// - [SECTION] screen_mods

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <string>

#include "media/media.h"
#include "mods/mods.h"
#include "prepare/prepare.h"
#include "settings/settings.h"
#include "ui/texts.h"
#include "ui/ui.h"

//-----------------------------------------------------------------------------
// [SECTION] Drawing helpers
//-----------------------------------------------------------------------------

namespace {

// Cards and cheat rows this far outside the visible part of the body are not
// drawn. One card's height: the keyboard and the pad move the focus to the
// next card or row, which must exist to be found; anything further costs
// time for nothing, at 5 mods as at 100,000.
constexpr float VIEW_MARGIN = 100;
constexpr float CHEAT_ROW = 16 + 16;

std::unordered_map<std::string, RowHeights> g_rows;  // cheat rows of each unfolded mod, by name
float g_view_top = 0, g_view_bottom = 0;         // this frame's drawn band of the body, page units

// The card (and cheat row) that holds the keyboard or pad focus is drawn
// wherever it is: a control that is not drawn cannot be pressed, and the
// focus stays on a card the mouse wheel scrolled away.
struct Focus {
    std::string name;        // the mod whose card holds the focus; empty when none does
    size_t card = SIZE_MAX;  // its display position when last seen
    size_t row = SIZE_MAX;   // the focused cheat row of its card; SIZE_MAX when a card control has it
    bool seen = false;       // the focus was seen on a card this frame
};
Focus g_focus;

// Notes that the item just drawn has the focus, when it has.
void note_focus(const std::string& name, size_t card, size_t row) {
    if (!ImGui::IsItemFocused()) return;
    g_focus.name = name;
    g_focus.card = card;
    g_focus.row = row;
    g_focus.seen = true;
}

// A move made with keys or a pad: the moved card, which the focus follows,
// is drawn at its new place in the next frame and scrolled into view there.
bool g_moved_by_nav = false;
bool g_show_moved = false;  // this frame: the focused move button is kept in view

ImVec2 P(float x, float y) { return ImVec2(O.x + x * S, O.y + y * S); }

float grey_text(const std::string& text, float x, float y, float width, unsigned rgb = 0x969696) {
    Run run{text.c_str(), col(rgb), nullptr};
    return rich(g_media.small, &run, 1, x, y, width, 17);
}

// Height of grey_text's block for text, without drawing it. The last answer
// is kept: the tab asks for the same text every frame, and it changes only
// with the language, the width or the fonts (a new scale).
float grey_height(const char* text, float width) {
    static struct {
        const char* text = nullptr;
        float width = 0, scale = 0, height = 0;
        const ImFont* font = nullptr;
    } last;
    if (last.text == text && last.width == width && last.scale == S && last.font == g_media.small) return last.height;
    Run run{text, 0, nullptr};
    Measure m = [](const void* font, const char* b, const char* e) { return measure_text((ImFont*)font, b, e); };
    std::vector<RichWord> words = rich_layout(&run, 1, width, measure_text(g_media.small, " "), m, g_media.small);
    last = {text, width, S, (words.empty() ? 1 : words.back().line + 1) * 17.0f, g_media.small};
    return last.height;
}

float label_width(const char* text) { return measure_text(g_media.body_medium, text) + 24; }

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// A count as text; a missing one reads as 0.
std::string count_text(const Json& v) {
    std::string s = v.str("");
    return s.empty() ? "0" : s;
}

}  // namespace

std::string mod_details(const Json& mod) {
    const Json& list = mod["cheats"];
    const size_t cheats = list.kind == 4 ? list.items.size() : 0;
    std::string problem = mod["problem"].str("");
    if (problem == "empty") return T("mod_empty");
    if (problem == "bad_name") return T("mod_bad_name");
    std::vector<std::string> parts;
    if (truthy(mod["romfs"])) {
        parts.push_back(Tf("mod_files", {{"r", count_text(mod["replaced"])}, {"a", count_text(mod["added"])}}));
        if (mod["other_version"].num(0) > 0) parts.push_back(Tf("mod_other_version", {{"n", mod["other_version"].str("")}}));
        if (mod["overridden"].num(0) > 0)
            parts.push_back(Tf("mod_overridden", {{"n", mod["overridden"].str("")}, {"m", mod["overridden_by"].str("")}}));
    }
    if (mod["patch_files"].num(0) > 0) parts.push_back(T("mod_code"));
    else if (mod["other_build"].num(0) > 0) parts.push_back(T("mod_code_other"));
    if (cheats > 0) parts.push_back(Tf("mod_cheats", {{"n", std::to_string(cheats)}}));
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " \xC2\xB7 ") + p;
    return out;
}

std::string mod_card_id(const std::string& name) {
    std::string id = "mod:";
    for (char c : name) {
        if (c == '#') id += "%23";
        else if (c == '%') id += "%25";
        else id += c;
    }
    return id;
}

namespace {

//-----------------------------------------------------------------------------
// [SECTION] One mod card
//-----------------------------------------------------------------------------

// Draws cheat row c of the card of display position i (mod name, control
// identity id, text colour color) whose top is y; gives its bottom.
float cheat_row(const Json& cheat, const std::string& name, const std::string& id, size_t i, size_t c,
                unsigned color_on, float y, std::function<void()>& act) {
    std::string kind = cheat["kind"].str(""), cid = cheat["id"].str("");
    y += 16;
    unsigned color = kind == "unsupported" || kind == "restore" ? 0x6E6E6E : color_on;
    if (kind == "heading") {
        std::string h = fit(g_media.small, cheat["name"].str("").c_str(), 680);
        text_mid(g_media.small, 68, y, 0x969696, h.c_str());
        return y + 12;
    }
    bool master = truthy(cheat["master"]);
    std::string reason;
    if (master) reason = T("cheat_always");
    else if (kind == "restore") reason = T("cheat_restore");
    else if (kind == "unsupported") reason = T(("cheat_why_" + cheat["why"].str("")).c_str());
    else if (cheat["keys"].num(0) > 0) reason = T("cheat_keys");
    float w = reason.empty() ? 600 : 360;
    std::string label = fit(g_media.body, cheat["name"].str("").c_str(), w);
    text_mid(g_media.body, 68, y, color, label.c_str());
    // The whole reason, its first line beside the name; further lines make
    // the row taller.
    float more = 0;
    if (!reason.empty()) more = grey_text(reason, 68 + w + 12, y - 8.5f, 630 - w - 12) - 17;
    if ((kind == "data" || kind == "code") && !master) {
        bool on = false;
        for (const Json& e : M.data["cheats_on"].items) on = on || e.str("") == cid;
        if (toggle((id + "_c" + cid).c_str(), y, on)) act = [cid, on] {
            cheat_set(cid, !on);
            mods_save();
        };
        note_focus(name, i, c);
    }
    return y + 16 + more;
}

// Draws the card of display position i whose top is top; gives its bottom.
// A click on a move, a switch or a cheat is handed back in act, which the
// caller runs after the last card: a move done inside the loop would draw the
// moved card again further down, where its button would see the same press.
float mod_card(size_t i, float top, std::function<void()>& act) {
    const int32_t k = M.order[i];
    const Json& mod = M.data["mods"][k];
    const std::string name = mod["name"].str("");
    const bool enabled = truthy(mod["enabled"]);
    const Json& cheats = mod["cheats"];
    const size_t n = cheats.kind == 4 ? cheats.items.size() : 0;
    const bool open = contains(M.unfolded, name);
    const std::string id = mod_card_id(name);
    float y = top + 26;

    const char* down = T("mod_down");
    const char* up = T("mod_up");
    float w_down = label_width(down), w_up = label_width(up);
    float x_up = 694 - w_down - 6 - w_up;
    // Switching a mod or a cheat may also add members to M.data, which would
    // move what the references here point at.
    for (int dir : {1, -1}) {
        bool on = dir > 0 ? i + 1 < M.order.size() : i > 0;
        bool pressed = dir > 0 ? button((id + "_dn").c_str(), down, Dark, on, 694 - w_down, y - 15, w_down, 30)
                               : button((id + "_up").c_str(), up, Dark, on, x_up, y - 15, w_up, 30);
        if (pressed) {
            act = [i, dir] { mod_move(i, dir); };
            g_moved_by_nav = GImGui->NavCursorVisible;  // the mouse hides the focus ring
        }
        if (g_show_moved && ImGui::IsItemFocused()) ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY);
        note_focus(name, i, SIZE_MAX);
    }
    float left = x_up;
    if (n > 0) {
        std::string label = open ? T("mod_cheats_hide") : Tf("mod_cheats_show", {{"n", std::to_string(n)}});
        float w = label_width(label.c_str());
        left = x_up - 6 - w;
        if (button((id + "_ch").c_str(), label.c_str(), Dark, true, left, y - 15, w, 30)) {
            auto at = std::find(M.unfolded.begin(), M.unfolded.end(), name);
            if (at != M.unfolded.end()) M.unfolded.erase(at);
            else M.unfolded.push_back(name);
        }
        note_focus(name, i, SIZE_MAX);
    }
    if (toggle((id + "_on").c_str(), y, enabled)) act = [k] { mod_switch(k); };
    note_focus(name, i, SIZE_MAX);
    const unsigned row = enabled ? 0xF2F2F2 : 0x6E6E6E;
    std::string shown = fit(g_media.row, name.c_str(), left - 16 - 52);
    text_mid(g_media.row, 52, y, row, shown.c_str());

    const bool problem = !mod["problem"].str("").empty();
    y += 20;
    y += grey_text(mod_details(mod), 52, y, 696, problem ? 0xCD6D61 : 0x969696) + 10;

    if (open) {
        // Only the rows in the drawn band are laid out; the others keep the
        // height they had when last drawn.
        RowHeights& rows = g_rows[name];
        rows.resize(n, CHEAT_ROW);
        const float rows_top = y;
        size_t c = rows.first_below(g_view_top - rows_top);
        const size_t first = c;
        y = rows_top + rows.top[c];
        for (; c < n && y <= g_view_bottom; c++) {
            const float row_top = y;
            y = cheat_row(cheats[c], name, id, i, c, row, y, act);
            rows.set(c, y - row_top);
        }
        const size_t f = g_focus.name == name ? g_focus.row : SIZE_MAX;
        if (f < n && (f < first || f >= c)) {
            rows.sums();
            const float row_top = rows_top + rows.top[f];
            rows.set(f, cheat_row(cheats[f], name, id, i, f, row, row_top, act) - row_top);
        }
        y = rows_top + rows.total() + 8;
    }
    card(top, y);
    return y;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] screen_mods
//-----------------------------------------------------------------------------

void screen_mods() {
    g_show_moved = g_moved_by_nav;
    g_moved_by_nav = false;
    if (!M.loaded && !M.proc && !M.failed) mods_list();
    mods_intake();
    mods_open_poll();

    float w_folder = measure_text(g_media.body_medium, T("mods_folder")) + 34;
    float w_refresh = measure_text(g_media.body_medium, T("mods_refresh")) + 34;
    float x_folder = 748 - w_folder;
    float note = grey_text(T("mods_note"), 52, 84, 748 - w_folder - w_refresh - 76);
    if (button("mods_refresh", T("mods_refresh"), Dark, !M.proc, x_folder - 8 - w_refresh, 80, w_refresh, 38)) mods_list();
    if (button("mods_folder", T("mods_folder"), Dark, true, x_folder, 80, w_folder, 38)) mods_open_folder();

    // Where the mods go, on one line below the header (a note of three lines,
    // Russian or wide buttons, pushes it down); then, after a failed open,
    // the line that says so. Everything below moves down by what they need.
    float y = std::max(126.0f, 84 + note + 8);
    const char* where = T("mods_where");
    text_mid(g_media.small, 52, y + 8.5f, 0x969696, where);
    float x_path = 52 + measure_text(g_media.small, where) + 6;
    std::string dir = mods_dir();
    std::string shown = short_path(g_media.small, dir, 748 - x_path);
    text_mid(g_media.small, x_path, y + 8.5f, 0xF2F2F2, shown.c_str());
    if (shown != dir && ImGui::IsMouseHoveringRect(P(x_path, y), P(748, y + 17))) tooltip_text(dir.c_str());
    y += 17;
    if (M.open_failed) y += grey_text(T("mods_open_failed"), 52, y, 696, 0xCD6D61);
    const float d = y + 10 - 136;

    if (!M.loaded) {
        const char* text = T(!M.failed ? "mods_loading" : M.too_large ? "mods_too_large" : "mods_failed");
        draw_text_at(g_media.row, 52, 146 + d, col(M.failed ? 0xCD6D61 : 0x969696), text);
        return;
    }
    if (M.order.empty()) {
        float h = grey_text(T("mods_none"), 52, 152 + d, 696);
        card(136 + d, 168 + d + h);
        return;
    }
    // The stale note's room is kept while it is not shown: switching a cheat
    // or a mod brings it and takes it away, and the list under the mouse
    // must not move when it does.
    float top = 136 + d;
    const char* stale = T("mods_code_stale");
    if (M.data["code"].str("") == "stale") grey_text(stale, 52, top, 696);
    top += grey_height(stale, 696) + 12;

    // Only the cards in view (and a margin) are drawn: the first one is found
    // by a binary search over the running sums of the card heights, and the
    // list's length comes from the sums, so a frame costs the same at any
    // number of mods.
    g_view_top = 72 + ImGui::GetScrollY() / S - VIEW_MARGIN;
    g_view_bottom = 72 + (ImGui::GetScrollY() + ImGui::GetWindowHeight()) / S + VIEW_MARGIN;
    for (auto it = g_rows.begin(); it != g_rows.end();)
        it = contains(M.unfolded, it->first) ? std::next(it) : g_rows.erase(it);
    // The card heights come with the listing, prepared on its reader thread
    // (a list of 100,000 mods would cost the frame that takes it in some
    // milliseconds here); a change of the list's length in between (only
    // hostile data could make one) is met the same way.
    RowHeights& cards = M.cards;
    cards.gap = MOD_CARD_GAP;
    cards.resize(M.order.size(), MOD_CARD_ESTIMATE);
    std::function<void()> act;
    const float list_top = top;
    size_t i = cards.first_below(g_view_top - list_top);
    const size_t first = i;
    // Where the focused mod is now: a move puts it one place up or down, a
    // relist anywhere. The places next to the last one are tried first, and
    // the names are compared where they lie: this may walk 100,000 cards.
    const Json& mods = M.data["mods"];
    auto named = [&](size_t j) {
        const Json& name = mods[M.order[j]]["name"];
        return name.kind == 3 ? name.text.get() == g_focus.name : name.str("") == g_focus.name;
    };
    size_t f = g_focus.card;
    if (!g_focus.name.empty() && (f >= M.order.size() || !named(f))) {
        size_t was = f;
        f = SIZE_MAX;
        for (size_t j : {was - 1, was + 1})
            if (f == SIZE_MAX && j < M.order.size() && named(j)) f = j;
        for (size_t j = 0; j < M.order.size() && f == SIZE_MAX; j++)
            if (named(j)) f = j;
    }
    g_focus.seen = false;
    for (top = list_top + cards.top[i]; i < M.order.size() && top <= g_view_bottom; i++) {
        float bottom = mod_card(i, top, act);
        cards.set(i, bottom - top);
        top = bottom + 8;
    }
    if (!g_focus.name.empty() && f < M.order.size() && (f < first || f >= i)) {
        cards.sums();
        g_focus.card = f;
        float at = list_top + cards.top[f];
        cards.set(f, mod_card(f, at, act) - at);
    }
    if (!g_focus.seen) g_focus = Focus();
    top = list_top + cards.total();
    ImGui::SetCursorScreenPos(P(0, top + 56));
    ImGui::Dummy(ImVec2(1, 1));
    if (act) act();
}
