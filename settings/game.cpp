// Starting the prepared game from the play screen: a process of its own
// (its own session, no controlling terminal) that outlives the launcher.
// The fork and exec calls of this area are kept here.

#include "settings/settings.h"

#include <SDL3/SDL_log.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "prepare/prepare.h"

bool start_game(const std::string& folder) {
    std::string exe = game_exe(folder);
    SDL_Log("play: %s", exe.empty() ? "no game in the folder" : exe.c_str());
    if (exe.empty()) return false;
    // An exec failure happens in a process nobody waits for: ask first.
    if (access(exe.c_str(), X_OK) != 0) {
        SDL_Log("play: %s cannot be run: %s", exe.c_str(), std::strerror(errno));
        return false;
    }
    // The game runs in the folder of its executable (the "linux" folder).
    std::string dir = exe.substr(0, exe.rfind('/'));
    if (dir.empty()) dir = "/";
    const char* exe_c = exe.c_str();
    const char* dir_c = dir.c_str();

    // Signals stay blocked across fork, so no handler of the launcher runs in
    // the child before it has put the defaults back.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t middle = fork();
    int fork_errno = errno;
    if (middle == 0) {
        // A middle process that ends at once: the game becomes a child of
        // init, which reaps it, and the launcher never waits for it.
        pid_t game = fork();
        if (game != 0) _exit(game < 0 ? 127 : 0);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; sig++) {
            struct sigaction cur;
            if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &cur) < 0) continue;
            if (sig == SIGPIPE || (cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN)) sigaction(sig, &dfl, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();
        if (chdir(dir_c) < 0) _exit(127);
        execl(exe_c, exe_c, (char*)nullptr);
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (middle < 0) {
        SDL_Log("play: fork failed: %s", std::strerror(fork_errno));
        return false;
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) SDL_Log("play: the game process could not be created");
    return ok;
}
