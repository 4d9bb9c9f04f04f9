// The Play sequence against stand-ins: the mods build, the shader runs with
// their progress, repeats and log lines, the detached start, and --play,
// where the launcher process becomes the game.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "mods/mods.h"
#include "prepare/prepare.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/ui.h"
#include "update/update.h"

namespace fs = std::filesystem;

namespace {

const std::string SRC = QM_SOURCE_DIR;

std::mutex g_log_mutex;
std::vector<std::string> g_lines;

void SDLCALL capture(void*, int, SDL_LogPriority, const char* message) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_lines.push_back(message);
}

// A finished install with a game (the stand-in, or a shell script) and,
// when asked, the mods tool and a mods folder.
struct Game {
    TempDir dir;
    std::string install = dir / "install";
    std::string marker = dir / "marker";
    EnvVar mark{"QMRCH_STANDIN_GAME_MARKER", dir / "marker"};
    EnvVar secs{"QMRCH_STANDIN_GAME_SECS", "0"};
    EnvVar pace{"QMRCH_STANDIN_PACE", "0"};
    EnvVar python{"QMRCH_PYTHON", nullptr};
    SDL_LogOutputFunction old_fn = nullptr;
    void* old_data = nullptr;

    explicit Game(const std::string& script = "") {
        fs::create_directories(install + "/linux");
        fs::create_directories(install + "/deps/python/bin");
        fs::create_symlink("/usr/bin/python3", install + "/deps/python/bin/python3");
        write_file(install + "/quillmarch.cfg", "fps=45\n");
        fs::create_directories(install + "/data/shaders");
        write_file(install + "/data/shaders/pipelines.bin", "a\nb\nc\n");
        std::string exe = install + "/linux/quillmarch";
        if (script.empty()) fs::copy_file(QM_STANDIN_GAME, exe);
        else write_file(exe, "#!/bin/sh\n" + script);
        fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
        U = UiState();
        U.install = install;
        L = GameLaunch();
        M = ModsState();
        g_play_failed = false;
        g_cfg_at = 0;
        SDL_GetLogOutputFunction(&old_fn, &old_data);
        SDL_SetLogOutputFunction(capture, nullptr);
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_lines.clear();
    }
    ~Game() {
        setup_free(L.mods_proc);
        setup_free(L.shader_proc);
        setup_wait_released(5000);  // no reaper thread outlives the test
        L = GameLaunch();
        M = ModsState();
        U = UiState();
        g_play_failed = false;
        g_cfg_at = 0;
        SDL_SetLogOutputFunction(old_fn, old_data);
    }
    void mods(const std::string& tool = "") {
        fs::create_directories(install + "/tools");
        if (tool.empty()) fs::copy_file(SRC + "/tools/mods_code.py", install + "/tools/mods_code.py");
        else write_file(install + "/tools/mods_code.py", tool);
        fs::copy(SRC + "/tests/mods/sample_mods", install + "/mods", fs::copy_options::recursive);
    }
    // Lines of the game's marker: its pid and its working folder.
    std::vector<std::string> marked(double wait_s = 10) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
        while (std::chrono::steady_clock::now() < end) {
            std::string text = read_file(marker);
            if (std::count(text.begin(), text.end(), '\n') >= 2) return {text.substr(0, text.find('\n')),
                                                                          text.substr(text.find('\n') + 1, text.size() - text.find('\n') - 2)};
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
};

int logged(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return (int)std::count(g_lines.begin(), g_lines.end(), line);
}

// Frames until the sequence is idle; each frame runs check() after the step.
bool frames_until_idle(const std::function<void()>& check = [] {}, double secs = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        play_step();
        check();
        if (!L.mods_proc && !L.shader_proc) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

// Which stage Play starts with, and that the game then runs in its own folder.
TEST(PlaySequence, StagesAndTheDetachedStart) {
    struct Case {
        const char* name;
        bool folder, tool;
        bool builds;
    } cases[] = {
        {"no mods folder", false, true, false},
        {"no mods tool", true, false, false},
        {"mods and the tool", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        if (c.tool) g.mods();
        if (!c.folder) fs::remove_all(g.install + "/mods");
        if (c.folder && !c.tool) fs::create_directories(g.install + "/mods");
        M.loaded = true;
        play_start();
        EXPECT_EQ(L.mods_proc != nullptr, c.builds);
        EXPECT_EQ(L.shader_proc != nullptr, !c.builds);
        ASSERT_TRUE(frames_until_idle());
        EXPECT_EQ(M.loaded, !c.builds) << "a build makes the Mods tab list again";
        if (c.builds) {
            EXPECT_TRUE(fs::exists(g.install + "/data/mods/stamp")) << "the tool built";
        }
        EXPECT_FALSE(g_play_failed);
        std::vector<std::string> m = g.marked();
        ASSERT_EQ(m.size(), 2u) << "the game started";
        EXPECT_EQ(m[1], g.install + "/linux") << "the game's working folder is its own";
        EXPECT_EQ(L.shader_total, 3);
        EXPECT_EQ(L.shader_done, 3);
    }
}

// What the shader runs print and how they end, and what follows.
TEST(PlaySequence, ShaderRuns) {
    const std::string prep = "if [ \"$1\" = --prepare-shaders ]; then echo x >> runs; ";
    const std::string play = "fi\necho $$ > \"$QMRCH_STANDIN_GAME_MARKER\"; pwd >> \"$QMRCH_STANDIN_GAME_MARKER\"\n";
    struct Case {
        const char* name;
        std::string body;  // the shader run's lines and exit
        int runs;
        double done, total;
        bool window;       // play mode: the hidden window may show
        const char* logged_line;
        int logged_times;
    } cases[] = {
        {"exits 1, 1, 1: three runs, then the game", "echo 'prepare-shaders: 1 of 4'; exit 1; ", 3, 1, 4, true,
         "prepare-shaders: exit code 1, again without the shaders it was on", 2},
        {"fails once", "[ -s runs2 ] && exit 0; echo x > runs2; exit 3; ", 2, 0, 0, false,
         "prepare-shaders: exit code 3, again without the shaders it was on", 1},
        {"5 of 10 moves the bar and is not logged", "echo 'prepare-shaders: 5 of 10'; exit 0; ", 1, 5, 10, true,
         "prepare-shaders: 5 of 10", 0},
        {"0 of 0 shows the window", "echo 'prepare-shaders: 0 of 0'; exit 0; ", 1, 0, 0, true, "", 0},
        {"no two numbers: logged", "echo 'prepare-shaders: 5 of'; echo 'prepare-shaders: -1 of 9'; exit 0; ", 1, 0, 0,
         false, "prepare-shaders: 5 of", 1},
        {"other lines are ignored", "echo 'shaders: 5 of 10'; exit 0; ", 1, 0, 0, false, "shaders: 5 of 10", 0},
    };
    for (bool play_mode : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (play_mode ? " (--play)" : ""));
            Game g(prep + c.body + play);
            L.play_mode = play_mode;
            play_start();
            bool shown_early = false;
            ASSERT_TRUE(frames_until_idle([&] { shown_early |= play_mode && !c.window && play_window_wanted(); }));
            EXPECT_FALSE(shown_early) << "the hidden window stays hidden without progress";
            std::string runs = read_file(g.install + "/runs");
            EXPECT_EQ((int)std::count(runs.begin(), runs.end(), '\n'), c.runs);
            EXPECT_EQ(L.shader_done, c.done);
            EXPECT_EQ(L.shader_total, c.total);
            if (*c.logged_line) {
                EXPECT_EQ(logged(c.logged_line), c.logged_times);
            }
            if (play_mode) {
                EXPECT_EQ(play_window_wanted(), c.window);
                EXPECT_TRUE(play_quit_wanted()) << "the loop ends; the game starts after the shutdown";
                EXPECT_FALSE(fs::exists(g.marker));
            } else {
                EXPECT_FALSE(g_play_failed);
                EXPECT_EQ(g.marked().size(), 2u);
            }
        }
    }
}

// No game, or one that cannot run: the failure shows, and nothing hangs.
TEST(PlaySequence, GameThatCannotStart) {
    for (const char* name : {"missing", "not executable"}) {
        SCOPED_TRACE(name);
        Game g;
        if (std::string(name) == "missing") fs::remove(g.install + "/linux/quillmarch");
        else fs::permissions(g.install + "/linux/quillmarch", fs::perms::owner_read | fs::perms::owner_write);
        play_start();
        ASSERT_TRUE(frames_until_idle());
        EXPECT_EQ(L.shader_tries, 3);
        EXPECT_TRUE(g_play_failed);
        EXPECT_FALSE(play_finish()) << "--play: neither exec nor the detached start";
    }
}

// A mods build that fails or never ends does not keep the game from starting.
TEST(PlaySequence, ModsBuildFailsOrHangs) {
    struct Case {
        const char* name;
        const char* tool;
        bool expire;
        const char* line;
    } cases[] = {
        {"fails", "print('broken mod')\nraise SystemExit(2)\n", false,
         "mods: the code of the mods' patches and cheats was not built (exit code 2): the game starts without it"},
        {"hangs", "import time\ntime.sleep(600)\n", true, "mods: the build gave no answer within 120 s; stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.mods(c.tool);
        play_start();
        ASSERT_NE(L.mods_proc, nullptr);
        if (c.expire) L.mods_deadline = 1;
        ASSERT_TRUE(frames_until_idle());
        EXPECT_EQ(logged(c.line), 1);
        if (!c.expire) {
            EXPECT_EQ(logged("mods: broken mod"), 1);
        }
        EXPECT_EQ(g.marked().size(), 2u);
    }
}

// The end of a script game: it leaves the marker as the stand-in does.
const std::string MARK = "echo $$ > \"$QMRCH_STANDIN_GAME_MARKER\"; pwd >> \"$QMRCH_STANDIN_GAME_MARKER\"\n";

// The progress line: two unsigned counts after the prefix, anything after
// them; a minus before a count is refused, since %llu would read "-1" as a
// huge number.
TEST(PlaySequence, ShaderProgressLines) {
    struct Case {
        const char* line;
        bool ok;
        double done, total;
    } cases[] = {
        {"prepare-shaders: 5 of 10", true, 5, 10},
        {"prepare-shaders: 5 of 10 - x", true, 5, 10},
        {"prepare-shaders: 0 of 0", true, 0, 0},
        {"prepare-shaders:7of8", true, 7, 8},
        {"prepare-shaders:  3 of\t4 (pipelines-cache)", true, 3, 4},
        {"prepare-shaders: 99999999999999999999999 of 1", true, SHADER_COUNT_MAX, 1},
        {"prepare-shaders: -1 of 9", false, 0, 0},
        {"prepare-shaders: 5 of -9", false, 0, 0},
        {"prepare-shaders: 5 of", false, 0, 0},
        {"prepare-shaders: 5 off 10", false, 0, 0},
        {"prepare-shaders: of 10", false, 0, 0},
        {"prepare-shaders: no shader list in /x", false, 0, 0},
        {"shaders: 5 of 10", false, 0, 0},
        {" prepare-shaders: 5 of 10", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        double done = -1, total = -1;
        EXPECT_EQ(shader_progress(c.line, done, total), c.ok);
        if (c.ok) {
            EXPECT_EQ(done, c.done);
            EXPECT_EQ(total, c.total);
        }
    }
}

// A stage that prints without end leaves each frame after a bounded share of
// its lines (the frame asks for the next one at once), copies at most
// PROC_ECHO_MAX bytes into the launcher's log with one note, and its time
// limit still ends it.
TEST(PlaySequence, FloodingStagesStayWithinTheFrameAndTheLogCap) {
    struct Case {
        const char* name;
        bool mods;           // the mods build floods; otherwise the shader run
        std::string flood;   // shell loop (shader run) or Python (mods tool)
        const char* tag;     // how its lines start in the launcher's log
    } cases[] = {
        {"mods build", true, "import sys\nwhile True: sys.stdout.write('building ' + 'x' * 90 + '\\n')\n", "mods: "},
        {"mods build, long lines", true, "import sys\nwhile True: sys.stdout.write('y' * 9000 + '\\n')\n", "mods: "},
        {"shader chatter", false, "while :; do echo 'prepare-shaders: warming up the cache'; done", "prepare-shaders: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g(c.mods ? "" : "if [ \"$1\" = --prepare-shaders ]; then " + c.flood + "; fi\n" + MARK);
        if (c.mods) g.mods(c.flood);
        else fs::remove_all(g.install + "/mods");
        L.shader_tries = 2;  // one shader run: the flood ends in the game's start
        play_start();
        // The queue fills up to its cap, and the reader waits for room. A
        // loaded machine may take its time to start the flood.
        SetupProc* stage = c.mods ? L.mods_proc : L.shader_proc;
        ASSERT_NE(stage, nullptr);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!setup_held_back(stage) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(setup_held_back(stage)) << "the queue never filled up";
        // A budget that a full queue outlasts on any machine, however fast.
        g_poll_budget_ns = 100000;
        poll();       // starts the frame's budget
        play_step();  // the old drain returned only once the child paused
        g_poll_budget_ns = 4000000;
        EXPECT_TRUE(g_poll_more) << "one frame took every queued line";
        for (int frame = 0; frame < 300; frame++) {
            poll();
            play_step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        size_t logged_bytes = 0, longest = 0;
        int notes = 0;
        {
            std::lock_guard<std::mutex> lock(g_log_mutex);
            for (const std::string& m : g_lines) {
                if (m.compare(0, std::strlen(c.tag), c.tag) != 0) continue;
                logged_bytes += m.size();
                longest = std::max(longest, m.size());
                notes += m.find("... log cut at") != std::string::npos;
            }
        }
        EXPECT_EQ(notes, 1);
        EXPECT_LE(logged_bytes, PROC_ECHO_MAX + 64 * 1024) << "the launcher's log grew without end";
        EXPECT_LE(longest, PROC_ECHO_LINE_MAX + 64);
        // The limit, checked every frame although lines keep coming.
        if (c.mods) L.mods_deadline = 1;
        else L.shader_deadline = 1;
        ASSERT_TRUE(frames_until_idle());
        // A mods build past its limit is left out; a shader run past its
        // limit is not followed by the game (Play tries again).
        EXPECT_EQ(L.shader_limited, !c.mods);
        EXPECT_EQ(g.marked(c.mods ? 10 : 1).size(), c.mods ? 2u : 0u) << "what follows the stopped stage";
    }
}

// A shader run whose count does not move is stopped after its time limit; a
// count that moves pushes the limit on, the same line again does not. A run
// stopped by its limit would hang again: it is not repeated and no game
// starts on unready shaders; Play starts over (in --play mode the launcher
// stays open to say so).
TEST(PlaySequence, ShaderRunWithoutProgressIsStopped) {
    // A run that says its first count, waits for the test's "go", says two
    // more lines and a last one that the launcher copies into its log.
    auto paced = [](const char* second, const char* third) {
        return std::string("echo $$ > pid; echo 'prepare-shaders: 1 of 4'; while [ ! -e go ]; do sleep 0.01; done; ") +
               "echo 'prepare-shaders: " + second + "'; echo 'prepare-shaders: " + third +
               "'; echo 'prepare-shaders: all said'; sleep 600";
    };
    struct Case {
        const char* name;
        std::string run;
        bool moves;  // the run's count moves: the limit is pushed on
        bool play_mode;
    } cases[] = {
        {"silent", "echo $$ > pid; sleep 600", false, false},
        {"the same count again", paced("1 of 4", "1 of 4"), false, false},
        {"ignores SIGTERM", "trap '' TERM; echo $$ > pid; sleep 600 & wait; sleep 600", false, false},
        {"a moving count", paced("2 of 4", "3 of 4"), true, false},
        {"silent, in --play mode", "echo $$ > pid; sleep 600", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g("if [ \"$1\" = --prepare-shaders ]; then " + c.run + "; fi\n" + MARK);
        L.play_mode = c.play_mode;
        play_start();
        ASSERT_GT(L.shader_deadline, SDL_GetTicks());
        auto steps_until = [](const std::function<bool()>& cond) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!cond() && std::chrono::steady_clock::now() < end) {
                play_step();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return cond();
        };
        // The limit as the first count set it (or as the start did), then
        // once the run's later lines were taken.
        bool paced_run = c.run.find("all said") != std::string::npos;
        if (paced_run) {
            ASSERT_TRUE(steps_until([] { return L.shader_done >= 1; })) << "the first count was not taken";
        }
        uint64_t first = L.shader_deadline;
        if (paced_run) {
            write_file(g.install + "/go", "");
            ASSERT_TRUE(steps_until([] { return logged("prepare-shaders: all said") == 1; }));
        }
        EXPECT_EQ(L.shader_deadline > first, c.moves);
        // The run wrote its pid (after setting up its traps).
        ASSERT_TRUE(steps_until([&] { return !read_file(g.install + "/pid").empty(); }));
        pid_t run = std::atoi(read_file(g.install + "/pid").c_str());
        ASSERT_GT(run, 0);
        L.shader_deadline = 1;
        ASSERT_TRUE(frames_until_idle());
        EXPECT_EQ(logged("prepare-shaders: no progress within 120 s; stopped"), 1);
        EXPECT_TRUE(L.shader_limited);
        EXPECT_EQ(L.shader_tries, 0) << "a run stopped by its limit was counted for a repeat";
        EXPECT_NE(kill(run, 0), 0) << "the stopped run still runs";
        EXPECT_FALSE(L.quit_for_game) << "--play went on to the game";
        EXPECT_FALSE(L.play_mode) << "--play did not open the launcher";
        EXPECT_FALSE(g_play_failed);
        EXPECT_TRUE(g.marked(1).empty()) << "the game started on unready shaders";
        // Play again starts over, with the footer's note gone.
        play_start();
        EXPECT_FALSE(L.shader_limited);
        EXPECT_NE(L.shader_proc, nullptr);
    }
}

// The footer's Cancel, and the launcher's end, stop the running stage as a
// stopped builder is stopped (SIGTERM, then SIGKILL); after a Cancel nothing
// follows: no further stage, no game, no failure shown.
TEST(PlaySequence, CancelOrQuitStopsTheStage) {
    struct Case {
        const char* name;
        bool mods;        // the stage is the mods build; otherwise the shader run
        bool deaf;        // it ignores SIGTERM
        bool quit;        // the launcher ends instead of a Cancel
        bool play_mode;
    } cases[] = {
        {"mods build", true, false, false, false},
        {"shader run", false, false, false, false},
        {"shader run that ignores SIGTERM", false, true, false, false},
        {"shader run in --play mode", false, false, false, true},
        {"launcher ends during the shader run", false, true, true, false},
        {"launcher ends during the mods build", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hang = std::string(c.deaf ? "trap '' TERM; " : "") + "echo $$ > \"" + "PIDFILE" + "\"; " +
                           "echo 'prepare-shaders: 1 of 9'; sleep 600 & wait; sleep 600";
        Game g;
        std::string pidfile = g.dir / "pid";
        hang.replace(hang.find("PIDFILE"), 7, pidfile);
        write_file(g.install + "/linux/quillmarch", "#!/bin/sh\nif [ \"$1\" = --prepare-shaders ]; then " + hang +
                                                       "; fi\necho $$ > \"$QMRCH_STANDIN_GAME_MARKER\"\n");
        if (c.mods) {
            g.mods("import os, time\nopen(" + ("'" + pidfile + "'") + ", 'w').write(str(os.getpid()))\ntime.sleep(600)\n");
        }
        L.play_mode = c.play_mode;
        play_start();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read_file(pidfile).empty() && std::chrono::steady_clock::now() < end) {
            play_step();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_t stage = std::atoi(read_file(pidfile).c_str());
        ASSERT_GT(stage, 0);
        ASSERT_TRUE(play_stage());
        if (c.quit) {
            play_stop();
            EXPECT_FALSE(play_stage());
            EXPECT_TRUE(setup_wait_released(100));
        } else {
            play_cancel();
            ASSERT_TRUE(frames_until_idle());
            EXPECT_EQ(logged("play: cancelled by the player"), 1);
            EXPECT_FALSE(g_play_failed);
            EXPECT_FALSE(play_quit_wanted()) << "--play: the launcher stays, no game replaces it";
            EXPECT_FALSE(L.play_mode);
        }
        EXPECT_NE(kill(stage, 0), 0) << "the stopped stage still runs";
        EXPECT_FALSE(fs::exists(g.marker)) << "the game started";
    }
}

// While the game Play started runs, Play starts nothing; once it has ended
// (looked at no more than once a second) Play works again.
TEST(PlaySequence, PlayWaitsForTheGameItStarted) {
    Game g;
    EnvVar video("SDL_VIDEO_DRIVER", "offscreen");
    EnvVar render("SDL_RENDER_DRIVER", "software");
    EnvVar secs("QMRCH_STANDIN_GAME_SECS", "2");
    // In the sanitizer build the stand-in's window leaves SDL's leaks behind.
    const char* asan = std::getenv("ASAN_OPTIONS");
    EnvVar quiet("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
    play_start();
    ASSERT_TRUE(frames_until_idle());
    std::vector<std::string> m = g.marked();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], std::to_string(L.game.pid)) << "the launcher knows the game's own pid";
    EXPECT_TRUE(game_running());
    play_start();
    EXPECT_FALSE(play_stage()) << "a second Play while the game runs";
    EXPECT_EQ(logged("play: not started again, the game started before still runs (pid " + m[0] + ")"), 1);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (game_running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(game_running()) << "the game ended but Play still waits";
    EXPECT_EQ(L.game.pid, -1);
    fs::remove(g.marker);
    play_start();
    EXPECT_TRUE(play_stage());
    ASSERT_TRUE(frames_until_idle());
    EXPECT_EQ(g.marked().size(), 2u) << "the game started again";
}

// A game started elsewhere while the play screen shows is found by the look
// once a second, which walks /proc on a thread of its own: the frame that
// begins it does not wait for it, and a later one takes what it found.
TEST(PlaySequence, AGameStartedElsewhereIsFoundByTheLookOnItsThread) {
    Game g;
    const std::string exe = g.install + "/linux/quillmarch";
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    EXPECT_FALSE(game_running()) << "the first look, made at once";
    pid_t game = -1;
    char secs[] = "60";
    char* argv[] = {const_cast<char*>(exe.c_str()), secs, nullptr};
    ASSERT_EQ(posix_spawn(&game, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    bool begun_without_waiting = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        uint64_t before = L.game_checked_at;
        bool running = game_running();
        if (L.game_checked_at != before && !running) begun_without_waiting = true;
        if (running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(begun_without_waiting) << "a look began and its frame waited for the answer";
    EXPECT_EQ(L.game.pid, game) << "the look found the game";
    EXPECT_EQ(logged("play: the game of this install already runs (pid " + std::to_string(game) + ")"), 1);
    kill(game, SIGKILL);
    waitpid(game, nullptr, 0);
    end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (game_running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(game_running()) << "the game's end went unnoticed";
}

namespace {

// The launcher started with --play in an install that is its own folder (as
// beside an AppImage); gives its pid and exit code.
struct PlayRun {
    pid_t pid = -1;
    int code = -1;
};

// With shot, a launcher that opens normally takes its picture and ends.
PlayRun run_play(const Game& g, bool shot = false, const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env = launcher_env(g.dir);
    env["APPIMAGE"] = g.install + "/Quillmarch.AppImage";
    if (!shot) env["QMRCH_LAUNCHER_SHOT"] = "";
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> vars = changed_environment(env);
    std::vector<char*> envp, argv;
    for (auto& s : vars) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = install_launcher(g.install), arg = "--play";
    argv = {exe.data(), arg.data(), nullptr};
    PlayRun r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (g.dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&r.pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(r.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(r.pid, SIGKILL);
            waitpid(r.pid, &status, 0);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void ready_for_play(Game& g) {
    fs::copy_file(SRC + "/VERSION.txt", g.install + "/VERSION.txt");
    write_file(g.install + "/data/setup.json",
               "{\"romfs\":\"x\",\"package\":\"Quillmarch " + package_version_line(g.install) + "\"}");
    g.mods();
}

}  // namespace

// --play: mods build, shaders, then the launcher process becomes the game.
TEST(PlayMode, LauncherIsReplacedByTheGame) {
    Game g;
    ready_for_play(g);
    PlayRun r = run_play(g);
    std::string out = read_file(g.dir / "out.txt");
    EXPECT_EQ(r.code, 0) << out;
    std::vector<std::string> m = g.marked(1);
    ASSERT_EQ(m.size(), 2u) << out;
    EXPECT_EQ(m[0], std::to_string(r.pid)) << "the game runs in the launcher's process";
    EXPECT_EQ(m[1], g.install + "/linux");
    EXPECT_NE(out.find("play: " + g.install + "/linux/quillmarch in place of the launcher"), std::string::npos) << out;
    EXPECT_NE(out.find("mods: built"), std::string::npos) << "the mods build ran first";
    EXPECT_NE(out.find("fps = 45"), std::string::npos) << "the game read the launcher's settings";
    EXPECT_LT(out.find("closed"), out.find("Embervale stand-in is running")) << "after the launcher's shutdown";
}

// A shader progress line shows the play screen with the stage in the footer:
// "5 of 10" fills half of the bar.
TEST(PlayMode, ShaderProgressShowsInTheFooter) {
    Game g("if [ \"$1\" = --prepare-shaders ]; then echo 'prepare-shaders: 5 of 10'; sleep 3; fi\n");
    ready_for_play(g);
    fs::remove_all(g.install + "/mods");
    PlayRun r = run_play(g, true, {{"QMRCH_LAUNCHER_SHOT_SECS", "1.5"}});
    ASSERT_EQ(r.code, 0) << read_file(g.dir / "out.txt");
    Picture p(g.dir / "shot.bmp");
    ASSERT_TRUE(p.surf);
    auto is = [](unsigned want) {
        return [want](unsigned c) { return std::abs(red(c) - red(want)) <= 6 && std::abs(green(c) - green(want)) <= 6 &&
                                           std::abs(blue(c) - blue(want)) <= 6; };
    };
    EXPECT_GT(p.share(44, 434, 390, 438, is(0x3DD68C)), 0.95) << "the done half";
    EXPECT_GT(p.share(410, 434, 756, 438, is(0x343434)), 0.95) << "the half to go";
    EXPECT_GT(p.share(36, 404, 400, 424, [](unsigned c) { return red(c) > 200 && green(c) > 200; }), 0.02) << "its text";
    EXPECT_LT(p.share(36, 408, 152, 456, is(0x207A60)), 0.05) << "no Play button while a stage runs";
}

// Without a finished install --play is an ordinary start: the window opens.
TEST(PlayMode, NoFinishedInstallOpensTheLauncher) {
    Game g;
    ready_for_play(g);
    fs::remove(g.install + "/data/setup.json");  // another package built it: stale
    write_file(g.install + "/data/setup.json", "{\"package\":\"Quillmarch 0.0.1\"}");
    PlayRun r = run_play(g, true);
    std::string out = read_file(g.dir / "out.txt");
    EXPECT_EQ(r.code, 0) << out;
    EXPECT_TRUE(fs::exists(g.dir / "shot.bmp")) << "the window was drawn";
    EXPECT_EQ(out.find("in place of the launcher"), std::string::npos);
    EXPECT_FALSE(fs::exists(g.marker));
}

TEST(PlayMode, GameThatCannotRunExitsWithOne) {
    Game g("exit 0\n");
    ready_for_play(g);
    fs::permissions(g.install + "/linux/quillmarch", fs::perms::owner_read | fs::perms::owner_write);
    PlayRun r = run_play(g);
    EXPECT_EQ(r.code, 1) << read_file(g.dir / "out.txt");
}
