// The frame driver: ui_init fills the UI state at start-up, ui_frame builds
// the whole window every frame (background, header, body, footer).
//
// Index
// - [SECTION] State and start-up
// - [SECTION] Header: emblem, product name, language switch
// - [SECTION] Input: stick navigation, held inputs, scrolling
// - [SECTION] ui_frame
// - [SECTION] Hooks of the main loop

#include "ui/ui.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer3.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/media.h"
#include "mods/mods.h"
#include "settings/controls.h"
#include "settings/settings.h"
#include "ui/texts.h"
#include "update/update.h"

//-----------------------------------------------------------------------------
// [SECTION] State and start-up
//-----------------------------------------------------------------------------

UiState U;
float S = 1.0f;
Vec2 O;
ImDrawList* DL = nullptr;

static SDL_Window* g_window = nullptr;  // kept for the folder dialog

// Library look on top of its dark colours: no padding, no visible own focus
// highlight, transparent window grounds (screens paint their own).
static void set_style() {
    ImGui::StyleColorsDark();
    ImGuiStyle& st = ImGui::GetStyle();
    st.WindowPadding = ImVec2(0, 0);
    st.WindowRounding = 6;
    st.WindowBorderSize = 0;
    st.PopupRounding = 6;
    st.ScrollbarSize = 6;
    st.ScrollbarRounding = 3;
    ImVec4* c = st.Colors;
    c[ImGuiCol_WindowBg] = c[ImGuiCol_ChildBg] = c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = ImVec4(0.14f, 0.14f, 0.14f, 1.0f);
    c[ImGuiCol_ScrollbarGrab] = ImVec4(1, 1, 1, 0.18f);
    c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(1, 1, 1, 0.30f);
    c[ImGuiCol_ScrollbarGrabActive] = ImVec4(1, 1, 1, 0.40f);
    c[ImGuiCol_NavCursor] = ImVec4(0, 0, 0, 0);
}

void ui_init(SDL_Window* window, bool play) {
    g_window = window;
    U.mutex = SDL_CreateMutex();
    U.settings = settings_load();
    std::string lang = U.settings.get("lang");
    g_lang = lang.empty() ? system_lang() : lang_from_code(lang.c_str());
    U.dump = U.settings.get("dump");
    const char* root = getenv("QMRCH_ROOT");
    U.root = root && *root ? root : exe_dir();
    std::string install = U.settings.get("install");
    if (install.empty()) install = root && *root ? U.root : default_install();
    U.own_read_only = own_dir_read_only();
    if (U.own_read_only)
        SDL_Log("the launcher's folder %s is read-only: its settings and log are not kept; the game goes to %s",
                own_dir().c_str(), install.c_str());
    use_install(install);
    link_deps();
    U.platform = "linux";
    update_init(!play);
    set_style();
    choose_first_screen();
}

// Copies the pattern tile over the window, from the top-left corner, in
// steps of 256 x S pixels. Runs as a draw callback of the background list, so
// the tiles are plain texture copies: a software renderer draws them many
// times faster than as textured triangles, and a GPU no slower.
static void draw_pattern(const ImDrawList*, const ImDrawCmd*) {
    auto* rs = (ImGui_ImplSDLRenderer3_RenderState*)ImGui::GetPlatformIO().Renderer_RenderState;
    const Tex& p = g_media.pattern;
    if (!rs || !p.tex) return;
    ImVec2 size = ImGui::GetIO().DisplaySize;
    float step = 256 * S;
    for (float y = 0; y < size.y; y += step)
        for (float x = 0; x < size.x; x += step) {
            SDL_FRect dst{x, y, step, step};
            SDL_RenderTexture(rs->Renderer, p.tex, nullptr, &dst);
        }
}

