// Choice and value controls of the settings pages: the three-way segmented
// switch, the dropdown list, the slider, the reset button and numbers in the
// UI language.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/media.h"
#include "ui/texts.h"
#include "ui/ui.h"

// Id of a dropdown that is to open without a click. dropdown_n clears it on opening the matching
// one; otherwise the list would open again each frame.
std::string g_demo_open;

// Logical units to screen pixels: scale by S, then shift by O, which is already in pixels. With S
// = 2 and O.x = 40, x = 100 lands at 240.
static ImVec2 P(float x, float y) { return ImVec2(O.x + x * S, O.y + y * S); }

static float font_h(const ImFont* font) { return font ? font->LegacySize / S : 0; }

// Labels are text keys where the catalogue has them, display text otherwise.
static const char* label_of(const Opt& opt) {
    if (!opt.label) return "";
    return has_text(opt.label) ? T(opt.label) : opt.label;
}

static void fill(float x0, float y0, float x1, float y1, unsigned rgb, float rounding) {
    if (DL) DL->AddRectFilled(P(x0, y0), P(x1, y1), col(rgb), rounding * S);
}

// A null value, in the argument or in the list, counts as "", and so does a value equal to alias.
// The first match wins; -1 means none, which dropdown_n shows as a box without a label.
int opt_index(const Opt* list, int n, const char* value, const char* alias) {
    const char* want = value ? value : "";
    if (alias && strcmp(want, alias) == 0) want = "";
    for (int i = 0; i < n; i++)
        if (strcmp(list[i].value ? list[i].value : "", want) == 0) return i;
    return -1;
}

// list must hold three entries. The control grows leftwards from right: labels 40, 50 and 60 wide
// make segments of 64, 74 and 84, in total 226 with the margins, so right = 500 puts left at 274.
// A click on the selected segment returns -1, like no click.
int segmented(const char* id, float right, float y, const Opt* list, int selected) {
    ImFont* f = g_media.control;
    float w[3], total = 4;
    for (int i = 0; i < 3; i++) total += w[i] = measure_text(f, label_of(list[i])) + 24;
    float left = right - total;
    fill(left, y - 16, right, y + 16, 0x242424, 8);
    int result = -1;
    float sx = left + 2;
    for (int i = 0; i < 3; i++) {
        char sid[128];
        snprintf(sid, sizeof sid, "%s%d", id, i);
        bool hov = false;
        if (hit(sid, &hov, nullptr, true, sx, y - 14, w[i], 28) && i != selected) result = i;
        if (i == selected)
            fill(sx, y - 14, sx + w[i], y + 14, 0x3A3A3A, 6);
        else if (hov)
            fill(sx, y - 14, sx + w[i], y + 14, 0x2B2B2B, 6);
        draw_text_at(f, sx + 12, y - font_h(f) / 2, col(0xF2F2F2), label_of(list[i]));
        sx += w[i];
    }
    return result;
}

DropPlace dropdown_place(float y, int n, int current, float win_top, float win_bottom) {
    // Rows are 30 high, with a margin of 4 above and below them. The 20 is half the box, 16, plus
    // a gap of 4; 8 stays free at the window's edge.
    float content = n * 30.0f + 8;
    float below = win_bottom - 8 - (y + 20);
    float above = (y - 20) - (win_top + 8);
    DropPlace p;
    // Upwards only when the list does not fit below and has more room above. At y = 500 in a
    // window from 0 to 600, ten rows need 308; 72 are left below and 472 above, so the list opens
    // upwards with its top at 172.
    p.up = content > below && above > below;
    p.height = std::min(content, std::max(38.0f, p.up ? above : below));
    p.top = p.up ? y - 20 - p.height : y + 20;
    // Puts the current row in the middle of the visible part. Near the top, or with current = -1,
    // the sum goes negative and becomes 0.
    p.scroll = p.height < content ? std::max(0.0f, current * 30.0f + 4 - (p.height - 30) / 2) : 0;
    return p;
}

