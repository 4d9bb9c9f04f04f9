// The setup screen while the install folder is locked by a preparation this
// launcher did not start, on the real frame in process: the question that a
// press of Prepare opens, answered with keys and with a virtual gamepad.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

// The launcher's frame on a setup screen whose install folder holds a half
// done preparation (so that the space rule never disables Prepare) and a
// lock that another process holds.
struct BusyFolder : CalmUi {
    // The question on show (drawn once) takes answers.
    void calm() {
        frame();
        CalmUi::calm();
    }
    TempDir dir;
    EnvVar python{"QMRCH_PYTHON", nullptr};
    int other = -1;  // the other launcher's hold on the lock
    BusyFolder() : CalmUi({"busy"}) {
        U = UiState();
        lock_release();
        g_lock = FolderLock();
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
        g_lock = FolderLock();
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
    g_lock.asked = true;
    b.frames(2);
    U.dump_state = 3;  // the verdict
    b.frames(2);
    ImGuiWindow* main = ImGui::FindWindowByName("launcher");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(GImGui->NavId, ImHashStr("hit", 0, ImHashStr("lock_wait", 0, main->ID))) << "Wait lost the focus";
    b.calm();
    b.press(ImGuiKey_DownArrow);
    b.press(ImGuiKey_Enter);
    EXPECT_FALSE(FP.open) << "the focus went to a Change button";
    EXPECT_FALSE(g_lock.asked) << "Enter answered nothing";
    EXPECT_EQ(g_lock.then, 1);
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
        EXPECT_TRUE(g_lock.asked) << "Prepare did not ask";
        EXPECT_FALSE(preparation_running());
        EXPECT_EQ(g_lock.then, 0) << "the press that opened the question answered it";
        if (c.pad) b.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
        else ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
        b.frames(3);
        EXPECT_TRUE(g_lock.asked);
        EXPECT_EQ(g_lock.then, 0);
        // The question takes answers once it has been on show for a moment.
        b.calm();
        if (c.pad) b.tap(SDL_GAMEPAD_BUTTON_EAST, 2);
        else b.press(ImGuiKey_Escape);
        EXPECT_FALSE(g_lock.asked) << "Escape or B left the question open";
        EXPECT_EQ(g_lock.then, 0) << "backing out waited or stopped";
        EXPECT_FALSE(preparation_running());
    }
}

