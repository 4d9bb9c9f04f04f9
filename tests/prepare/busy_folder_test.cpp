// The setup screen while the install folder is locked by a preparation this
// launcher did not start, on the real frame in process: the question that a
// press of Prepare opens, answered with keys and with a virtual gamepad.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

// The launcher's frame on a setup screen whose install folder holds a half
// done preparation (so that the space rule never disables Prepare) and a
// lock that another process holds.
struct BusyFolder : UiHarness {
    TempDir dir;
    EnvVar python{"QMRCH_PYTHON", nullptr};
    int other = -1;  // the other launcher's hold on the lock
    BusyFolder() : UiHarness({"busy"}) {
        U = UiState();
        lock_release();
        K = InstallLock();
        U.root = U.install = U.package = dir.path;
        write_file(dir / "data/setup.json", "{}");
        other = open((dir / LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        U.screen = 4;  // a page of its own first: the setup screen is then a new page
        frames(2);
        U.dump = dir / "game";
        U.dump_state = 3;
        U.screen = 0;
        frames(3);
    }
    ~BusyFolder() {
        ui_quit();
        K = InstallLock();
        U = UiState();
        if (other >= 0) close(other);
    }
};

}  // namespace

// Asked at start, while the game folder is still being checked: the verdict
// makes the page new under the question, and keys and the pad still start on
// "Wait": the first arrow shows the focus there, and Enter waits (it used to
// land on the game folder's "Change" and open the picker).
TEST(BusyFolder, AskedAtStartKeepsWaitFocusedWhenThePageChanges) {
    BusyFolder b;
    U.dump_state = 1;  // being checked
    b.frames(2);
    K.asked = true;
    b.frames(2);
    U.dump_state = 3;  // the verdict
    b.frames(2);
    ImGuiWindow* main = ImGui::FindWindowByName("launcher");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(GImGui->NavId, ImHashStr("hit", 0, ImHashStr("lock_wait", 0, main->ID))) << "Wait lost the focus";
    for (double at = ImGui::GetTime() + 0.6; ImGui::GetTime() < at;) b.frames(1);
    b.press(ImGuiKey_DownArrow);
    b.press(ImGuiKey_Enter);
    EXPECT_FALSE(FP.open) << "the focus went to a Change button";
    EXPECT_FALSE(K.asked) << "Enter answered nothing";
    EXPECT_EQ(K.then, 1);
}

// The press of Prepare opens the question and, held on, answers nothing;
// Escape or B closes it without waiting or stopping, and Prepare is back.
TEST(BusyFolder, PressThatAsksNeverAnswers) {
    const struct {
        const char* name;
        bool pad;
    } cases[] = {{"keyboard", false}, {"gamepad", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusyFolder b;
        if (c.pad && !b.attach_pad()) GTEST_SKIP() << SDL_GetError();
        // Down through both "Change" buttons to Prepare.
        for (int i = 0; i < 3; i++) {
            if (c.pad) b.tap(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
            else b.press(ImGuiKey_DownArrow);
        }
        if (c.pad) b.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
        else ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
        b.frames(8);  // held
        EXPECT_TRUE(K.asked) << "Prepare did not ask";
        EXPECT_FALSE(preparation_running());
        EXPECT_EQ(K.then, 0) << "the press that opened the question answered it";
        if (c.pad) b.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
        else ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
        b.frames(3);
        EXPECT_TRUE(K.asked);
        EXPECT_EQ(K.then, 0);
        // The question takes answers once it has been on show for a moment.
        for (double at = ImGui::GetTime() + 0.6; ImGui::GetTime() < at;) b.frames(1);
        if (c.pad) b.tap(SDL_GAMEPAD_BUTTON_EAST, 2);
        else b.press(ImGuiKey_Escape);
        EXPECT_FALSE(K.asked) << "Escape or B left the question open";
        EXPECT_EQ(K.then, 0) << "backing out waited or stopped";
        EXPECT_EQ(K.other, -1);
        EXPECT_FALSE(preparation_running());
    }
}