// The window is cleared to #0C0C0C before every frame (app/loop.cpp); the
// opaque pattern tile covers it. Without the tile the clear colour remains.
static void draw_background() {
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    bg->AddCallback(draw_pattern, nullptr);
    bg->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void draw_image(const Tex& t, float x, float y) {
    if (!t.tex) return;
    DL->AddImage(ImTextureRef((ImTextureID)(intptr_t)t.tex), ImVec2(O.x + x * S, O.y + y * S),
                 ImVec2(O.x + (x + t.w) * S, O.y + (y + t.h) * S));
}

//-----------------------------------------------------------------------------
// [SECTION] Header: emblem, product name, language switch
//-----------------------------------------------------------------------------

// A globe of circle, equator and meridian ellipse centred at (cx, cy).
static void globe(float cx, float cy) {
    ImVec2 c(O.x + cx * S, O.y + cy * S);
    float r = 6.2f * S, w = 1.2f * S;
    unsigned ink = col(0xF2F2F2);
    DL->AddCircle(c, r, ink, 24, w);
    DL->AddLine(ImVec2(c.x - r, c.y), ImVec2(c.x + r, c.y), ink, w);
    DL->AddEllipse(c, ImVec2(r * 0.45f, r), ink, 0, 24, w);
}

static void language_switch() {
    ImFont* f = g_media.body_medium;
    float w = measure_text(f, lang_name(g_lang)) + 64;
    float x = 764 - w;
    bool hovered = false, held = false;
    if (hit("lang", &hovered, &held, true, x, 24, w, 32)) ImGui::OpenPopup("langs");
    bool open = ImGui::IsPopupOpen("langs");
    unsigned fill = held ? 0x262626 : hovered || open ? 0x3C3C3C : 0x2E2E2E;
    DL->AddRectFilled(ImVec2(O.x + x * S, O.y + 24 * S), ImVec2(O.x + 764 * S, O.y + 56 * S), col(fill), 6 * S);
    globe(x + 20, 40);
    if (f) draw_text_at(f, x + 33, 40 - f->LegacySize / S / 2, col(0xF2F2F2), lang_name(g_lang));
    if (g_media.ic_chevron.tex)
        DL->AddImage(ImTextureRef((ImTextureID)(intptr_t)g_media.ic_chevron.tex), ImVec2(O.x + 737 * S, O.y + 33 * S),
                     ImVec2(O.x + 751 * S, O.y + 47 * S));

    ImGui::SetNextWindowPos(ImVec2(O.x + x * S, O.y + 60 * S));
    ImGui::SetNextWindowSize(ImVec2((764 - x) * S, 68 * S));
    if (!ImGui::BeginPopup("langs", ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding)) return;
    ImDrawList* saved = DL;
    DL = ImGui::GetWindowDrawList();
    for (uint32_t i = 0; i < 2; i++) {
        float y = 64 + 30 * i;
        bool row_hovered = false;
        if (hit(lang_code(i), &row_hovered, nullptr, true, x + 4, y, 760 - x - 4, 30)) {
            g_lang = i;
            save();
            ImGui::CloseCurrentPopup();
        }
        if (row_hovered || i == g_lang)
            DL->AddRectFilled(ImVec2(O.x + (x + 4) * S, O.y + y * S), ImVec2(O.x + 760 * S, O.y + (y + 30) * S),
                              col(row_hovered ? 0x3C3C3C : 0x262626), 4 * S);
        if (f) draw_text_at(f, x + 13, y + 15 - f->LegacySize / S / 2, col(0xF2F2F2), lang_name(i));
    }
    DL = saved;
    ImGui::EndPopup();
}

static void draw_header(int screen_at_start) {
    if (screen_at_start == 3) {  // the play screen's tab strip takes the header's place
        play_tabs();
        return;
    }
    draw_image(g_media.emblem, 36, 20);
    if (ImFont* f = g_media.brand) draw_text_at(f, 86, 40 - f->LegacySize / S / 2, col(0xF2F2F2), "Quillmarch");
    if (screen_at_start == 0 || screen_at_start == 5) language_switch();
    if (screen_at_start == 0) update_banner();
}

//-----------------------------------------------------------------------------
// [SECTION] Input: stick navigation, held inputs, scrolling
//-----------------------------------------------------------------------------

static int last_screen = -1;
static int last_page = -1;     // screen and face of the previous frame
static bool focused_once = false;
static int held_dir = -1;      // left-stick direction of the previous frame
static double next_at = 0;     // when the held direction may move the focus again
bool g_scrolling = false;
bool g_focus_play = false;
bool g_focus_play_ring = false;
bool g_cap_active = false;

// The live sticks page shows the sticks themselves: they neither navigate nor scroll.
static bool on_sticks_page() { return sticks_page_shown(); }

static bool anything_held() {
    if (SDL_GetMouseState(nullptr, nullptr) != 0) return true;
    int n = 0;
    const bool* keys = SDL_GetKeyboardState(&n);
    for (int i = 0; keys && i < n; i++)
        if (keys[i]) return true;
    int count = 0;
    SDL_JoystickID* pads = SDL_GetGamepads(&count);
    bool any = false;
    for (int i = 0; pads && i < count && !any; i++) {
        SDL_Gamepad* g = SDL_GetGamepadFromID(pads[i]);
        if (!g) continue;
        for (int b = 0; b < 26 && !any; b++) any = SDL_GetGamepadButton(g, (SDL_GamepadButton)b);
        any = any || SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) >= 8001 ||
              SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) >= 8001;
    }
    SDL_free(pads);
    return any;
}

