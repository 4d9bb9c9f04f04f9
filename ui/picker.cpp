// The folder picker: the system folder dialog, or under gamescope (and on
// request) the launcher's own modal folder browser that works with a gamepad.
// Both hand the folder to the mailbox in U, which poll empties.
//
// Index
// - [SECTION] State of the own picker
// - [SECTION] The system dialog, and opening the own picker
// - [SECTION] Listing a folder and the paths it leads to
// - [SECTION] Type-ahead: matching names
// - [SECTION] Drawing helpers: focus ring, cut names
// - [SECTION] Type-ahead: text input
// - [SECTION] Focus of the list
// - [SECTION] The path line
// - [SECTION] fp_draw: places, the list, the button row

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "media/media.h"
#include "ui/texts.h"
#include "ui/ui.h"

//-----------------------------------------------------------------------------
// [SECTION] State of the own picker
//-----------------------------------------------------------------------------

FolderPicker FP;

// What the own picker's drawing keeps between frames, beside FP (which holds
// what the rest of the launcher sees). UI thread only.
struct PickerView {
    bool entered = false;          // set by fp_enter: the list starts again at its top
    // The list line to give the focus when the list is next drawn (-1 none):
    // the folder just left on the way up, a type-ahead match, or the first
    // line after a line was chosen with the keyboard or gamepad.
    int focus_line = -1;
    bool focus_shown = false;      // and show the focus ring on it
    int focused = -1;              // the line that had the focus last frame
    std::string typed;             // type-ahead: the letters typed so far
    double typed_at = -1;          // and when the last one came (library time)
    // The path line: its text (bounded: the user types at most a long path),
    // whether it was being edited last frame, a request to start editing it
    // next frame (with the cursor at the end when set). Its message is
    // FP.line_error.
    std::vector<char> line;
    bool line_active = false;
    bool line_edit = false;
    bool line_cursor_end = false;
    std::vector<std::string> shown;              // the list's names as drawn (shown_names)
    float shown_room = -1, shown_size = -1;      // the width and font size they were cut for
    bool text_on = false;          // SDL text input started by the picker (list_text_input)
};
static PickerView PV;

static void line_set(const std::string& text) {
    PV.line.assign(std::max<size_t>(4096, text.size() + 1), '\0');
    std::copy(text.begin(), text.end(), PV.line.begin());
}

static void mailbox_put(const std::string& path, int which) {
    if (U.mutex) SDL_LockMutex(U.mutex);
    U.picked = path;
    U.picked_which = which;
    if (U.mutex) SDL_UnlockMutex(U.mutex);
}

//-----------------------------------------------------------------------------
// [SECTION] The system dialog, and opening the own picker
//-----------------------------------------------------------------------------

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

// The folder of the current choice or, when it is gone, its nearest existing
// parent; HOME (else "/") without a choice.
static std::string start_folder(const std::string& current) {
    if (!current.empty() && current[0] == '/') {
        std::string p = existing_ancestor(current);
        return path_is_dir(p) ? p : "/";
    }
    return env_or("HOME", "/");
}

static void open_own(int which, const std::string& current) {
    FP.open = true;
    FP.which = which;
    FP.path.clear();  // nothing was left: no line to focus on the way up
    PV.line_active = PV.line_edit = false;
    fp_enter(start_folder(current));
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

//-----------------------------------------------------------------------------
// [SECTION] Listing a folder and the paths it leads to
//-----------------------------------------------------------------------------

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
    std::string left = FP.path;
    FP.path = p;
    FP.items.clear();
    // A folder that cannot be listed simply shows as empty. SDL strips the
    // trailing "/" of a path it lists, which leaves nothing of the root:
    // the root is listed as "/." instead.
    SDL_EnumerateDirectory(FP.path == "/" ? "/." : FP.path.c_str(), fp_entry, nullptr);
    std::sort(FP.items.begin(), FP.items.end());
    PV.entered = true;
    PV.shown.clear();
    PV.shown_room = -1;
    // Going up (or further up) focuses the folder on the way to the one left.
    PV.focus_line = -1;
    PV.focus_shown = false;
    std::string prefix = p == "/" ? "/" : p + "/";
    if (left.size() > prefix.size() && left.compare(0, prefix.size(), prefix) == 0) {
        std::string name = left.substr(prefix.size(), left.find('/', prefix.size()) - prefix.size());
        auto at = std::lower_bound(FP.items.begin(), FP.items.end(), name);
        if (at != FP.items.end() && *at == name) PV.focus_line = (int)(at - FP.items.begin());
    }
    PV.typed.clear();
    PV.focused = -1;
    FP.line_error.clear();
    line_set(FP.path);
}