int dropdown_n(const char* id, float right, float y, float width, const Opt* list, int n, int current) {
    ImFont* f = g_media.control;
    if (width <= 0) {
        width = 126;
        for (int i = 0; i < n; i++) width = std::max(width, measure_text(f, label_of(list[i])) + 52);
    }
    float left = right - width;
    char popup[160];
    snprintf(popup, sizeof popup, "dd_%s", id);

    bool hov = false;
    if (hit(id, &hov, nullptr, true, left, y - 16, width, 32)) ImGui::OpenPopup(popup);
    if (!g_demo_open.empty() && g_demo_open == id) {
        ImGui::OpenPopup(popup);
        g_demo_open.clear();
    }
    bool open = ImGui::IsPopupOpen(popup);
    fill(left, y - 16, right, y + 16, hov || open ? 0x363636 : 0x2B2B2B, 6);
    if (current >= 0 && current < n) draw_text_at(f, left + 12, y - font_h(f) / 2, col(0xF2F2F2), label_of(list[current]));
    const Tex& chev = g_media.ic_chevron;
    if (chev.tex && DL)
        DL->AddImage(ImTextureRef((ImTextureID)(intptr_t)chev.tex), P(right - 26, y - 7), P(right - 12, y + 7));

    // The list may cover the header and the footer: its room is the whole
    // window, not the scrolling body the box sits in.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    DropPlace place = dropdown_place(y, n, current, (vp->Pos.y - O.y) / S, (vp->Pos.y + vp->Size.y - O.y) / S);
    float content = n * 30.0f + 8;
    ImGui::SetNextWindowPos(P(left, place.top));
    ImGui::SetNextWindowSize(ImVec2(width * S, place.height * S));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    int result = -1;
    if (ImGui::BeginPopup(popup, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
        bool appearing = ImGui::IsWindowAppearing();
        // Only when the popup appears, or the user's own scrolling would be undone every frame.
        if (appearing) ImGui::SetScrollY(place.scroll * S);
        ImDrawList* saved_dl = DL;
        Vec2 saved_o = O;
        // Logical coordinates keep their meaning inside the scrolled popup.
        ImVec2 pp = ImGui::GetWindowPos();
        float sy = ImGui::GetScrollY();
        DL = ImGui::GetWindowDrawList();
        // Chosen so that P(left, place.top) falls on the popup's corner moved up by the scroll
        // offset: the rows keep the page's coordinates and still move with the scrolling.
        O = Vec2{pp.x - left * S, pp.y - sy - place.top * S};
        float vis_top = place.top + sy / S;
        fill(left, vis_top, right, vis_top + place.height, 0x2B2B2B, 6);
        for (int i = 0; i < n; i++) {
            char rid[160];
            snprintf(rid, sizeof rid, "%s_%d", id, i);
            float ry = place.top + 4 + i * 30.0f;
            bool rh = false;
            if (hit(rid, &rh, nullptr, true, left + 4, ry, width - 8, 30)) {
                // Unlike in segmented, picking the current entry again is reported too.
                result = i;
                ImGui::CloseCurrentPopup();
            }
            // Opened with keys or a pad, the focus starts on the current
            // entry, not at the top of a long list.
            if (appearing && i == current) ImGui::SetItemDefaultFocus();
            if (i == current)
                fill(left + 4, ry, right - 4, ry + 30, 0x3A3A3A, 4);
            else if (rh)
                fill(left + 4, ry, right - 4, ry + 30, 0x363636, 4);
            draw_text_at(f, left + 12, ry + (30 - font_h(f)) / 2, col(0xF2F2F2), label_of(list[i]));
        }
        // Makes the scrollable height reach the bottom margin of the list.
        ImGui::SetCursorScreenPos(ImVec2(P(left, place.top + content).x, P(left, place.top + content).y - 1));
        ImGui::Dummy(ImVec2(1, 1));
        // Back to the page's draw list and origin, or what is drawn after the popup would use the
        // popup's.
        DL = saved_dl;
        O = saved_o;
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    return result;
}

// Steps count from min, not from zero: for 0.5 to 2 in steps of 0.25, t = 0.45 gives 0.675, which
// rounds to 3 steps and so 1.25.
float slider_drag_value(float mouse_x, float x, float width, float min, float max, float step) {
    float t = width > 0 ? std::clamp((mouse_x - x) / width, 0.0f, 1.0f) : 0.0f;
    float v = step > 0 ? std::round((max - min) * t / step) * step + min : (max - min) * t + min;
    // Rounding can pass the end: 0 to 10 in steps of 4 gives 12 at the right edge, cut to 10.
    // std::clamp needs the lower bound first, hence the ordering for a reversed range.
    return std::clamp(v, std::min(min, max), std::max(min, max));
}

// Does not snap to the grid of slider_drag_value: from 10, a step of 4 down gives 6, not 8.
float slider_step_value(float value, int dir, float min, float max, float step) {
    return std::clamp(value + dir * step, std::min(min, max), std::max(min, max));
}

bool slider(const char* id, float x, float y, float width, float* value, float min, float max, float step) {
    float entry = *value;
    bool hov = false, held = false;
    hit(id, &hov, &held, true, x - 8, y - 14, width + 16, 28);
    // The button is checked as well, so that a hold by key or pad does not pull the value to the
    // mouse position.
    if (held && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        float mx = (ImGui::GetIO().MousePos.x - O.x) / S;
        *value = slider_drag_value(mx, x, width, min, max, step);
    }
    // Asks about the last item submitted, so no other item may come between hit and this line.
    if (ImGui::IsItemFocused()) {
        // Owning the keys keeps them from moving the focus away.
        ImGuiID item = ImGui::GetItemID();
        static const ImGuiKey down[] = {ImGuiKey_LeftArrow, ImGuiKey_GamepadDpadLeft};
        static const ImGuiKey up[] = {ImGuiKey_RightArrow, ImGuiKey_GamepadDpadRight};
        for (int k = 0; k < 2; k++) {
            ImGui::SetKeyOwner(down[k], item);
            ImGui::SetKeyOwner(up[k], item);
            if (ImGui::IsKeyPressed(down[k], ImGuiInputFlags_Repeat, item))
                *value = slider_step_value(*value, -1, min, max, step);
            if (ImGui::IsKeyPressed(up[k], ImGuiInputFlags_Repeat, item))
                *value = slider_step_value(*value, 1, min, max, step);
        }
    }
    float span = max - min;
    // Worked out after the input, so the knob shows this frame's value. A value out of range stays
    // at the track's end, and an empty range avoids the division by zero.
    float knob = x + (span != 0 ? std::clamp((*value - min) / span, 0.0f, 1.0f) : 0.0f) * width;
    fill(x, y - 2, x + width, y + 2, 0x343434, 2);
    fill(x, y - 2, knob, y + 2, 0x6E6E6E, 2);
    bool lit = hov || held;
    if (DL) DL->AddCircleFilled(P(knob, y), (lit ? 9 : 8) * S, col(lit ? 0xFFFFFF : 0xF2F2F2), 32);
    return *value != entry;
}

bool reset_button(const char* id, float x, float y) {
    bool hov = false, held = false;
    bool clicked = hit(id, &hov, &held, true, x, y - 14, 28, 28);
    if (held || hov) fill(x, y - 14, x + 28, y + 14, held ? 0x262626 : 0x363636, 6);
    unsigned ink = col(hov ? 0xF2F2F2 : 0x969696);
    if (DL) {
        // The arc covers about 288 degrees and leaves a gap at the top; the arrow head's tip
        // reaches 4.2 units from the arc's start into that gap.
        const float a0 = -1.0207963f, a1 = 4.005752f, r = 6.5f;
        ImVec2 c = P(x + 14, y);
        DL->PathArcTo(c, r * S, a0, a1, 24);
        DL->PathStroke(ink, 0, 1.5f * S);
        // Arrow head at the arc's start, pointing back against the drawing direction.
        float ux = std::cos(a0), uy = std::sin(a0);  // along the radius
        float tx = -uy, ty = ux;                       // along the arc, direction of drawing
        float px = x + 14 + ux * r, py = y + uy * r;
        float half = 0.9f * 4.2f;
        DL->AddTriangleFilled(P(px + ux * half, py + uy * half), P(px - ux * half, py - uy * half),
                              P(px - tx * 4.2f, py - ty * 4.2f), ink);
    }
    if (hov) tooltip_text(T("ctl_reset"));
    return clicked;
}

std::string num_text(double value, int decimals) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string s = buf;
    // The format writes no thousands separators, so only the decimal mark changes: 0.75 with two
    // decimals becomes 0,75.
    if (g_lang == LANG_RU) std::replace(s.begin(), s.end(), '.', ',');
    return s;
}
