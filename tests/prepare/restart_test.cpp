// What a launcher learns from the one before it (and from another one beside
// it), on the real frame in process with the stand-in builder: a run that
// never reported success (the launcher killed during a full rebuild, a Stop,
// a failure) leaves the install unplayable at every later start and offers
// "Continue preparing", which goes on without --full and redoes what is
// left, and a failure's reason is still told after a restart; a game
// started by another launcher is known; after "Wait" for another launcher's
// run the folder is read afresh.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <csignal>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>
#include <string>
#include <unistd.h>

#include "media/media.h"
#include "prepare/prepare.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// A release folder that is also the install folder, with the stand-in
// builder; each start() is a launcher starting there afresh.
struct Restarts : CalmUi {
    TempDir dir;
    EnvVar home{"HOME", dir.path};
    EnvVar appimage{"APPIMAGE", dir / "x.AppImage"};  // the launcher settings land in dir
    EnvVar python{"QMRCH_PYTHON", nullptr};
    EnvVar cpus{"QMRCH_LAUNCHER_CPUS", "1"};
    EnvVar deck{"SteamDeck", nullptr};
    EnvVar hw{"QMRCH_STANDIN_HW", "none"};
    EnvVar pace{"QMRCH_STANDIN_PACE", "0"};
    EnvVar need{"QMRCH_STANDIN_NEED_GB", nullptr};
    std::string sample = std::string(QM_SOURCE_DIR) + "/tests/prepare/sample_game";
    uint32_t lang = LANG_EN;

    Restarts() : CalmUi({"restarts"}) {
        fs::copy(std::string(QM_SOURCE_DIR) + "/tools", dir / "tools", fs::copy_options::recursive);
        fs::copy_file(std::string(QM_SOURCE_DIR) + "/VERSION.txt", dir / "VERSION.txt");
        fs::create_directories(dir / "deps/python/bin");
        fs::create_symlink("/usr/bin/python3", dir / "deps/python/bin/python3");
        start();
    }
    ~Restarts() {
        ui_quit();
        L = GameLaunch();
        g_lock = FolderLock();
        U = UiState();
        g_tab = 0;
        g_full_q = false;
    }

    // A launcher starts in the folder knowing only its settings (the game
    // folder remembered): the first screen as start-up chooses it.
    void start() {
        U = UiState();
        L = GameLaunch();
        g_lock = FolderLock();
        FP = FolderPicker{};
        g_lang = lang;
        g_tab = 0;
        g_full_q = false;
        U.root = dir.path;
        use_install(dir.path);
        U.dump = sample;
        U.screen = 5;  // another page first, so that the first screen is entered anew
        frames(2);
        facts_dirty();
        choose_first_screen();
        until([] { return !U.check_proc; });
        frames(2);
    }
    // A whole preparation at full speed, from the setup screen's state.
    void prepare() {
        U.dump_state = 3;
        start_build();
        ASSERT_TRUE(until([] { return !preparation_running(); }, 60));
    }

    void click(float x, float y) {
        for (bool down : {true, false}) {
            mouse_event(x, y, down);
            frame();
        }
        frames(2);
    }
    static float width_of(const char* key, float pad) { return measure_text(g_media.body_medium, T(key)) + pad; }

    // "Rebuild completely" on the Debug tab, then "Rebuild".
    void full_rebuild() {
        g_tab = 4;
        frames(3);
        click(748 - width_of("full_btn", 34) + 20, 354);
        ASSERT_TRUE(g_full_q);
        calm();
        click(748 - width_of("full_go", 34) / 2, 354);
    }
    // Cancel on the progress page, then "Stop".
    void stop() {
        calm();
        click(60, 436);
        ASSERT_TRUE(U.cancel_asked);
        calm();
        float go = width_of("go_on", 40), st = width_of("stop", 40);
        click(764 - go - 12 - st / 2, 432);
    }
    // The setup screen's button ("Continue preparing" here), at its right edge.
    void press_continue() { click(740, 432); }

    bool lock_free() {
        int fd = open((dir / LOCK_FILE).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return true;
        bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return free;
    }
};

}  // namespace

