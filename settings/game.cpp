// Starting the prepared game from the play screen: a process of its own
// (its own session, no controlling terminal) that outlives the launcher,
// and the look at whether it still runs. The fork and exec calls of this
// area are kept here.

#include "settings/settings.h"
#include "app/app.h"

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_mutex.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <cstring>

#include "prepare/prepare.h"

namespace {

// Field 22 of /proc/<pid>/stat (the start time in clock ticks since boot), or
// 0 when the process is gone. With the pid it names one process for good.
unsigned long long start_time_of(pid_t pid) {
    char path[32], buf[1024];
    std::snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    // The name in brackets may hold blanks and brackets: count after the last ')'.
    const char* s = std::strrchr(buf, ')');
    if (!s) return 0;
    if (s[1] == ' ' && s[2] == 'Z') return 0;  // ended, only not yet reaped
    for (int field = 2; field < 22 && s; field++) s = std::strchr(s + 1, ' ');
    return s ? std::strtoull(s + 1, nullptr, 10) : 0;
}

// Fills watch for the game pid, which cannot be another process yet: its
// parent, the middle process, has not ended and so has not let it be reaped.
void watch_game(pid_t pid, GameWatch& watch) {
    watch.pid = pid;
#ifdef SYS_pidfd_open
    watch.pidfd = (int32_t)syscall(SYS_pidfd_open, pid, 0);
    if (watch.pidfd >= 0) fcntl(watch.pidfd, F_SETFD, FD_CLOEXEC);
#endif
    if (watch.pidfd < 0) watch.start_time = start_time_of(pid);
}

}  // namespace

int find_game_process(const std::string& exe) {
    if (exe.empty()) return -1;
    // The kernel names a process's executable by its resolved path.
    char resolved[PATH_MAX];
    if (!realpath(exe.c_str(), resolved)) return -1;
    const size_t len = std::strlen(resolved);
    static const char deleted[] = " (deleted)";
    const long me = getpid();
    int found = -1;
    char target[PATH_MAX + sizeof deleted];
    proc_each("/proc", [&](long pid, const std::string& dir) {
        if (pid == me) return true;
        // Other users' processes fail here at once (no permission).
        ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
        if (n < (ssize_t)len || std::memcmp(target, resolved, len) != 0) return true;
        // The file a rebuild replaced still counts: the game runs on from it.
        if ((size_t)n == len || ((size_t)n == len + sizeof deleted - 1 && std::memcmp(target + len, deleted, n - len) == 0)) {
            found = (int)pid;
            return false;
        }
        return true;
    });
    return found;
}

namespace {

// The look's hand-over between its thread and the UI thread. Never
// destroyed: a look still walking /proc at exit may write here.
struct GameLook {
    SDL_Mutex* mutex = SDL_CreateMutex();  // guards the fields below
    bool running = false;                  // a look thread walks /proc
    bool have = false;                     // exe and pid hold a finished look, not taken
    std::string exe;                       // the executable it looked for
    int pid = -1;                          // what it found
};
GameLook& GL = *new GameLook;

void finish_look(const std::string& exe, int pid) {
    SDL_LockMutex(GL.mutex);
    GL.running = false;
    GL.have = true;
    GL.exe = exe;
    GL.pid = pid;
    SDL_UnlockMutex(GL.mutex);
}

}  // namespace

void game_look_start(const std::string& exe) {
    SDL_LockMutex(GL.mutex);
    bool busy = GL.running;
    GL.running = true;
    SDL_UnlockMutex(GL.mutex);
    if (busy) return;
    try {
        std::thread([exe] { finish_look(exe, find_game_process(exe)); }).detach();
    } catch (const std::system_error&) {
        finish_look(exe, find_game_process(exe));  // no thread: looked here, a few milliseconds
    }
}

int game_look_take(std::string& exe) {
    SDL_LockMutex(GL.mutex);
    int pid = 0;
    if (GL.have) pid = GL.pid, exe.swap(GL.exe);
    GL.have = false;
    SDL_UnlockMutex(GL.mutex);
    return pid;
}

bool game_watch(int pid, GameWatch& watch) {
    game_release(watch);
    if (pid <= 0) return false;
    watch_game((pid_t)pid, watch);
    // Gone between the look and the watch: nothing to watch.
    if (watch.pidfd < 0 && watch.start_time == 0) {
        game_release(watch);
        return false;
    }
    return game_alive(watch);
}

bool start_game(const std::string& folder, GameWatch* watch) {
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
    // The middle process reports the game's pid on report and stays until
    // the launcher closes hold, so that the pid is still the game's while the
    // launcher takes hold of it.
    int report[2] = {-1, -1}, hold[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) < 0 || pipe2(hold, O_CLOEXEC) < 0) {
        SDL_Log("play: no pipe: %s", std::strerror(errno));
        for (int fd : {report[0], report[1]})
            if (fd >= 0) close(fd);
        return false;
    }

    // The middle process and the game start with a fresh signal state.
    pid_t middle = fork_child();
    int fork_errno = errno;
    if (middle == 0) {
        // A middle process that ends at once: the game becomes a child of
        // init, which reaps it, and the launcher never waits for it.
        close(hold[1]);
        close(report[0]);
        pid_t game = fork();
        if (game != 0) {
            if (game < 0) _exit(127);
            while (write(report[1], &game, sizeof game) < 0 && errno == EINTR) {
            }
            char b;
            while (read(hold[0], &b, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        setsid();
        if (chdir(dir_c) < 0) _exit(127);
        execl(exe_c, exe_c, (char*)nullptr);
        _exit(127);
    }
    close(report[1]);
    close(hold[0]);
    if (middle < 0) {
        SDL_Log("play: fork failed: %s", std::strerror(fork_errno));
        close(report[0]);
        close(hold[1]);
        return false;
    }
    pid_t game = -1;
    ssize_t n;
    do n = read(report[0], &game, sizeof game);
    while (n < 0 && errno == EINTR);
    if (n == (ssize_t)sizeof game && game > 0 && watch) watch_game(game, *watch);
    close(report[0]);
    close(hold[1]);  // the middle process ends now
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) SDL_Log("play: the game process could not be created");
    if (ok && watch && watch->pid > 0) SDL_Log("play: the game runs as pid %d", (int)watch->pid);
    if (!ok && watch) game_release(*watch);
    return ok;
}

bool game_alive(const GameWatch& watch) {
    if (watch.pid <= 0) return false;
    if (watch.pidfd >= 0) {
        pollfd p = {watch.pidfd, POLLIN, 0};
        return poll(&p, 1, 0) == 0;  // readable (or an error): it has ended
    }
    unsigned long long now = start_time_of(watch.pid);
    return now != 0 && now == watch.start_time;
}

void game_release(GameWatch& watch) {
    if (watch.pidfd >= 0) close(watch.pidfd);
    watch = GameWatch();
}