static float analog(ImGuiKey k) { return ImGui::GetKeyData(k)->AnalogValue; }

// Direction of a stick from its x and y values: the larger axis decides
// (vertical when equal); beyond 0.5 only. -1 none, else an ImGuiDir.
int stick_direction(float dx, float dy) {
    if (std::fabs(dx) > std::fabs(dy)) return dx < -0.5f ? ImGuiDir_Left : dx > 0.5f ? ImGuiDir_Right : -1;
    return dy < -0.5f ? ImGuiDir_Up : dy > 0.5f ? ImGuiDir_Down : -1;
}

bool stick_repeat(int dir, int held, double now, double& next_at) {
    if (dir == held && now < next_at) return false;
    next_at = now + (dir != held ? 0.35 : 0.12);
    return true;
}

static void stick_navigation() {
    if (on_sticks_page()) return;
    float dx = analog(ImGuiKey_GamepadLStickRight) - analog(ImGuiKey_GamepadLStickLeft);
    float dy = analog(ImGuiKey_GamepadLStickDown) - analog(ImGuiKey_GamepadLStickUp);
    int dir = stick_direction(dx, dy);
    ImGuiContext& g = *GImGui;
    if (dir < 0 || g_cap_active || g_input_held) {
        held_dir = dir;
        if (dir >= 0) g_scrolling = true;
        return;
    }
    if (!g.NavWindow) return;
    if (stick_repeat(dir, held_dir, ImGui::GetTime(), next_at)) {
        if (g.NavId == 0) {
            // Nothing has the focus yet (a new page): the first push lands on
            // the first control, as the library does for the first arrow key.
            g.NavInitRequest = g.NavInitRequestFromMove = g.NavAnyRequest = true;
            g.NavInitResult.ID = 0;
        } else {
            ImGui::NavMoveRequestSubmit((ImGuiDir)dir, (ImGuiDir)dir, ImGuiNavMoveFlags_None,
                                        ImGuiScrollFlags_KeepVisibleEdgeY);
        }
        ImGui::SetNavCursorVisible(true);
    }
    held_dir = dir;
    g_scrolling = true;
}

