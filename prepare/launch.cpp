// The Play sequence: the mods tool builds the code changes of the enabled
// mods and cheats, the game prepares its shaders for the current graphics
// driver (a failed run is repeated twice), then the game starts: detached
// from the play screen, or in place of the launcher in --play mode once the
// launcher has shut down.
//
// Index
// - [SECTION] Stages
// - [SECTION] The frame step
// - [SECTION] --play mode and the process swap

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_timer.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "mods/mods.h"
#include "prepare/prepare.h"
#include "settings/settings.h"
#include "ui/ui.h"

GameLaunch L;
bool g_play_failed = false;

// A mods build that takes longer hangs: the game starts without its result.
static constexpr uint64_t MODS_BUILD_LIMIT_MS = 120000;
// A shader run whose count has not moved for this long hangs: it is stopped
// and counts as a failed run. Real caches take minutes, but each shader is
// far quicker than this.
static constexpr uint64_t SHADER_QUIET_LIMIT_MS = 120000;
// A shader run that still counts after this long is stopped all the same.
static constexpr uint64_t SHADER_RUN_LIMIT_MS = 3600000;

//-----------------------------------------------------------------------------
// [SECTION] Stages
//-----------------------------------------------------------------------------

void play_start() {
    game_look_now();  // a game started elsewhere since the last look counts too
    if (game_running()) {
        SDL_Log("play: not started again, the game started before still runs (pid %d)", (int)L.game.pid);
        return;
    }
    L.cancelled = false;
    L.shader_limited = false;
    std::string python = python_path(U.install);
    std::string tool = path_join(U.install, "tools/mods_code.py");
    if (path_is_dir(mods_dir()) && !python.empty() && path_is_file(tool)) {
        L.mods_proc = setup_start({python, tool, "build"}, U.install, path_join(U.install, "quillmarch-mods.log"));
        L.mods_deadline = SDL_GetTicks() + MODS_BUILD_LIMIT_MS;
        return;
    }
    gfx_start();
}

void gfx_start() {
    // Without a game the start fails with exit code 127 and the repeats
    // below run their course before the start reports the failure.
    std::string exe = game_exe(U.install);
    L.shader_done = L.shader_total = 0;
    L.shader_proc = setup_start({exe, "--prepare-shaders"}, U.install, path_join(U.install, "quillmarch-prepare.log"));
    uint64_t now = SDL_GetTicks();
    L.shader_run_end = now + SHADER_RUN_LIMIT_MS;
    L.shader_deadline = now + SHADER_QUIET_LIMIT_MS;
}

//-----------------------------------------------------------------------------
// [SECTION] The frame step
//-----------------------------------------------------------------------------

// Reads an unsigned decimal number after optional blanks, as %llu would,
// except that a minus is refused (%llu would turn "-1" into a huge number);
// false when there is none.
static bool count_at(const char*& s, double& out) {
    while (*s == ' ' || *s == '\t') s++;
    if (*s == '+') s++;
    if (*s < '0' || *s > '9') return false;
    double v = 0;
    for (; *s >= '0' && *s <= '9'; s++) v = std::min(v * 10 + (*s - '0'), SHADER_COUNT_MAX);
    out = v;
    return true;
}

bool shader_progress(const std::string& line, double& done, double& total) {
    static const char head[] = "prepare-shaders:";
    if (line.compare(0, sizeof head - 1, head) != 0) return false;
    const char* s = line.c_str() + sizeof head - 1;
    double d = 0, t = 0;
    if (!count_at(s, d)) return false;
    while (*s == ' ' || *s == '\t') s++;
    if (s[0] != 'o' || s[1] != 'f') return false;
    s += 2;
    if (!count_at(s, t)) return false;
    done = d;
    total = t;
    return true;
}

// The end of a stage the player cancelled: nothing follows it.
static bool cancel_ended() {
    if (!L.cancelled) return false;
    L.cancelled = false;
    SDL_Log("play: cancelled by the player");
    if (L.play_mode) L.play_mode = false;  // the launcher stays open as it is
    return true;
}

static void mods_step() {
    static std::string line;  // keeps its storage from frame to frame
    while (frame_line(L.mods_proc, line))
        if (!line.empty()) setup_echo(L.mods_proc, "mods: ", line);
    static const std::string why =
        "mods: the build gave no answer within " + std::to_string(MODS_BUILD_LIMIT_MS / 1000) + " s; stopped";
    StepEnd end = setup_step(L.mods_proc, L.mods_deadline, why.c_str());
    if (!end.ended) return;
    M.loaded = false;  // the listing's "code" member may have changed
    if (cancel_ended()) return;
    if (end.code != 0)
        SDL_Log("mods: the code of the mods' patches and cheats was not built (exit code %d): the game starts without it",
                end.code);
    gfx_start();
}

