// Keyboard and gamepad focus on the real frame, in process: an offscreen
// window with the launcher's fonts, ui_frame every frame, keys given to the
// GUI library and a virtual gamepad attached through SDL, read by the
// library's SDL backend as a real pad would be.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "media/media.h"
#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

// The state of the launcher's UI that the frame must not take from the
// machine: the install folder in a temporary folder; the own folder picker
// stands in for the system dialog so that a pick is visible.
struct Scratch {
    TempDir dir;
    EnvVar own_picker{"QMRCH_OWN_PICKER", "1"};
    EnvVar home{"HOME", dir.path.c_str()};
    EnvVar python{"QMRCH_PYTHON", nullptr};
};

// The launcher's window and frame without its main loop. The UI state
// starts empty with the install folder in the scratch folder.
struct Launcher : Scratch, UiHarness {
    GuardClock clock;  // a question's calm time passes when the test says so
    Launcher() : UiHarness({"focus"}) {
        U = UiState();
        U.root = U.install = U.package = dir.path;
        FP = FolderPicker{};
        // The frame keeps the focus rules of the page it saw last; a page
        // of its own first makes the page under test a new one.
        U.screen = 4;
        frames(2);
    }
    ~Launcher() {
        FP = FolderPicker{};
        ui_quit();
        U = UiState();
    }
};

// A question takes no answer in its first half second.
void wait_out_the_question(Launcher& l) {
    l.clock.advance(0.6);
    l.frame();
}

}  // namespace

// On a new page the first press of an arrow key, or the first push of the
// left stick, lands on the page's first control: here "Change" of the game
// folder, whose press opens the picker for the game folder (1), not for the
// install folder (2) below it.
TEST(Focus, FirstPressOnANewPageLandsOnTheFirstControl) {
    for (bool with_stick : {false, true}) {
        SCOPED_TRACE(with_stick ? "left stick" : "arrow key");
        Launcher l;
        if (with_stick && !l.attach_pad()) GTEST_SKIP() << SDL_GetError();
        U.dump = l.dir / "game";
        U.dump_state = 3;
        U.screen = 0;
        l.frames(3);
        if (with_stick) {
            l.stick(SDL_GAMEPAD_AXIS_LEFTY, 30000);
            l.stick(SDL_GAMEPAD_AXIS_LEFTY, 0);
            l.frames(2);
        } else {
            l.press(ImGuiKey_DownArrow);
        }
        l.press(ImGuiKey_Enter);
        EXPECT_TRUE(FP.open);
        EXPECT_EQ(FP.which, 1);
    }
}

// The left stick moves the focus only: held without moving it further, it
// never scrolls the body (the library would, by some pixels every frame).
// The right stick scrolls.
TEST(Focus, LeftStickNeverScrollsTheBodyRightStickDoes) {
    Launcher l;
    if (!l.attach_pad()) GTEST_SKIP() << SDL_GetError();
    // Enough findings that the hardware page is taller than the body.
    std::string cases = "[";
    for (int i = 0; i < 12; i++) cases += std::string(i ? "," : "") + R"({"code":"ram_low","sev":"warn","args":{"gb":8}})";
    ASSERT_TRUE(json_parse(cases + "]", U.hw));
    U.screen = 2;
    l.frames(3);
    ImGuiWindow* body = UiHarness::body();
    ASSERT_NE(body, nullptr);
    ASSERT_GT(body->ScrollMax.y, 0) << "the page must be taller than the body";
    // The first push moves the focus from "Cancel", where the question put it;
    // held, the next move is 0.35 s away (of the GUI library's real time, so
    // only two frames are drawn meanwhile: a loaded machine's twelve could
    // outlast it).
    l.stick(SDL_GAMEPAD_AXIS_LEFTY, 30000);
    l.frames(2);
    EXPECT_EQ(body->Scroll.y, 0);
    l.stick(SDL_GAMEPAD_AXIS_LEFTY, 0);
    l.stick(SDL_GAMEPAD_AXIS_RIGHTY, 30000);
    l.frames(5);
    l.stick(SDL_GAMEPAD_AXIS_RIGHTY, 0);
    EXPECT_GT(body->Scroll.y, 0);
}

