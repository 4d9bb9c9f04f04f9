// A whole preparation driven through poll() as the frame drives it: the
// folder check of the sample game, the copy of the builder into a fresh
// install folder, a full stand-in run, and the state it leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// A launcher root laid out as a release: the stand-in tools, VERSION.txt and
// the interpreter link; the install folder starts empty and separate.
struct Release {
    TempDir dir;
    std::string root = dir / "root", install = dir / "games/Quillmarch";
    std::string sample = std::string(QM_SOURCE_DIR) + "/tests/prepare/sample_game";
    EnvVar appimage{"APPIMAGE", dir / "Quillmarch.AppImage"};  // settings land in dir
    EnvVar pace{"QMRCH_STANDIN_PACE", "0"};
    EnvVar cpus{"QMRCH_LAUNCHER_CPUS", "2"};
    EnvVar hw{"QMRCH_STANDIN_HW", nullptr};
    EnvVar python{"QMRCH_PYTHON", nullptr};
    Release() {
        fs::create_directories(root);
        fs::copy(std::string(QM_SOURCE_DIR) + "/tools", root + "/tools", fs::copy_options::recursive);
        fs::copy_file(std::string(QM_SOURCE_DIR) + "/VERSION.txt", root + "/VERSION.txt");
        fs::create_directories(root + "/deps/python/bin");
        fs::create_symlink("/usr/bin/python3", root + "/deps/python/bin/python3");
        U = UiState();
        g_lang = LANG_EN;
        U.root = root;
        use_install(install);
        lock_release();
        g_lock = FolderLock();
    }
    ~Release() {
        ui_quit();
        U = UiState();
    }
};

// Frames until cond holds; false after the time limit.
bool frames_until(const std::function<bool()>& cond, double secs = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        poll();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Children of this process, running or not yet reaped.
int our_children() {
    int n = 0;
    std::string me = " " + std::to_string(getpid()) + " ";
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(e.path().string() + "/stat");
        size_t close = stat.rfind(')');
        // After "(comm)": " <state> <ppid> ".
        if (close != std::string::npos && stat.compare(close + 3, me.size(), me) == 0) n++;
    }
    return n;
}

}  // namespace

TEST(Preparation, CheckCopyAndFullRunEndToEnd) {
    Release r;
    setenv("QMRCH_STANDIN_HW", "none", 1);
    check_dump(r.sample);
    EXPECT_EQ(U.dump_state, 1);
    ASSERT_TRUE(frames_until([] { return !U.check_proc; }));
    ASSERT_EQ(U.dump_state, 3) << U.dump_error;
    EXPECT_EQ(U.dump, r.sample);
    EXPECT_EQ(settings_load().get("dump"), r.sample) << "a good folder is remembered at once";

    ASSERT_TRUE(needs_copy());
    EXPECT_EQ(need_gb(), std::make_pair(true, 41.0));
    start_build();
    EXPECT_EQ(U.screen, 1);
    EXPECT_NE(U.copy_proc, nullptr);
    ASSERT_TRUE(frames_until([] { return !U.copy_proc && !U.setup_proc; }, 120));
    EXPECT_TRUE(U.done) << U.fail_text;
    EXPECT_FALSE(U.failed) << U.fail_text;
    EXPECT_EQ(U.package, r.install) << "the copied builder is used";
    EXPECT_DOUBLE_EQ(overall_fraction(), 1);
    EXPECT_TRUE(installed());
    EXPECT_FALSE(stale());
    EXPECT_TRUE(data_ready());
    EXPECT_FALSE(started_before());
    EXPECT_GT(measured_secs(), 0);
    EXPECT_TRUE(fs::exists(r.install + "/quillmarch-setup.log"));

    // A second run resumes: everything is already done and skipped.
    U.dump_state = 4;
    start_build();
    EXPECT_EQ(U.copy_proc, nullptr) << "the same package needs no second copy";
    ASSERT_TRUE(frames_until([] { return !U.setup_proc; }, 120));
    EXPECT_TRUE(U.done);
    EXPECT_EQ(U.steps[3].was_done, true);
}

// The hardware question goes to the hardware screen; "no" returns to the
// first screen without a failure, "yes" lets the run finish.
TEST(Preparation, HardwareQuestionAnswered) {
    for (const char* answer : {"no", "yes"}) {
        SCOPED_TRACE(answer);
        Release r;
        setenv("QMRCH_STANDIN_HW", R"([{"code":"no_vulkan","sev":"stop","args":{}}])", 1);
        use_install(r.root);  // the root is the install: no copy
        U.dump = r.sample;
        U.dump_state = 3;
        start_build();
        ASSERT_TRUE(frames_until([] { return U.screen == 2 || !U.setup_proc; }));
        ASSERT_EQ(U.screen, 2);
        EXPECT_EQ(U.steps[0].state, 3);
        setup_answer(U.setup_proc, answer);
        U.screen = std::string(answer) == "yes" ? 1 : 0;
        ASSERT_TRUE(frames_until([] { return !U.setup_proc; }, 120));
        EXPECT_FALSE(U.failed) << U.fail_text;
        EXPECT_EQ(U.done, std::string(answer) == "yes");
        EXPECT_EQ(U.screen, std::string(answer) == "yes" ? 1 : 0);
    }
}

