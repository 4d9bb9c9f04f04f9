// The folder picker: the system folder dialog, or under gamescope (and on
// request) the launcher's own modal folder browser that works with a gamepad.
// Both hand the folder to the mailbox in U, which poll empties.

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "media/media.h"
#include "ui/texts.h"
#include "ui/ui.h"

FolderPicker FP;

// Set by fp_enter: the list starts again at its top.
static bool g_fp_entered = false;
// Set when a list line was chosen with the keyboard or gamepad: the next
// frame moves the focus to the new list's first line.
static bool g_fp_focus_first = false;

static void mailbox_put(const std::string& path, int which) {
    if (U.mutex) SDL_LockMutex(U.mutex);
    U.picked = path;
    U.picked_which = which;
    if (U.mutex) SDL_UnlockMutex(U.mutex);
}

// The system dialog could not open at all (no portal and no helper program
// on this desktop): its callback notes for which folder, and the next frame
// opens the launcher's own picker instead, so a choice never silently does
// nothing. Written by the dialog's thread, taken by the UI thread.
static std::atomic<int> g_dialog_failed{0};
static std::string g_dialog_start;  // where that dialog started (UI thread only)

// Runs on whatever thread the system dialog calls back on.
void folder_picked(void* userdata, const char* const* list, int) {
    if (!list) {
        SDL_Log("folder dialog failed: %s", SDL_GetError());
        g_dialog_failed = (int)(intptr_t)userdata;
        return;
    }
    if (!list[0]) return;  // cancelled
    mailbox_put(list[0], (int)(intptr_t)userdata);
}

static std::string env_or(const char* name, const char* fallback) {
    const char* v = getenv(name);
    return v && *v ? v : fallback;
}

bool own_picker_wanted() {
    const char* own = getenv("QMRCH_OWN_PICKER");
    if (own && own[0] == '1') return true;
    const char* desktop = getenv("XDG_CURRENT_DESKTOP");
    return desktop && SDL_strcasecmp(desktop, "gamescope") == 0;
}

static void open_own(int which, const std::string& current) {
    FP.open = true;
    FP.which = which;
    fp_enter(!current.empty() && path_is_dir(current) ? current : env_or("HOME", "/"));
}

void pick_folder(int which, const std::string& current) {
    if (own_picker_wanted()) {
        open_own(which, current);
        return;
    }
    g_dialog_start = current;
    SDL_ShowOpenFolderDialog(folder_picked, (void*)(intptr_t)which, ui_window(),
                             current.empty() ? nullptr : current.c_str(), false);
}

void fp_fallback() {
    if (int which = g_dialog_failed.exchange(0)) open_own(which, g_dialog_start);
}

static SDL_EnumerationResult SDLCALL fp_entry(void*, const char*, const char* name) {
    if (name[0] == '.') return SDL_ENUM_CONTINUE;
    SDL_PathInfo info;
    if (SDL_GetPathInfo(path_join(FP.path, name).c_str(), &info) && info.type == SDL_PATHTYPE_DIRECTORY)
        FP.items.push_back(name);
    return SDL_ENUM_CONTINUE;
}

void fp_enter(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) p = "/";
    FP.path = p;
    FP.items.clear();
    // A folder that cannot be listed simply shows as empty. SDL strips the
    // trailing "/" of a path it lists, which leaves nothing of the root:
    // the root is listed as "/." instead.
    SDL_EnumerateDirectory(FP.path == "/" ? "/." : FP.path.c_str(), fp_entry, nullptr);
    std::sort(FP.items.begin(), FP.items.end());
    g_fp_entered = true;
}

std::string fp_up(const std::string& path) {
    if (path == "/") return "/";
    size_t p = path.rfind('/');
    if (p == std::string::npos) return path;
    if (p <= 1) return "/";
    return path.substr(0, p);
}

void fp_choose() {
    mailbox_put(FP.path, FP.which);
    FP.open = false;
}

// Gives focus to the item just submitted: on the window's first frame as its
// default, after a keyboard or gamepad choice of a list line at once.
static void focus_here_if(bool appearing) {
    if (appearing) ImGui::SetItemDefaultFocus();
    if (g_fp_focus_first) {
        ImGui::FocusItem();
        g_fp_focus_first = false;
    }
}

// The launcher's focus ring (#76C4AA, rounded) around the item just
// submitted while keys or a pad move the focus, grow pixels outside it
// (list lines get it inside, where their child window does not clip it).
// Gives clicked through.
static bool ring(bool clicked, float grow = 3) {
    if (ImGui::IsItemFocused() && GImGui->NavCursorVisible) {
        float d = grow > 0 ? grow * S : -1;
        ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddRect(ImVec2(a.x - d, a.y - d), ImVec2(b.x + d, b.y + d), col(0x76C4AA), 8 * S,
                                            0, 2 * S);
    }
    return clicked;
}

