// The launcher's own widgets: the hit rectangle every control rests on, the
// flat button, and the text widgets (title, rich text, paths, fitted names).

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string_view>

#include "media/media.h"
#include "ui/texts.h"
#include "ui/ui.h"

bool g_drag_scrolled = false;
bool g_input_held = false;

static ImVec2 P(float x, float y) { return ImVec2(O.x + x * S, O.y + y * S); }

static float font_h(const ImFont* font) { return font ? font->LegacySize / S : 0; }

float measure_text(ImFont* font, const char* begin, const char* end) {
    if (!font || !begin) return 0;
    return font->CalcTextSizeA(font->LegacySize, FLT_MAX, 0, begin, end).x / S;
}

void (*g_text_drawn)(const char* begin, const char* end) = nullptr;

void draw_text_at(ImFont* font, float x, float y, unsigned color, const char* begin, const char* end) {
    if (!font || !DL || !begin) return;
    if (g_text_drawn) g_text_drawn(begin, end);
    DL->AddText(font, font->LegacySize, P(x, y), color, begin, end);
}

static float measure_cb(const void* ctx, const char* begin, const char* end) {
    return measure_text((ImFont*)ctx, begin, end);
}

bool hit(const char* id, bool* hovered, bool* held, bool enabled, float x, float y, float w, float h) {
    ImGui::SetCursorScreenPos(P(x, y));
    ImGui::PushID(id);
    // While a question shows it is modal: the page's other controls are left
    // out of navigation, so the keyboard and pad focus stay inside it, and
    // they take no hover, press or click of the mouse either (the library
    // treats them as disabled; they keep their own look). A press on a
    // question that still ignores input leaves the focus where the question
    // put it, on its safe answer.
    bool outside = question_outside();
    if (!enabled || outside) ImGui::BeginDisabled();
    int flags = outside ? 0 : ImGuiButtonFlags_EnableNav;
    if (outside || question_quiet()) flags |= ImGuiButtonFlags_NoNavFocus;
    if (outside) ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    bool clicked = ImGui::InvisibleButton("hit", ImVec2(std::max(w * S, 1.0f), std::max(h * S, 1.0f)), flags);
    if (outside) ImGui::PopItemFlag();
    bool live = enabled && !outside;
    bool hov = live && ImGui::IsItemHovered();
    bool act = live && ImGui::IsItemActive();
    bool focused = live && ImGui::IsItemFocused();
    if (!enabled || outside) ImGui::EndDisabled();
    ImGui::PopID();
    if (hovered) *hovered = hov;
    if (held) *held = act;
    if (hov) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The library's own highlight is transparent; keyboard and gamepad users see this ring.
    if (focused && GImGui->NavCursorVisible && DL)
        DL->AddRect(P(x - 4, y - 4), P(x + w + 4, y + h + 4), col(FOCUS_RING_RGB), 10 * S, 0, 2 * S);
    return live && clicked && !g_drag_scrolled && !g_input_held && !question_quiet();
}

bool button(const char* id, const char* label, Style style, bool enabled, float x, float y, float w, float h) {
    bool hov = false, held = false;
    bool clicked = hit(id, &hov, &held, enabled, x, y, w, h);
    static const unsigned surface[3][3] = {
        {0x2E2E2E, 0x3C3C3C, 0x262626},  // Dark: normal, hovered, pressed
        {0xECECEC, 0xFFFFFF, 0xD2D2D2},  // Light
        {ACCENT_RGB, ACCENT_HOVERED_RGB, ACCENT_PRESSED_RGB},
    };
    unsigned fill = 0x2E2E2E, text = 0x6E6E6E;
    if (enabled) {
        fill = surface[style][held ? 2 : hov ? 1 : 0];
        text = style == Light ? 0x111111 : 0xF2F2F2;
    }
    if (DL) DL->AddRectFilled(P(x, y), P(x + w, y + h), col(fill), 8 * S);
    ImFont* f = g_media.body_medium;
    float tw = measure_text(f, label);
    draw_text_at(f, x + (w - tw) / 2, y + (h - font_h(f)) / 2, col(text), label);
    return clicked;
}

float title(float y, const char* text, const char* subtitle) {
    ImFont* f = g_media.title;
    draw_text_at(f, 36, y + (font_line(f) - font_h(f)) / 2, col(0xF2F2F2), text);
    if (!subtitle) return y + 32;
    Run run{subtitle, col(0x969696), nullptr};
    return y + 40 + rich(g_media.body, &run, 1, 36, y + 40, 650);
}

std::vector<RichWord> rich_layout(const Run* runs, int n_runs, float width, float space, Measure measure,
                                  const void* ctx) {
    std::vector<RichWord> words;
    float cx = 0;
    int line = 0;
    bool at_start = true;
    bool prev_space_end = true;
    for (int r = 0; r < n_runs; r++) {
        const char* t = runs[r].text ? runs[r].text : "";
        int len = (int)strlen(t);
        // Runs glue together inside a word when neither side has a space.
        bool join = !prev_space_end && len > 0 && t[0] != ' ';
        bool first = true;
        int i = 0;
        while (i < len) {
            while (i < len && t[i] == ' ') i++;
            if (i >= len) break;
            int b = i;
            while (i < len && t[i] != ' ') i++;
            float w = measure(ctx, t + b, t + i);
            float gap = at_start || (first && join) ? 0 : space;
            if (!at_start && cx + gap + w > width) {
                line++;
                cx = 0;
                gap = 0;
            }
            words.push_back({r, b, i, cx + gap, w, line});
            cx += gap + w;
            at_start = false;
            first = false;
        }
        if (len > 0) prev_space_end = t[len - 1] == ' ';
    }
    return words;
}