// A builder that dies without a verdict fails the run with its exit code.
TEST(Preparation, BuilderCrashIsReported) {
    Release r;
    use_install(r.root);
    write_file(r.root + "/tools/setup.py", "import sys\nprint('{\"ev\":\"step\",\"id\":\"romfs\",\"state\":\"run\"}')\nsys.exit(3)\n");
    U.dump = r.sample;
    U.dump_state = 3;
    start_build();
    ASSERT_TRUE(frames_until([] { return !U.setup_proc; }));
    EXPECT_TRUE(U.failed);
    EXPECT_EQ(U.fail_text, "The builder stopped unexpectedly (exit code 3).");
    EXPECT_EQ(U.steps[1].state, 4);
    EXPECT_EQ(U.steps[1].fail_text, "error: the details are in the log");
}

// Folder check verdicts of the stand-in on damaged copies of the sample.
TEST(Preparation, FolderCheckVerdicts) {
    Release r;
    fs::copy(r.sample, r.dir / "incomplete", fs::copy_options::recursive);
    fs::remove(r.dir / "incomplete/exefs/main");
    fs::create_directories(r.dir / "packaged");
    write_file(r.dir / "packaged/game.nsp", "x");
    fs::create_directories(r.dir / "empty");
    struct Case {
        std::string folder;
        int state;
        const char* error;
    } cases[] = {
        {r.sample, 3, ""},
        {r.dir / "missing", 2, "dump_missing"},
        {r.dir / "incomplete", 2, "dump_incomplete"},
        {r.dir / "packaged", 2, "dump_encrypted"},
        {r.dir / "empty", 2, "dump_no_folders"},
    };
    for (const Case& c : cases) {
        U.dump_error.clear();
        check_dump(c.folder);
        ASSERT_TRUE(frames_until([] { return !U.check_proc; }));
        EXPECT_EQ(U.dump_state, c.state) << c.folder;
        EXPECT_EQ(U.dump_error, c.error) << c.folder;
    }
    // A second check replaces a running one: only its verdict arrives.
    check_dump(r.dir / "missing");
    check_dump(r.sample);
    ASSERT_TRUE(frames_until([] { return !U.check_proc; }));
    EXPECT_EQ(U.dump_state, 3);
    // Without an interpreter no check runs at all.
    fs::remove(r.root + "/deps/python/bin/python3");
    check_dump(r.sample);
    EXPECT_EQ(U.dump_state, 2);
    EXPECT_EQ(U.dump_error, "no_python");
}