// A full rebuild interrupted once it has redone its first steps: by a
// launcher killed outright (its builder dies with it) or by Stop. The next
// start (and the screen after Stop) is the setup screen with "Continue
// preparing", never Play; continuing repeats the full rebuild (--full, as the
// unfinished-run marker recorded it); only its success makes the game
// playable again.
TEST(UnfinishedRun, FullRebuildInterruptedIsContinuedNotPlayed) {
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "launcher killed" : "Stop");
        Restarts r;
        r.prepare();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(U.done) << U.fail_text;
        r.start();
        ASSERT_EQ(U.screen, 3) << "a prepared game opens on the play screen";

        EnvVar slow("QMRCH_STANDIN_PACE", "0.1");
        r.full_rebuild();
        if (HasFatalFailure()) return;
        ASSERT_NE(U.setup_proc, nullptr) << "the rebuild began";
        // The game code translated again, its build under way.
        ASSERT_TRUE(r.until([] { return U.steps[3].state == 1 || !U.setup_proc; }));
        ASSERT_EQ(U.steps[2].state, 2);
        ASSERT_NE(U.setup_proc, nullptr);
        if (killed) {
            // What a kill -9 leaves: the builder gone without a word (it
            // dies at its next line, having nobody to read it), the folder
            // as it left it, and no launcher that sees any of it.
            kill(-setup_pid(U.setup_proc), SIGKILL);
            setup_free(U.setup_proc);
            U.setup_proc = nullptr;
            lock_release();
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!r.lock_free() && std::chrono::steady_clock::now() < end) SDL_Delay(10);
            r.start();
        } else {
            r.stop();
            if (HasFatalFailure()) return;
            ASSERT_TRUE(r.until([] { return !preparation_running(); }));
            r.frames(2);
        }
        EXPECT_EQ(U.screen, 0) << "the half rebuilt game is offered to play";
        EXPECT_FALSE(installed());
        EXPECT_TRUE(facts().started_before) << "no offer to continue";
        EXPECT_FALSE(facts().stale);
        EXPECT_GE(U.dump_state, 3) << "the setup screen shows no button";
        EXPECT_TRUE(facts().last_failure.empty()) << "an interruption is no failure";
        std::vector<std::string> args = setup_args();
        EXPECT_EQ(std::count(args.begin(), args.end(), "--full"), 0) << "continuing would start over";

        r.calm();
        r.press_continue();
        ASSERT_NE(U.setup_proc, nullptr) << "Continue started no run";
        ASSERT_TRUE(r.until([] { return !preparation_running(); }, 60));
        EXPECT_TRUE(U.done) << U.fail_text;
        EXPECT_FALSE(U.steps[2].was_done) << "continuing a full rebuild trusted what it had redone";
        EXPECT_FALSE(U.steps[3].was_done) << "the build the rebuild had begun was skipped";
        EXPECT_TRUE(installed());
        r.calm();
        r.press(ImGuiKey_Enter);  // "Done", which has the focus
        EXPECT_EQ(U.screen, 3);
        r.start();
        EXPECT_EQ(U.screen, 3) << "a finished run is playable at the next start";
    }
}

// A failed run's reason outlives the launcher: after a restart the setup
// screen tells it beside "Continue preparing" (not "stopped midway"), and
// the failed page's error wraps inside the window, in Russian too.
TEST(UnfinishedRun, FailureReasonIsToldAfterARestart) {
    for (uint32_t lang : {LANG_EN, LANG_RU}) {
        SCOPED_TRACE(lang == LANG_EN ? "en" : "ru");
        Restarts r;
        r.lang = lang;
        r.start();
        EnvVar need("QMRCH_STANDIN_NEED_GB", "1000000");  // more than any drive has free
        r.prepare();
        ASSERT_TRUE(U.failed);
        ASSERT_EQ(U.screen, 1);
        std::string reason = U.steps[1].fail_text;
        ASSERT_NE(reason.find(lang == LANG_EN ? "not enough disk space" : "недостаточно места"), std::string::npos)
            << reason;
        // Nothing of the failed page is drawn past the window's right margin.
        SDL_SetRenderDrawColor(r.renderer, 0, 0, 0, 255);
        SDL_RenderClear(r.renderer);
        r.frame();
        SDL_Surface* px = SDL_RenderReadPixels(r.renderer, nullptr);
        ASSERT_NE(px, nullptr) << SDL_GetError();
        int red_right = 0, red_row = 0;
        for (int y = 100; y < 400; y++)
            for (int x = 36; x < 800; x++) {
                Uint8 cr, cg, cb;
                SDL_ReadSurfacePixel(px, x, y, &cr, &cg, &cb, nullptr);
                bool red = cr > 150 && cg < 140 && cb < 130 && cr > cg + 60;
                if (red && x >= 768) red_right++;
                if (red) red_row++;
            }
        SDL_DestroySurface(px);
        EXPECT_GT(red_row, 0) << "no failure drawn";
        EXPECT_EQ(red_right, 0) << "the error runs past the window's margin";

        r.start();
        EXPECT_EQ(U.screen, 0);
        EXPECT_TRUE(facts().started_before);
        EXPECT_EQ(facts().last_failure, reason) << "the reason is gone after the restart";
    }
}

