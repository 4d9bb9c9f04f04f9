// Tests of the folder picker: the listing and path steps of the own picker,
// the choice between it and the system dialog, the mailbox, and the overlay
// driven by keyboard and gamepad keys inside a window-less GUI context.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/media.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

using Names = std::vector<std::string>;

void make_dir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// Every test starts with a closed picker and an empty mailbox without a lock,
// and leaves them so.
class Picker : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        if (U.mutex) SDL_DestroyMutex(U.mutex);
        reset();
    }
    static void reset() {
        FP = FolderPicker{};
        U.mutex = nullptr;
        U.picked.clear();
        U.picked_which = 0;
    }
};

// A GUI context of 800 x 480 pixels with the library's default font and
// keyboard and gamepad navigation, no window or renderer behind it.
struct Gui {
    ImFont* saved_body = g_media.body;
    float saved_scale = S;
    Gui() {
        g_media.body = nullptr;  // the fonts of another context must not be used here
        S = 1;
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 480);
        io.DeltaTime = 1.0f / 60;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_HasGamepad;
        io.Fonts->AddFontDefault();
    }
    ~Gui() {
        ImGui::DestroyContext();
        g_media.body = saved_body;
        S = saved_scale;
    }
    void frame() {
        ImGui::NewFrame();
        fp_draw();
        ImGui::Render();
    }
    void frames(int n) {
        for (int i = 0; i < n; i++) frame();
    }
    // One press and release of key, a frame each, then a frame to settle;
    // with mod (ImGuiMod_Ctrl) held around it when given.
    void press(ImGuiKey key, ImGuiKey mod = ImGuiKey_None) {
        ImGuiIO& io = ImGui::GetIO();
        if (mod != ImGuiKey_None) io.AddKeyEvent(mod, true);
        io.AddKeyEvent(key, true);
        frame();
        io.AddKeyEvent(key, false);
        if (mod != ImGuiKey_None) io.AddKeyEvent(mod, false);
        frames(2);
    }
    // Text as a keyboard (or a screen keyboard) types it into the active field.
    void type(const std::string& text) {
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        frames(2);
    }
    bool modal_open() {
        ImGui::NewFrame();
        bool open = ImGui::IsPopupOpen("##folders");
        ImGui::EndFrame();
        return open;
    }
};

}  // namespace

