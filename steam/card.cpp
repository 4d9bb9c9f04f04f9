// The Steam card at the end of the play screen's General tab (see steam.h).
//
// Drawn from the worker's last look each frame: a note on what the card
// does (or that Steam runs, or that the launcher moved), the row with its
// buttons, and under the row the outcome of the last addition or removal,
// one line per account. The buttons keep their place and stay enabled while
// the worker runs (a press then does nothing), so the focus never drops off
// the pressed one; when the pressed button goes away with the outcome ("Add
// to Steam" once the game is in), the focus moves to the button that took
// its role, and the page scrolls so that the outcome below is in view.
#include "steam/steam.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "media/media.h"
#include "settings/settings.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace {

// What the card has done about the worker's finished jobs. UI thread.
struct CardState {
    int followed = 0;                // SteamView::jobs the focus and the scroll followed
    int texts_of = -1;               // SteamView::jobs the lines below were made for
    uint32_t texts_lang = ~0u;       // and in which language
    std::vector<std::string> lines;  // the last job's outcome in the player's language
};
CardState g_card;

constexpr unsigned GREY = 0x969696, RED = 0xCD6D61, MINT = 0x3DD68C;
// Longest outcome line drawn: a reason that names a long path is cut.
constexpr size_t MAX_LINE_BYTES = 300;

ImVec2 P(float x, float y) { return ImVec2(O.x + x * S, O.y + y * S); }

// The id that hit() gives the button drawn under id in the current window.
ImGuiID button_id(const char* id) {
    ImGui::PushID(id);
    ImGuiID r = ImGui::GetID("hit");
    ImGui::PopID();
    return r;
}

std::string cut(std::string s) {
    if (s.size() <= MAX_LINE_BYTES) return s;
    size_t n = MAX_LINE_BYTES;
    while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) n--;  // at a whole letter
    return s.substr(0, n) + "…";
}

}  // namespace

float steam_card(float y0) {
    SteamView v = steam_view();
    if (v.users == 0) return y0 - 8;
    section_title(y0 + 20, "sec_steam");
    const char* note = v.running ? "steam_running" : v.ours > 0 && !v.current ? "steam_moved" : "steam_note";
    Run run{T(note), col(GREY), nullptr};
    float h = rich(g_media.small, &run, 1, 52, y0 + 34, 696);

    const float y = y0 + 34 + h + 26;
    row_label(y, "row_steam");
    ImFont* bm = g_media.body_medium;
    float x = 748;
    bool drew_add = false, drew_remove = false;
    if (v.ours > 0) {
        const char* rm = T("steam_remove");
        float w = measure_text(bm, rm) + 34;
        x -= w;
        if (button("steam_remove", rm, Dark, true, x, y - 19, w, 38) && !v.busy) steam_remove_async();
        drew_remove = true;
        x -= 8;
    }
    if (v.ours == 0 || !v.current) {
        const char* add = T(v.ours == 0 ? "steam_add" : "steam_update");
        float w = measure_text(bm, add) + 34;
        x -= w;
        if (button("steam_add", add, Dark, true, x, y - 19, w, 38) && !v.busy) steam_add_async();
        drew_add = true;
    } else {
        // "In Steam" with a drawn tick: the fonts carry no check mark.
        const char* in = T("steam_in");
        x -= measure_text(g_media.control, in) + 8;
        text_mid(g_media.control, x, y, MINT, in);
        if (DL) {
            ImVec2 pts[3] = {P(x - 20, y), P(x - 15, y + 5), P(x - 6, y - 5)};
            DL->AddPolyline(pts, 3, col(MINT), 0, 2 * S);
        }
    }

    // The last job's outcome under the row.
    float bottom = y + 28;
    if (v.has_job) {
        if (g_card.texts_of != v.jobs || g_card.texts_lang != g_lang) {
            g_card.lines = steam_job_text(v.job);
            g_card.texts_of = v.jobs;
            g_card.texts_lang = g_lang;
        }
        float ty = y + 30;
        for (size_t i = 0; i < g_card.lines.size(); i++) {
            bool bad = !v.job.refused.empty() || (i < v.job.accounts.size() && !v.job.accounts[i].outcome.ok());
            std::string line = cut(g_card.lines[i]);
            Run r{line.c_str(), col(bad ? RED : GREY), nullptr};
            ty += rich(g_media.small, &r, 1, 52, ty, 696) + 4;
        }
        bottom = ty + 10;
    }
    card(y0, bottom);

    // A job has just finished: the focus stays on the pressed button, or
    // moves to the one that took its place; the outcome comes into view.
    if (v.has_job && !v.busy && g_card.followed != v.jobs) {
        g_card.followed = v.jobs;
        ImGuiContext& g = *GImGui;
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        const ImGuiID pressed = button_id(v.job.add ? "steam_add" : "steam_remove");
        const bool pressed_drawn = v.job.add ? drew_add : drew_remove;
        if (g.NavId == pressed && !pressed_drawn && (drew_add || drew_remove))
            ImGui::SetFocusID(button_id(drew_remove ? "steam_remove" : "steam_add"), w);
        ImGui::ScrollToRectEx(w, ImRect(P(36, y - 19), P(764, bottom)), ImGuiScrollFlags_KeepVisibleEdgeY);
    }
    return bottom;
}
