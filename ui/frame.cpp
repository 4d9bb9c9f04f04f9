// The frame driver: ui_init fills the UI state at start-up, ui_frame builds
// the whole window every frame (background, header, body, footer).

#include "ui/ui.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <cstdlib>

#include "media/media.h"
#include "ui/texts.h"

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

void ui_init(SDL_Window* window) {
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
    use_install(install);
    link_deps();
    U.platform = "linux";
    // A release found by an earlier check stays on offer until it runs.
    U.upd_version = U.settings.get("update_version");
    if (!U.upd_version.empty() && !U.package_version.empty() && U.upd_version != U.package_version) {
        U.upd_name = U.settings.get("update_name");
        U.upd_url = U.settings.get("update_url");
        U.upd_sha256 = U.settings.get("update_sha256");
        U.upd_page = U.settings.get("update_page");
        U.upd_size = strtoull(U.settings.get("update_size").c_str(), nullptr, 10);
        U.upd_ready = !U.upd_sha256.empty() && !U.upd_url.empty();
    }
    set_style();
    choose_first_screen();
}

// #0C0C0C under the pattern tile, repeated from the top-left corner.
static void draw_background() {
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    ImVec2 size = ImGui::GetIO().DisplaySize;
    bg->AddRectFilled(ImVec2(0, 0), size, col(0x0C0C0C));
    const Tex& p = g_media.pattern;
    if (!p.tex) return;
    float step = 256 * S;
    for (float y = 0; y < size.y; y += step)
        for (float x = 0; x < size.x; x += step)
            bg->AddImage(ImTextureRef((ImTextureID)(intptr_t)p.tex), ImVec2(x, y), ImVec2(x + step, y + step));
}

static void draw_image(const Tex& t, float x, float y) {
    if (!t.tex) return;
    DL->AddImage(ImTextureRef((ImTextureID)(intptr_t)t.tex), ImVec2(O.x + x * S, O.y + y * S),
                 ImVec2(O.x + (x + t.w) * S, O.y + (y + t.h) * S));
}

// The emblem and the product name, top left.
static void draw_header() {
    draw_image(g_media.emblem, 36, 20);
    if (ImFont* f = g_media.brand) {
        const char* name = "Quillmarch";
        float h = f->CalcTextSizeA(f->LegacySize, FLT_MAX, 0, name).y / S;
        DL->AddText(f, f->LegacySize, ImVec2(O.x + 86 * S, O.y + (40 - h / 2) * S), col(0xF2F2F2), name);
    }
}

void ui_frame(float scale) {
    S = scale;
    poll();
    draw_background();
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    DL = ImGui::GetWindowDrawList();
    O = Vec2{};
    draw_header();
    ImGui::End();
}

bool ui_busy() { return false; }
bool ui_event(const SDL_Event&) { return false; }
// Closing while the builder or its copy runs asks first.
bool ui_close_request() {
    bool copying = U.copy_proc && !U.stopped;
    bool building = U.setup_proc && !U.failed && !U.done && !U.stopped;
    if (!copying && !building) return true;
    U.screen = 1;
    U.cancel_asked = true;
    U.quit_after_stop = true;
    return false;
}

void ui_drop(const char* path) {
    if (U.screen != 0 && U.screen != 3) return;
    U.screen = 0;
    check_dump(path);
}
bool ui_window_wanted() { return true; }
bool ui_quit_wanted() { return false; }
void ui_play_mode() {}
bool ui_play_finish() { return false; }
void ui_quit() {
    for (SetupProc** p : {&U.check_proc, &U.setup_proc, &U.copy_proc}) {
        setup_free(*p);
        *p = nullptr;
    }
}
void ui_demo(const char*) {}
