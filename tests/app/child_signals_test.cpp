// Every kind of program the launcher starts begins with the signal state of
// a fresh process: nothing blocked, nothing ignored. Each is started here the
// way the launcher starts it, from a thread that blocks signals as SDL's
// threads do and with signals ignored as a parent (nohup) may leave them; a
// stand-in program writes the SigBlk and SigIgn lines of its own
// /proc/PID/status, which must both be zero.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/app.h"
#include "mods/mods.h"
#include "prepare/prepare.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/ui.h"
#include "update/update.h"

namespace {

// Script lines that write the signal lines of the script's process to dump
// (a subshell that becomes grep reads its own status, as the script had it:
// a shell waiting for a command would show its own blocked SIGCHLD instead).
std::string dumper(const std::string& dump, const std::string& rest = "") {
    return "(exec grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + dump + ".tmp') && mv '" + dump + ".tmp' '" + dump +
           "'\n" + rest;
}

void executable(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, text);
    chmod(path.c_str(), 0755);
}

// In a forked copy of this process (for starts that replace the process).
void in_child(const std::function<void()>& f) {
    pid_t pid = fork();
    if (pid == 0) {
        f();
        _exit(9);
    }
    waitpid(pid, nullptr, 0);
}

struct Row {
    const char* what;
    std::function<void(const std::string& dir, const std::string& dump)> start;
};

TEST(ChildSignals, EveryChildStartsWithNothingBlockedOrIgnored) {
    const std::string TRIAL_OK = "echo 'self-test ok 0.3.0'\n";
    const Row rows[] = {
        {"the builder, the mods tool, the shader run and the release check (setup_start)",
         [](const std::string& dir, const std::string& dump) {
             executable(dir + "/tool", "#!/bin/sh\n" + dumper(dump));
             SetupProc* p = setup_start({dir + "/tool"}, dir, "");
             std::string line;
             int code = 0;
             for (int i = 0; i < 1000 && !setup_finished(p, &code); i++) {
                 while (setup_line(p, line)) {
                 }
                 SDL_Delay(10);
             }
             setup_free(p);
         }},
        {"the game (started detached)",
         [](const std::string& dir, const std::string& dump) {
             executable(dir + "/linux/quillmarch", "#!/bin/sh\n" + dumper(dump));
             start_game(dir);
         }},
        {"the game (in place of the launcher, --play)",
         [](const std::string& dir, const std::string& dump) {
             executable(dir + "/linux/quillmarch", "#!/bin/sh\n" + dumper(dump));
             in_child([&] { exec_game(dir); });
         }},
        {"the trial start of a new launcher",
         [TRIAL_OK](const std::string& dir, const std::string& dump) {
             executable(dir + "/update/Quillmarch.AppImage",
                        "#!/bin/sh\nif [ \"$1\" = --self-test ]; then\n" + dumper(dump, TRIAL_OK) + "exit 0\nfi\n");
             std::string error;
             if (appimage_update(dir + "/update/Quillmarch.AppImage", dir, "0.3.0", error))
                 while (update_watch_poll(nullptr) == 1) SDL_Delay(10);
             update_watch_reset();
         }},
        {"the new launcher an update starts",
         [TRIAL_OK](const std::string& dir, const std::string& dump) {
             executable(dir + "/update/Quillmarch.AppImage",
                        "#!/bin/bash\nif [ \"$1\" = --self-test ]; then " + TRIAL_OK + "exit 0; fi\n" +
                            dumper(dump, "echo 'running 0.3.0' >&\"$QMRCH_UPDATE_REPORT\"\n"));
             std::string error;
             if (appimage_update(dir + "/update/Quillmarch.AppImage", dir, "0.3.0", error))
                 while (update_watch_poll(nullptr) == 1) SDL_Delay(10);
             update_watch_reset();
         }},
        {"the newer launcher a hand-over starts",
         [](const std::string& dir, const std::string& dump) {
             executable(dir + "/Quillmarch.AppImage", "#!/bin/sh\n" + dumper(dump));
             Settings s;
             s.set("handover", dir + "/Quillmarch.AppImage");
             s.set("handover_version", "0.3.0");
             in_child([&] {
                 char a0[] = "quillmarch-launcher";
                 char* argv[] = {a0, nullptr};
                 update_hand_over(argv, s, "0.2.0");
             });
         }},
        {"the opener of the mods folder",
         [](const std::string& dir, const std::string& dump) {
             executable(dir + "/bin/xdg-open", "#!/bin/sh\n" + dumper(dump));
             UiState saved = U;
             U.install = U.root = U.package = dir;
             EnvVar path("PATH", dir + "/bin:" + getenv("PATH"));
             mods_open_folder();
             for (int i = 0; i < 1000 && M.opener > 0; i++) {
                 mods_open_poll();
                 SDL_Delay(10);
             }
             U = saved;
         }},
    };
    EnvVar handed("QMRCH_HANDED_OVER", nullptr), run_dir("XDG_RUNTIME_DIR", "/tmp");
    update_watch_wait_for_tests(5000);
    // What SDL's threads block, and what a parent may leave ignored.
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD, SIGALRM, SIGPIPE})
        sigaddset(&blocked, sig);
    struct sigaction ignore {}, old_hup {}, old_usr2 {};
    ignore.sa_handler = SIG_IGN;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        std::string dump = dir / "signals";
        pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
        sigaction(SIGHUP, &ignore, &old_hup);
        sigaction(SIGUSR2, &ignore, &old_usr2);
        r.start(dir.path, dump);
        sigaction(SIGHUP, &old_hup, nullptr);
        sigaction(SIGUSR2, &old_usr2, nullptr);
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        for (int i = 0; i < 1000 && !path_is_file(dump); i++) SDL_Delay(10);
        EXPECT_EQ(read_file(dump), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    }
    update_watch_wait_for_tests(0);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
