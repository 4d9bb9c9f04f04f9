#include "app/app.h"
#include "tests/support.h"
#include "ui/texts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// ---------------------------------------------------------------------------
// Path texts
// ---------------------------------------------------------------------------

struct SameCase {
    const char* a;
    const char* b;
    bool same;
};

TEST(Paths, SamePath) {
    const SameCase cases[] = {
        {"/Games/Quillmarch/", "/games/quillmarch", true},
        {"/a/b", "/a/b/.", false},
        {"/a/b", "\\A\\B\\\\", true},
        {"/a/b//", "/a/b", true},
        {"/a/./b", "/a/b", false},
        {"/a//b", "/a/b", false},
        {"/abc", "/ab", false},
        {"C:\\", "c:/", true},
        {"C:\\Games\\", "c:/games", true},
        {"/", "/", true},
        {"/", "//", false},
        {"", "", true},
        {"", "/", false},
        {"/\xC3\x84", "/\xC3\xA4", false},  // only ASCII letters fold
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " | " << c.a;
    }
}

// One folder holding the other, by the same text rules as same_path.
TEST(Paths, PathWithin) {
    const struct {
        const char* inner;
        const char* outer;
        bool within;
    } cases[] = {
        {"/games/orig/Quillmarch", "/games/orig", true},
        {"/games/orig", "/games/orig/", true},  // the same folder counts
        {"/Games/Orig/x", "/games/orig", true},
        {"/games/original", "/games/orig", false},  // a longer name is no child
        {"/games", "/games/orig", false},
        {"/home/u", "/", true},
        {"C:\\Games\\Q", "c:/games", true},
        {"/a", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(path_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

struct JoinCase {
    const char* a;
    const char* b;
    const char* joined;
};

TEST(Paths, PathJoin) {
    const JoinCase cases[] = {
        {"", "x", "x"},     {"/", "x", "/x"},           {"/a", "x", "/a/x"},
        {"/a/", "x", "/a/x"}, {"C:\\a\\", "x", "C:\\a\\x"}, {"a", "", "a/"},
        {"a", "b/c", "a/b/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_join(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

// A small tree: dir/a/b (folders) and dir/a/f.txt (a file).
struct Tree : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        std::filesystem::create_directories(dir / "a/b");
        ASSERT_TRUE(write_file(dir / "a/f.txt", "x"));
    }
};

TEST_F(Tree, FileAndFolderTests) {
    EXPECT_TRUE(path_is_dir(dir / "a"));
    EXPECT_FALSE(path_is_file(dir / "a"));
    EXPECT_TRUE(path_is_file(dir / "a/f.txt"));
    EXPECT_FALSE(path_is_dir(dir / "a/f.txt"));
    EXPECT_FALSE(path_is_file(dir / "missing"));
    EXPECT_FALSE(path_is_dir(dir / "missing"));
    EXPECT_FALSE(path_is_dir(""));
}

TEST_F(Tree, ExistingAncestor) {
    const std::pair<std::string, std::string> cases[] = {
        {dir / "a/b/new/deeper", dir / "a/b"},
        {dir / "a/b", dir / "a/b"},
        {dir / "a/b/", dir / "a/b/"},
        {dir / "a/f.txt/x", dir / "a"},
        {dir / "a\\new\\deeper", dir / "a"},
        {"/quillmarch-no-such-dir/x/y", "/quillmarch-no-such-dir"},
        {"no-such-relative-dir", "no-such-relative-dir"},
        {"", ""},
        // A drive root that is no folder here ends the walk instead of looping.
        {"Q:\\x\\y", "Q:\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(existing_ancestor(c.first), c.second) << c.first;
        EXPECT_EQ(drive_of(c.first), c.second) << c.first;
    }
}

// Deep paths near the longest a folder setting may hold: the nearest folder
// is found at every depth of the existing part, below a file too.
TEST_F(Tree, ExistingAncestorOfDeepPaths) {
    std::string deep = dir / "a/b";
    for (int i = 0; i < 60; i++) deep += "/d";
    std::filesystem::create_directories(deep);
    ASSERT_TRUE(write_file(deep + "/f.txt", "x"));
    std::string missing;
    while (missing.size() < 3000) missing += "/m";
    for (size_t depth : {0, 1, 17, 59, 60}) {
        std::string have = dir / "a/b";
        for (size_t i = 0; i < depth; i++) have += "/d";
        EXPECT_EQ(existing_ancestor(have + missing), have) << depth;
    }
    EXPECT_EQ(existing_ancestor(deep + "/f.txt" + missing), deep);
    EXPECT_EQ(existing_ancestor("/quillmarch-no-such-dir" + missing), "/quillmarch-no-such-dir");
}

TEST_F(Tree, DiskFree) {
    double here = disk_free_gb(dir.path);
    EXPECT_GE(here, 0.0);
    EXPECT_NEAR(disk_free_gb(dir / "a/b/not/yet/made"), here, 0.5);
    EXPECT_EQ(disk_free_gb("/quillmarch-no-such-dir/x"), -1.0);
    EXPECT_EQ(disk_free_gb(""), -1.0);
}

// ---------------------------------------------------------------------------
// Folders of the launcher
// ---------------------------------------------------------------------------

TEST(Folders, ExeDirIsTheFolderOfThisProgram) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    std::string self(buf, (size_t)n);
    std::string d = exe_dir();
    EXPECT_TRUE(same_path(d, self.substr(0, self.rfind('/')))) << d;
    EXPECT_NE(d.back(), '/');
    EXPECT_TRUE(path_is_dir(d));
}

struct AppImageCase {
    const char* appimage;  // nullptr: unset
    const char* dir;
};

TEST(Folders, AppImageDir) {
    const AppImageCase cases[] = {
        {nullptr, ""},
        {"", ""},
        {"/home/u/Quillmarch.AppImage", "/home/u"},
        {"/Quillmarch.AppImage", "/"},
        {"Quillmarch.AppImage", "."},
        {"rel/Quillmarch.AppImage", "rel"},
    };
    for (const auto& c : cases) {
        EnvVar env("APPIMAGE", c.appimage);
        EXPECT_EQ(appimage_dir(), c.dir) << (c.appimage ? c.appimage : "(unset)");
        EXPECT_EQ(own_dir(), *c.dir ? c.dir : exe_dir()) << (c.appimage ? c.appimage : "(unset)");
    }
}

TEST(Folders, DefaultInstall) {
    {
        EnvVar env("APPIMAGE", nullptr);
        EXPECT_EQ(default_install(), exe_dir());
    }
    {
        EnvVar env("APPIMAGE", "/home/u/Quillmarch.AppImage");
        EXPECT_EQ(default_install(), "/home/u/Quillmarch");
        EXPECT_EQ(own_dir(), "/home/u");
    }
    {
        EnvVar env("APPIMAGE", "/Quillmarch.AppImage");
        EXPECT_EQ(default_install(), "/Quillmarch");
    }
    TempDir dir;
    EnvVar env("APPIMAGE", dir / "Quillmarch.AppImage");
    EXPECT_EQ(default_install(), dir / "Quillmarch");
    // A folder of that name is no game config.
    std::filesystem::create_directory(dir / "quillmarch.cfg");
    EXPECT_EQ(default_install(), dir / "Quillmarch");
    std::filesystem::remove(dir / "quillmarch.cfg");
    ASSERT_TRUE(write_file(dir / "quillmarch.cfg", ""));
    EXPECT_EQ(default_install(), dir.path);
}

// ---------------------------------------------------------------------------
// Single-instance lock
// ---------------------------------------------------------------------------

TEST(SingleInstance, LockPath) {
    // Without a runtime folder the lock sits in /tmp under a name of this user's own.
    std::string own = "/tmp/quillmarch-launcher-" + std::to_string(geteuid());
    const struct {
        const char* runtime;  // nullptr: unset
        std::string lock, channel;
    } cases[] = {
        {"/run/user/1000", "/run/user/1000/quillmarch-launcher.lock", "/run/user/1000/quillmarch-launcher.sock"},
        {"", own + ".lock", own + ".sock"},  // empty is unset, not the root folder
        {nullptr, own + ".lock", own + ".sock"},
    };
    for (const auto& c : cases) {
        EnvVar env("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(instance_lock_path(), c.lock);
        EXPECT_EQ(instance_channel_path(), c.channel);
    }
}

namespace {

// Answer of single_instance in a forked process: 1 granted, 0 refused (and
// no descriptor kept), -1 when the child did not end normally, e.g. because
// the already-running box blocked until the alarm.
int answer_of_another_process() {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        int fd_before = g_instance_fd;
        bool ok = single_instance("Quillmarch Launcher");
        _exit(ok ? 1 : g_instance_fd == fd_before ? 0 : 2);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Another launcher that takes the lock and keeps it until destroyed.
struct OtherLauncher {
    pid_t pid = -1;
    int release_fd = -1;
    bool got = false;
    OtherLauncher() {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid = fork();
        if (pid == 0) {
            alarm(60);
            close(to_child[1]);
            close(from_child[0]);
            char got_it = single_instance("Quillmarch Launcher") ? 1 : 0;
            (void)!write(from_child[1], &got_it, 1);
            char c;
            (void)!read(to_child[0], &c, 1);  // until the parent closes its end
            _exit(0);
        }
        close(to_child[0]);
        close(from_child[1]);
        release_fd = to_child[1];
        char c = 0;
        got = read(from_child[0], &c, 1) == 1 && c == 1;
        close(from_child[0]);
    }
    ~OtherLauncher() {
        if (release_fd >= 0) close(release_fd);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

}  // namespace

// The already-running box must fail at once instead of waiting for a click:
// with the dummy video driver SDL has no message box to show.
struct SingleInstanceLock : ::testing::Test {
    TempDir run, other_run;
    void SetUp() override {
        SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
        ASSERT_EQ(g_instance_fd, -1);
    }
    void TearDown() override {
        single_instance_release();
        SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
    }
};

TEST_F(SingleInstanceLock, SecondProcessIsRefused) {
    EnvVar env("XDG_RUNTIME_DIR", run.path);
    {
        OtherLauncher first;
        ASSERT_TRUE(first.got);
        EXPECT_EQ(answer_of_another_process(), 0);
        EXPECT_FALSE(single_instance("Quillmarch Launcher"));
        EXPECT_EQ(g_instance_fd, -1);
        {
            EnvVar elsewhere("XDG_RUNTIME_DIR", other_run.path);
            EXPECT_EQ(answer_of_another_process(), 1);
        }
    }
    // The first launcher has ended, and the kernel dropped its lock with it.
    ASSERT_TRUE(single_instance("Quillmarch Launcher"));
    EXPECT_GE(g_instance_fd, 0);
    EXPECT_EQ(answer_of_another_process(), 0);
    single_instance_release();
    EXPECT_EQ(g_instance_fd, -1);
    EXPECT_EQ(answer_of_another_process(), 1);
    // The file stays; only the lock on it goes.
    EXPECT_TRUE(path_is_file(run / "quillmarch-launcher.lock"));
}

TEST_F(SingleInstanceLock, FileModeAndCloseOnExec) {
    EnvVar env("XDG_RUNTIME_DIR", run.path);
    ASSERT_TRUE(single_instance("Quillmarch Launcher"));
    struct stat st;
    ASSERT_EQ(stat(instance_lock_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fcntl(g_instance_fd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(SingleInstanceLock, RunsUnlockedWithoutRuntimeFolder) {
    EnvVar env("XDG_RUNTIME_DIR", run / "missing");
    EXPECT_TRUE(single_instance("Quillmarch Launcher"));
    EXPECT_EQ(g_instance_fd, -1);
    EXPECT_EQ(answer_of_another_process(), 1);
}

// What stands at the lock's name may hold nobody out: a file of another
// user's (in a shared /tmp anyone may create it), a link, a folder. The
// launcher then runs unlocked instead of refusing to start.
TEST_F(SingleInstanceLock, ForeignLockFilesHoldNobodyOut) {
    EnvVar env("XDG_RUNTIME_DIR", run.path);
    const struct {
        const char* what;
        std::function<bool(const std::string&)> make;  // false: cannot be set up here
    } cases[] = {
        {"another user's file", [](const std::string& p) {
             return geteuid() == 0 && write_file(p, "") && chown(p.c_str(), 4321, 4321) == 0;
         }},
        {"a link to another file", [&](const std::string& p) {
             return write_file(run / "elsewhere", "") && symlink((run / "elsewhere").c_str(), p.c_str()) == 0;
         }},
        {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(instance_lock_path());
        if (!c.make(instance_lock_path())) continue;
        EXPECT_TRUE(single_instance("Quillmarch Launcher"));
        EXPECT_EQ(g_instance_fd, -1);
        EXPECT_EQ(answer_of_another_process(), 1);
    }
    std::filesystem::remove_all(instance_lock_path());
    ASSERT_TRUE(single_instance("Quillmarch Launcher"));
    EXPECT_GE(g_instance_fd, 0) << "a lock file of our own is taken";
}

// ---------------------------------------------------------------------------
// Raise channel: a second launcher asks the first for its window
// ---------------------------------------------------------------------------

namespace {

// A stand-in at the channel's name: listens, and answers the first
// connection with answer (null: keeps it open without a word until the
// asker hangs up).
struct FakeChannel {
    int fd = -1;
    std::thread t;
    FakeChannel(const std::string& path, const char* answer) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0) return;
        t = std::thread([this, answer] {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0) return;
            char b;
            if (answer) (void)!write(c, answer, strlen(answer));
            else while (recv(c, &b, 1, 0) > 0) {}
            close(c);
        });
    }
    ~FakeChannel() {
        shutdown(fd, SHUT_RDWR);
        if (t.joinable()) t.join();
        close(fd);
    }
};

}  // namespace

// The asking side: only the answer "raised" from this user's socket counts;
// silence is waited for no longer than asked (the asker gives up, the
// silent side never hangs up first), and the reason says which case it was.
TEST(RaiseChannel, OnlyARaisedAnswerCounts) {
    const struct {
        const char* what;
        const char* answer;  // null: connects, never answers; "-": nothing at the name
        bool chown_away;
        bool raised;
        const char* why;     // the reason given when not raised
    } cases[] = {
        {"raised", "raised\n", false, true, ""},
        {"the window is not shown", "hidden\n", false, false, "its window is not shown"},
        {"something else", "ok\n", false, false, "it answered \"ok\""},
        {"silence", nullptr, false, false, "it gave no answer within "},
        {"nothing at the name", "-", false, false, "it has no raise channel"},
        {"another user's socket", "raised\n", true, false, "its raise channel belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir run;
        EnvVar env("XDG_RUNTIME_DIR", run.path);
        std::unique_ptr<FakeChannel> fake;
        if (strcmp(c.answer ? c.answer : "", "-") != 0) fake = std::make_unique<FakeChannel>(instance_channel_path(), c.answer);
        if (c.chown_away && (geteuid() != 0 || chown(instance_channel_path().c_str(), 4321, 4321) != 0)) continue;
        std::string why;
        EXPECT_EQ(raise_running_launcher(300, &why), c.raised);
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
}

// The answering side, in a running loop: a request wakes it as an SDL event,
// the shown window answers "raised", a hidden one "hidden"; after the
// channel is closed (lock released) nothing answers and its file is gone.
TEST(RaiseChannel, TheRunningLauncherAnswersFromItsLoop) {
    TempDir run;
    EnvVar env("XDG_RUNTIME_DIR", run.path);
    OffscreenGui gui;
    ASSERT_TRUE(gui.open("raise", false, false));
    ASSERT_TRUE(single_instance("Quillmarch Launcher"));
    raise_listen_start();
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        if (shown) SDL_ShowWindow(gui.window);
        std::atomic<int> got{-1};
        // A hidden window may still appear: the asker tries again until its time is up.
        std::thread asker([&] { got = raise_running_launcher(shown ? 3000 : 500) ? 1 : 0; });
        int answered = 0;
        while (got.load() < 0) {
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 50) && raise_answer(e, shown ? gui.window : nullptr)) answered++;
        }
        asker.join();
        if (shown) {
            EXPECT_EQ(answered, 1);
        } else {
            EXPECT_GE(answered, 2);
        }
        EXPECT_EQ(got.load(), shown ? 1 : 0);
    }
    raise_listen_stop();
    single_instance_release();
    EXPECT_FALSE(std::filesystem::exists(instance_channel_path()));
    EXPECT_FALSE(raise_running_launcher(300));
    gui.close();
}

namespace {

// The raise log's clock held still for a scope: its second passes when the
// test says so, however slowly the machine answers.
double g_raise_now = 0;
struct RaiseClock {
    RaiseClock() {
        g_raise_log = RaiseLog();
        g_raise_now = 100;
        g_raise_log.clock = [] { return g_raise_now; };
    }
    ~RaiseClock() { g_raise_log = RaiseLog(); }
    void advance(double secs) { g_raise_now += secs; }
};

// Log lines of raise requests, and of those with the count of the unlogged.
size_t count_of(const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; at++) n++;
    return n;
}

}  // namespace

// A flood of requests (a script starting launchers in a loop) is answered
// one by one but logged at most once a second, the next line counting the
// requests that went unlogged.
TEST(RaiseChannel, AFloodOfRequestsLogsOneLineASecond) {
    TempDir run;
    EnvVar env("XDG_RUNTIME_DIR", run.path);
    OffscreenGui gui;
    ASSERT_TRUE(gui.open("raise", false, false));
    SDL_ShowWindow(gui.window);
    ASSERT_TRUE(single_instance("Quillmarch Launcher"));
    raise_listen_start();
    RaiseClock clock;
    std::string log;
    SDL_LogOutputFunction old_fn;
    void* old_data;
    SDL_GetLogOutputFunction(&old_fn, &old_data);
    SDL_SetLogOutputFunction([](void* to, int, SDL_LogPriority, const char* m) { *(std::string*)to += std::string(m) + "\n"; }, &log);
    // n requests from another thread, answered by this one's loop.
    auto flood = [&](int n) {
        std::atomic<int> raised{0};
        std::atomic<bool> done{false};
        std::thread asker([&] {
            for (int i = 0; i < n; i++) raised += raise_running_launcher(2000) ? 1 : 0;
            done = true;
        });
        while (!done) {
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 20)) raise_answer(e, gui.window);
        }
        asker.join();
        return raised.load();
    };
    const struct {
        const char* what;
        double after;      // seconds on the log's clock before the requests
        int requests;
        size_t lines;      // "comes to the front" lines in the log so far
        size_t counted;    // of them, lines that count unlogged requests
    } steps[] = {
        {"a flood", 0, 40, 1, 0},
        {"half a second later", 0.5, 1, 1, 0},
        {"a second after the line", 0.5, 1, 2, 1},
        {"at once again", 0, 1, 2, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        clock.advance(s.after);
        EXPECT_EQ(flood(s.requests), s.requests) << "every request is answered";
        EXPECT_EQ(count_of(log, "this window comes to the front"), s.lines) << log;
        EXPECT_EQ(count_of(log, "(and "), s.counted) << log;
    }
    EXPECT_NE(log.find("(and 40 more requests)"), std::string::npos) << log;
    SDL_SetLogOutputFunction(old_fn, old_data);
    raise_listen_stop();
    single_instance_release();
    gui.close();
}

namespace {

// SDL started on the X11 driver of the server on DISPLAY.
bool x11_init(SDL_InitFlags flags) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "x11", SDL_HINT_OVERRIDE);
    return SDL_Init(flags);
}

// Whether X11 window xid is mapped (viewable), as xwininfo tells.
bool x11_viewable(unsigned long xid) {
    std::string cmd = "xwininfo -id " + std::to_string(xid) + " 2>/dev/null | grep -q 'Map State: IsViewable'";
    return system(cmd.c_str()) == 0;
}

}  // namespace

// A window minimised under X11 (the window manager unmaps it, which SDL
// reports as hidden) comes back for a second start: shown, restored and
// raised, and the second launcher is told "raised" instead of showing its box.
TEST(RaiseChannel, AMinimizedWindowComesBackUnderX11) {
    if (!OwnXServer::installed()) GTEST_SKIP() << "no Xvfb and xdotool here";
    OwnXServer x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    EnvVar display("DISPLAY", x.display);
    EnvVar wayland("WAYLAND_DISPLAY", nullptr);
    TempDir run;
    EnvVar env("XDG_RUNTIME_DIR", run.path);
    ASSERT_TRUE(x11_init(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) << x.display << ": " << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("raise", 320, 200, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SyncWindow(window);
    unsigned long xid = (unsigned long)SDL_GetNumberProperty(SDL_GetWindowProperties(window),
                                                            SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(single_instance("Quillmarch Launcher"));
    raise_listen_start();
    // What a window manager does to a minimised window.
    ASSERT_EQ(system(("xdotool windowunmap --sync " + std::to_string(xid)).c_str()), 0);
    for (uint64_t end = SDL_GetTicks() + 3000; SDL_GetTicks() < end && !(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);)
        SDL_PumpEvents();
    ASSERT_FALSE(x11_viewable(xid));
    std::atomic<int> got{-1};
    std::thread asker([&] { got = raise_running_launcher(3000) ? 1 : 0; });
    while (got.load() < 0) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 50)) raise_answer(e, window);
    }
    asker.join();
    EXPECT_EQ(got.load(), 1) << "the second start was told that the window came to the front";
    SDL_SyncWindow(window);
    bool viewable = false;
    for (uint64_t end = SDL_GetTicks() + 3000; SDL_GetTicks() < end && !(viewable = x11_viewable(xid));) {
        SDL_PumpEvents();
        SDL_Delay(20);
    }
    EXPECT_TRUE(viewable) << "the window is on screen again";
    raise_listen_stop();
    single_instance_release();
    SDL_DestroyWindow(window);
    SDL_Quit();
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
}

// When nothing answers, the second launcher tells the player, in the
// language of the settings file when it names one.
TEST_F(SingleInstanceLock, FallbackMessageInThePlayersLanguage) {
    EnvVar env("XDG_RUNTIME_DIR", run.path);
    TempDir own;
    EnvVar app("APPIMAGE", own / "Quillmarch.AppImage");
    const struct {
        const char* settings;  // null: no file
        uint32_t lang;
    } cases[] = {
        {"# Quillmarch Launcher\nlang=ru\n", LANG_RU},
        {"# Quillmarch Launcher\nlang=en\n", LANG_EN},
        {nullptr, LANG_EN},  // the system's (English under the test's locale hint)
        {"# Quillmarch Launcher\nlang=\n", LANG_EN},
    };
    SDL_SetHintWithPriority(SDL_HINT_PREFERRED_LOCALES, "en_US", SDL_HINT_OVERRIDE);
    uint32_t was = g_lang;
    for (const auto& c : cases) {
        std::filesystem::remove(own / "quillmarch-launcher.ini");
        if (c.settings) write_file(own / "quillmarch-launcher.ini", c.settings);
        g_lang = c.lang;
        std::string want = T("already_running");
        uint32_t other = c.lang == LANG_RU ? LANG_EN : LANG_RU;
        g_lang = other;  // the text must not follow the current language
        EXPECT_EQ(already_running_text(), want) << (c.settings ? c.settings : "none");
        EXPECT_EQ(g_lang, other) << "the current language changed";
    }
    g_lang = was;
    SDL_ResetHint(SDL_HINT_PREFERRED_LOCALES);

    // A launcher that holds the lock but never listens: the box, not a wait.
    OtherLauncher first;
    ASSERT_TRUE(first.got);
    std::string log;
    SDL_LogOutputFunction old_fn;
    void* old_data;
    SDL_GetLogOutputFunction(&old_fn, &old_data);
    SDL_SetLogOutputFunction([](void* to, int, SDL_LogPriority, const char* m) { *(std::string*)to += std::string(m) + "\n"; }, &log);
    EXPECT_FALSE(single_instance("Quillmarch Launcher"));
    SDL_SetLogOutputFunction(old_fn, old_data);
    // Told at once: its channel refuses the request, and no answer is waited for.
    EXPECT_NE(log.find("did not come to the front (its raise channel refused the request: "), std::string::npos) << log;
    EXPECT_NE(log.find("): telling the player that it runs"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------
// System queries
// ---------------------------------------------------------------------------

struct LocaleCase {
    const char* locales;
    uint32_t lang;
};

TEST(System, LanguageFromFirstPreferredLocale) {
    const LocaleCase cases[] = {
        {"ru_RU", LANG_RU}, {"RU", LANG_RU},       {"ru_UA,en_US", LANG_RU},
        {"en_US,ru_RU", LANG_EN}, {"de_DE", LANG_EN}, {"", LANG_EN},
    };
    for (const auto& c : cases) {
        SDL_SetHintWithPriority(SDL_HINT_PREFERRED_LOCALES, c.locales, SDL_HINT_OVERRIDE);
        EXPECT_EQ(system_lang(), c.lang) << c.locales;
    }
    SDL_ResetHint(SDL_HINT_PREFERRED_LOCALES);
}

TEST(System, LogicalCpus) { EXPECT_GE(logical_cpus(), 1); }

TEST(System, SteamDeckVariable) {
    bool hardware;
    {
        EnvVar env("SteamDeck", nullptr);
        hardware = on_deck();
    }
    {
        EnvVar env("SteamDeck", "1");
        EXPECT_TRUE(on_deck());
    }
    // Only "1" counts; any other value leaves the hardware answer, which stays.
    for (const char* v : {"0", "true", "11", ""}) {
        EnvVar env("SteamDeck", v);
        EXPECT_EQ(on_deck(), hardware) << v;
    }
}

namespace {

// What a timer presses again and again until the box closes: presses in
// the box's first moments are ignored, so the first one after them counts,
// however long the box takes to appear.
struct BoxPress {
    SDL_Keycode key = 0;                                   // a key, or
    SDL_GamepadButton pad = SDL_GAMEPAD_BUTTON_INVALID;    // a pad button, or
    bool close = false;                                    // the window's close button
};

// A press repeated by an SDL timer (its own thread) until stop(): after
// stop() returns no callback touches the queue or the pad any more.
struct Presser {
    BoxPress press;
    SDL_Joystick* joystick = nullptr;
    std::mutex m;
    bool stopped = false;           // under m
    bool down = false;              // the pad button is down; under m
    std::atomic<int> fired{0};      // presses made
    SDL_TimerID timer = 0;
    Presser(const BoxPress& p, SDL_Joystick* j, Uint32 every_ms) : press(p), joystick(j) {
        timer = SDL_AddTimer(every_ms, tick, this);
    }
    ~Presser() { stop(); }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m);
            stopped = true;
        }
        if (timer) SDL_RemoveTimer(timer);
        timer = 0;
    }
    static Uint32 tick(void* data, SDL_TimerID, Uint32 interval) {
        Presser& p = *(Presser*)data;
        std::lock_guard<std::mutex> lock(p.m);
        if (p.stopped) return 0;
        p.fired++;
        if (p.press.pad != SDL_GAMEPAD_BUTTON_INVALID) {
            p.down = !p.down;
            SDL_SetJoystickVirtualButton(p.joystick, p.press.pad, p.down);
            return interval;
        }
        SDL_Event e{};
        if (p.press.close) {
            e.type = SDL_EVENT_QUIT;
        } else {
            e.type = SDL_EVENT_KEY_DOWN;
            e.key.key = p.press.key;
            e.key.down = true;
        }
        SDL_PushEvent(&e);
        return interval;
    }
};

}  // namespace

// The "already running" box on a real display closes with Return, Escape,
// the pad's A and B and the window's close button, not only with the mouse.
TEST(SingleInstanceBox, KeysAndThePadCloseIt) {
    if (!OwnXServer::installed()) GTEST_SKIP() << "no Xvfb and xdotool here";
    OwnXServer x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    EnvVar display("DISPLAY", x.display);
    EnvVar wayland("WAYLAND_DISPLAY", nullptr);
    ASSERT_TRUE(x11_init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_JoystickID id = attach_virtual_pad();
    SDL_Joystick* joystick = id ? SDL_OpenJoystick(id) : nullptr;
    std::string log;
    SDL_LogOutputFunction old_fn;
    void* old_data;
    SDL_GetLogOutputFunction(&old_fn, &old_data);
    SDL_SetLogOutputFunction([](void* to, int, SDL_LogPriority, const char* m) { *(std::string*)to += std::string(m) + "\n"; }, &log);
    const struct {
        const char* what;
        BoxPress press;
    } cases[] = {
        {"Return", {SDLK_RETURN}},
        {"Escape", {SDLK_ESCAPE}},
        {"pad A", {0, SDL_GAMEPAD_BUTTON_SOUTH}},
        {"pad B", {0, SDL_GAMEPAD_BUTTON_EAST}},
        {"close button", {0, SDL_GAMEPAD_BUTTON_INVALID, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.press.pad != SDL_GAMEPAD_BUTTON_INVALID && !joystick) continue;
        if (joystick)
            for (SDL_GamepadButton b : {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_EAST})
                SDL_SetJoystickVirtualButton(joystick, b, false);
        log.clear();
        Presser presses(c.press, joystick, 150);
        // A box the presses leave open is closed after 20 s, so that the test
        // ends; that it had to is the failure.
        Presser late({0, SDL_GAMEPAD_BUTTON_INVALID, true}, nullptr, 20000);
        already_running_box("Quillmarch", "Quillmarch Launcher is already running.", "OK");
        presses.stop();
        late.stop();
        EXPECT_EQ(late.fired.load(), 0) << "the presses did not close the box";
        EXPECT_GT(presses.fired.load(), 0);
        EXPECT_EQ(log.find("already-running box"), std::string::npos) << "the box did not show on " << x.display << ": " << log;
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
    SDL_SetLogOutputFunction(old_fn, old_data);
    if (joystick) SDL_CloseJoystick(joystick);
    if (id) SDL_DetachVirtualJoystick(id);
    SDL_Quit();
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
}