// The library scrolls its navigation window with the left stick while it
// is pushed (inside ImGui::NewFrame, before this frame's windows begin).
// Here the left stick only moves the focus, so that scroll is taken back;
// when the focus moved this frame the moved-to item is kept in view, which
// the library's stick scroll would also have overwritten.
static void undo_left_stick_scroll() {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* w = g.NavWindow;
    float dx = analog(ImGuiKey_GamepadLStickRight) - analog(ImGuiKey_GamepadLStickLeft);
    float dy = analog(ImGuiKey_GamepadLStickDown) - analog(ImGuiKey_GamepadLStickUp);
    if (!w || (dx == 0 && dy == 0)) return;
    w->ScrollTarget = ImVec2(FLT_MAX, FLT_MAX);
    if (g.NavJustMovedToId != 0 && g.NavId == g.NavJustMovedToId)
        ImGui::ScrollToRectEx(w, ImGui::WindowRectRelToAbs(w, w->NavRectRel[g.NavLayer]),
                              ImGuiScrollFlags_KeepVisibleEdgeY);
}

// A question over the page holds it still: neither the wheel, a drag nor the
// right stick scrolls what lies behind it. The hardware question is a page of
// its own, whose findings below its answers may need the scroll.
static bool page_held() {
    const char* q = question_shown();
    return q && std::strcmp(q, "hardware") != 0;
}

// Touch-style drag and the right stick scroll the body.
static void body_scrolling() {
    if (page_held()) return;
    ImGuiIO& io = ImGui::GetIO();
    ImGuiWindow* body = ImGui::GetCurrentWindow();
    bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    ImVec2 press = io.MouseClickedPos[0];
    bool inside = ImGui::IsMouseDragging(0) && body->Rect().Contains(press) &&
                  press.x < body->Rect().Max.x - 14 * S;
    if (inside && !popup && ImGui::IsMouseDragging(0, 10 * S)) {
        ImGui::SetScrollY(ImGui::GetScrollY() - io.MouseDelta.y);
        g_drag_scrolled = true;
    }
    float v = on_sticks_page() ? 0 : analog(ImGuiKey_GamepadRStickDown) - analog(ImGuiKey_GamepadRStickUp);
    if (std::fabs(v) > 0.2f || ImGui::IsMouseDragging(0)) g_scrolling = true;
    if (std::fabs(v) > 0.2f && !popup) ImGui::SetScrollY(ImGui::GetScrollY() + v * 700 * S * io.DeltaTime);
}

//-----------------------------------------------------------------------------
// [SECTION] ui_frame
//-----------------------------------------------------------------------------

// A new page (another screen, the stop question, the done or failed face,
// another game-folder state) has none of the old page's controls. The focus leaves them: the first
// arrow or stick press then lands on the page's first control (the library
// starts from nothing) instead of moving on from it and skipping it. The
// done page has one thing to do, so "Done" takes the focus at once and Enter
// or the pad's A finishes. Called inside the main window, before its items.
static void new_page_focus() {
    int page = U.screen * 8 + U.cancel_asked * 4 + U.done * 2 + U.failed + (U.screen == 0 ? U.dump_state * 64 : 0);
    // A question that went away left the page's controls out of navigation
    // in its last frame: the page is entered anew.
    if (page == last_page && !Q.gone) return;
    last_page = page;
    tooltips_new_page();
    // A question still on show (another launcher's preparation, asked at
    // start while the game folder is being checked) keeps the focus on its
    // safe answer when the page changes around it.
    question_new_page();
    ImGuiContext& g = *GImGui;
    ImGuiWindow* main = ImGui::GetCurrentWindow();
    // Never steal the focus from a popup or the folder picker over the page.
    if (g.NavWindow && g.NavWindow->RootWindow != main) return;
    if (g.NavWindow != main) ImGui::FocusWindow(main);
    ImGui::NavInitWindow(main, true);
    // The init request would put the focus on the first control right now.
    // On the done page it does, with the ring shown: the library activates
    // only a visible focus, and the ring tells where Enter goes.
    if (U.screen == 1 && U.done) ImGui::SetNavCursorVisible(true);
    else g.NavInitRequest = false;
}

// The first arrow key on a page without focus asks the library for two
// things at once: focus the first control, and move from the window's
// top-left corner, which lands on whatever is nearest that corner (the
// language switch). Only the first is kept.
static void first_press_to_first_control() {
    ImGuiContext& g = *GImGui;
    if (g.NavId == 0 && g.NavMoveSubmitted && g.NavInitRequestFromMove) ImGui::NavMoveRequestCancel();
}

