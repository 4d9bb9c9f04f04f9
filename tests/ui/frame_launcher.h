// The launcher's frame in process with a builder of the test's own (a shell
// script in the interpreter's place that writes its arguments to "args"
// beside it), an install folder, settings and interpreter in a temporary
// folder, and the question guard's clock held still: the questions and
// flows tests drive the real frame with it, a state at a time.
#pragma once
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "media/media.h"
#include "prepare/prepare.h"
#include "settings/controls.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace {

// Builders: each script first writes its arguments to "args" beside it.
// One that works until it is stopped:
const char* const WORKS = "exec sleep 30\n";
// One that asks the hardware question and writes the answer it read to "answer":
const char* const ASKS = R"(echo '{"ev":"hw","cases":[{"code":"no_vulkan","sev":"stop","args":{}}]}'
echo '{"ev":"ask","id":"hw"}'
read answer
echo "$answer" > "$here/answer"
if [ "$answer" = yes ]; then echo '{"ev":"done","secs":1}'; exit 0; fi
echo '{"ev":"error","id":"check","code":"hw_declined","args":{}}'
exit 1
)";

// What the frame must not take from the machine: the install folder, the
// settings file and the builder's interpreter all in a temporary folder.
struct Scratch {
    TempDir dir;
    EnvVar home{"HOME", dir.path.c_str()};
    EnvVar appimage{"APPIMAGE", dir / "x.AppImage"};  // the launcher settings land in dir
    EnvVar python{"QMRCH_PYTHON", dir / "builder.sh"};
    EnvVar cpus{"QMRCH_LAUNCHER_CPUS", "1"};
    EnvVar deck{"SteamDeck", nullptr};
};

struct Launcher : Scratch, CalmUi {
    explicit Launcher(const char* builder) : CalmUi({"questions"}) {
        write_file(dir / "builder.sh", "#!/bin/sh\nhere='" + dir.path + "'\necho \"$@\" > \"$here/args\"\n" + builder);
        chmod((dir / "builder.sh").c_str(), 0755);
        write_file(dir / "VERSION.txt", "Quillmarch 0.2.0\n");
        U = UiState();
        g_lang = LANG_EN;
        U.root = dir.path;
        use_install(dir.path);
        U.dump = dir / "game";  // the game folder remembered from an earlier run
        FP = FolderPicker{};
        g_tab = 0;
        g_ctl_tab = 0;
        g_full_q = false;
        g_cfg_at = 0;
        // Another page first, so that the page under test is entered anew.
        U.screen = 5;
        frames(2);
    }
    ~Launcher() {
        ui_quit();
        setup_free(L.shader_proc);
        setup_free(L.mods_proc);
        L = GameLaunch();
        U = UiState();
        g_tab = 0;
        g_full_q = false;
        g_cfg_at = 0;
    }

    // A prepared game; playable, or left by another package (stale).
    void game(bool playable) {
        std::filesystem::create_directories(dir / "linux");
        std::filesystem::create_directories(dir / "data");
        write_file(dir / "linux/quillmarch", "");
        write_file(dir / "quillmarch.cfg", "");
        std::string by = playable ? U.version_line : "0.1.0";
        write_file(dir / "data/setup.json", "{\"package\": \"Quillmarch " + by + "\"}");
        facts_dirty();
    }
    std::string args() const { return read_file(dir / "args"); }
    std::string answer() const { return read_file(dir / "answer"); }

    // The left button at logical (x, y), through the event queue, one frame
    // after each change: a click is down and up, a double click two of them.
    void mouse(float x, float y, bool down) {
        mouse_event(x, y, down);
        frame();
    }
    void click(float x, float y) {
        mouse(x, y, true);
        mouse(x, y, false);
        frames(2);
    }
    // A click in the middle of the control that has the keyboard focus.
    void click_focused() {
        ImGuiWindow* w = GImGui->NavWindow;
        ASSERT_TRUE(w && GImGui->NavId) << "nothing has the focus";
        ImRect r = ImGui::WindowRectRelToAbs(w, w->NavRectRel[GImGui->NavLayer]);
        click(r.GetCenter().x, r.GetCenter().y);
    }

    // The identity of a hit rectangle of the body.
    static ImGuiID hit_id(const char* id) {
        ImGuiWindow* b = body();
        return b ? ImHashStr("hit", 0, ImHashStr(id, 0, b->ID)) : 0;
    }

    // The play screen's Debug tab, the full rebuild card's button, its answers.
    void debug_tab() {
        g_tab = 4;
        U.screen = 3;
        frames(3);
    }
    static float width_of(const char* key) { return measure_text(g_media.body_medium, T(key)) + 34; }
    float rebuild_completely_left() const { return 748 - width_of("full_btn"); }
    float rebuild_x() const { return 748 - width_of("full_go") / 2; }
    float cancel_x() const { return 748 - width_of("full_go") - 8 - width_of("cancel") / 2; }
    // A full rebuild begun on the Debug tab: "Rebuild completely", then
    // "Rebuild" once the question takes answers.
    void full_rebuild() {
        debug_tab();
        click(rebuild_completely_left() + 20, 354);
        calm();
        click(rebuild_x(), 354);
    }
};

enum Input { Mouse, Keys, Pad };
inline const char* name_of(Input in) { return in == Mouse ? "mouse" : in == Keys ? "keys" : "pad"; }

}  // namespace