// Another install folder picked while the question is shown, or while the
// launcher waits for the other run or stops it: what was asked and chosen
// was about the folder left. A free folder gets no question and nothing
// starts there by itself; a folder another run holds asks again at once.
TEST(BusyFolder, AnotherInstallFolderAsksAfresh) {
    const struct {
        const char* name;
        int then;         // after the question: 0 still shown, 1 waiting, 2 stopping
        bool held_again;  // the folder picked is held as well
    } cases[] = {
        {"question shown, a free folder picked", 0, false},
        {"waiting, a free folder picked", 1, false},
        {"stopping, a free folder picked", 2, false},
        {"question shown, a held folder picked", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusyFolder b;
        // The folder picked is not empty, so the game goes into a folder of its own there.
        TempDir other_folder;
        std::string install = other_folder / "Quillmarch";
        std::filesystem::create_directories(install + "/data");
        write_file(install + "/data/setup.json", "{}");
        int held = -1;
        if (c.held_again) {
            held = open((install + "/" + LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        }
        start_build();  // Prepare
        b.frames(2);
        ASSERT_TRUE(g_lock.asked);
        if (c.then != 0) {
            g_lock.asked = false;
            g_lock.then = c.then;  // as "Wait" or "Stop" leave it while the other run goes on
        }
        U.picked = other_folder.path;
        U.picked_which = 2;
        b.frames(3);
        ASSERT_EQ(U.install, install);
        EXPECT_EQ(g_lock.asked, c.held_again) << "the question about the new folder";
        EXPECT_EQ(g_lock.then, 0) << "a wait or stop of the folder left goes on";
        for (int i = 0; i < 3; i++) {
            g_lock.looked_at = 0;  // look at the lock at once rather than once a second
            b.frames(1);
        }
        EXPECT_FALSE(preparation_running()) << "a preparation started in the new folder by itself";
        EXPECT_EQ(U.screen, 0);
        if (held >= 0) close(held);
    }
}

// While the launcher waits for the other run, the player may open a folder
// picker. When that run ends, this launcher's preparation starts by itself:
// the launcher's own picker goes with the setup screen, and a folder that
// a picker hands over afterwards moves neither folder under the new run.
TEST(BusyFolder, PickerDuringTheWaitMovesNothingUnderTheRun) {
    for (int which : {2, 1}) {
        SCOPED_TRACE(which == 2 ? "the install folder" : "the game folder");
        BusyFolder b;
        TempDir elsewhere;
        write_file(b.dir / "builder.sh", "#!/bin/sh\nexec sleep 30\n");
        chmod((b.dir / "builder.sh").c_str(), 0755);
        EnvVar python("QMRCH_PYTHON", b.dir / "builder.sh");
        EnvVar own("QMRCH_OWN_PICKER", "1");
        start_build();  // Prepare: the question
        b.frames(2);
        ASSERT_TRUE(g_lock.asked);
        lock_wait();
        b.frames(2);
        pick_folder(which, which == 2 ? U.install : U.dump);
        b.frames(2);
        ASSERT_TRUE(FP.open);
        close(b.other);  // the other run ends
        b.other = -1;
        for (int i = 0; i < 20 && U.screen == 0; i++) {
            g_lock.looked_at = 0;  // look at the lock at once rather than once a second
            b.frames(1);
        }
        ASSERT_EQ(U.screen, 1) << "the preparation waited for starts";
        EXPECT_TRUE(preparation_running());
        EXPECT_FALSE(FP.open) << "the picker stays over the progress page";
        const std::string install = U.install, dump = U.dump;
        U.picked = elsewhere.path;  // a system dialog answering late
        U.picked_which = which;
        b.frames(3);
        EXPECT_EQ(U.install, install);
        EXPECT_EQ(U.dump, dump);
        EXPECT_EQ(U.screen, 1);
    }
}

// The question arrives while the language list is open (the other run is
// seen at the next look at the folder): Escape or B closes the list and
// nothing else; the next one closes the question.
TEST(BusyFolder, BackOnAnOpenListClosesOnlyTheList) {
    for (bool pad : {false, true}) {
        SCOPED_TRACE(pad ? "B" : "Escape");
        BusyFolder b;
        if (pad && !b.attach_pad()) GTEST_SKIP() << SDL_GetError();
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(740, 40);  // the language switch at the top right
        b.frames(1);
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
        b.frames(1);
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
        b.frames(2);
        const int any = ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel;
        ASSERT_TRUE(ImGui::IsPopupOpen("", any)) << "the language list opens";
        g_lock.asked = true;  // the question
        g_lock.state = 2;
        b.calm();
        ASSERT_TRUE(ImGui::IsPopupOpen("", any)) << "the list stays over the question";
        for (int press = 0; press < 2; press++) {
            if (pad) b.tap(SDL_GAMEPAD_BUTTON_EAST, 2);
            else b.press(ImGuiKey_Escape);
            EXPECT_FALSE(ImGui::IsPopupOpen("", any)) << "press " << press + 1;
            EXPECT_EQ(g_lock.asked, press == 0) << "press " << press + 1;
        }
        EXPECT_EQ(g_lock.then, 0);
    }
}

// Something other than a file at the lock's name (a link, a pipe, a folder)
// would let a second builder in: Prepare refuses that folder, the setup
// screen says why, and a leftover lock file that nobody holds is no reason
// to refuse. Once the thing is gone, Prepare works again.
TEST(BusyFolder, UnusableLockFileRefusesTheFolder) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> put;  // what is put at the lock's path
        bool refused;
    } cases[] = {
        {"a link", [](const std::string& p) { symlink("/dev/null", p.c_str()); }, true},
        {"a pipe", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, true},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, true},
        {"a file nobody holds", [](const std::string& p) { write_file(p, "12345\n"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusyFolder b;
        close(b.other);  // no other run: only what sits at the name matters
        b.other = -1;
        std::string lock = b.dir / LOCK_FILE;
        std::filesystem::remove(lock);
        c.put(lock);
        write_file(b.dir / "builder.sh", "#!/bin/sh\nexec sleep 30\n");
        chmod((b.dir / "builder.sh").c_str(), 0755);
        EnvVar python("QMRCH_PYTHON", b.dir / "builder.sh");
        start_build();  // Prepare
        b.frames(3);
        EXPECT_EQ(preparation_running(), !c.refused);
        EXPECT_EQ(U.screen, c.refused ? 0 : 1);
        EXPECT_EQ(U.install_error, c.refused ? "lock_unusable" : "") << "the setup screen does not say why";
        EXPECT_FALSE(g_lock.asked) << "asked about a run that does not exist";
        if (!c.refused) continue;
        std::filesystem::remove(lock);
        start_build();
        b.frames(2);
        EXPECT_TRUE(preparation_running()) << "still refused once the folder is fit again";
        EXPECT_EQ(U.install_error, "");
    }
}