static void draw_body() {
    switch (U.screen) {
    case 0: screen_setup(); break;
    case 1: screen_progress(); break;
    case 2: screen_hw(); break;
    case 3: screen_play(); break;
    case 4: screen_update(); break;
    case 5: screen_broken(); break;
    default: break;
    }
}

static void draw_footer() {
    switch (U.screen) {
    case 0: footer_setup(); break;
    case 1: footer_progress(); break;
    case 3: footer_play(); break;
    case 4: footer_update(); break;
    case 5: version_label(); break;
    default: break;
    }
}

// The Play stages, and what follows a --play start the player cancelled: the
// launcher goes on as itself, so the release check that --play leaves out
// starts then.
static void play_steps() {
    static bool play_mode = false;  // L.play_mode of the previous frame
    play_step();
    if (play_mode && !L.play_mode) update_check_begin();
    play_mode = L.play_mode;
}

void ui_frame(float scale) {
    S = scale;
    poll();
    play_steps();
    int screen_at_start = U.screen;
    if (U.screen == 3 && last_screen != 3) {
        g_focus_play = true;
        // "Done" pressed with Return or A leaves the ring shown (a click hides
        // it): the player goes on with keys or the pad, and Play is next.
        g_focus_play_ring = GImGui->NavCursorVisible;
    }
    last_screen = U.screen;
    if (!ImGui::IsMouseDown(0) && !ImGui::IsMouseReleased(0)) g_drag_scrolled = false;
    if (g_input_held && !anything_held()) g_input_held = false;
    question_frame();
    g_scrolling = false;
    undo_left_stick_scroll();
    first_press_to_first_control();
    stick_navigation();
    ImGuiIO& io = ImGui::GetIO();
    const ImGuiConfigFlags nav = ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    if (g_cap_active || g_input_held) io.ConfigFlags &= ~nav;
    else io.ConfigFlags |= nav;

    draw_background();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    if (!focused_once) {
        ImGui::SetNextWindowFocus();
        focused_once = true;
    }
    ImGui::Begin("launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImDrawList* main_dl = ImGui::GetWindowDrawList();
    new_page_focus();

    ImGui::SetCursorScreenPos(ImVec2(0, 72 * S));
    ImGui::BeginChild("body", ImVec2(800 * S, 328 * S), ImGuiChildFlags_NavFlattened,
                      ImGuiWindowFlags_NoBackground | (page_held() ? ImGuiWindowFlags_NoScrollWithMouse : 0));
    DL = ImGui::GetWindowDrawList();
    DL->ChannelsSplit(2);
    DL->ChannelsSetCurrent(1);
    ImVec2 pos = ImGui::GetWindowPos();
    O = Vec2{pos.x, pos.y - ImGui::GetScrollY() - 72 * S};
    draw_body();
    body_scrolling();
    DL->ChannelsMerge();
    ImGui::EndChild();

    DL = main_dl;
    O = Vec2{};
    draw_footer();
    draw_header(screen_at_start);
    ImGui::End();
    fp_fallback();
    // The picker belongs to the setup screen: a run that starts by itself (a
    // wait for another launcher's run that has ended) takes it away.
    if (FP.open && U.screen != 0) FP.open = false;
    if (FP.open) fp_draw();
    else fp_closed();
    question_frame_end();
}

//-----------------------------------------------------------------------------
// [SECTION] Hooks of the main loop
//-----------------------------------------------------------------------------

bool ui_busy() { return g_scrolling || g_poll_more || play_busy(); }
bool ui_live() { return sticks_page_shown(); }
bool ui_shot_reached(const char* state) {
    std::string s = state;
    if (s == "calm") return question_shown() && !question_quiet() && !g_input_held;
    if (s == "checked") return !U.check_proc && U.dump_state != 1;
    if (s == "no_builder") return !U.setup_proc && !U.copy_proc;
    if (s == "done") return U.screen == 1 && U.done;
    if (s == "listed") return !M.proc && (M.loaded || M.failed);
    // The update page's answer has had its effect: it failed (or the new
    // launcher was put back), or the page was left; a launcher that hands
    // over to a new one ends instead.
    if (s == "settled") return U.upd_state == 3 || (U.upd_state == 0 && U.screen != 4);
    if (s.compare(0, 6, "screen") == 0) return s.size() == 7 && U.screen == s[6] - '0';
    return true;
}
bool ui_quiet(const SDL_Event& event) { return sticks_event_quiet(event); }
SDL_Window* ui_window() { return g_window; }
void ui_presented() { update_check_presented(); }
// The progress page of a running preparation presents its numbers four times
// a second; a step that starts or ends, a question and input show at once.
unsigned ui_present_every_ms() {
    bool running = U.setup_proc || U.copy_proc;
    return U.screen == 1 && running && !U.done && !U.failed && !U.cancel_asked ? 250 : 0;
}
uint64_t ui_page_key() {
    uint64_t k = (uint64_t)U.screen | (uint64_t)U.cancel_asked << 8 | (uint64_t)U.done << 9 | (uint64_t)U.failed << 10 |
                 (uint64_t)U.stopped << 11;
    for (size_t i = 0; i < sizeof U.steps / sizeof U.steps[0]; i++) k |= (uint64_t)(U.steps[i].state & 7) << (16 + 3 * i);
    return k;
}
void ui_window_opened(SDL_Window* window) { g_window = window; }
void ui_step() {
    poll();
    play_steps();
}
// A running binding capture takes the inputs it waits for (settings/controls.cpp).
bool ui_event(const SDL_Event& event) { return capture_event(event); }
// Closing while the builder or its copy runs asks first, on the progress
// page; "Go on" returns to the screen shown before (the hardware question
// still waits for its answer there).
bool ui_close_request() {
    bool copying = U.copy_proc && !U.stopped;
    bool building = U.setup_proc && !U.failed && !U.done && !U.stopped;
    if (!copying && !building) return true;
    if (U.screen != 1 || !U.cancel_asked) U.stop_return = U.screen;  // a second close keeps the first's
    U.screen = 1;
    U.cancel_asked = true;
    U.quit_after_stop = true;
    return false;
}

void ui_drop(const char* path) {
    if (U.screen != 0 && U.screen != 3) return;
    // The setup screen a drop leads to would prepare the game again under
    // the game that runs (or is about to start) from the play screen.
    if (U.screen == 3 && (play_stage() || game_running())) {
        SDL_Log("a folder dropped while the game runs: left alone");
        return;
    }
    U.screen = 0;
    check_dump(path);
}
bool ui_window_wanted() { return play_window_wanted(); }
// From the swap until this launcher quits (or comes back after a failed start).
// During an update's trial start the window stays, saying so; it goes once
// the new launcher is put in place and started.
bool ui_window_away() { return U.upd_state == 2 && !update_watch_trying(); }
bool ui_quit_wanted() { return play_quit_wanted(); }
// Without a finished install the launcher opens as usual, release check included.
void ui_play_mode() {
    play_mode_enter();
    if (!L.play_mode) update_check_begin();
}
bool ui_play_finish() { return play_finish(); }
void ui_quit() {
    // The mods listing run too: its reader thread is ended and joined here
    // (or by the reaper, waited for below), not left running past SDL_Quit.
    if (U.setup_proc) step_times_save();  // what a run stopped by the window's close had learned
    for (SetupProc** p : {&U.check_proc, &U.setup_proc, &U.copy_proc, &M.proc}) {
        setup_free(*p);
        *p = nullptr;
    }
    update_check_stop();
    lock_release();
    play_stop();
    setup_wait_released(2000);  // a child that ignores SIGTERM gets SIGKILL: exit never hangs
}

