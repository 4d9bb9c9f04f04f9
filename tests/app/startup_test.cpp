// The real launcher under SDL's offscreen driver and software renderer: the
// screenshot it writes, its log, its exit codes, and what it survives.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support.h"

namespace {


// Runs the launcher in its own folder in screenshot mode; extra overrides env.
RunResult shoot(const TempDir& dir, const std::map<std::string, std::string>& extra = {}) {
    auto env = launcher_env(dir);
    for (auto& [k, v] : extra) env[k] = v;
    return run_process(install_launcher(dir.path), {}, env);
}

bool near_black(unsigned c) { return red(c) < 0x30 && green(c) < 0x30 && blue(c) < 0x30; }
bool mint(unsigned c) { return green(c) > 110 && green(c) > red(c) + 40 && green(c) > blue(c); }
bool bright(unsigned c) { return red(c) > 180 && green(c) > 180 && blue(c) > 180; }

}  // namespace

// The picture is the window at its scaled size, with the dark patterned ground,
// the emblem at (36, 20) and the product name beside it.
TEST(Startup, ScreenshotShowsBackgroundAndHeaderAtEachScale) {
    struct Case {
        const char* scale_env;
        const char* deck;
        float scale;
        int w, h;
    } cases[] = {
        {"", "", 1.0f, 800, 480},
        {"1.25", "", 1.25f, 1000, 600},
        {"1.25", "1", 1.6f, 1280, 768},  // the Deck's scale wins over the variable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        TempDir dir;
        RunResult r = shoot(dir, {{"QMRCH_LAUNCHER_SCALE", c.scale_env}, {"SteamDeck", c.deck}});
        ASSERT_EQ(r.code, 0) << r.out_err;
        Picture pic(dir / "shot.bmp", c.scale);
        ASSERT_NE(pic.surf, nullptr) << r.out_err;
        EXPECT_EQ(pic.w(), c.w);
        EXPECT_EQ(pic.h(), c.h);
        // Body and footer area: the near-black ground with faint lines.
        EXPECT_GT(pic.share(100, 120, 700, 460, near_black), 0.9);
        double ground = pic.share(100, 120, 700, 460, [](unsigned c) { return c == 0x0C0C0C; });
        EXPECT_GT(ground, 0.3);
        EXPECT_LT(ground, 0.97) << "the contour lines of the pattern are missing";
        // The emblem is mostly mint green inside its 40 x 40 box, and absent around it.
        EXPECT_GT(pic.share(40, 24, 72, 56, mint), 0.5);
        EXPECT_EQ(pic.share(0, 0, 30, 72, mint), 0.0);
        // "Quillmarch" in light text right of the emblem, centred on y 40.
        EXPECT_GT(pic.share(86, 30, 200, 50, bright), 0.05);
        EXPECT_EQ(pic.share(86, 0, 200, 22, bright), 0.0);
    }
}

// A scale that is no number, not above zero or absurdly large is ignored with
// one log line: the display's scale (1 under the offscreen driver) is used.
TEST(Startup, BadScaleVariableFallsBackToTheDisplay) {
    for (const char* bad : {"0", "-2", "nan", "inf", "abc", "1.5x", "1e9", "0.01"}) {
        SCOPED_TRACE(bad);
        TempDir dir;
        RunResult r = shoot(dir, {{"QMRCH_LAUNCHER_SCALE", bad}});
        ASSERT_EQ(r.code, 0) << r.out_err;
        Picture pic(dir / "shot.bmp");
        EXPECT_EQ(pic.w(), 800);
        EXPECT_EQ(pic.h(), 480);
        std::string log = read_file(dir / "quillmarch-launcher.log");
        size_t first = log.find("QMRCH_LAUNCHER_SCALE=");
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find("QMRCH_LAUNCHER_SCALE=", first + 1), std::string::npos) << "said more than once";
    }
}