// The done page gives "Done" the focus at once: Enter finishes. The stop
// question takes Escape as "Go on".
TEST(Focus, DoneTakesEnterAndEscapeGoesOn) {
    {
        Launcher l;
        start_build_state();
        U.done = true;
        U.screen = 1;
        l.frames(3);
        l.press(ImGuiKey_Enter);
        EXPECT_EQ(U.screen, 0) << "Done leads on (to the setup screen: nothing is installed)";
    }
    {
        Launcher l;
        start_build_state();
        U.screen = 1;
        U.cancel_asked = U.quit_after_stop = true;
        l.frames(3);
        wait_out_the_question(l);
        l.press(ImGuiKey_Escape);
        EXPECT_FALSE(U.cancel_asked);
        EXPECT_FALSE(U.quit_after_stop);
        EXPECT_FALSE(U.stopped);
        EXPECT_EQ(U.screen, 1);
    }
}

// A dropdown opened with the keyboard starts on its current entry: Enter at
// once keeps it, Down picks the one after it; never the list's top.
TEST(Focus, DropdownOpensOnItsCurrentEntry) {
    static const Opt list[] = {{"0", "a0"},  {"1", "a1"},   {"2", "a2"},   {"3", "a3"},  {"4", "a4"},
                               {"5", "a5"},  {"6", "a6"},   {"7", "a7"},   {"8", "a8"},  {"9", "a9"},
                               {"10", "a10"}, {"11", "a11"}, {"12", "a12"}};
    struct Case {
        ImGuiKey then;
        int chosen;
    } cases[] = {{ImGuiKey_Enter, 9}, {ImGuiKey_DownArrow, 10}};
    for (const Case& c : cases) {
        Launcher l;
        int chosen = -1;
        l.draw = [&] {
            S = 1;
            O = Vec2{};
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 480));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            DL = ImGui::GetWindowDrawList();
            int r = dropdown_n("res", 700, 100, 0, list, 13, 9);
            if (r >= 0) chosen = r;
            ImGui::End();
        };
        l.frames(3);
        l.press(ImGuiKey_DownArrow);  // the box takes the focus
        l.press(ImGuiKey_Enter);      // opens the list
        if (c.then != ImGuiKey_Enter) l.press(c.then);
        l.press(ImGuiKey_Enter);
        EXPECT_EQ(chosen, c.chosen);
    }
}

// Entering the play screen puts the focus on Play, also with an update offer
// beside it: Down and Return, or A on a pad, start the game's Play sequence
// rather than opening the offer.
TEST(Focus, PlayScreenFocusesPlayBesideAnUpdateOffer) {
    for (bool pad : {false, true}) {
        for (bool offer : {false, true}) {
            SCOPED_TRACE(std::string(pad ? "pad" : "keys") + (offer ? ", offer" : ""));
            Launcher l;
            if (pad && !l.attach_pad()) GTEST_SKIP() << SDL_GetError();
            // A game that prepares its shaders for a while.
            std::filesystem::create_directories(l.dir / "linux");
            write_file(l.dir / "linux/quillmarch", "#!/bin/sh\nexec sleep 30\n");
            chmod((l.dir / "linux/quillmarch").c_str(), 0755);
            U.upd_ready = offer;
            U.upd_version = "9.0.0";
            U.screen = 3;
            l.frames(3);
            if (pad) {
                l.tap(SDL_GAMEPAD_BUTTON_SOUTH, 1);
            } else {
                l.press(ImGuiKey_DownArrow);
                l.press(ImGuiKey_Enter);
            }
            EXPECT_EQ(U.screen, 3);
            EXPECT_NE(L.shader_proc, nullptr) << "the Play sequence began";
            setup_free(L.shader_proc);
            setup_free(L.mods_proc);
            L = GameLaunch();
        }
    }
}
