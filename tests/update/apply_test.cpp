// Putting the verified AppImage in place and starting it: the swap, also
// killed at each step; the wait for the new launcher's report; the hand-over
// of an older launcher to the newer AppImage recorded in its settings and the
// settings a new launcher in a folder of its own gets; and the clean-up of
// earlier updates' leftovers.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "tests/support.h"
#include "update/update.h"

namespace {

std::string wait_for(const std::string& path) {
    for (int i = 0; i < 500; i++) {
        std::string s = read_file(path);
        if (!s.empty() && s.back() == '\n') return s;
        SDL_Delay(10);
    }
    return read_file(path);
}

// Stand-in launchers. Each passes the trial start ("--self-test") as the
// real one does, unless a case says otherwise; the good one then reports its
// first frame on the channel that the older launcher hands it.
const std::string TRIAL = "if [ \"$1\" = --self-test ]; then echo 'self-test ok 0.3.0'; exit 0; fi\n";
const std::string REPORTS = "#!/bin/bash\n" + TRIAL + "echo \"running 0.3.0\" >&\"$QMRCH_UPDATE_REPORT\"\n";
const std::string OLD = "#!/bin/sh\necho old\n", NEW = "#!/bin/sh\necho new\n";

// The watch's result once it has one (a few seconds at most).
int watch_result(std::string* error) {
    int s = 1;
    for (int i = 0; i < 1000 && (s = update_watch_poll(error)) == 1; i++) SDL_Delay(10);
    return s;
}

// Zombie children of this process (ended, not collected).
int zombies() {
    int n = 0;
    std::string me = std::to_string(getpid());
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string stat = read_file(e.path().string() + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        // ") S ppid ...": state, then the parent's id.
        char state = stat[close + 2];
        std::string rest = stat.substr(close + 4);
        if (state == 'Z' && rest.compare(0, me.size() + 1, me + " ") == 0) n++;
    }
    return n;
}

// What running path prints ("" when it is no program).
std::string output_of(const std::string& path) {
    if (!path_is_file(path)) return "";
    RunResult r = run_process(path, {}, {}, 10);
    return r.out_err;
}

class Apply : public testing::Test {
  protected:
    TempDir dir;
    std::string folder = dir.path, part_dir = dir / "update";
    std::string target = folder + "/Quillmarch.AppImage", file = part_dir + "/Quillmarch.AppImage";
    EnvVar run{"XDG_RUNTIME_DIR", dir.path};
    void SetUp() override { SDL_CreateDirectory(part_dir.c_str()); }
    void TearDown() override {
        update_watch_wait_for_tests(0);
        update_watch_reset();
        single_instance_release();
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
};

// The stand-in launcher writes where it runs, how many arguments it got and
// whether the lock was free, reports, and ends. The previous launcher stays
// until the report and is gone after it, with the journal.
TEST_F(Apply, NewLauncherStartsInFolderWithoutArgumentsAndReports) {
    ASSERT_TRUE(single_instance("test"));
    write_file(target, "the old launcher");
    write_file(file, REPORTS +
                         "if flock -n \"$XDG_RUNTIME_DIR/quillmarch-launcher.lock\" true; then l=free; else l=held; fi\n"
                         "echo \"$(pwd)|$#|$l\" > marker.tmp && mv marker.tmp marker\n");
    std::string error;
    ASSERT_TRUE(appimage_update(file, folder, "0.3.0", error)) << error;
    EXPECT_EQ(g_instance_fd, -1);
    EXPECT_EQ(watch_result(&error), 2) << error;
    EXPECT_EQ(wait_for(folder + "/marker"), folder + "|0|free\n");
    EXPECT_FALSE(path_is_file(file));
    EXPECT_FALSE(path_is_file(target + ".old-update")) << "the old launcher is removed once the new one runs";
    EXPECT_FALSE(path_is_file(target + ".swap"));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// A download that fails its trial start is never put in place: the
// launcher and the folder stay exactly as they were (no journal, no kept
// copy), the reason says why, a hung trial is stopped, and no child is left
// uncollected. The lock is free for this launcher to take back.
TEST_F(Apply, TrialStartRefusesAndChangesNothing) {
    const struct {
        const char* what;
        std::string download;
        int why, value;  // update_watch_why
    } cases[] = {
        {"a file the system cannot start", "not a program", WHY_TRIAL_EXEC, ENOEXEC},
        {"one that ends at once", "#!/bin/sh\nexit 3\n", WHY_TRIAL_ENDED, 3},
        {"one that ends well without drawing", "#!/bin/sh\nexit 0\n", WHY_TRIAL_ENDED, 0},
        {"one that crashes after its frame", "#!/bin/sh\necho 'self-test ok 0.3.0'\nkill -SEGV $$\n",
         WHY_TRIAL_ENDED, 128 + SIGSEGV},
        {"one that hangs", "#!/bin/sh\necho $$ > hung\nexec sleep 60\n", WHY_TRIAL_SILENT, 1},
        {"another version than offered", "#!/bin/sh\necho 'self-test ok 0.2.9'\n", WHY_TRIAL_VERSION, 0},
    };
    update_watch_wait_for_tests(1000);
    write_file(target, OLD);
    chmod(target.c_str(), 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder + "/hung");
        ASSERT_TRUE(single_instance("test"));
        int zombies_before = zombies();
        write_file(file, c.download);
        std::string error;
        ASSERT_TRUE(appimage_update(file, folder, "0.3.0", error)) << error;
        EXPECT_EQ(watch_result(&error), 3);
        int value = -1;
        EXPECT_EQ(update_watch_why(&value), c.why) << error;
        if (c.why != WHY_TRIAL_VERSION) {
            EXPECT_EQ(value, c.value) << error;
        }
        update_watch_reset();
        EXPECT_EQ(zombies(), zombies_before);
        EXPECT_EQ(read_file(target), OLD);
        EXPECT_EQ(read_file(file), c.download) << "the download stays where it was";
        for (const char* left : {".old-update", ".swap", ".old-update.copy"})
            EXPECT_FALSE(std::filesystem::exists(target + left)) << left;
        std::string hung = read_file(folder + "/hung");
        if (!hung.empty()) {
            EXPECT_NE(kill(std::stoi(hung), 0), 0) << "the hung trial still runs";
        }
        EXPECT_TRUE(single_instance_take()) << "the lock is free again";
        single_instance_release();
    }
}

// A new launcher that passed its trial but does not get to its first frame
// when started for real: the error says why, the previous launcher is back in
// place (or, with none before, the download is kept for another try), a hung
// one is stopped, and no child is left uncollected.
TEST_F(Apply, NewLauncherWithoutAReportLeavesThePreviousOne) {
    const struct {
        const char* what;
        std::string download;
        const char* old;  // the AppImage in place before; null: none
        std::string error;
        int why, value;   // update_watch_why
    } cases[] = {
        {"a launcher that ends at once", "#!/bin/sh\n" + TRIAL + "exit 3\n", "the old launcher",
         "it ended at once with exit code 3", WHY_ENDED, 3},
        {"the same without an old launcher", "#!/bin/sh\n" + TRIAL + "exit 3\n", nullptr,
         "it ended at once with exit code 3", WHY_ENDED, 3},
        {"one that runs without a window", "#!/bin/sh\n" + TRIAL + "echo $$ > hung\nexec sleep 60\n",
         "the old launcher", "no window within 1 s", WHY_NO_WINDOW, 1},
    };
    update_watch_wait_for_tests(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(target);
        std::filesystem::remove(folder + "/hung");
        if (c.old) write_file(target, c.old);
        ASSERT_TRUE(single_instance("test"));
        int zombies_before = zombies();
        for (int attempt = 0; attempt < 2; attempt++) {  // "Try again" downloads and installs again
            write_file(file, c.download);
            std::string error;
            ASSERT_TRUE(appimage_update(file, folder, "0.3.0", error)) << error;
            EXPECT_EQ(watch_result(&error), 3);
            EXPECT_EQ(error, c.error);
            int value = -1;
            EXPECT_EQ(update_watch_why(&value), c.why);
            EXPECT_EQ(value, c.value);
            update_watch_reset();
        }
        EXPECT_EQ(zombies(), zombies_before);
        if (c.old) {
            EXPECT_EQ(read_file(target), c.old);
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
            EXPECT_EQ(read_file(file), c.download) << "the download is kept for a new try";
        }
        EXPECT_FALSE(std::filesystem::exists(target + ".old-update"));
        EXPECT_FALSE(std::filesystem::exists(target + ".swap"));
        std::string hung = read_file(folder + "/hung");
        if (!hung.empty()) {
            EXPECT_NE(kill(std::stoi(hung), 0), 0) << "the hung launcher still runs";
        }
        EXPECT_TRUE(single_instance_take()) << "the lock is free again";
        single_instance_release();
    }
}

// A swap step that fails, or a folder another launcher is updating: nothing
// is started (the words say so, not "did not start"), and the launcher in
// place stays.
TEST_F(Apply, ASwapThatCannotBeginStartsNothing) {
    const std::string download = "#!/bin/sh\n" + TRIAL + "touch started\n";
    const struct {
        const char* what;
        bool folder_held;   // another process holds the update folder's lock
        bool journal_dir;   // a folder where the journal goes
        int why;
    } cases[] = {
        {"the journal cannot be written", false, true, WHY_SWAP},
        {"another launcher is updating the folder", true, false, WHY_BUSY},
    };
    update_watch_wait_for_tests(2000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(target, OLD);
        write_file(file, download);
        if (c.journal_dir) SDL_CreateDirectory((target + ".swap").c_str());
        int held = -1;
        if (c.folder_held) {
            held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
        std::string error;
        ASSERT_TRUE(appimage_update(file, folder, "0.3.0", error)) << error;
        EXPECT_EQ(watch_result(&error), 3);
        EXPECT_EQ(update_watch_why(nullptr), c.why) << error;
        update_watch_reset();
        if (held >= 0) close(held);
        std::filesystem::remove(target + ".swap");
        EXPECT_EQ(read_file(target), OLD);
        EXPECT_FALSE(std::filesystem::exists(folder + "/started")) << "a new launcher was started";
        EXPECT_FALSE(std::filesystem::exists(target + ".old-update"));
    }
}

TEST_F(Apply, NoDownloadChangesNothing) {
    write_file(target, "the old launcher");
    std::string error;
    EXPECT_FALSE(appimage_update(file, folder, "0.3.0", error));
    EXPECT_EQ(error, "Quillmarch.AppImage: No such file or directory");
    EXPECT_EQ(read_file(target), "the old launcher");
    EXPECT_FALSE(std::filesystem::exists(target + ".swap"));
}

// kill -9 at each point of the swap, then a fresh start: Quillmarch.AppImage
// is a whole launcher that runs, and nothing of the swap is left once the
// launcher that found it is on screen. Which one it is depends on who
// starts: the new file itself keeps the swap; any other launcher (./AppRun,
// the old AppImage elsewhere) cannot know that the new one works and
// undoes it.
TEST_F(Apply, KilledAtEachStepAFreshStartFindsAWorkingLauncher) {
    // What a kill in the middle of a write leaves besides the steps' files.
    enum Left { NOTHING, JOURNAL_TMP, HALF_COPY };
    const struct {
        const char* what;
        int steps;        // swap steps done before the kill
        int mark;         // then: 0 nothing, 1 "done" written, 2 "back" written
        bool previous;    // a launcher was in place
        bool as_new;      // the fresh start is Quillmarch.AppImage itself
        SwapFound found;
        const char* runs;  // what Quillmarch.AppImage prints afterwards; "" none there
        bool copy_only;   // no hard links: the previous launcher is kept as a copy
        Left left;
    } cases[] = {
        {"before the journal", 0, 0, true, false, SWAP_NONE, "old\n", false, NOTHING},
        {"while writing the journal", 0, 0, true, false, SWAP_NONE, "old\n", false, JOURNAL_TMP},
        {"after the journal", 1, 0, true, false, SWAP_UNDONE, "old\n", false, NOTHING},
        {"while copying the old one (no hard links)", 1, 0, true, false, SWAP_UNDONE, "old\n", true, HALF_COPY},
        {"after keeping the old one", 2, 0, true, false, SWAP_UNDONE, "old\n", false, NOTHING},
        {"after copying the old one (no hard links)", 2, 0, true, false, SWAP_UNDONE, "old\n", true, NOTHING},
        {"the same, the old file starts", 2, 0, true, true, SWAP_UNDONE, "old\n", false, NOTHING},
        {"after the rename, another launcher starts", 3, 0, true, false, SWAP_UNDONE, "old\n", false, NOTHING},
        {"the same with a copy (no hard links)", 3, 0, true, false, SWAP_UNDONE, "old\n", true, NOTHING},
        {"after the rename, the new file starts", 3, 0, true, true, SWAP_LEFT, "new\n", false, NOTHING},
        {"while removing the old one", 3, 1, true, false, SWAP_FINISHED, "new\n", false, NOTHING},
        {"while putting the old one back", 3, 2, true, true, SWAP_UNDONE, "old\n", false, NOTHING},
        {"no launcher before: after the rename", 3, 0, false, false, SWAP_UNDONE, "", false, NOTHING},
        {"no launcher before: the new file starts", 3, 0, false, true, SWAP_LEFT, "new\n", false, NOTHING},
        {"no launcher before: while keeping the new one", 3, 1, false, false, SWAP_FINISHED, "new\n", false, NOTHING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().rfind("Quillmarch.AppImage", 0) == 0) std::filesystem::remove(e.path());
        if (c.previous) write_file(target, OLD);
        write_file(file, NEW);
        chmod(target.c_str(), 0755);
        chmod(file.c_str(), 0755);
        pid_t pid = fork();
        if (pid == 0) {
            swap_copy_only_for_tests(c.copy_only);
            Swap s = swap_paths(file, folder);
            std::string error;
            for (int i = 0; i < c.steps; i++)
                if (!SWAP_STEPS[i](s, error)) _exit(1);
            if (c.mark) swap_mark(s, c.mark == 1);
            // The temporary files of a write cut short, named as the writers name them.
            if (c.left == JOURNAL_TMP) write_file(target + ".swap.tmp" + std::to_string(getpid()), "state=swap");
            if (c.left == HALF_COPY) write_file(target + ".old-update.copy", OLD.substr(0, 5));
            kill(getpid(), SIGKILL);
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the swap failed before the kill";

        EnvVar image("APPIMAGE", c.as_new ? target.c_str() : nullptr);
        EXPECT_EQ(update_swap_recover(folder), c.found);
        if (c.found == SWAP_LEFT) update_report_running("0.3.0");  // its first frame
        EXPECT_EQ(output_of(target), c.runs);
        // Nothing of the swap is left: no journal, no kept file, no
        // temporary file of either.
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            std::string name = e.path().filename().string();
            EXPECT_TRUE(name.rfind("Quillmarch.AppImage", 0) != 0 || name == "Quillmarch.AppImage") << name;
        }
        if (c.copy_only && c.steps >= 2) {
            struct stat st;
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u) << "the kept launcher was a copy, and the copy went back";
        }
        // Undone before the rename, or with no launcher before it: the
        // download is kept for another try.
        bool kept = std::string(c.runs) != "new\n" && (c.steps < 3 || !c.previous);
        EXPECT_EQ(read_file(file), kept ? NEW : "");
    }
}

// The old launcher killed while it waits (a logout, a crash, power), for
// each way a new launcher can fail: a file that has not drawn a frame on this
// system never remains the only launcher, and a fresh start afterwards finds
// a whole launcher in place and nothing of the swap left. Stand-ins mark
// where they are ("trial", "started") and wait for "go", so that the kill
// lands inside the wait.
TEST_F(Apply, OldLauncherKilledDuringTheWait) {
    const std::string WAIT_GO = "while [ ! -e go ]; do sleep 0.02; done\n";
    const std::string EXITS = "#!/bin/sh\nif [ \"$1\" = --self-test ]; then touch trial; " + WAIT_GO.substr(0, WAIT_GO.size() - 1) +
                              "; exit 1; fi\necho new\n";
    const std::string HANGS = "#!/bin/sh\nif [ \"$1\" = --self-test ]; then echo $$ > hung; touch trial; exec sleep 60; fi\n"
                              "echo new\n";
    // Passes the trial, then crashes once its first frame is reported.
    const std::string CRASHES = "#!/bin/bash\n" + TRIAL + "echo new\n[ -n \"$QMRCH_UPDATE_REPORT\" ] || exit 0\n"
                                "echo $$ > started\n" + WAIT_GO + "echo 'running 0.3.0' >&\"$QMRCH_UPDATE_REPORT\"\nkill -SEGV $$\n";
    const struct {
        const char* what;
        std::string download;
        const char* kill_at;  // the stand-in's mark that the wait is on
        bool as_new;          // the fresh start is Quillmarch.AppImage itself
        SwapFound found;
        const char* runs;     // what Quillmarch.AppImage prints afterwards
    } cases[] = {
        {"the new one exits at once", EXITS, "trial", false, SWAP_NONE, "old\n"},
        {"the new one hangs", HANGS, "trial", true, SWAP_NONE, "old\n"},
        {"it crashes after its first frame; another launcher starts next", CRASHES, "started", false, SWAP_UNDONE,
         "old\n"},
        {"the same; the new file starts next", CRASHES, "started", true, SWAP_LEFT, "new\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.is_regular_file()) std::filesystem::remove(e.path());
        write_file(target, OLD);
        chmod(target.c_str(), 0755);
        write_file(file, c.download);
        pid_t old = fork();
        if (old == 0) {
            std::string error;
            if (!appimage_update(file, folder, "0.3.0", error)) _exit(1);
            while (update_watch_poll(nullptr) == 1) SDL_Delay(10);
            _exit(3);
        }
        ASSERT_GT(old, 0);
        std::string mark = folder + "/" + c.kill_at;
        for (int i = 0; i < 1000 && !std::filesystem::exists(mark); i++) SDL_Delay(10);
        ASSERT_TRUE(std::filesystem::exists(mark)) << "the stand-in never got to its wait";
        kill(old, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(old, &status, 0), old);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the old launcher ended before the kill";
        write_file(folder + "/go", "");
        // The crashing one reports (to nobody now) and crashes: its end is
        // awaited, so that the next row's clean-up cannot take its "go".
        std::string started = read_file(folder + "/started");
        if (!started.empty()) {
            pid_t crashing = std::stoi(started);
            for (int i = 0; i < 500 && kill(crashing, 0) == 0; i++) SDL_Delay(10);
            if (kill(crashing, 0) == 0) {
                kill(crashing, SIGKILL);
                ADD_FAILURE() << "the new launcher did not crash after its report";
            }
        }
        // A hung trial start dies with the launcher that ran it.
        std::string hung = read_file(folder + "/hung");
        if (!hung.empty()) {
            int gone = 0;
            for (int i = 0; i < 500 && !(gone = kill(std::stoi(hung), 0) != 0); i++) SDL_Delay(10);
            EXPECT_TRUE(gone) << "the hung trial start outlived its launcher";
        }

        EnvVar image("APPIMAGE", c.as_new ? target.c_str() : nullptr);
        EXPECT_EQ(update_swap_recover(folder), c.found);
        if (c.found == SWAP_LEFT) update_report_running("0.3.0");  // its first frame
        EXPECT_EQ(output_of(target), c.runs);
        for (const char* left : {".old-update", ".swap", ".old-update.copy"})
            EXPECT_FALSE(std::filesystem::exists(target + left)) << left;
    }
}

// A swap that another process is running (it holds the update folder's
// lock) is left to it by a start meanwhile, then settled once it is gone.
TEST_F(Apply, ASwapInProgressIsLeftToItsLauncher) {
    write_file(target, OLD);
    write_file(file, NEW);
    Swap s = swap_paths(file, folder);
    std::string error;
    for (int i = 0; i < SWAP_STEP_COUNT; i++) ASSERT_TRUE(SWAP_STEPS[i](s, error)) << error;
    int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(update_swap_recover(folder), SWAP_NONE);
    EXPECT_EQ(read_file(target), NEW);
    EXPECT_TRUE(path_is_file(target + ".old-update"));
    close(held);
    EXPECT_EQ(update_swap_recover(folder), SWAP_UNDONE);
    EXPECT_EQ(read_file(target), OLD);
}

// The new launcher on screen while the folder is still held (its old
// launcher was killed right after starting it, and its lock is not yet gone):
// the swap is left at the first frame and finished once the holder is gone.
TEST_F(Apply, TheNewLauncherSettlesTheSwapOnceTheHolderIsGone) {
    write_file(target, OLD);
    write_file(file, NEW);
    Swap s = swap_paths(file, folder);
    std::string error;
    for (int i = 0; i < SWAP_STEP_COUNT; i++) ASSERT_TRUE(SWAP_STEPS[i](s, error)) << error;
    EnvVar image("APPIMAGE", target);
    int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    update_report_running("0.3.0");  // the first frame, the folder held
    update_settle_poll();
    EXPECT_TRUE(path_is_file(target + ".swap")) << "settled under another's lock";
    close(held);  // the holder is gone
    for (int i = 0; i < 300 && path_is_file(target + ".swap"); i++) {
        update_settle_poll();
        SDL_Delay(10);
    }
    EXPECT_FALSE(path_is_file(target + ".swap"));
    EXPECT_FALSE(path_is_file(target + ".old-update"));
    EXPECT_EQ(read_file(target), NEW);
}

// A journal that cannot be trusted (a download path outside the update
// folder, no state) is not followed: the whole launcher in place stays.
TEST_F(Apply, UntrustedJournalKeepsTheLauncherInPlace) {
    write_file(target, OLD);
    write_file(target + ".old-update", OLD);
    write_file(target + ".swap", "# Quillmarch Launcher\nstate=back\nfile=/etc/passwd\nprevious=1\n");
    EXPECT_EQ(update_swap_recover(folder), SWAP_UNDONE);
    EXPECT_EQ(read_file(target), OLD);
    EXPECT_FALSE(std::filesystem::exists(target + ".old-update"));
    EXPECT_FALSE(std::filesystem::exists(target + ".swap"));
    EXPECT_TRUE(path_is_file("/etc/passwd"));
}

// ---------------------------------------------------------------------------
// Hand-over to the newer AppImage that an update recorded
// ---------------------------------------------------------------------------

TEST(HandOver, OnlyToAStrictlyNewerRecordedFileThatCanRun) {
    TempDir dir;
    std::string newer = dir / "Quillmarch.AppImage";
    write_file(newer, "#!/bin/sh\n");
    chmod(newer.c_str(), 0755);
    std::string plain = dir / "plain.AppImage";
    write_file(plain, "#!/bin/sh\n");
    const struct {
        const char* what;
        std::string path, version, running;
        bool open_swap;
        bool hands_over;
    } cases[] = {
        {"newer", newer, "0.3.0", "0.2.0", false, true},
        {"older", newer, "0.1.9", "0.2.0", false, false},
        {"the same version", newer, "0.2.0", "0.2.0", false, false},
        {"missing", dir / "gone.AppImage", "0.3.0", "0.2.0", false, false},
        {"not executable", plain, "0.3.0", "0.2.0", false, false},
        {"a relative path", "Quillmarch.AppImage", "0.3.0", "0.2.0", false, false},
        {"no version recorded", newer, "", "0.2.0", false, false},
        {"a swap still open there", newer, "0.3.0", "0.2.0", true, false},
    };
    for (const auto& c : cases) {
        Settings s;
        s.set("handover", c.path);
        s.set("handover_version", c.version);
        if (c.open_swap) write_file(newer + ".swap", "state=swapping\n");
        EXPECT_EQ(handover_target(s, c.running), c.hands_over ? c.path : "") << c.what;
        std::filesystem::remove(newer + ".swap");
    }
}

// The process becomes the newer launcher with the same arguments, once: the
// newer one sees that it was handed over to and hands over no further.
TEST(HandOver, ReplacesThisProcessOnce) {
    TempDir dir;
    std::string newer = dir / "Quillmarch.AppImage", marker = dir / "marker";
    write_file(newer, "#!/bin/sh\necho \"$#|$1|$QMRCH_HANDED_OVER\" > \"" + marker + "\"\n");
    chmod(newer.c_str(), 0755);
    Settings s;
    s.set("handover", newer);
    s.set("handover_version", "0.3.0");
    EnvVar none("QMRCH_HANDED_OVER", nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        char a0[] = "quillmarch-launcher", a1[] = "--play";
        char* argv[] = {a0, a1, nullptr};
        update_hand_over(argv, s, "0.2.0");
        _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no hand-over";
    EXPECT_EQ(read_file(marker), "1|--play|1\n");

    std::filesystem::remove(marker);
    EnvVar handed("QMRCH_HANDED_OVER", "1");
    char a0[] = "quillmarch-launcher";
    char* argv[] = {a0, nullptr};
    update_hand_over(argv, s, "0.2.0");  // returns: this is the launcher handed over to
    EXPECT_EQ(getenv("QMRCH_HANDED_OVER"), nullptr) << "its children must not inherit the mark";
    EXPECT_FALSE(path_is_file(marker));
}

// The new launcher in a folder of its own starts with the old one's
// settings; the folder the game is in stays named, and settings it already
// has are its own.
TEST(CarrySettings, TheNewLauncherGetsTheOldOnesWhenItHasNone) {
    Settings old;
    old.set("lang", "ru");
    old.set("dump", "/games/dump");
    old.set("updates", "off");
    const struct {
        const char* what;
        std::string install_key;  // "install" in the old settings
        const char* existing;     // what is at the new place already: null none, "/" a folder
        bool written;
        std::string install_after;
    } cases[] = {
        {"none there: a copy, the install folder named", "", nullptr, true, "/games/Quillmarch"},
        {"a chosen install folder stays", "/elsewhere", nullptr, true, "/elsewhere"},
        {"its own settings stay", "", "# Quillmarch Launcher\nlang=en\n", false, ""},
        {"a folder in the file's place", "", "/", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir / "quillmarch-launcher.ini";
        if (c.existing && std::string(c.existing) == "/") SDL_CreateDirectory(path.c_str());
        else if (c.existing) write_file(path, c.existing);
        Settings s = old;
        s.set("install", c.install_key);
        EXPECT_EQ(update_carry_settings(s, "/games/Quillmarch", dir.path), c.written);
        if (!c.written) {
            if (c.existing && std::string(c.existing) != "/") {
                EXPECT_EQ(read_file(path), c.existing);
            }
            continue;
        }
        Settings got = settings_parse(read_file(path));
        for (const char* key : {"lang", "dump", "updates"}) EXPECT_EQ(got.get(key), old.get(key)) << key;
        EXPECT_EQ(got.get("install"), c.install_after);
    }
}

struct CleanupCase {
    const char* what;
    std::vector<std::string> files;      // under root/update (a trailing "/" makes a folder)
    std::string list;                    // cleanup.txt, "" none; "@" stands for the root
    std::vector<std::string> kept;       // still there afterwards, relative to root
    std::vector<std::string> gone;
};

TEST(UpdateCleanup, Table) {
    const CleanupCase cases[] = {
        {"empty folder removed", {}, "", {}, {"update"}},
        {"leftovers removed, then the folder",
         {"Quillmarch.AppImage.part", "old.zip", "setup.log"}, "", {}, {"update"}},
        {"other files keep the folder",
         {"Quillmarch.AppImage.part", "notes.txt", "sub/"}, "", {"update/notes.txt", "update/sub"},
         {"update/Quillmarch.AppImage.part"}},
        {"list whose files are gone is deleted",
         {"x.log"}, "@/gone.old-update\r\n@/also-gone.old-update\n", {}, {"update"}},
        {"listed files removed, others not touched",
         {}, "@/a.old-update\n@/b.txt\n\n", {"b.txt"}, {"a.old-update", "update"}},
    };
    for (const CleanupCase& c : cases) {
        TempDir root;
        SDL_CreateDirectory((root / "update").c_str());
        for (const std::string& f : c.files) {
            if (f.back() == '/') SDL_CreateDirectory((root / "update/" + f).c_str());
            else write_file(root / "update/" + f, "x");
        }
        write_file(root / "a.old-update", "x");
        write_file(root / "b.txt", "x");
        if (!c.list.empty()) {
            std::string list = c.list;
            for (size_t at; (at = list.find('@')) != std::string::npos;) list.replace(at, 1, root.path);
            write_file(root / "update/cleanup.txt", list);
        }
        update_cleanup(root.path);
        for (const std::string& k : c.kept) EXPECT_TRUE(SDL_GetPathInfo((root / k).c_str(), nullptr)) << c.what << ": " << k;
        for (const std::string& g : c.gone) EXPECT_FALSE(SDL_GetPathInfo((root / g).c_str(), nullptr)) << c.what << ": " << g;
    }
}

// A listed file that cannot be removed keeps its line (and the folder).
TEST(UpdateCleanup, UnremovableKeepsItsLine) {
    if (geteuid() == 0) GTEST_SKIP() << "root removes files from read-only folders";
    TempDir root;
    std::string blocked = root / "ro";
    SDL_CreateDirectory(blocked.c_str());
    write_file(blocked + "/x.old-update", "x");
    chmod(blocked.c_str(), 0555);
    SDL_CreateDirectory((root / "update").c_str());
    write_file(root / "update/cleanup.txt", blocked + "/x.old-update\n" + root.path + "/gone.old-update\n");
    update_cleanup(root.path);
    EXPECT_EQ(read_file(root / "update/cleanup.txt"), blocked + "/x.old-update\n");
    chmod(blocked.c_str(), 0755);
}

}  // namespace