float rich(ImFont* font, const Run* runs, int n_runs, float x, float y, float width, float line) {
    if (line <= 0) line = font_line(font);
    float centre = (line - font_h(font)) / 2;
    float space = measure_text(font, " ");
    std::vector<RichWord> words = rich_layout(runs, n_runs, width, space, measure_cb, font);

    ImVec2 mouse = ImGui::GetIO().MousePos;
    float mx = (mouse.x - O.x) / S, my = (mouse.y - O.y) / S;
    bool window_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    std::vector<char> hovered(n_runs, 0);
    if (window_hovered)
        for (const RichWord& w : words) {
            if (!runs[w.run].link) continue;
            float wx = x + w.x, wy = y + w.line * line;
            if (mx >= wx && mx < wx + w.w && my >= wy && my < wy + line) hovered[w.run] = 1;
        }

    float ascent = font ? font->GetFontBaked(font->LegacySize)->Ascent / S : 0;
    for (const RichWord& w : words) {
        const Run& run = runs[w.run];
        float wx = x + w.x, wy = y + w.line * line + centre;
        draw_text_at(font, wx, wy, run.color, run.text + w.begin, run.text + w.end);
        if (hovered[w.run] && DL)
            DL->AddLine(P(wx, wy + ascent + 1.5f), P(wx + w.w, wy + ascent + 1.5f), run.color, 1 * S);
    }
    for (int r = 0; r < n_runs; r++) {
        if (!hovered[r]) continue;
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) SDL_OpenURL(runs[r].link);
    }
    int last = words.empty() ? 0 : words.back().line;
    return (last + 1) * line;
}

static bool is_cont(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

std::vector<size_t> utf8_starts(const std::string& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); i++)
        if (i == 0 || !is_cont(s[i])) starts.push_back(i);
    return starts;
}

// Shortening measures only what it needs: a text is wider than width as soon
// as a prefix of it is, and the head and tail around the cut are found by
// doubling from short ones, then halving. So a long text costs about its own
// length once (to count its characters) plus a few measures of what is
// shown, never a measure per character dropped. The widths of a font only
// grow as characters are added, which is what makes both shortcuts exact.

// Number of characters of s (a lead byte, or offset 0, starts one).
static size_t count_chars(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i++)
        if (i == 0 || !is_cont(s[i])) n++;
    return n;
}

// Byte offset just after the first k characters of s (its size when shorter).
static size_t after_chars(const std::string& s, size_t k) {
    size_t i = 0;
    for (; k > 0 && i < s.size(); k--) {
        i++;
        while (i < s.size() && is_cont(s[i])) i++;
    }
    return i;
}

// Byte offset where the last k characters of s begin (0 when shorter).
static size_t last_chars(const std::string& s, size_t k) {
    size_t i = s.size();
    for (; k > 0 && i > 0; k--) {
        i--;
        while (i > 0 && is_cont(s[i])) i--;
    }
    return i;
}

// Whether s is at most width wide, measuring growing prefixes (cut between
// characters) first: one that is already too wide settles it.
static bool fits_within(Measure measure, const void* ctx, const std::string& s, float width) {
    const char* b = s.data();
    const char* e = b + s.size();
    for (size_t chunk = 256;; chunk *= 4) {
        if ((size_t)(e - b) <= chunk) return measure(ctx, b, e) <= width;
        const char* cut = b + chunk;
        while (cut > b && is_cont(*cut)) cut--;
        if (cut > b && !(measure(ctx, b, cut) <= width)) return false;
    }
}

// The largest k in lo..hi for which ok(k) holds, given that ok(lo) does and
// that ok is true up to some k and false after it. Doubles from lo, then
// halves: the cost follows the answer, not hi.
template <class Ok>
static size_t largest_ok(size_t lo, size_t hi, Ok ok) {
    size_t good = lo, bad = hi + 1;
    while (good < hi) {
        size_t k = std::min(good * 2, hi);
        if (!ok(k)) {
            bad = k;
            break;
        }
        good = k;
    }
    while (bad - good > 1) {
        size_t mid = good + (bad - good) / 2;
        if (ok(mid)) good = mid;
        else bad = mid;
    }
    return good;
}

std::string shorten_middle(const std::string& path, float width, Measure measure, const void* ctx) {
    if (fits_within(measure, ctx, path, width)) return path;
    size_t n = count_chars(path);
    if (n < 4) return path;
    // Head and tail of h characters each, h from n / 2 down to 2: the
    // widest that fits, else the one of 2.
    auto candidate = [&](size_t h) {
        return path.substr(0, after_chars(path, h)) + "\u2026" + path.substr(last_chars(path, h));
    };
    auto fits = [&](size_t h) { return fits_within(measure, ctx, candidate(h), width); };
    if (!fits(2)) return candidate(2);
    return candidate(largest_ok(2, n / 2, fits));
}