TEST_F(Picker, EnterDropsTrailingSlashesAndEmptyIsRoot) {
    TempDir tmp;
    struct Case {
        std::string in, shown;
    } cases[] = {{tmp.path + "///", tmp.path}, {tmp.path + "/", tmp.path}, {"", "/"}, {"/", "/"}, {"///", "/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        fp_enter(c.in);
        EXPECT_EQ(FP.path, c.shown);
    }
}

// SDL drops the trailing "/" of a folder it lists, which leaves nothing of
// the root: the picker must still list it, with paths one "/" deep.
TEST_F(Picker, RootIsListed) {
    for (const char* root : {"/", "///", ""}) {
        SCOPED_TRACE(root);
        fp_enter(root);
        EXPECT_EQ(FP.path, "/");
        EXPECT_NE(std::find(FP.items.begin(), FP.items.end(), "tmp"), FP.items.end());
        EXPECT_NE(std::find(FP.items.begin(), FP.items.end(), "usr"), FP.items.end());
    }
    fp_enter("/tmp");
    EXPECT_EQ(fp_up(FP.path), "/");
}

TEST_F(Picker, UpTable) {
    struct Case {
        const char *in, *up;
    } cases[] = {{"/a", "/"}, {"/", "/"}, {"/a/b", "/a"}, {"/a/b/c", "/a/b"}, {"rel", "rel"}, {"rel/x", "rel"}};
    for (const Case& c : cases) EXPECT_EQ(fp_up(c.in), c.up) << c.in;
}

TEST_F(Picker, ListsVisibleFoldersByteWiseSorted) {
    TempDir tmp;
    make_dir(tmp / "only_files");
    ASSERT_TRUE(write_file(tmp / "only_files/readme.txt", "x"));
    make_dir(tmp / "only_files/.hidden");
    make_dir(tmp / "mixed");
    for (const char* name : {"b", "A", "a", ".git", "a b", "Z_"}) make_dir(tmp / "mixed/" + name);
    ASSERT_TRUE(write_file(tmp / "mixed/c", ""));
    ASSERT_TRUE(write_file(tmp / "mixed/B.txt", ""));
    ASSERT_EQ(symlink((tmp / "mixed/b").c_str(), (tmp / "mixed/to_b").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "missing").c_str(), (tmp / "mixed/dangling").c_str()), 0);

    struct Case {
        std::string path;
        Names items;
    } cases[] = {
        {tmp / "only_files", {}},
        {tmp / "mixed", {"A", "Z_", "a", "a b", "b", "to_b"}},
        {tmp / "mixed/", {"A", "Z_", "a", "a b", "b", "to_b"}},
        {tmp / "no_such_folder", {}},
        {tmp / "mixed/c", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FP.items = {"left over"};
        fp_enter(c.path);
        EXPECT_EQ(FP.items, c.items);
    }
}

TEST_F(Picker, OwnPickerWantedTable) {
    struct Case {
        const char *own, *desktop;
        bool wanted;
    } cases[] = {
        {"1", "GNOME", true},       {"1yes", nullptr, true},     {"0", "GAMESCOPE", true},
        {nullptr, "gamescope", true}, {"0", "GNOME", false},    {nullptr, nullptr, false},
        {"", "KDE", false},         {"true", "gamescope-x", false}, {" 1", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.own ? c.own : "(unset)") + " / " + (c.desktop ? c.desktop : "(unset)"));
        EnvVar own("QMRCH_OWN_PICKER", c.own);
        EnvVar desktop("XDG_CURRENT_DESKTOP", c.desktop);
        EXPECT_EQ(own_picker_wanted(), c.wanted);
    }
}

TEST_F(Picker, OwnPickerStartFolder) {
    TempDir tmp;
    make_dir(tmp / "home");
    make_dir(tmp / "home/sub");
    make_dir(tmp / "start");
    ASSERT_TRUE(write_file(tmp / "file", ""));
    EnvVar own("QMRCH_OWN_PICKER", "1");
    std::string home = tmp / "home";
    std::string deep = tmp / "start";  // far longer than any path can be
    for (int i = 0; i < 20000; i++) deep += "/gone";
    struct Case {
        std::string current;
        const char* home;  // null: unset
        std::string start;
    } cases[] = {
        {tmp / "start/", home.c_str(), tmp / "start"},
        // A choice that is gone opens its nearest existing parent, whatever HOME is.
        {tmp / "missing", "", tmp.path},
        {tmp / "start/gone/deeper", home.c_str(), tmp / "start"},
        {deep, home.c_str(), tmp / "start"},
        {tmp / "file", home.c_str(), tmp.path},
        {tmp / "missing", nullptr, tmp.path},
        {"/no-such-root-folder/x", nullptr, "/"},
        // Without a choice, or with one that names no place, HOME, else "/".
        {"relative/missing", home.c_str(), home},
        {"", nullptr, "/"},
        {"", home.c_str(), home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current + " HOME=" + (c.home ? c.home : "(unset)"));
        EnvVar home_var("HOME", c.home);
        FP = FolderPicker{};
        pick_folder(2, c.current);
        EXPECT_TRUE(FP.open);
        EXPECT_EQ(FP.which, 2);
        EXPECT_EQ(FP.path, c.start);
    }
    EXPECT_EQ(FP.items, (Names{"sub"}));
    EXPECT_EQ(U.picked, "") << "opening the picker sends nothing";
}

TEST_F(Picker, ChooseFillsMailboxAndCloses) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "with lock" : "without lock");
        if (locked) U.mutex = SDL_CreateMutex();
        FP.open = true;
        FP.which = 1;
        FP.path = "/games/first";
        fp_choose();
        EXPECT_FALSE(FP.open);
        EXPECT_EQ(U.picked, "/games/first");
        EXPECT_EQ(U.picked_which, 1);
    }
}