namespace {

// Processes of this user whose executable is exe.
int processes_running(const std::string& exe) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(e.path() / "exe", ec);
        n += !ec && target == fs::canonical(exe);
    }
    return n;
}

}  // namespace

// The game of this install started by an earlier launcher (here: by the
// test) is known when the launcher starts: "The game is running", Play and
// "Rebuild completely" refused, no second game. Once it ends (seen within
// about a second), both are offered again.
TEST(RunningGame, StartedByAnotherLauncherIsKnown) {
    Restarts r;
    r.prepare();
    ASSERT_TRUE(U.done) << U.fail_text;
    // The game: any native program, as the kernel names its executable.
    std::string exe = r.dir / "linux/quillmarch";
    fs::remove(exe);
    fs::copy_file("/bin/sleep", exe);
    pid_t game = -1;
    char secs[] = "60";
    char* argv[] = {exe.data(), secs, nullptr};
    ASSERT_EQ(posix_spawn(&game, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(r.until([&] { return processes_running(exe) == 1; }, 10));

    r.start();
    ASSERT_EQ(U.screen, 3);
    EXPECT_TRUE(game_running()) << "the game was not found at start";
    EXPECT_EQ(L.game.pid, game);
    r.click(90, 432);  // Play
    EXPECT_FALSE(play_stage()) << "Play began a sequence under the running game";
    r.frames(5);
    EXPECT_EQ(processes_running(exe), 1) << "a second game started";
    g_tab = 4;
    r.frames(3);
    r.click(748 - Restarts::width_of("full_btn", 34) + 20, 354);
    EXPECT_FALSE(g_full_q) << "a rebuild was offered under the running game";

    kill(game, SIGKILL);
    waitpid(game, nullptr, 0);
    ASSERT_TRUE(r.until([] { return !game_running(); }, 5)) << "the game's end went unnoticed";
    r.click(748 - Restarts::width_of("full_btn", 34) + 20, 354);
    EXPECT_TRUE(g_full_q) << "no rebuild once the game has ended";
    g_full_q = false;
    g_tab = 0;
    r.frames(3);
    r.click(90, 432);  // Play
    EXPECT_TRUE(play_stage()) << "Play refused after the game ended";
    play_stop();
}

namespace {

// Another launcher's run in the install folder: a process holding the lock,
// which ends once the test creates "go", leaving the folder finished (the
// marker removed) or not.
struct OtherRun {
    SetupProc* proc = nullptr;
    std::string dir;
    OtherRun(const std::string& install, bool finishes) : dir(install) {
        write_file(install + "/" + RUN_MARK_FILE, "{}\n");  // written by the other launcher before its builder
        int fd = open((install + "/" + LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        std::string end = finishes ? "rm -f '" + install + "/" + RUN_MARK_FILE + "'" : "true";
        proc = setup_start({"sh", "-c", "while [ ! -e '" + install + "/go' ]; do sleep 0.02; done; " + end}, "/", "", fd);
        close(fd);  // only the other run holds it now
    }
    ~OtherRun() { setup_free(proc); }
    void finish() { write_file(dir + "/go", ""); }
};

// Mint pixels (the check marks of the game-folder and data cards) in the
// page's cards.
int check_marks(Restarts& r) {
    SDL_SetRenderDrawColor(r.renderer, 0, 0, 0, 255);
    SDL_RenderClear(r.renderer);
    r.frame();
    SDL_Surface* px = SDL_RenderReadPixels(r.renderer, nullptr);
    int n = 0;
    for (int y = 150; px && y < 330; y++)
        for (int x = 36; x < 764; x++) {
            Uint8 cr, cg, cb;
            SDL_ReadSurfacePixel(px, x, y, &cr, &cg, &cb, nullptr);
            n += cg > 150 && cg > cr + 60 && cg > cb + 10;
        }
    SDL_DestroySurface(px);
    return n;
}

}  // namespace

// A launcher started while another launcher's run rewrites the install
// folder says so and nothing about the data; after "Wait" it reads the
// folder afresh once that run ends and goes where its state leads: the play
// screen when the other run finished, else the setup screen with its offer.
// A run of its own starts only when the player had pressed a button that
// starts one and the folder still needs it.
TEST(OtherLaunchersRun, WaitThenTheFolderIsReadAfresh) {
    struct Case {
        const char* name;
        bool pressed;    // the player pressed "Continue preparing" before the question
        bool finishes;   // the other run finishes the install
        int screen;      // where the launcher goes once the folder is free
        bool runs;       // a run of this launcher starts
    } cases[] = {
        {"asked at start, the other run finishes", false, true, 3, false},
        {"asked at start, the other run stops midway", false, false, 0, false},
        {"Continue pressed, the other run finishes", true, true, 3, false},
        {"Continue pressed, the other run stops midway", true, false, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restarts r;
        r.prepare();
        ASSERT_TRUE(U.done) << U.fail_text;
        OtherRun other(r.dir.path, c.finishes);
        r.start();
        ASSERT_EQ(U.screen, 0) << "the game the other run rewrites is offered to play";
        ASSERT_TRUE(g_lock.asked);
        EXPECT_EQ(check_marks(r), 0) << "the page tells of data that are being rewritten";
        r.calm();
        if (c.pressed) {
            r.press(ImGuiKey_Escape);
            ASSERT_FALSE(g_lock.asked);
            r.press_continue();
            ASSERT_TRUE(g_lock.asked) << "Continue did not ask";
            ASSERT_FALSE(preparation_running());
            r.calm();
        }
        r.click(740, 432);  // "Wait", at the right edge
        ASSERT_EQ(g_lock.then, 1) << "Wait was not answered";
        r.frames(5);
        EXPECT_EQ(U.screen, 0);
        EXPECT_FALSE(preparation_running()) << "prepared while the other run still ran";
        other.finish();
        ASSERT_TRUE(r.until([] { return g_lock.then == 0; }, 10)) << "the end of the other run went unnoticed";
        r.frames(3);
        EXPECT_EQ(U.screen, c.screen);
        EXPECT_EQ(preparation_running(), c.runs);
        EXPECT_NE(U.screen, 2) << "the hardware question again";
        if (c.screen == 0) {
            EXPECT_TRUE(facts().started_before) << "no offer to continue";
            EXPECT_GT(check_marks(r), 0) << "the data are not shown again once the folder is free";
        }
    }
}

// A shader run stopped by its time limit: the play footer says so in red,
// inside the window whatever the language and whether an update offer
// stands beside Play; the next Play clears it.
TEST(RunningGame, ShaderLimitIsToldInTheFooter) {
    for (uint32_t lang : {LANG_EN, LANG_RU})
        for (bool offer : {false, true}) {
            SCOPED_TRACE(std::string(lang == LANG_EN ? "en" : "ru") + (offer ? ", with an offer" : ""));
            Restarts r;
            r.lang = lang;
            r.prepare();
            ASSERT_TRUE(U.done) << U.fail_text;
            r.start();
            ASSERT_EQ(U.screen, 3);
            L.shader_limited = true;
            U.upd_ready = offer;
            U.upd_version = "9.0.0";
            SDL_SetRenderDrawColor(r.renderer, 0, 0, 0, 255);
            SDL_RenderClear(r.renderer);
            r.frame();
            SDL_Surface* px = SDL_RenderReadPixels(r.renderer, nullptr);
            ASSERT_NE(px, nullptr) << SDL_GetError();
            int red = 0, past = 0;
            for (int y = 400; y < 480; y++)
                for (int x = 0; x < 800; x++) {
                    Uint8 cr, cg, cb;
                    SDL_ReadSurfacePixel(px, x, y, &cr, &cg, &cb, nullptr);
                    bool is_red = cr > 150 && cg < 140 && cb < 130 && cr > cg + 60;
                    red += is_red;
                    past += is_red && x >= 766;
                }
            SDL_DestroySurface(px);
            EXPECT_GT(red, 50) << "the footer does not say why the game did not start";
            EXPECT_EQ(past, 0) << "the note runs past the window's margin";
            U.upd_ready = false;
        }
}

namespace {

// The real launcher started in the background with env over the current
// environment (an empty value unsets); its pid.
pid_t spawn_launcher(const std::string& exe, const std::map<std::string, std::string>& env) {
    std::vector<std::string> texts = changed_environment(env);
    std::vector<char*> envp;
    for (auto& t : texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string prog = exe;
    char* argv[] = {prog.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

bool mint(unsigned c) { return green(c) > 110 && green(c) > red(c) + 40 && green(c) > blue(c); }

}  // namespace

// A real kill -9 of the launcher process while its run rewrites a finished
// game (here part of its build was removed, so the run redoes it while the
// game's executable and settings stay in place): the builder finds nobody
// reading and stops, the lock goes with it, and the next start opens on the
// setup screen (its emblem, "Continue preparing" at the bottom right), not
// on the play screen. Continuing finishes, and only then is the game played.
TEST(UnfinishedRun, KilledLauncherProcessMidRun) {
    std::string sample = std::string(QM_SOURCE_DIR) + "/tests/prepare/sample_game";
    ShotFolder r("en", "updates=off\ndump=" + sample + "\n");
    fs::copy(std::string(QM_SOURCE_DIR) + "/tools", r.dir / "tools", fs::copy_options::recursive);
    RunResult prep = run_process("/usr/bin/python3",
                                 {r.dir / "tools/setup.py", "--json", "--cpus", "2", "--dump", sample, "--platform", "linux"},
                                 {{"QMRCH_STANDIN_PACE", "0"}, {"QMRCH_STANDIN_HW", "none"}});
    ASSERT_EQ(prep.code, 0) << prep.out_err;
    ASSERT_TRUE(fs::exists(r.dir / "linux/quillmarch") && fs::exists(r.dir / "quillmarch.cfg"));
    fs::remove(r.dir / "data/build/lifted.bin");  // the game's code is translated again
    auto env = launcher_env(r.dir);
    env["QMRCH_STANDIN_HW"] = "none";
    env["QMRCH_LAUNCHER_CPUS"] = "1";

    auto first = env;
    first["QMRCH_LAUNCHER_DEMO"] = "run";  // presses "Prepare the game"
    first["QMRCH_LAUNCHER_SHOT_SECS"] = "60";
    first["QMRCH_STANDIN_PACE"] = "1";  // the code's translation takes 3 s
    // The builder records each finished step: once the hardware check is
    // recorded again, the code's translation runs (for 3 s).
    std::string progress = r.dir / "data/.progress.json";
    auto recorded = fs::last_write_time(progress);
    pid_t launcher = spawn_launcher(r.exe, first);
    ASSERT_GT(launcher, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && fs::last_write_time(progress) == recorded) SDL_Delay(20);
    kill(launcher, SIGKILL);
    waitpid(launcher, nullptr, 0);
    ASSERT_NE(fs::last_write_time(progress), recorded) << "the run never got going";
    EXPECT_TRUE(fs::exists(r.dir / RUN_MARK_FILE)) << "no marker while the run went on";
    // The builder stops at its next line, which nobody reads; its lock goes with it.
    auto lock_free = [&] {
        int fd = open((r.dir / LOCK_FILE).c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) close(fd);
        return ok;
    };
    end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!lock_free() && std::chrono::steady_clock::now() < end) SDL_Delay(20);
    ASSERT_TRUE(lock_free()) << "the builder outlived its launcher";
    EXPECT_FALSE(fs::exists(r.dir / "data/build/lifted.bin")) << "the run finished before the kill";
    EXPECT_TRUE(fs::exists(r.dir / RUN_MARK_FILE));

    const Probe offer{"the Accent button at the bottom right", 600, 412, 760, 452, 0x207A60, 0.3};
    auto shows_setup = [&](const Shot& s) {
        return s.pic->share(36, 20, 76, 60, mint) > 0.1 && probe_share(*s.pic, offer) > offer.min_share;
    };
    auto plain = env;
    plain["QMRCH_LAUNCHER_SHOT_KEYS"] = "@checked";  // the first screen, once the folder is looked at
    Shot after = take_shot(r, "", plain);
    ASSERT_EQ(after.run.code, 0) << after.run.out_err;
    EXPECT_TRUE(shows_setup(after)) << "the half rebuilt game opened on the play screen";

    // "Continue preparing", the setup screen's third control, then the run to its end.
    auto cont = env;
    cont["QMRCH_LAUNCHER_SHOT_KEYS"] = "@checked,Down,Down,Down,Return,@done";
    cont["QMRCH_STANDIN_PACE"] = "0";
    Shot done = take_shot(r, "", cont);
    ASSERT_EQ(done.run.code, 0) << done.run.out_err;
    EXPECT_NE(done.log.find("builder ended: exit 0"), std::string::npos) << done.log;
    EXPECT_FALSE(fs::exists(r.dir / RUN_MARK_FILE)) << "the finished run left its marker";

    Shot play = take_shot(r, "", plain);
    ASSERT_EQ(play.run.code, 0) << play.run.out_err;
    EXPECT_FALSE(shows_setup(play)) << "the finished game does not open on the play screen";
}