std::string shorten_end(const std::string& text, float width, Measure measure, const void* ctx, const char* ellipsis) {
    if (fits_within(measure, ctx, text, width)) return text;
    // The longest head of whole characters that fits with the ellipsis;
    // the ellipsis alone when not even one character does.
    auto candidate = [&](size_t k) { return text.substr(0, after_chars(text, k)) + ellipsis; };
    auto fits = [&](size_t k) { return fits_within(measure, ctx, candidate(k), width); };
    if (text.empty() || !fits(1)) return ellipsis;
    return candidate(largest_ok(1, count_chars(text), fits));
}

// The screens show the same few paths every frame: each shortening is kept
// with what it depends on (the path, the font and its size, the scale, the
// width) and reused while they stay the same. Only comparing the path is
// left per frame, which costs less than one measure of it.
struct ShortPath {
    ImFont* font = nullptr;
    float size = 0, scale = 0, width = 0;
    std::string path;
    bool fits = false;      // the whole path fits: shown unchanged
    std::string shown;      // what is drawn
    float shown_width = 0;  // its width in logical units
};

static const ShortPath& shortened(ImFont* font, std::string_view path, float width) {
    static ShortPath cache[8];  // more than the paths of any one screen
    static size_t next = 0;
    float size = font ? font->LegacySize : 0;
    for (const ShortPath& c : cache)
        if (c.font == font && c.size == size && c.scale == S && c.width == width && c.path == path) return c;
    ShortPath& c = cache[next++ % (sizeof cache / sizeof cache[0])];
    c.font = font;
    c.size = size;
    c.scale = S;
    c.width = width;
    c.path.assign(path);
    c.fits = fits_within(measure_cb, font, c.path, width);
    c.shown = c.fits ? c.path : shorten_middle(c.path, width, measure_cb, font);
    c.shown_width = measure_text(font, c.shown.c_str());
    return c;
}

std::string short_path(ImFont* font, const std::string& path, float width) {
    return shortened(font, path, width).shown;
}

void path_text(ImFont* font, float y, float width, const char* path, float* drawn_width) {
    const ShortPath& p = shortened(font, path ? path : "", width);  // compared in place, not copied
    draw_text_at(font, 52, y, col(0xF2F2F2), p.shown.c_str());
    if (!p.fits && ImGui::IsMouseHoveringRect(P(52, y), P(52 + width, y + font_h(font)))) tooltip_text(p.path.c_str());
    if (drawn_width) *drawn_width = p.shown_width;
}

// The launcher's global style pads no window; a tooltip needs padding of
// its own, and a width limit so that its text wraps inside the window (a
// long path breaks between characters) and the library can keep all of it
// on screen.
static const float TIP_PAD_X = 10, TIP_PAD_Y = 7, TIP_MARGIN = 8;

// A tooltip follows the pointer onto its control. On a new page the pointer
// may rest where one of its controls has just appeared (over the button
// pressed on the page before): tooltips wait until the pointer moves. A
// pointer that has left the window shows none.
static bool g_pointer_moved = true;

void tooltips_new_page() { g_pointer_moved = false; }

bool tooltip_begin() {
    ImGuiIO& io = ImGui::GetIO();
    if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) g_pointer_moved = true;
    if (!g_pointer_moved || !ImGui::IsMousePosValid()) return false;
    float max_w = std::max(io.DisplaySize.x - 2 * TIP_MARGIN * S, 40 * S);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(TIP_PAD_X * S, TIP_PAD_Y * S));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6 * S);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(max_w, FLT_MAX));
    bool open = ImGui::BeginTooltip();
    ImGui::PopStyleVar(2);  // read by the window's Begin; the contents keep the launcher's
    if (open) ImGui::PushTextWrapPos(max_w - TIP_PAD_X * S);
    return open;
}

void tooltip_end() {
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void tooltip_text(const char* text) {
    if (!tooltip_begin()) return;
    ImGui::TextUnformatted(text);
    tooltip_end();
}

std::string fit(ImFont* font, const char* text, float width) {
    return shorten_end(text ? text : "", width, measure_cb, font);
}

void version_label() {
    if (U.version_line.empty()) return;
    std::string text = Tf("version", TextArgs{{"v", U.version_line}});
    ImFont* f = g_media.small;
    draw_text_at(f, 400 - measure_text(f, text.c_str()) / 2, 440, col(0x6E6E6E), text.c_str());
}

void tab_badge(float x, const char* text) {
    ImFont* f = g_media.small;
    float tw = measure_text(f, text);
    float w = std::max(22.0f, tw + 10);
    if (DL) DL->AddRectFilled(P(x, 25), P(x + w, 47), col(0xECECEC), 5 * S);
    draw_text_at(f, x + (w - tw) / 2, 36 - font_h(f) / 2, col(0x111111), text);
}