std::string fp_resolve(const std::string& typed, const std::string& base, const std::string& home) {
    std::string full = typed;
    if (full == "~" || full.rfind("~/", 0) == 0) full = (home.empty() ? "/" : home) + "/" + full.substr(1);
    else if (full.empty() || full[0] != '/') full = base + "/" + full;
    // "." and empty parts go, ".." takes one part back (never above the root).
    std::vector<std::string> parts;
    for (size_t at = 0; at <= full.size();) {
        size_t end = std::min(full.find('/', at), full.size());
        std::string part = full.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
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

//-----------------------------------------------------------------------------
// [SECTION] Type-ahead: matching names
//-----------------------------------------------------------------------------

// Lower case of the letters a name may be typed either way: Latin (with
// Latin-1), Greek and Cyrillic capitals; every other character as it is.
static unsigned fold_case(unsigned c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// The characters of s, case folded (a broken UTF-8 byte stands for U+FFFD).
static std::vector<unsigned> folded(const std::string& s, size_t limit = SIZE_MAX) {
    std::vector<unsigned> out;
    const char* at = s.c_str();
    const char* end = at + s.size();
    while (at < end && out.size() < limit) {
        unsigned c = 0;
        at += ImTextCharFromUtf8(&c, at, end);
        out.push_back(fold_case(c));
    }
    return out;
}

static bool starts_with_folded(const std::string& name, const std::vector<unsigned>& typed) {
    std::vector<unsigned> head = folded(name, typed.size());
    return head.size() == typed.size() && std::equal(typed.begin(), typed.end(), head.begin());
}

int fp_type_ahead(const std::vector<std::string>& items, const std::string& typed, int from) {
    std::vector<unsigned> t = folded(typed);
    if (t.empty()) return -1;
    for (size_t i = 0; i < items.size(); i++)
        if (starts_with_folded(items[i], t)) return (int)i;
    // One letter typed again and again steps through the names it starts.
    if (std::count(t.begin(), t.end(), t[0]) != (std::ptrdiff_t)t.size()) return -1;
    std::vector<unsigned> first(1, t[0]);
    int n = (int)items.size();
    for (int k = 1; k <= n; k++) {
        int i = ((from < 0 ? -1 : from) + k) % n;
        if (starts_with_folded(items[i], first)) return i;
    }
    return -1;
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing helpers: focus ring, cut names
//-----------------------------------------------------------------------------

// The launcher's focus ring (#76C4AA, rounded) around the item just
// submitted while keys or a pad move the focus, grow pixels outside it
// (list lines get it inside, where their child window does not clip it).
// Gives clicked through.
static bool ring(bool clicked, float grow = 3) {
    if (ImGui::IsItemFocused() && GImGui->NavCursorVisible) {
        float d = grow > 0 ? grow * S : -1;
        ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddRect(ImVec2(a.x - d, a.y - d), ImVec2(b.x + d, b.y + d), col(FOCUS_RING_RGB), 8 * S,
                                            0, 2 * S);
    }
    return clicked;
}

// Width of [begin, end) in the library's current font, in pixels.
static float library_width(const void*, const char* begin, const char* end) {
    return ImGui::CalcTextSize(begin, end).x;
}

// The list's names as drawn, cut at the end with "…" after a whole
// character when wider than the list: worked out once per listing, font and
// width rather than every frame.
static void shown_names(float room) {
    float size = ImGui::GetFontSize();
    if (PV.shown.size() == FP.items.size() && PV.shown_room == room && PV.shown_size == size) return;
    PV.shown.clear();
    for (const std::string& name : FP.items)
        PV.shown.push_back(shorten_end(name, room, library_width, nullptr, "\u2026"));
    PV.shown_room = room;
    PV.shown_size = size;
}

//-----------------------------------------------------------------------------
// [SECTION] Type-ahead: text input
//-----------------------------------------------------------------------------

// The type-ahead takes the text the keyboard types (SDL's text input
// events), so that any letter of any layout finds its folder. Text input is
// on while the list is shown, with the screen keyboard held back (a Steam
// Deck would raise it over the list); while the path line is edited the
// library runs text input itself, screen keyboard included.
static void list_text_input(bool wanted) {
    SDL_Window* w = ui_window();
    if (!w) return;
    if (wanted && !SDL_TextInputActive(w)) {
        SDL_SetHint(SDL_HINT_ENABLE_SCREEN_KEYBOARD, "0");
        SDL_StartTextInput(w);
        SDL_ResetHint(SDL_HINT_ENABLE_SCREEN_KEYBOARD);
        PV.text_on = true;
    } else if (!wanted && PV.text_on) {
        SDL_StopTextInput(w);
        PV.text_on = false;
    }
}

void fp_closed() { list_text_input(false); }

// Characters typed within a second of each other make one prefix; the line
// it finds gets the focus. Space activates the focused line and "/" starts
// a path: neither is a letter of a name here.
static void type_ahead() {
    ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl || io.KeyAlt || io.KeySuper) return;
    for (ImWchar ch : io.InputQueueCharacters) {
        if (ch < 0x21 || ch == '/' || ch == 0x7F) continue;
        char utf8[5] = {0};
        ImTextCharToUtf8(utf8, ch);
        double now = ImGui::GetTime();
        if (now - PV.typed_at > 1.0) PV.typed.clear();
        PV.typed_at = now;
        if (PV.typed.size() < 255) PV.typed += utf8;
        int line = fp_type_ahead(FP.items, PV.typed, PV.focused);
        if (line >= 0) {
            PV.focus_line = line;
            PV.focus_shown = true;
            PV.focused = line;  // a letter typed again in this frame steps on from here
        }
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Focus of the list
//-----------------------------------------------------------------------------

// Moves the focus to the item just submitted at once, from wherever it was
// (the library's focus request does not leave a button outside the list),
// scrolls it into view, and shows the ring when keys asked for it.
static void focus_item() {
    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY);
    if (PV.focus_shown) ImGui::SetNavCursorVisible(true);
}

// The list line i was just submitted: it takes the focus when asked for, and
// the first line is the window's default focus.
static void focus_line(int i, bool appearing) {
    if (i == 0 && appearing && PV.focus_line < 0) ImGui::SetItemDefaultFocus();
    if (i == PV.focus_line) {
        focus_item();
        PV.focus_line = -1;
    }
    if (ImGui::IsItemFocused()) PV.focused = i;
}

//-----------------------------------------------------------------------------
// [SECTION] The path line
//-----------------------------------------------------------------------------

// Keeps the cursor of the path line at its end once, after editing started
// with a typed "/".
static int line_callback(ImGuiInputTextCallbackData* data) {
    if (PV.line_cursor_end) {
        data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
        PV.line_cursor_end = false;
    }
    return 0;
}

// The editable path line. Enter goes to the folder typed (relative to the
// one shown, "~" for HOME) or, when it is none, says why and keeps editing.
// Gives the folder to enter, or "".
static std::string path_line(bool& editing) {
    if (PV.line.empty()) line_set(FP.path);
    if (PV.line_edit) {
        // Activated for typing on the next frame, as Enter on it would; the
        // library's focus request does not reach it from the list.
        ImGui::ActivateItemByID(ImGui::GetID("##path"));
        GImGui->NavNextActivateFlags |= ImGuiActivateFlags_PreferInput;
    }
    PV.line_edit = false;
    ImGui::SetNextItemWidth(-FLT_MIN);
    bool enter = ImGui::InputText("##path", PV.line.data(), PV.line.size(),
                                  ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackAlways,
                                  line_callback);
    ring(false);
    bool active = ImGui::IsItemActive();
    editing = editing || active;
    // The pad's A edits the line as well as its Y does.
    if (!active && ImGui::IsItemFocused() && ImGui::IsKeyPressed(ImGuiKey_GamepadFaceDown, false))
        PV.line_edit = true;
    std::string target;
    PV.line_active = active;
    if (enter) {
        std::string typed = PV.line.data();
        std::string full = fp_resolve(typed, FP.path, env_or("HOME", "/"));
        SDL_PathInfo info;
        bool exists = SDL_GetPathInfo(full.c_str(), &info);
        if (exists && info.type == SDL_PATHTYPE_DIRECTORY) {
            target = full;
        } else {
            FP.line_error = exists ? "pick_not_folder" : "pick_missing";
            PV.line_edit = true;
        }
    } else if (ImGui::IsItemDeactivated()) {
        // Left without Enter: the line shows the folder again.
        line_set(FP.path);
        FP.line_error.clear();
    }
    if (!FP.line_error.empty()) {
        // The typed path is shortened in its middle so that the message stays one line.
        const char* key = FP.line_error.c_str();
        float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(Tf(key, {{"path", ""}}).c_str()).x;
        std::string shown = shorten_middle(PV.line.data(), room, library_width, nullptr);
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(col(0xCD6D61)));
        ImGui::TextUnformatted(Tf(key, {{"path", shown}}).c_str());
        ImGui::PopStyleColor();
    }
    return target;
}

//-----------------------------------------------------------------------------
// [SECTION] fp_draw: places, the list, the button row
//-----------------------------------------------------------------------------

// The title, the path line and the row of places (Up, Home, removable
// media); a folder they name goes to target. editing: the path line had the
// keys last frame.
static void places(bool editing, std::string& target, bool& from_line, bool& from_keys) {
    ImGui::TextUnformatted(T("pick_title"));
    // Ctrl+L (as in file managers) edits the line; a typed "/" starts a new path in it.
    if (!editing && ImGui::IsKeyChordPressed(ImGuiMod_Ctrl | ImGuiKey_L)) PV.line_edit = true;
    if (!editing && !ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(ImGuiKey_Slash, false)) {
        line_set("/");
        PV.line_edit = PV.line_cursor_end = true;
    }
    target = path_line(editing);
    from_line = !target.empty();

    bool up_button = ring(ImGui::Button(T("pick_up")));
    bool up_key = !editing && ImGui::IsKeyPressed(ImGuiKey_Backspace, true);
    if (up_button || up_key) {
        target = fp_up(FP.path);
        from_keys = up_key || GImGui->NavCursorVisible;
    }
    ImGui::SameLine();
    if (ring(ImGui::Button(T("pick_home")))) target = env_or("HOME", "/");
    ImGui::SameLine();
    if (ring(ImGui::Button(T("pick_media"))))
        target = path_is_dir("/run/media/deck") ? "/run/media/deck" : "/run/media";
}

// The list of FP.items in a bordered child that leaves room for the button
// row; a chosen line's folder goes to target.
static void folder_list(bool appearing, std::string& target, bool& from_list) {
    const ImGuiStyle& st = ImGui::GetStyle();
    if (PV.entered) ImGui::SetNextWindowScroll(ImVec2(0, 0));
    PV.entered = false;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * S, 6 * S));
    // Flattened: the directional navigation moves between the buttons and
    // the lines without having to enter the child first.
    ImGui::BeginChild("subs", ImVec2(0, -ImGui::GetFrameHeightWithSpacing() - st.ItemSpacing.y),
                      ImGuiChildFlags_Borders | ImGuiChildFlags_NavFlattened);
    ImGui::PopStyleVar();
    PV.focused = -1;
    if (FP.items.empty()) {
        ImGui::TextDisabled("%s", T("pick_empty"));
    } else {
        ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
        float room = ImGui::GetContentRegionAvail().x;
        shown_names(room);
        for (size_t i = 0; i < FP.items.size(); i++) {
            const std::string& name = FP.items[i];
            // The name is drawn by hand: as a label, "##" in it would be read as an id.
            ImGui::PushID((int)i);
            ImVec2 at = ImGui::GetCursorScreenPos();
            if (ring(ImGui::Selectable("##sub"), 0)) {
                target = path_join(FP.path, name);
                from_list = true;
            }
            ImGui::GetWindowDrawList()->AddText(at, text, PV.shown[i].c_str());
            focus_line((int)i, appearing);
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
}

// "Choose this folder" and "Cancel", with Escape and B as Cancel: chooses or
// closes the picker.
static void button_row(bool editing, bool appearing) {
    bool choose = ring(ImGui::Button(T("pick_this")));
    ImGuiID bottom_row[2] = {ImGui::GetItemID(), 0};
    if (FP.items.empty() && appearing) ImGui::SetItemDefaultFocus();
    // A focus meant for a line of an empty list lands here.
    if (PV.focus_line >= 0) {
        focus_item();
        PV.focus_line = -1;
    }
    ImGui::SameLine();
    bool cancel = ring(ImGui::Button(T("cancel")));
    bottom_row[1] = ImGui::GetItemID();
    // Down from the bottom row goes nowhere: the library's modal would
    // wrap round to the top, into the path line.
    ImGuiContext& g = *GImGui;
    if (g.NavMoveSubmitted && g.NavMoveDir == ImGuiDir_Down && (g.NavId == bottom_row[0] || g.NavId == bottom_row[1]))
        ImGui::NavMoveRequestCancel();
    // Escape and B while the line is edited only leave the line.
    cancel = cancel || (!editing && (ImGui::IsKeyPressed(ImGuiKey_Escape, true) ||
                                     ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, true)));
    if (choose) fp_choose();
    else if (cancel) FP.open = false;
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
        {ImGuiCol_Border, 0x3C3C3C},        {ImGuiCol_FrameBg, 0x161616},       {ImGuiCol_FrameBgHovered, 0x1C1C1C},
        {ImGuiCol_FrameBgActive, 0x1C1C1C}, {ImGuiCol_TextSelectedBg, ACCENT_RGB},
    };
    for (auto& [idx, rgb] : palette) ImGui::PushStyleColor(idx, ImGui::ColorConvertU32ToFloat4(col(rgb)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16 * S, 16 * S));
    bool shown = ImGui::BeginPopupModal(id, nullptr,
                                        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                            ImGuiWindowFlags_NoCollapse);
    ImGui::PopStyleVar();
    std::string target;
    bool from_list = false;  // a list line was chosen
    bool from_keys = false;  // "Up" came from Backspace or the focused button
    bool from_line = false;  // the path line named a folder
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

        bool editing = PV.line_active;  // keys that went to the line last frame are not the list's
        places(editing, target, from_line, from_keys);
        if (!editing) type_ahead();
        list_text_input(!editing && !PV.line_active && !PV.line_edit);
        folder_list(appearing, target, from_list);
        button_row(editing, appearing);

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
        // After keys or the pad the focus follows into the new list: to the
        // folder just left on the way up, else to the first line.
        bool keys = io.NavVisible || from_line || from_keys;
        if (PV.focus_line < 0 && (from_list || from_line) && keys) PV.focus_line = 0;
        PV.focus_shown = keys;
    }
}