// Width of [begin, end) in the library's current font, in pixels.
static float library_width(const void*, const char* begin, const char* end) {
    return ImGui::CalcTextSize(begin, end).x;
}

void fp_draw() {
    if (!FP.open) return;
    const char* id = "##folders";
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720 * S, 420 * S));
    // The launcher's style hides the library's focus frame and pads nothing;
    // this window uses library widgets, so it needs both.
    // The library's own focus frame is hidden (square on list lines); ring() draws the launcher's.
    ImGui::PushStyleColor(ImGuiCol_NavCursor, ImVec4(0, 0, 0, 0));
    // The launcher's dark surfaces instead of the library's blue ones.
    const std::pair<ImGuiCol, unsigned> palette[] = {
        {ImGuiCol_Button, 0x2E2E2E},        {ImGuiCol_ButtonHovered, 0x3C3C3C}, {ImGuiCol_ButtonActive, 0x262626},
        {ImGuiCol_Header, 0x262626},        {ImGuiCol_HeaderHovered, 0x3C3C3C}, {ImGuiCol_HeaderActive, 0x262626},
        {ImGuiCol_Border, 0x3C3C3C},
    };
    for (auto& [idx, rgb] : palette) ImGui::PushStyleColor(idx, ImGui::ColorConvertU32ToFloat4(col(rgb)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16 * S, 16 * S));
    bool shown = ImGui::BeginPopupModal(id, nullptr,
                                        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                            ImGuiWindowFlags_NoCollapse);
    ImGui::PopStyleVar();
    std::string target;
    bool from_list = false;
    if (shown) {
        // Larger, scaled targets than the library's pixel defaults, for a
        // gamepad and a touch screen; pushed and popped inside the window.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10 * S, 6 * S));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * S, 8 * S));
        // Rounded buttons and focus ring, as the launcher's own widgets.
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8 * S);
        bool appearing = ImGui::IsWindowAppearing();
        ImFont* font = g_media.body;
        if (font) ImGui::PushFont(font, font->LegacySize);

        ImGui::TextUnformatted(T("pick_title"));
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(col(0x969696)));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(FP.path.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();

        if (ring(ImGui::Button(T("pick_up"))) || ImGui::IsKeyPressed(ImGuiKey_Backspace, true)) target = fp_up(FP.path);
        ImGui::SameLine();
        if (ring(ImGui::Button(T("pick_home")))) target = env_or("HOME", "/");
        ImGui::SameLine();
        if (ring(ImGui::Button(T("pick_media"))))
            target = path_is_dir("/run/media/deck") ? "/run/media/deck" : "/run/media";

        const ImGuiStyle& st = ImGui::GetStyle();
        if (g_fp_entered) ImGui::SetNextWindowScroll(ImVec2(0, 0));
        g_fp_entered = false;
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * S, 6 * S));
        // Flattened: the directional navigation moves between the buttons and
        // the lines without having to enter the child first.
        ImGui::BeginChild("subs", ImVec2(0, -ImGui::GetFrameHeightWithSpacing() - st.ItemSpacing.y),
                          ImGuiChildFlags_Borders | ImGuiChildFlags_NavFlattened);
        ImGui::PopStyleVar();
        if (FP.items.empty()) {
            ImGui::TextDisabled("%s", T("pick_empty"));
        } else {
            ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
            float room = ImGui::GetContentRegionAvail().x;
            for (size_t i = 0; i < FP.items.size(); i++) {
                const std::string& name = FP.items[i];
                // A name wider than the list ends in "…" after a whole character.
                std::string shown = shorten_end(name, room, library_width, nullptr, "\u2026");
                // The name is drawn by hand: as a label, "##" in it would be read as an id.
                ImGui::PushID((int)i);
                ImVec2 at = ImGui::GetCursorScreenPos();
                if (ring(ImGui::Selectable("##sub"), 0)) {
                    target = path_join(FP.path, name);
                    from_list = true;
                }
                ImGui::GetWindowDrawList()->AddText(at, text, shown.c_str());
                if (i == 0) focus_here_if(appearing);
                ImGui::PopID();
            }
        }
        ImGui::EndChild();

        bool choose = ring(ImGui::Button(T("pick_this")));
        if (FP.items.empty()) focus_here_if(appearing);
        ImGui::SameLine();
        bool cancel = ring(ImGui::Button(T("cancel")));
        cancel = cancel || ImGui::IsKeyPressed(ImGuiKey_Escape, true) ||
                 ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, true);
        if (choose) fp_choose();
        else if (cancel) FP.open = false;

        if (font) ImGui::PopFont();
        ImGui::PopStyleVar(3);
        if (!FP.open) {
            target.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleColor(1 + (int)(sizeof palette / sizeof palette[0]));
    if (!target.empty()) {
        fp_enter(target);
        g_fp_focus_first = from_list && io.NavVisible;
    }
}