// A delay that is no number, negative or absurd takes no picture late (or never).
TEST(Startup, BadShotDelayIsNoDelay) {
    for (const char* bad : {"nan", "-5", "1e30", "inf", "x"}) {
        SCOPED_TRACE(bad);
        TempDir dir;
        RunResult r = run_process(install_launcher(dir.path), {}, [&] {
            auto env = launcher_env(dir);
            env["QMRCH_LAUNCHER_SHOT_SECS"] = bad;
            return env;
        }(), 20);
        EXPECT_EQ(r.code, 0) << r.out_err;
        EXPECT_TRUE(std::filesystem::exists(dir / "shot.bmp"));
    }
}

TEST(Startup, LogHoldsStartupLinesInOrderAndRotates) {
    TempDir dir;
    ASSERT_EQ(shoot(dir).code, 0);
    ASSERT_EQ(shoot(dir).code, 0);
    std::string log = read_file(dir / "quillmarch-launcher.log");
    EXPECT_FALSE(read_file(dir / "quillmarch-launcher-previous.log").empty());
    size_t at = 0;
    for (const char* line : {"] Quillmarch Launcher, ", "] launcher ", "] video driver offscreen",
                             "] window 800x480 at scale 1.00, renderer software", "] closed"}) {
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " missing or out of order in:\n" << log;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(log.rfind("[   ", 0), 0u) << "lines start with the %8.3f seconds";
}

// Damaged files beside the launcher and a log that cannot be written stop nothing.
TEST(Startup, SurvivesDamagedFilesAndUnwritableLog) {
    TempDir dir;
    static const char bytes[] = "\0\xff\xfe=\n\r==\x80garbage\nlang\n#x=y\n";
    std::string junk(bytes, sizeof bytes - 1);
    write_file(dir / "quillmarch-launcher.ini", junk);
    write_file(dir / "VERSION.txt", junk);
    // Both log names are non-empty folders: rotation and opening fail.
    for (const char* d : {"quillmarch-launcher.log", "quillmarch-launcher-previous.log"}) {
        std::filesystem::create_directories(dir / d + "/keep");
    }
    RunResult r = shoot(dir);
    EXPECT_EQ(r.code, 0) << r.out_err;
    EXPECT_TRUE(std::filesystem::exists(dir / "shot.bmp"));
    EXPECT_NE(r.out_err.find("closed"), std::string::npos) << "logging goes on to standard error";
}

// Without a usable display the start fails with exit code 1 and says why in
// the player's words: no desktop session, the session's libraries that are
// missing (hidden here under /dev/null in a mount namespace of the run, so
// root only), or a display that does not answer. The lock file and the raise
// channel's socket it made are gone again.
TEST(Startup, NoDisplaySaysWhatIsMissingAndLeavesNothing) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* hide;  // a library the run does not find
        const char* want;  // in the log's "cannot start" line
    } cases[] = {
        {"no session", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, nullptr, "No desktop session was found"},
        {"X11 chosen, no DISPLAY", {{"SDL_VIDEO_DRIVER", "x11"}, {"DISPLAY", ""}}, nullptr,
         "No desktop session was found"},
        {"a display nobody serves", {{"DISPLAY", ":87"}, {"WAYLAND_DISPLAY", ""}}, nullptr,
         "did not answer (DISPLAY=:87)"},
        {"without libX11", {{"DISPLAY", ":87"}, {"WAYLAND_DISPLAY", ""}}, "libX11.so.6",
         "libX11.so.6 is missing on this system (Debian, Ubuntu: the package libx11-6)"},
        {"without libwayland-client", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-87"}}, "libwayland-client.so.0",
         "libwayland-client.so.0 is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, run;
        std::string exe = install_launcher(dir.path);
        write_file(dir / "quillmarch-launcher.ini", "lang=en\nupdates=off\n");
        std::map<std::string, std::string> env = {
            {"SDL_VIDEO_DRIVER", ""}, {"XDG_RUNTIME_DIR", run.path}, {"QMRCH_LAUNCHER_SHOT", ""}};
        for (auto& [k, v] : c.env) env[k] = v;
        RunResult r;
        if (c.hide) {
            std::string lib;
            for (const char* d : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib64/"})
                if (lib.empty() && std::filesystem::exists(std::string(d) + c.hide)) lib = std::string(d) + c.hide;
            if (geteuid() != 0 || lib.empty() || access("/usr/bin/unshare", X_OK) != 0) {
                std::printf("[  SKIPPED ] %s: hiding %s needs root, unshare and the library\n", c.name, c.hide);
                continue;
            }
            r = run_process("/usr/bin/unshare",
                            {"--mount", "--propagation", "private", "/bin/sh", "-c",
                             "mount --bind /dev/null \"$1\" && shift && exec \"$@\"", "sh", lib, exe},
                            env);
        } else {
            r = run_process(exe, {}, env);
        }
        EXPECT_EQ(r.code, 1) << r.out_err;
        std::string log = read_file(dir / "quillmarch-launcher.log");
        EXPECT_NE(log.find("cannot start: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.want), std::string::npos) << log;
        std::string left;
        for (const auto& e : std::filesystem::directory_iterator(run.path)) left += " " + e.path().filename().string();
        EXPECT_EQ(left, "") << "left in the runtime folder";
    }
}

// Without screenshot mode the second launcher sees the first one's lock and
// leaves with 0, without touching the log of the first one, which lives in
// the same folder; in screenshot mode nobody takes the lock.
TEST(Startup, SecondInstanceEndsWithZero) {
    TempDir first, runtime;
    auto env = launcher_env(runtime);
    env["QMRCH_LAUNCHER_SHOT"] = "";
    std::thread holder([&] { run_process(install_launcher(first.path), {}, env, 20); });
    // Wait until the first one has its window, so it holds the lock.
    for (int i = 0; i < 400 && read_file(first / "quillmarch-launcher.log").find("] window ") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    RunResult r = run_process(first / "quillmarch-launcher", {}, env, 20);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out_err.find("another launcher is running"), std::string::npos) << r.out_err;
    // The running one was asked for its window and answered: no box.
    EXPECT_NE(r.out_err.find("the running launcher came to the front"), std::string::npos) << r.out_err;
    std::string log = read_file(first / "quillmarch-launcher.log");
    EXPECT_NE(log.find("another launcher was started: this window comes to the front"), std::string::npos) << log;
    EXPECT_NE(log.find("] window "), std::string::npos) << "the running launcher's log was rotated away";
    EXPECT_EQ(log.find("another launcher is running"), std::string::npos) << "the refused one wrote into it";
    EXPECT_FALSE(std::filesystem::exists(first / "quillmarch-launcher-previous.log"));

    TempDir shot;
    env["QMRCH_LAUNCHER_SHOT"] = shot / "x.bmp";
    EXPECT_EQ(run_process(install_launcher(shot.path), {}, env).code, 0);
    EXPECT_TRUE(std::filesystem::exists(shot / "x.bmp"));

    system(("pkill -KILL -f '^" + first / "quillmarch-launcher" + "'").c_str());
    holder.join();
}

// A release folder the player cannot write to (unpacked by root into /opt),
// run as an ordinary user: the setup screen says in one line that settings
// and log are not kept, and the game goes to the player's own data folder
// instead of the launcher's. A folder the player may write keeps both.
TEST(Startup, ReadOnlyReleaseFolder) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (geteuid() != 0 || access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    struct Case {
        const char* name;
        bool read_only;
        const char* data_home;  // XDG_DATA_HOME, relative to the scratch folder when it has no "/"
        const char* install;    // where the game goes, relative to the scratch folder ("" the release)
    } cases[] = {
        {"read-only, XDG_DATA_HOME set", true, "/xdg", "xdg/Quillmarch"},
        {"read-only, no XDG_DATA_HOME", true, "", "home/.local/share/Quillmarch"},
        {"read-only, a relative XDG_DATA_HOME", true, "xdg", "home/.local/share/Quillmarch"},
        {"writable", false, "/xdg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        namespace fs = std::filesystem;
        // The release belongs to root; what the player may write is theirs.
        std::string rel = dir / "rel", out = dir / "out", home = dir / "home";
        fs::create_directories(rel + "/deps/python/bin");
        fs::create_symlink("/usr/bin/python3", rel + "/deps/python/bin/python3");
        std::string exe = install_launcher(rel);
        write_file(rel + "/VERSION.txt", "Quillmarch 0.1.0\n");
        for (const std::string& d : {out, home, dir / "xdg"}) fs::create_directories(d);
        fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        for (const std::string& d : {out, home, dir / "xdg"}) fs::permissions(d, fs::perms::all);
        if (!c.read_only) fs::permissions(rel, fs::perms::all);
        auto env = launcher_env(dir);
        env["QMRCH_LAUNCHER_SHOT"] = out + "/shot.bmp";
        env["XDG_RUNTIME_DIR"] = out;
        env["HOME"] = home;
        env["XDG_DATA_HOME"] = c.data_home[0] == '/' ? dir.path + c.data_home : c.data_home;
        RunResult r = run_process(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", exe}, env);
        ASSERT_EQ(r.code, 0) << r.out_err;
        std::string install = *c.install ? dir / c.install : rel;
        bool told = r.out_err.find("is read-only: its settings and log are not kept; the game goes to " + install) !=
                    std::string::npos;
        EXPECT_EQ(told, c.read_only) << r.out_err;
        EXPECT_EQ(fs::exists(rel + "/quillmarch-launcher.log"), !c.read_only) << "the log's place";
        Picture pic(out + "/shot.bmp");
        ASSERT_EQ(pic.w(), 800);
        // The note's line under the game-folder card, in the error colour.
        double note = pic.share(36, 316, 440, 330, near(0xCD6D61, 40));
        if (c.read_only) EXPECT_GT(note, 0.01) << "no line on the setup screen";
        else EXPECT_LT(note, 0.002) << "a line about a folder that is writable";
    }
}

// What the single-instance lock and the raise channel say before the log
// file opens (the lock comes first, so that a refused launcher leaves the
// running one's log alone) is in that log afterwards, with its time, ahead
// of the lines that follow.
TEST(Startup, LinesBeforeTheLogOpensReachIt) {
    const struct {
        const char* what;
        const char* in_the_way;  // what stands at the name: "lock" or "sock", a FIFO or a file
        const char* line;
    } cases[] = {
        {"a FIFO at the lock's name", "lock", "is no file: running without the single-instance lock"},
        {"a file at the socket's name", "sock", "is in the way: a second launcher cannot bring this one to the front"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, runtime;
        std::string name = runtime / (std::string("quillmarch-launcher.") + c.in_the_way);
        if (std::string(c.in_the_way) == "lock") ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        else write_file(name, "");
        auto env = launcher_env(runtime);
        env["QMRCH_LAUNCHER_SHOT"] = "";
        std::string log_path = dir / "quillmarch-launcher.log";
        RunResult r = run_process(install_launcher(dir.path), {}, env, 30, [&] {
            return read_file(log_path).find("] window shown") != std::string::npos;
        });
        std::string log = read_file(log_path);
        size_t line = log.find(c.line);
        ASSERT_NE(line, std::string::npos) << log << r.out_err;
        EXPECT_EQ(log.rfind("[", line), log.rfind("\n", line) + 1) << "with its time:\n" << log;
        EXPECT_LT(line, log.find("] Quillmarch Launcher, ")) << log;
        EXPECT_NE(log.find("] closed"), std::string::npos) << "SIGTERM closes the launcher:\n" << log;
    }
}