TEST_F(Picker, SystemDialogResult) {
    U.picked = "/earlier";
    U.picked_which = 1;
    folder_picked((void*)(intptr_t)2, nullptr, -1);
    const char* none[] = {nullptr};
    folder_picked((void*)(intptr_t)2, none, -1);
    EXPECT_EQ(U.picked, "/earlier") << "a failed or cancelled dialog leaves the mailbox alone";
    EXPECT_EQ(U.picked_which, 1);

    const char* two[] = {"/data/install", "/data/other", nullptr};
    folder_picked((void*)(intptr_t)2, two, -1);
    EXPECT_EQ(U.picked, "/data/install");
    EXPECT_EQ(U.picked_which, 2);
}

// A system dialog that cannot open at all hands over to the own picker on the
// next frame, for the same folder; a cancelled one does not.
TEST_F(Picker, FailedSystemDialogOpensTheOwnPicker) {
    fp_fallback();  // takes a failure an earlier test left behind
    FP = FolderPicker();
    const char* none[] = {nullptr};
    folder_picked((void*)(intptr_t)2, none, -1);
    fp_fallback();
    EXPECT_FALSE(FP.open) << "cancelled";
    folder_picked((void*)(intptr_t)2, nullptr, -1);
    fp_fallback();
    EXPECT_TRUE(FP.open);
    EXPECT_EQ(FP.which, 2);
    FP = FolderPicker();
    fp_fallback();
    EXPECT_FALSE(FP.open) << "only once";
}

