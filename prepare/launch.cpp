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

//-----------------------------------------------------------------------------
// [SECTION] Stages
//-----------------------------------------------------------------------------

void play_start() {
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
}

//-----------------------------------------------------------------------------
// [SECTION] The frame step
//-----------------------------------------------------------------------------

// "prepare-shaders: N of M" with two unsigned decimal numbers.
static bool shader_progress(const std::string& line, double& done, double& total) {
    unsigned long long d = 0, t = 0;
    if (line.find('-', 15) != std::string::npos) return false;  // %llu would take "-1" as a huge number
    if (std::sscanf(line.c_str(), "prepare-shaders: %llu of %llu", &d, &t) != 2) return false;
    done = (double)d;
    total = (double)t;
    return true;
}

static void mods_step() {
    std::string line;
    while (setup_line(L.mods_proc, line))
        if (!line.empty()) SDL_Log("mods: %s", line.c_str());
    if (L.mods_deadline && SDL_GetTicks() >= L.mods_deadline) {
        SDL_Log("mods: the build gave no answer within %d s; stopped", (int)(MODS_BUILD_LIMIT_MS / 1000));
        setup_kill(L.mods_proc);
        L.mods_deadline = 0;
    }
    int code = 0;
    if (!setup_finished(L.mods_proc, &code)) return;
    setup_free(L.mods_proc);
    L.mods_proc = nullptr;
    L.mods_deadline = 0;
    if (code != 0)
        SDL_Log("mods: the code of the mods' patches and cheats was not built (exit code %d): the game starts without it",
                code);
    M.loaded = false;  // the listing's "code" member may have changed
    gfx_start();
}

static void shader_step() {
    std::string line;
    while (setup_line(L.shader_proc, line)) {
        if (shader_progress(line, L.shader_done, L.shader_total)) L.show_window = true;
        else if (line.compare(0, 16, "prepare-shaders:") == 0) SDL_Log("%s", line.c_str());
    }
    int code = 0;
    if (!setup_finished(L.shader_proc, &code)) return;
    setup_free(L.shader_proc);
    L.shader_proc = nullptr;
    if (code != 0 && L.shader_tries++ < 2) {
        // The game leaves out the shaders that broke the last run.
        SDL_Log("prepare-shaders: exit code %d, again without the shaders it was on", code);
        gfx_start();
        return;
    }
    if (L.play_mode) L.quit_for_game = true;
    else g_play_failed = !start_game(U.install);
}

void play_step() {
    if (L.mods_proc) mods_step();
    else if (L.shader_proc) shader_step();
}

bool play_busy() { return L.play_mode && (L.mods_proc || L.shader_proc); }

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
    L.play_mode = true;
    U.screen = 3;
    g_play_failed = false;
    L.shader_tries = 0;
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
    // broken pipes fatal again.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir.empty() ? "/" : dir.c_str()) == 0) execl(exe.c_str(), exe.c_str(), (char*)nullptr);
    SDL_Log("play: exec failed (%s)", std::strerror(errno));
    return false;
}

bool play_finish() { return exec_game(U.install) || start_game(U.install); }
