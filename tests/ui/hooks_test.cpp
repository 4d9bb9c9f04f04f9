// The window hooks of the main loop that decide about closing and dropping:
// a close while preparing asks first, a drop acts only where a game folder
// can be chosen.
#include <gtest/gtest.h>

#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

// A state with a long-running child in the given handle field.
struct Running {
    EnvVar python{"QMRCH_PYTHON", nullptr};
    Running() { U = UiState(); }
    ~Running() {
        ui_quit();
        U = UiState();
    }
    SetupProc* child() { return setup_start({"sleep", "30"}, "/", ""); }
};

}  // namespace

TEST(Hooks, CloseWhilePreparingAsksFirst) {
    struct Case {
        const char* name;
        bool builder, copy;
        bool failed, done, stopped;
        bool closes;
    } cases[] = {
        {"nothing runs", false, false, false, false, false, true},
        {"builder runs", true, false, false, false, false, false},
        {"builder failed", true, false, true, false, false, true},
        {"builder done", true, false, false, true, false, true},
        {"builder stopped by the user", true, false, false, false, true, true},
        {"builder copy runs", false, true, false, false, false, false},
        {"copy after a failure still asks", false, true, true, false, false, false},
        {"copy stopped by the user", false, true, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Running r;
        U.screen = 3;
        if (c.builder) U.setup_proc = r.child();
        if (c.copy) U.copy_proc = r.child();
        U.failed = c.failed;
        U.done = c.done;
        U.stopped = c.stopped;
        EXPECT_EQ(ui_close_request(), c.closes);
        if (!c.closes) {
            EXPECT_EQ(U.screen, 1) << "the progress screen shows the question";
            EXPECT_TRUE(U.cancel_asked);
            EXPECT_TRUE(U.quit_after_stop);
        }
    }
}

TEST(Hooks, DropStartsACheckOnlyWhereAFolderIsChosen) {
    for (int screen : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(screen);
        Running r;
        U.screen = screen;
        U.dump_state = 3;
        ui_drop("/some/dropped/folder");
        bool acts = screen == 0 || screen == 3;
        EXPECT_EQ(U.screen, acts ? 0 : screen);
        EXPECT_EQ(U.check_path, acts ? "/some/dropped/folder" : "");
        // No interpreter here: the check ends at once with the launcher's files missing.
        EXPECT_EQ(U.dump_state, acts ? 2 : 3);
    }
}