TEST_F(Picker, SystemDialogResultWaitsForTheLock) {
    U.mutex = SDL_CreateMutex();
    SDL_LockMutex(U.mutex);
    const char* list[] = {"/from/thread", nullptr};
    std::thread dialog([&] { folder_picked((void*)(intptr_t)1, list, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(U.picked, "") << "written without holding the lock";
    SDL_UnlockMutex(U.mutex);
    dialog.join();
    EXPECT_EQ(U.picked, "/from/thread");
    EXPECT_EQ(U.picked_which, 1);
}

TEST_F(Picker, OverlayCancelKeysCloseWithoutChoosing) {
    TempDir tmp;
    make_dir(tmp / "sub");
    for (ImGuiKey key : {ImGuiKey_Escape, ImGuiKey_GamepadFaceRight}) {
        SCOPED_TRACE(ImGui::GetKeyName(key));
        Gui gui;
        U.picked = "/earlier";
        U.picked_which = 2;
        FP.open = true;
        FP.which = 1;
        fp_enter(tmp.path);
        gui.frames(3);
        EXPECT_TRUE(gui.modal_open());
        gui.press(key);
        EXPECT_FALSE(FP.open);
        EXPECT_FALSE(gui.modal_open());
        EXPECT_EQ(U.picked, "/earlier");
        EXPECT_EQ(U.picked_which, 2);
        EXPECT_EQ(FP.path, tmp.path);
    }
}

TEST_F(Picker, OverlayBackspaceGoesUp) {
    TempDir tmp;
    make_dir(tmp / "A");
    make_dir(tmp / "A/x");
    Gui gui;
    FP.open = true;
    fp_enter(tmp / "A/x");
    gui.frames(3);
    gui.press(ImGuiKey_Backspace);
    EXPECT_EQ(FP.path, tmp / "A");
    EXPECT_EQ(FP.items, (Names{"x"}));
    gui.press(ImGuiKey_Backspace);
    EXPECT_EQ(FP.path, tmp.path);
    EXPECT_TRUE(FP.open);
}

TEST_F(Picker, OverlayDrawsEmptyAndNullFontFolders) {
    TempDir tmp;
    Gui gui;
    FP.open = true;
    fp_enter(tmp.path);
    gui.frames(3);
    EXPECT_TRUE(gui.modal_open());
    EXPECT_TRUE(FP.open);
    EXPECT_TRUE(FP.items.empty());
}

TEST_F(Picker, OverlayKeyboardBrowsesAndChooses) {
    TempDir tmp;
    for (const char* name : {"A", "B", "A/x", "A/y"}) make_dir(tmp / name);
    U.mutex = SDL_CreateMutex();
    Gui gui;
    FP.open = true;
    FP.which = 2;
    fp_enter(tmp.path);
    gui.frames(3);
    // The first line has the focus when the picker opens; the first key only
    // shows the focus frame, so go down and back up before choosing.
    gui.press(ImGuiKey_DownArrow);
    gui.press(ImGuiKey_UpArrow);
    gui.press(ImGuiKey_Space);
    EXPECT_EQ(FP.path, tmp / "A");
    EXPECT_EQ(FP.items, (Names{"x", "y"}));
    // The focus moves to the new first line: one step down is "y".
    gui.press(ImGuiKey_DownArrow);
    gui.press(ImGuiKey_Space);
    EXPECT_EQ(FP.path, tmp / "A/y");
    EXPECT_TRUE(FP.items.empty());
    EXPECT_TRUE(FP.open);
    // An empty folder puts the focus on "Choose this folder".
    gui.press(ImGuiKey_Space);
    EXPECT_FALSE(FP.open);
    EXPECT_EQ(U.picked, tmp / "A/y");
    EXPECT_EQ(U.picked_which, 2);
    EXPECT_FALSE(gui.modal_open());
}

TEST_F(Picker, ResolveTable) {
    struct Case {
        const char *typed, *base, *home, *want;
    } cases[] = {
        {"/a/b", "/base", "/home/u", "/a/b"},
        {"sub", "/base", "/home/u", "/base/sub"},
        {"sub/deeper/", "/", "/home/u", "/sub/deeper"},
        {"../x", "/base/dir", "/home/u", "/base/x"},
        {"", "/base", "/home/u", "/base"},
        {"~", "/base", "/home/u", "/home/u"},
        {"~/Games/", "/base", "/home/u", "/home/u/Games"},
        {"~", "/base", "", "/"},
        {"~other", "/base", "/home/u", "/base/~other"},  // no other users' homes
        {"/a//b/./c/", "/base", "/home/u", "/a/b/c"},
        {"/../..", "/base", "/home/u", "/"},
        {"..", "/", "/home/u", "/"},
        {"a b/\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B", "/base", "/home/u", "/base/a b/\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B"},
    };
    for (const Case& c : cases) EXPECT_EQ(fp_resolve(c.typed, c.base, c.home), c.want) << c.typed << " in " << c.base;
}

TEST_F(Picker, TypeAheadTable) {
    const Names items = {"Desktop", "Documents", "Downloads", "Games", "Music", "dev", "x2", "x20",
                         "Жук", "Музыка", "море", "Été"};
    struct Case {
        const char* typed;
        int from, want;
    } cases[] = {
        {"d", -1, 0},  {"D", 4, 0},    {"do", -1, 1},  {"dOw", -1, 2}, {"gam", -1, 3},
        {"dx", 0, -1}, {"z", -1, -1},  {"", -1, -1},   {"x2", -1, 6},  {"x20", -1, 7},
        // One letter again and again steps through its names, round the end.
        {"dd", 0, 1},  {"ddd", 1, 2},  {"dd", 2, 5},   {"dd", 5, 0},   {"mm", 4, 4},
        {"dd", -1, 0},
        // Letters of other alphabets, either case: "м" finds "Музыка", "МО" "море".
        {"м", -1, 9}, {"МО", -1, 10}, {"мм", 9, 10}, {"ж", -1, 8}, {"é", -1, 11},
        {"мя", -1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(fp_type_ahead(items, c.typed, c.from), c.want) << c.typed << " from " << c.from;
    EXPECT_EQ(fp_type_ahead({}, "a", -1), -1);
}

// A folder is listed when it is entered, not again while it is shown.
TEST_F(Picker, ListedOnceWhenEntered) {
    TempDir tmp;
    make_dir(tmp / "a");
    Gui gui;
    FP.open = true;
    fp_enter(tmp.path);
    gui.frames(2);
    make_dir(tmp / "b");
    gui.frames(3);
    EXPECT_EQ(FP.items, (Names{"a"}));
    fp_enter(tmp.path);
    EXPECT_EQ(FP.items, (Names{"a", "b"}));
}

// Letters jump to the first name they start (a second apart they start
// again); Backspace goes up with the focus on the folder just left; Space,
// Enter and the pad's A enter the focused folder.
TEST_F(Picker, OverlayTypeAheadAndUp) {
    TempDir tmp;
    for (const char* name : {"Alpha", "Beta", "Bravo", "Charlie", "beach", "Музыка"})
        make_dir(tmp / name);
    struct Step {
        std::vector<const char*> typed;  // text as the keyboard types it, one character a press
        int idle_frames;                 // between the characters
        ImGuiKey enter;
        const char* lands;
    } steps[] = {
        {{"b", "r"}, 0, ImGuiKey_Space, "Bravo"},
        {{"C"}, 0, ImGuiKey_Enter, "Charlie"},
        {{"b", "b"}, 0, ImGuiKey_GamepadFaceDown, "Bravo"},  // again: the next b…
        {{"b", "b", "b"}, 0, ImGuiKey_Space, "beach"},       // … and the one after
        {{"b", "c"}, 70, ImGuiKey_Space, "Charlie"},         // "c" alone after a pause
        {{"a"}, 0, ImGuiKey_GamepadFaceDown, "Alpha"},
        {{"м"}, 0, ImGuiKey_Space, "Музыка"},  // Cyrillic "м": "Музыка"
    };
    Gui gui;
    FP.open = true;
    fp_enter(tmp.path);
    gui.frames(3);
    for (const Step& st : steps) {
        SCOPED_TRACE(st.lands);
        for (const char* t : st.typed) {
            gui.type(t);
            gui.frames(st.idle_frames);
        }
        gui.press(st.enter);
        EXPECT_EQ(FP.path, tmp / st.lands);
        // Up again, and the folder just left has the focus: entering goes back in.
        gui.press(ImGuiKey_Backspace);
        ASSERT_EQ(FP.path, tmp.path);
        gui.press(ImGuiKey_Space);
        EXPECT_EQ(FP.path, tmp / st.lands);
        gui.press(ImGuiKey_Backspace);
    }
    EXPECT_TRUE(FP.open);
}

// The path line: Ctrl+L or a typed "/" with the keyboard, Up to it and A with
// the pad; Enter goes to a folder (relative to the one shown, or under
// HOME), a missing folder or a file gets its message and the line stays in
// use; Escape and B there only leave the line, and Backspace edits it.
TEST_F(Picker, OverlayPathLine) {
    TempDir tmp;
    for (const char* name : {"A", "A/x", "B", "B/sub", "home", "home/Games"}) make_dir(tmp / name);
    ASSERT_TRUE(write_file(tmp / "A/file", ""));
    EnvVar home("HOME", (tmp / "home").c_str());
    Gui gui;
    FP.open = true;
    fp_enter(tmp / "A");
    gui.frames(3);

    struct Case {
        const char* how;       // "ctrl+l", "slash" or "pad"
        std::string typed;
        std::string lands;     // "" stays in tmp/A
        const char* error;
    } cases[] = {
        {"ctrl+l", "../B", tmp / "B", ""},
        {"slash", tmp.path.substr(1) + "/A/xq", tmp / "A/x", ""},  // the q is taken back with Backspace
        {"pad", "~/Games", tmp / "home/Games", ""},
        {"ctrl+l", "missing", "", "pick_missing"},
        {"pad", "file", "", "pick_not_folder"},
        {"ctrl+l", "x", tmp / "A/x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " " + c.typed);
        fp_enter(tmp / "A");
        gui.frames(2);
        if (std::string(c.how) == "ctrl+l") {
            gui.press(ImGuiKey_L, ImGuiMod_Ctrl);
        } else if (std::string(c.how) == "slash") {
            gui.press(ImGuiKey_Slash);
        } else {
            // From the first line: up past the button row to the line.
            gui.press(ImGuiKey_GamepadDpadDown);
            gui.press(ImGuiKey_GamepadDpadUp);
            gui.press(ImGuiKey_GamepadDpadUp);
            gui.press(ImGuiKey_GamepadDpadUp);
            gui.press(ImGuiKey_GamepadFaceDown);
        }
        // Starting to edit selects the line, so typing replaces it; after a
        // typed "/" the cursor stands behind it.
        gui.type(c.typed);
        if (std::string(c.how) == "slash") gui.press(ImGuiKey_Backspace);
        gui.press(ImGuiKey_Enter);
        EXPECT_TRUE(FP.open);
        EXPECT_EQ(FP.path, c.lands.empty() ? tmp / "A" : c.lands);
        EXPECT_EQ(FP.line_error, c.error);
        if (!c.lands.empty()) {
            // The focus went on to the new list's first line.
            if (!FP.items.empty()) {
                std::string first = path_join(c.lands, FP.items[0]);
                gui.press(ImGuiKey_Space);
                EXPECT_EQ(FP.path, first);
            }
            continue;
        }
        // Still editing: Escape (or B) leaves the line and its message, not the picker.
        gui.press(std::string(c.how) == "pad" ? ImGuiKey_GamepadFaceRight : ImGuiKey_Escape);
        EXPECT_TRUE(FP.open);
        EXPECT_EQ(FP.line_error, "");
        gui.press(ImGuiKey_Escape);
        EXPECT_FALSE(FP.open);
        FP.open = true;
        gui.frames(2);
    }
}


// Down walks the picker from its path line over the buttons and the list to
// "Choose this folder" and stays at the bottom: it never wraps round into
// the path line, where the next letters would be typed into the path.
TEST_F(Picker, DownStopsAtTheLastButton) {
    TempDir tmp;
    for (const char* name : {"a", "b"}) make_dir(tmp / name);
    Gui gui;
    FP.open = true;
    fp_enter(tmp.path);
    gui.frames(3);
    ImGuiWindow* modal = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (strstr(w->Name, "##folders")) modal = w;
    ASSERT_NE(modal, nullptr);
    ImGuiID line = modal->GetID("##path");
    std::vector<ImGuiID> seen;
    for (int i = 0; i < 12; i++) {
        gui.press(ImGuiKey_DownArrow);
        seen.push_back(GImGui->NavId);
    }
    EXPECT_NE(seen.back(), line);
    EXPECT_EQ(seen[seen.size() - 1], seen[seen.size() - 2]) << "Down moved on from the last button";
    EXPECT_EQ(std::count(seen.begin(), seen.end(), line), 0) << "the focus wrapped into the path line";
}

// On a real window the type-ahead reads SDL's text input, which is on while
// the list shows (so that any layout's letters arrive) and off once the
// picker closes: a Cyrillic "м" from the keyboard enters "Музыка".
TEST_F(Picker, TypeAheadTakesSdlTextInput) {
    TempDir tmp;
    const std::string music = "\u041c\u0443\u0437\u044b\u043a\u0430";
    for (const std::string& name : {std::string("Alpha"), std::string("Zeta"), music}) make_dir(tmp / name);
    UiHarness h({"picker"});
    h.draw = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("under");
        ImGui::End();
        if (FP.open) fp_draw();
        else fp_closed();
    };
    ui_window_opened(h.window);
    FP.open = true;
    fp_enter(tmp.path);
    h.frames(3);
    EXPECT_TRUE(SDL_TextInputActive(h.window)) << "text input is on over the list";
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.windowID = SDL_GetWindowID(h.window);
    e.text.text = "\u043c";
    SDL_PushEvent(&e);
    h.frames(2);
    h.press(ImGuiKey_Enter);
    EXPECT_EQ(FP.path, tmp / music);
    FP.open = false;
    h.frames(2);
    EXPECT_FALSE(SDL_TextInputActive(h.window)) << "and off once the picker is closed";
    ui_window_opened(nullptr);
}