// Prepare right after Stop, or right after answering "no", while the first
// builder (or builder copy) is still shutting down: start_build refuses, the
// first handle is reaped and freed by poll, and only then does a new run
// start and finish. No child is left behind.
TEST(Preparation, NoSecondBuilderWhileTheFirstShutsDown) {
    const struct {
        const char* name;
        bool copy;     // a separate install folder: the builder copy runs first
        bool decline;  // answer "no" to the hardware question instead of stopping
    } cases[] = {
        {"stop the builder", false, false},
        {"stop the builder copy", true, false},
        {"decline the hardware question", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Release r;
        EnvVar pace("QMRCH_STANDIN_PACE", "1");
        setenv("QMRCH_STANDIN_HW", c.decline ? R"([{"code":"no_vulkan","sev":"stop","args":{}}])" : "none", 1);
        if (!c.copy) use_install(r.root);
        U.dump = r.sample;
        U.dump_state = 3;
        start_build();
        SetupProc** handle = c.copy ? &U.copy_proc : &U.setup_proc;
        ASSERT_NE(*handle, nullptr);
        if (c.decline) {
            ASSERT_TRUE(frames_until([] { return U.screen == 2 || !U.setup_proc; }));
            ASSERT_EQ(U.screen, 2);
            setup_answer(U.setup_proc, "no");
            U.screen = 0;
        } else {
            if (!c.copy) {
                ASSERT_TRUE(frames_until([] { return U.steps[1].state == 1 || !U.setup_proc; }));
            }
            ASSERT_NE(*handle, nullptr) << "the run ended before it could be stopped";
            setup_kill(U.setup_proc);  // what the Stop question does
            setup_kill(U.copy_proc);
            U.stopped = true;
            U.screen = 0;
        }
        SetupProc* first = *handle;
        start_build();
        EXPECT_EQ(*handle, first) << "a second run started over the first";
        EXPECT_EQ(U.screen, 0);
        EXPECT_TRUE(preparation_running());

        ASSERT_TRUE(frames_until([] { return !preparation_running(); }));
        EXPECT_FALSE(U.failed) << U.fail_text;
        EXPECT_EQ(U.screen, 0);
        EXPECT_TRUE(frames_until([] { return our_children() == 0; }, 10)) << "the first run's child was not reaped";

        setenv("QMRCH_STANDIN_HW", "none", 1);
        setenv("QMRCH_STANDIN_PACE", "0", 1);
        start_build();
        EXPECT_EQ(U.screen, 1);
        ASSERT_TRUE(preparation_running());
        ASSERT_TRUE(frames_until([] { return !preparation_running(); }, 120));
        EXPECT_TRUE(U.done) << U.fail_text;
        EXPECT_TRUE(frames_until([] { return our_children() == 0; }, 10));
    }
}

// A builder that floods its output: each frame takes lines for a bounded
// time and asks for the next frame at once; the last line still arrives.
TEST(Preparation, FloodOfLinesSpreadsOverFrames) {
    U = UiState();
    g_lang = LANG_EN;
    start_build_state();
    U.screen = 1;
    U.setup_proc = setup_start({"sh", "-c",
                                "echo '{\"ev\":\"step\",\"id\":\"lift\",\"state\":\"run\"}'; "
                                "yes '{\"ev\":\"progress\",\"done\":1,\"total\":2}' | head -n 300000; "
                                "echo '{\"ev\":\"done\"}'"},
                               "/", "");
    // The queue fills up to its cap, and the reader waits for room.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!setup_held_back(U.setup_proc) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(setup_held_back(U.setup_proc)) << "the queue never filled up";
    poll();
    EXPECT_TRUE(g_poll_more) << "one frame took every queued line";
    EXPECT_TRUE(ui_busy()) << "the next frame waits for input";
    EXPECT_NE(U.setup_proc, nullptr);
    EXPECT_DOUBLE_EQ(U.step_progress[setup_index("lift")], 0.5);
    int frames = 1;
    ASSERT_TRUE(frames_until([&] { return ++frames, !U.setup_proc; }));
    EXPECT_GT(frames, 2);
    EXPECT_TRUE(U.done) << "the last line was lost";
    EXPECT_FALSE(U.failed) << U.fail_text;
    poll();
    EXPECT_FALSE(g_poll_more);
    U = UiState();
}

// Closing the launcher while its children ignore SIGTERM (and their input)
// neither hangs nor leaves them running.
TEST(Preparation, QuitEndsChildrenThatIgnoreSigterm) {
    U = UiState();
    std::vector<pid_t> pids;
    for (SetupProc** p : {&U.check_proc, &U.setup_proc, &U.copy_proc}) {
        *p = setup_start({"sh", "-c", "trap '' TERM; echo $$; exec sleep 60"}, "/", "");
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!setup_line(*p, line) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(line.empty());
        pids.push_back(std::stoi(line));
    }
    auto quit = std::async(std::launch::async, [] { ui_quit(); });
    bool ended = quit.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended)
        for (pid_t pid : pids) kill(pid, SIGKILL);
    quit.get();
    EXPECT_TRUE(ended) << "ui_quit waited for the children";
    EXPECT_EQ(U.setup_proc, nullptr);
    for (pid_t pid : pids) EXPECT_NE(kill(pid, 0), 0) << pid << " still runs";
    U = UiState();
}

namespace {

// A preparation left running by a launcher that was killed outright: a child
// that inherited the install folder's lock, which nobody else holds now.
struct Orphan {
    SetupProc* proc = nullptr;
    pid_t pid = -1;
    Orphan(const std::string& install, const std::string& script, bool names_itself = true, pid_t named = -1) {
        fs::create_directories(install);
        std::string path = install + "/" + LOCK_FILE;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        proc = setup_start({"sh", "-c", "echo $$; " + script}, "/", "", fd);
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!setup_line(proc, line) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pid = std::atoi(line.c_str());
        std::string text = std::to_string(names_itself ? pid : named) + "\n";
        EXPECT_EQ(pwrite(fd, text.data(), text.size(), 0), (ssize_t)text.size());
        close(fd);  // the launcher is gone; the child holds the lock on
    }
    ~Orphan() { setup_free(proc); }
    bool runs() { return !setup_finished(proc, nullptr); }
};

bool lock_is_held(const std::string& install) {
    int fd = open((install + "/" + LOCK_FILE).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) < 0;
    close(fd);
    return held;
}

}  // namespace

