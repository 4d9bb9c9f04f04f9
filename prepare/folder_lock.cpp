// The install folder's lock: "quillmarch-setup.lock", flock'ed by the
// launcher that prepares there and inherited by its builder copy and
// builder, so that one preparation at a time rewrites a folder even across
// launchers (one that was killed leaves its builder holding the lock). Here:
// taking and releasing it, the look at who holds it, and the answers to the
// question that another launcher's run holds it.
//
// The file is outside input: whatever sits at its name is checked before
// use, and the process group it names is only signalled when that group's
// leader holds the lock itself.

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_timer.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "prepare/prepare.h"
#include "ui/ui.h"

FolderLock g_lock;

// The highest process id the kernel hands out (its PID_MAX_LIMIT on 64-bit):
// a larger number in the lock file names no process.
constexpr long HIGHEST_PID = 4194304;

namespace {

std::string lock_path() { return path_join(U.install, LOCK_FILE); }

// Something other than a regular file at the lock's name (a link, a FIFO, a
// folder): the guard cannot work there.
bool lock_unusable() {
    struct stat st;
    return lstat(lock_path().c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The lock file, created when create; -1 when it cannot be opened or is no
// regular file (a FIFO, a folder or a link put there is never used). The
// descriptor is close-on-exec and above the standard streams, so a child can
// inherit it as it is.
int open_lock(bool create) {
    std::string path = lock_path();
    int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    if (fd < 3) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    return fd;
}

// Whether some process holds the lock (this launcher included): a probe of a
// descriptor of its own, dropped at once.
bool held_now() {
    int fd = open_lock(false);
    if (fd < 0) return false;  // no lock file: nothing runs
    bool held = flock(fd, LOCK_EX | LOCK_NB) < 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// Whether the open file behind /proc/<pid>/fd/<name> carries a flock: its
// fdinfo lists the locks of that open file (a reader's own open has none).
bool fd_holds_flock(long pid, const char* name) {
    char path[64], info[4096];
    std::snprintf(path, sizeof path, "/proc/%ld/fdinfo/%s", pid, name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, info, sizeof info - 1);
    close(fd);
    if (n <= 0) return false;
    info[n] = 0;
    for (const char* at = std::strstr(info, "lock:"); at; at = std::strstr(at + 5, "lock:")) {
        const char* eol = std::strchr(at, '\n');
        const char* kind = std::strstr(at, "FLOCK");
        if (kind && (!eol || kind < eol)) return true;
    }
    return false;
}

}  // namespace

LockTake lock_take() {
    if (g_lock.fd >= 0) return LOCK_TAKEN;
    if (lock_unusable()) {
        SDL_Log("install lock: %s is no regular file (a link, a pipe or a folder): not preparing there",
                lock_path().c_str());
        return LOCK_UNUSABLE;
    }
    int fd = open_lock(true);
    if (fd < 0) {
        if (lock_unusable()) return LOCK_UNUSABLE;  // put there between the two looks
        SDL_Log("install lock: %s cannot be used (%s); preparing without it", lock_path().c_str(),
                std::strerror(errno));
        return LOCK_TAKEN;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
        close(fd);
        return LOCK_HELD;
    }
    g_lock.fd = fd;
    g_lock.ours = true;
    g_lock.state = LOCK_OURS;
    g_lock.looked_at = SDL_GetTicks();
    return LOCK_TAKEN;
}

// Written in place: the lock belongs to this file, which an atomic
// replacement would swap for a new, unlocked one.
void lock_note(SetupProc* p) {
    int pid = setup_pid(p);
    if (g_lock.fd < 0 || pid <= 0) return;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d\n", pid);
    if (ftruncate(g_lock.fd, 0) < 0 || pwrite(g_lock.fd, text, (size_t)n, 0) != n)
        SDL_Log("install lock: the builder's process group is not recorded: %s", std::strerror(errno));
}

// Whether process pid has the lock file (dev, ino) open with the flock on it.
static bool holds_lock(long pid, const struct stat& lock_st) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool holds = false;
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (e->d_name[0] == '.' || stat((dir + "/" + e->d_name).c_str(), &st) < 0) continue;
        if (st.st_dev == lock_st.st_dev && st.st_ino == lock_st.st_ino && fd_holds_flock(pid, e->d_name)) {
            holds = true;
            break;
        }
    }
    closedir(d);
    return holds;
}

int lock_holder() {
    int fd = open_lock(false);
    if (fd < 0) return -1;
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    struct stat lock_st;
    bool have_st = fstat(fd, &lock_st) == 0;
    close(fd);
    if (!have_st) return -1;
    const long me = getpid(), my_group = getpgrp();
    // The group the file names, when its leader holds the lock: the usual case.
    char* end = nullptr;
    long named = n > 0 ? std::strtol(text, &end, 10) : -1;
    bool well_formed = n > 0 && end != text && (!*end || *end == '\n');
    if (well_formed && named > 1 && named <= HIGHEST_PID && named != me && named != my_group &&
        getpgid((pid_t)named) == (pid_t)named && holds_lock(named, lock_st))
        return (int)named;
    // Otherwise the process that really holds it, found among those this
    // user may look at, and its group (never this launcher's own).
    int group = -1;
    proc_each("/proc", [&](long pid, const std::string&) {
        if (pid <= 1 || pid == me || !holds_lock(pid, lock_st)) return true;
        pid_t g = getpgid((pid_t)pid);
        if (g > 1 && g != my_group) group = (int)g;
        return false;
    });
    return group;
}

int lock_state() {
    uint64_t now = SDL_GetTicks();
    if (g_lock.looked_at && now - g_lock.looked_at < LOCK_LOOK_EVERY_MS) return g_lock.state;
    g_lock.looked_at = now ? now : 1;
    bool held = held_now();
    if (!held) g_lock.ours = false;
    int was = g_lock.state;
    g_lock.state = !held ? LOCK_FREE : g_lock.ours ? LOCK_OURS : LOCK_OTHERS;
    // Another run has left the folder (waited for, stopped, or just seen to
    // end): what it left is read afresh.
    if (g_lock.state == LOCK_FREE && (g_lock.then || was == LOCK_OTHERS)) {
        g_lock.then = THEN_NOTHING;
        SDL_Log("install lock: the other preparation has ended");
        lock_freed();
    }
    return g_lock.state;
}

void lock_wait() {
    SDL_Log("install lock: waiting for the other preparation");
    g_lock.asked = false;
    g_lock.then = THEN_WAIT;
}

void lock_stop_other() {
    g_lock.asked = false;
    g_lock.then = THEN_WAIT;
    int pid = lock_holder();
    if (pid <= 0) {
        SDL_Log("install lock: no process of the other preparation found to stop; waiting for it");
        return;
    }
    SDL_Log("install lock: stopping the other preparation (process group %d)", pid);
    if (setup_stop_group(pid)) g_lock.then = THEN_STOP;
}

void lock_dismiss() {
    g_lock.asked = false;
    g_lock.run_wanted = false;
}

void lock_release() {
    if (g_lock.fd >= 0) close(g_lock.fd);
    g_lock.fd = -1;
    g_lock.looked_at = 0;  // look again at once: what the builder left behind may still hold it
}