static void shader_step() {
    static std::string line;  // keeps its storage from frame to frame
    while (frame_line(L.shader_proc, line)) {
        double done = 0, total = 0;
        if (shader_progress(line, done, total)) {
            // Only a count that moves is progress: the same line again is not.
            if (done != L.shader_done || total != L.shader_total)
                L.shader_deadline = std::min(SDL_GetTicks() + SHADER_QUIET_LIMIT_MS, L.shader_run_end);
            L.shader_done = done;
            L.shader_total = total;
            L.show_window = true;
        } else if (line.compare(0, 16, "prepare-shaders:") == 0) {
            setup_echo(L.shader_proc, "prepare-shaders: ", line, false);
        }
    }
    static const std::string too_long =
        "prepare-shaders: still running after " + std::to_string(SHADER_RUN_LIMIT_MS / 60000) + " min; stopped";
    static const std::string quiet =
        "prepare-shaders: no progress within " + std::to_string(SHADER_QUIET_LIMIT_MS / 1000) + " s; stopped";
    const std::string& why = SDL_GetTicks() >= L.shader_run_end ? too_long : quiet;
    StepEnd end = setup_step(L.shader_proc, L.shader_deadline, why.c_str(), &L.shader_limited);
    if (!end.ended) return;
    if (cancel_ended()) return;
    if (L.shader_limited) {
        // A run that hung would hang again: no repeat, and no game on shaders
        // that are not ready. The footer says so; Play starts over.
        SDL_Log("prepare-shaders: stopped by its time limit; not repeated, Play tries again");
        if (L.play_mode) L.play_mode = false;  // the launcher stays open and shows why
        return;
    }
    if (end.code != 0 && L.shader_tries++ < 2) {
        // The game leaves out the shaders that broke the last run.
        SDL_Log("prepare-shaders: exit code %d, again without the shaders it was on", end.code);
        gfx_start();
        return;
    }
    if (L.play_mode) {
        L.quit_for_game = true;
    } else {
        game_release(L.game);
        g_play_failed = !start_game(U.install, &L.game);
        L.game_checked_at = SDL_GetTicks();
    }
}

void play_step() {
    if (L.mods_proc) mods_step();
    else if (L.shader_proc) shader_step();
}

bool play_busy() { return L.play_mode && play_stage(); }
bool play_stage() { return L.mods_proc || L.shader_proc; }

void play_cancel() {
    SetupProc* p = L.mods_proc ? L.mods_proc : L.shader_proc;
    if (!p || L.cancelled) return;
    SDL_Log("play: the player cancels the %s", L.mods_proc ? "mods build" : "shader preparation");
    L.cancelled = true;
    L.mods_deadline = L.shader_deadline = 0;
    setup_kill(p);
}

void play_stop() {
    for (SetupProc** p : {&L.mods_proc, &L.shader_proc}) {
        setup_free(*p);
        *p = nullptr;
    }
    game_release(L.game);
}

bool game_running() {
    uint64_t now = SDL_GetTicks();
    // The install's game started by someone else (an earlier launcher, the
    // player by hand): known by its executable, and then watched as our own.
    // Once a second the look walks /proc on a thread of its own, and what it
    // found is taken at the next frame; the first look, and one asked for
    // with game_look_now, is made here at once.
    std::string looked;
    int found = game_look_take(looked);
    if (found > 0 && L.game.pid <= 0 && looked == game_exe(U.install) && game_watch(found, L.game))
        SDL_Log("play: the game of this install already runs (pid %d)", found);
    if (L.game_checked_at && now - L.game_checked_at < 1000) return L.game.pid > 0;
    bool at_once = !L.game_checked_at;
    L.game_checked_at = now ? now : 1;
    if (L.game.pid > 0) {
        if (game_alive(L.game)) return true;
        SDL_Log("play: the game has ended");
        game_release(L.game);
    }
    const std::string exe = game_exe(U.install);
    if (!at_once) {
        game_look_start(exe);
        return false;
    }
    int pid = find_game_process(exe);
    if (pid > 0 && game_watch(pid, L.game)) SDL_Log("play: the game of this install already runs (pid %d)", pid);
    return L.game.pid > 0;
}

void game_look_now() { L.game_checked_at = 0; }

//-----------------------------------------------------------------------------
// [SECTION] --play mode and the process swap
//-----------------------------------------------------------------------------

void play_mode_enter() {
    std::string folder = default_install();
    if (path_is_file(path_join(folder, "quillmarch.cfg"))) {
        use_install(folder);
        link_deps();
    }
    if (!installed() || stale()) {
        SDL_Log("play: no finished install in %s; the launcher opens", U.install.c_str());
        return;
    }
    U.screen = 3;
    g_play_failed = false;
    L.shader_tries = 0;
    game_look_now();
    if (game_running()) {  // no second game: the launcher opens on "The game is running"
        SDL_Log("play: the game already runs; the launcher opens");
        return;
    }
    L.play_mode = true;
    play_start();
}

bool play_window_wanted() { return !L.play_mode || L.show_window; }
bool play_quit_wanted() { return L.quit_for_game; }

bool exec_game(const std::string& folder) {
    std::string exe = game_exe(folder);
    if (exe.empty()) return false;
    SDL_Log("play: %s in place of the launcher", exe.c_str());
    single_instance_release();
    std::string dir = exe.substr(0, exe.rfind('/'));
    // The game gets the signal state of a fresh process: nothing blocked,
    // every signal at its default.
    child_signals_reset();
    if (chdir(dir.empty() ? "/" : dir.c_str()) == 0) execl(exe.c_str(), exe.c_str(), (char*)nullptr);
    SDL_Log("play: exec failed (%s)", std::strerror(errno));
    return false;
}

bool play_finish() { return exec_game(U.install) || start_game(U.install); }