// A preparation still running in the install folder without a launcher keeps
// a second builder out: Prepare asks instead, and the answer waits for it,
// stops it, or (Escape) does nothing. Either of the first two prepares once
// the folder is free. A launcher started beside such a run asks at once. A
// lock file that names a process which does not hold it gets that process no
// signal: the process that holds the lock is found and stopped instead.
TEST(Preparation, InstallLockKeepsASecondBuilderOut) {
    const struct {
        const char* name;
        const char* other;  // the orphaned run
        const char* answer; // "wait", "stop" or "escape"
        bool named_right;   // the lock file names the orphan itself
        bool stopped;       // the launcher ends the orphan
    } cases[] = {
        {"wait for it", "exec sleep 600", "wait", true, false},
        {"stop it", "exec sleep 600", "stop", true, true},
        {"stop one that ignores SIGTERM", "trap '' TERM; sleep 600 & wait; sleep 600", "stop", true, true},
        {"escape", "exec sleep 600", "escape", true, false},
        {"the file names a process that does not hold it", "exec sleep 600", "stop", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Release r;
        setenv("QMRCH_STANDIN_HW", "none", 1);
        use_install(r.root);
        U.dump = r.sample;
        U.dump_state = 3;
        // A reader of the lock file (as tail -f is): open, but holding no lock.
        write_file(r.root + "/" + LOCK_FILE, "");
        SetupProc* bystander =
            setup_start({"sh", "-c", "echo $$; exec sleep 600 < '" + r.root + "/" + LOCK_FILE + "'"}, "/", "");
        std::string line;
        while (!setup_line(bystander, line)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Orphan other(r.root, c.other, c.named_right, std::atoi(line.c_str()));

        choose_first_screen();
        EXPECT_EQ(U.screen, 0);
        EXPECT_TRUE(g_lock.asked) << "a launcher started beside the other run did not say so";
        lock_dismiss();
        ASSERT_TRUE(frames_until([] { return !U.check_proc; }));
        U.dump_state = 3;
        start_build();
        EXPECT_FALSE(preparation_running()) << "a second builder started";
        EXPECT_TRUE(g_lock.asked);
        EXPECT_EQ(U.screen, 0);

        std::string a = c.answer;
        if (a == "wait") lock_wait();
        if (a == "stop") lock_stop_other();
        if (a == "escape") lock_dismiss();
        EXPECT_FALSE(g_lock.asked);
        frames_until([] { return false; }, 0.3);
        EXPECT_FALSE(preparation_running()) << "prepared while the other run still ran";
        if (c.stopped) {
            EXPECT_TRUE(frames_until([&] { return !other.runs(); }, 10)) << "the other run was not stopped";
        } else {
            EXPECT_TRUE(other.runs());
            if (a != "escape") kill(-other.pid, SIGKILL);  // it ends by itself
        }
        EXPECT_TRUE(!setup_finished(bystander, nullptr)) << "a process that holds no lock got a signal";
        if (a == "escape") {
            frames_until([] { return false; }, 1.5);
            EXPECT_FALSE(preparation_running()) << "Escape started a preparation";
        } else {
            EXPECT_TRUE(frames_until([] { return preparation_running(); }, 10)) << "no preparation once the folder was free";
            EXPECT_TRUE(frames_until([] { return !preparation_running(); }, 120));
            EXPECT_TRUE(U.done) << U.fail_text;
        }
        setup_free(bystander);
    }
}

// The builder inherits the lock: with the launcher's own hold gone (as when
// it is killed) the folder stays locked while the builder runs, and the file
// names the builder's process group.
TEST(Preparation, BuilderKeepsTheInstallLock) {
    Release r;
    EnvVar pace("QMRCH_STANDIN_PACE", "1");
    setenv("QMRCH_STANDIN_HW", "none", 1);
    use_install(r.root);
    U.dump = r.sample;
    U.dump_state = 3;
    start_build();
    ASSERT_NE(U.setup_proc, nullptr);
    EXPECT_TRUE(lock_is_held(r.root));
    lock_release();
    EXPECT_TRUE(lock_is_held(r.root)) << "only the launcher held the lock";
    EXPECT_EQ(read_file(r.root + "/" + LOCK_FILE), std::to_string(setup_pid(U.setup_proc)) + "\n");
    g_lock = FolderLock();  // a new launcher, knowing nothing of this run
    EXPECT_EQ(lock_state(), 2);
    setup_kill(U.setup_proc);
    U.stopped = true;
    U.screen = 0;
    EXPECT_TRUE(frames_until([&] { return !preparation_running() && !lock_is_held(r.root); }, 20));
}
