// Child processes: a program started with its standard output and error read
// by a thread of its own, written raw to a log and split into lines that the
// UI thread takes each frame without blocking; answers on its standard input,
// its end and exit code, stopping and releasing it.
//
// The fork, exec, pipe and signal calls of the launcher are kept here. Every
// descriptor the launcher opens for a child is close-on-exec, so a child
// holds only its own three standard streams and never keeps the pipe of
// another child open.
//
// Bounds: a line over PROC_LINE_MAX is dropped, untaken lines over
// PROC_QUEUE_MAX hold the reader (and so the child) back, the log stops at
// PROC_LOG_MAX. A stopped child gets SIGKILL after PROC_GRACE_MS. A child
// released while it runs is handed to the reaper thread, so the UI thread
// never waits for a child.
//
// Index
// - [SECTION] The record and the reader thread
// - [SECTION] Starting a child
// - [SECTION] Lines, answers, end and release
// - [SECTION] The reaper of released children that still ran

#include "prepare/prepare.h"

#include "app/app.h"

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_mutex.h>
#include <SDL3/SDL_thread.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// [SECTION] The record and the reader thread
// ---------------------------------------------------------------------------

struct SetupProc {
    SDL_Mutex* mutex = nullptr;     // guards queued, head, ended, waiting, stop, drain, discard; partial and cut_len are the reader's own
    SDL_Condition* room = nullptr;  // signalled when the queue has room again or the reader must stop
    SDL_Thread* thread = nullptr;   // the reader ("setup-output"); null when the pipes failed
    std::string queued;             // complete lines not yet taken, each ended by "\n", oldest first;
                                    // reader appends, owner takes (no allocation per line)
    size_t head = 0;                // where the owner's next line starts in queued
    std::string partial;            // the line being assembled by the reader
    uint64_t cut_len = 0;           // bytes so far of a line over line_max being dropped; 0 when none
    size_t line_max = PROC_LINE_MAX;  // longest line kept: PROC_LINE_MAX or the run's own cap (setup_start)
    bool cut_any = false;           // a line over line_max was dropped
    int32_t log_fd = -1;            // raw output log, written by the reader only; -1 for none
    uint64_t log_bytes = 0;         // bytes written to the log (reader only)
    bool log_full = false;          // the log reached PROC_LOG_MAX and got its closing note (reader only)
    bool ended = false;             // set by the reader after the last read
    bool waiting = false;           // the reader waits for room in the queue
    bool stop = false;              // set by the owner: the reader ends at once
    bool drain = false;             // set by the owner once the child is reaped: read what is in the pipe, then end
    bool discard = false;           // set when released: lines are no longer queued, only logged
    int32_t exit_code = -1;         // set when the child is reaped
    int32_t pid = -1;               // the child; -1 when none or reaped (owner thread only)
    int32_t out_fd = -1;            // non-blocking read end of the child's stdout+stderr pipe; the reader reads it
    int32_t in_fd = -1;             // write end of the child's stdin pipe (owner thread only)
    int32_t wake_r = -1;            // wake-up pipe: a byte written to wake_w interrupts the reader's poll
    int32_t wake_w = -1;
    int32_t pgid = -1;              // the group the child leads (its pid); -1 none or known to be empty (owner thread only)
    uint64_t kill_at = 0;           // SDL ticks (ms) at which SIGKILL follows the SIGTERM of setup_kill or of the
                                    // end of the run; 0 none
    bool killed = false;            // SIGKILL was sent
    uint64_t echo_bytes = 0;        // bytes of its lines copied into the launcher's log (owner thread only)
    SetupLineHook hook = nullptr;   // takes complete lines on the reader thread instead of the queue; set at start
    void* hook_ctx = nullptr;       // the hook's first argument
};

namespace {

// Drops the current over-long line: one log line with its length.
void end_cut(SetupProc* p) {
    SDL_Log("builder: an output line of %llu bytes was cut (more than %zu)", (unsigned long long)p->cut_len,
            p->line_max);
    p->cut_len = 0;
    p->cut_any = true;
}

// Appends from to to and empties from. An empty queue takes the line's
// buffer as it is: copying a listing of tens of megabytes under the mutex
// would hold up the owner's calls, which take it every frame.
void append_moved(std::string& to, std::string& from) {
    if (to.empty()) to.swap(from);
    else to += from;
    from.clear();
}

// Appends one chunk of output to the partial line and the queue. Caller holds
// the mutex. A line feed ends a line; one carriage return before it is
// dropped. A line longer than line_max is dropped whole, so endless
// output without a line feed keeps memory flat and a cut line is never
// mistaken for an event.
void split_chunk(SetupProc* p, const char* s, size_t n) {
    const char* end = s + n;
    while (s < end) {
        const char* nl = (const char*)std::memchr(s, '\n', (size_t)(end - s));
        size_t len = (size_t)((nl ? nl : end) - s);
        if (p->cut_len > 0 || p->partial.size() + len > p->line_max) {
            if (p->cut_len == 0) {
                p->cut_len = p->partial.size();
                std::string().swap(p->partial);  // gives the memory back
            }
            p->cut_len += len;
            if (!nl) return;
            end_cut(p);
            s = nl + 1;
            continue;
        }
        if (!nl) {
            p->partial.append(s, len);
            return;
        }
        if (p->partial.empty()) {
            if (len > 0 && s[len - 1] == '\r') len--;
            p->queued.append(s, len);
        } else {
            p->partial.append(s, len);
            if (p->partial.back() == '\r') p->partial.pop_back();
            append_moved(p->queued, p->partial);
        }
        p->queued += '\n';
        s = nl + 1;
    }
}

// Hands bytes to the kernel at once: a launcher killed outright (kill -9, a
// crash) then leaves every line it had read in the log, where a buffered
// stream would lose its last few kilobytes. A failed write (a full disk) only
// leaves the log short.
void write_all(int fd, const char* buf, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, buf, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        buf += k;
        n -= (size_t)k;
    }
}

// Writes raw output to the log as it is read, until it holds PROC_LOG_MAX
// bytes, then a closing note; later output is read and split but no longer
// kept on disk.
void write_log(SetupProc* p, const char* buf, size_t n) {
    if (p->log_fd < 0 || p->log_full) return;
    uint64_t room = PROC_LOG_MAX - p->log_bytes;
    if (n <= room) {
        write_all(p->log_fd, buf, n);
        p->log_bytes += n;
        return;
    }
    write_all(p->log_fd, buf, (size_t)room);
    p->log_bytes = PROC_LOG_MAX;
    char note[64];
    int k = std::snprintf(note, sizeof note, "\n... log cut at %llu MiB ...\n", PROC_LOG_MAX >> 20);
    write_all(p->log_fd, note, (size_t)k);
    p->log_full = true;
    SDL_Log("builder: its log is cut at %llu MiB", PROC_LOG_MAX >> 20);
}

// Wakes the reader from its poll (the owner has set stop or drain).
void wake(SetupProc* p) {
    if (p->wake_w < 0) return;
    char b = 1;
    while (write(p->wake_w, &b, 1) < 0 && errno == EINTR) {
    }
}

// A hooked run's complete lines go to its hook, with the mutex let go for the
// while: a long line's parse must not hold up the owner's calls, which take
// the mutex every frame. Caller holds the mutex; it is held again on return.
void hand_lines(SetupProc* p) {
    if (!p->hook || p->queued.empty()) return;
    std::string lines;
    lines.swap(p->queued);
    p->head = 0;
    SDL_UnlockMutex(p->mutex);
    for (size_t at = 0; at < lines.size();) {
        size_t nl = lines.find('\n', at);
        p->hook(p->hook_ctx, lines.data() + at, nl - at);
        at = nl + 1;
    }
    SDL_LockMutex(p->mutex);
}

// Logs and splits one chunk, then, while the queue is full, waits for the
// owner to take lines: the child then blocks on its own write (back-pressure,
// nothing is lost). Reports the owner's requests.
void take_chunk(SetupProc* p, const char* buf, size_t n, bool& stop, bool& drain) {
    write_log(p, buf, n);
    // A chunk in the middle of a long line only lengthens the line being
    // assembled, which no other thread touches: taking the mutex for each
    // one would keep the owner's every-frame calls waiting for as long as
    // the child writes the line at full speed. The owner's requests are
    // read with the next line end, the next cut or the next wait for data.
    if (p->cut_len == 0 && !p->partial.empty() && p->partial.size() + n <= p->line_max &&
        !std::memchr(buf, '\n', n)) {
        p->partial.append(buf, n);
        return;
    }
    SDL_LockMutex(p->mutex);
    if (!p->discard) split_chunk(p, buf, n);
    if (!p->discard) hand_lines(p);
    while (p->queued.size() - p->head >= PROC_QUEUE_MAX && !p->stop && !p->discard) {
        p->waiting = true;
        SDL_WaitCondition(p->room, p->mutex);
    }
    p->waiting = false;
    stop = p->stop;
    drain = p->drain;
    SDL_UnlockMutex(p->mutex);
}

// Sleeps until the pipe has data or the owner wakes us; reports its requests.
void wait_readable(SetupProc* p, bool& stop, bool& drain) {
    pollfd fds[2] = {{p->out_fd, POLLIN, 0}, {p->wake_r, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) SDL_Delay(1);  // cannot happen with valid fds; never spin
    if (fds[1].revents) {
        char junk[64];
        while (read(p->wake_r, junk, sizeof junk) > 0) {
        }
    }
    SDL_LockMutex(p->mutex);
    stop = p->stop;
    drain = p->drain;
    SDL_UnlockMutex(p->mutex);
}

// The reader thread. Ends at the end of the output, when the owner stops it,
// or, once the child has been reaped, after reading what the pipe held then:
// a process the child left behind may keep the pipe open for ever.
// Then queues the unfinished last line and marks the end.
int SDLCALL read_loop(void* data) {
    SetupProc* p = (SetupProc*)data;
    char buf[4096];
    bool stop = false, drain = false;
    int64_t drain_left = -1;  // bytes still to read after the reap; -1 before it
    while (!stop) {
        if (drain && drain_left < 0) {
            int avail = 0;
            drain_left = ioctl(p->out_fd, FIONREAD, &avail) == 0 && avail > 0 ? avail : 0;
        }
        if (drain_left == 0) break;
        size_t want = drain_left > 0 && (uint64_t)drain_left < sizeof buf ? (size_t)drain_left : sizeof buf;
        ssize_t n = read(p->out_fd, buf, want);
        if (n > 0) {
            if (drain_left > 0) drain_left -= n;
            take_chunk(p, buf, (size_t)n, stop, drain);
            // A short read means the child writes slower than we read: one line
            // per wake-up would cost far more than the line itself. A moment's
            // pause lets the next read take a batch; the UI looks once a frame.
            if ((size_t)n < sizeof buf && drain_left < 0) SDL_Delay(1);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (drain_left >= 0) break;
        wait_readable(p, stop, drain);
    }
    // The log is complete once the output has ended; the owner's setup_free
    // then has no log left to close.
    if (p->log_fd >= 0) close(p->log_fd);
    p->log_fd = -1;
    SDL_LockMutex(p->mutex);
    if (p->cut_len > 0) end_cut(p);
    else if (!p->partial.empty() && !p->discard) {
        append_moved(p->queued, p->partial);
        p->queued += '\n';
    }
    std::string().swap(p->partial);
    if (!p->discard) hand_lines(p);
    p->ended = true;
    SDL_UnlockMutex(p->mutex);
    return 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Starting a child
// ---------------------------------------------------------------------------

// Keeps the previous run's log as <path minus 4 chars>-previous.log and opens
// a fresh one, close-on-exec (children must not inherit it); -1 when it cannot
// be opened.
int open_log(const std::string& path) {
    std::string stem = path.size() < 4 ? path : path.substr(0, path.size() - 4);
    std::string previous = stem + "-previous.log";
    std::remove(previous.c_str());
    std::rename(path.c_str(), previous.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) SDL_Log("builder: its log %s cannot be written: %s", path.c_str(), std::strerror(errno));
    return fd;
}

// A close-on-exec pipe whose ends are both above the standard streams, so the
// child's dup2 onto 0, 1 and 2 always makes a new, inheritable descriptor
// (a launcher started with a closed stdin would otherwise get fd 0 here).
bool make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) < 0) return false;
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 3) continue;
        int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        close(fds[i]);
        fds[i] = moved;
    }
    if (fds[0] >= 0 && fds[1] >= 0) return true;
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    return false;
}

// The files execvp would try for name, in order. Relative entries stay
// relative: the child resolves them after changing to its folder, as execvp does.
std::vector<std::string> program_paths(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return {name};
    const char* env = std::getenv("PATH");
    std::string dirs = env ? env : "/bin:/usr/bin";
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        out.push_back(dir.empty() ? name : path_join(dir, name));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

// Everything the child needs, built before fork: after fork only
// async-signal-safe calls are allowed (another thread may hold malloc's lock).
struct ChildPlan {
    int in_r, in_w, out_r, out_w;
    int keep_fd;                     // stays open across exec; -1 none
    const char* cwd;
    std::vector<const char*> paths;  // candidates of program_paths, null-terminated
    std::vector<char*> argv;         // args, null-terminated
    std::vector<char*> sh_argv;      // "/bin/sh", <slot for the file>, args[1..], null
};

// In the child of fork_child: its signals are already a fresh process's.
[[noreturn]] void run_child(ChildPlan& c) {
    setsid();
    if (dup2(c.in_r, 0) < 0 || dup2(c.out_w, 1) < 0 || dup2(c.out_w, 2) < 0) _exit(127);
    close(c.in_r);
    close(c.in_w);
    close(c.out_r);
    close(c.out_w);
    if (c.keep_fd > 2 && fcntl(c.keep_fd, F_SETFD, 0) < 0) _exit(127);
    if (chdir(c.cwd) < 0) _exit(127);
    for (const char* const* f = c.paths.data(); *f; f++) {
        execv(*f, c.argv.data());
        if (errno == ENOEXEC) {  // a script without "#!": execvp hands it to the shell
            c.sh_argv[1] = (char*)*f;
            execv("/bin/sh", c.sh_argv.data());
        }
    }
    _exit(127);
}

}  // namespace

std::string python_path(const std::string& dir) {
    std::string bundled = path_join(dir, "deps/python/bin/python3");
    if (path_is_file(bundled)) return bundled;
    const char* env = std::getenv("QMRCH_PYTHON");
    return env && *env ? env : "";
}

SetupProc* setup_start(const std::vector<std::string>& args, const std::string& cwd, const std::string& log_path,
                       int inherit_fd, size_t line_max, SetupLineHook hook, void* hook_ctx) {
    SetupProc* p = new SetupProc;
    p->line_max = line_max;
    p->hook = hook;
    p->hook_ctx = hook_ctx;
    p->mutex = SDL_CreateMutex();
    p->room = SDL_CreateCondition();
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    SDL_Log("builder: %s (in %s, its log %s)", joined.c_str(), cwd.c_str(),
            log_path.empty() ? "no log" : log_path.c_str());
    if (!log_path.empty()) p->log_fd = open_log(log_path);
    setenv("PYTHONIOENCODING", "utf-8", 1);
    setenv("PYTHONUNBUFFERED", "1", 1);

    int out[2], in[2], wake_fds[2];
    if (!p->mutex || !p->room || !make_pipe(out)) {
        SDL_Log("builder: no pipe: %s", std::strerror(errno));
        p->ended = true;
        return p;
    }
    if (!make_pipe(in)) {
        SDL_Log("builder: no pipe: %s", std::strerror(errno));
        close(out[0]);
        close(out[1]);
        p->ended = true;
        return p;
    }
    if (!make_pipe(wake_fds)) {
        SDL_Log("builder: no pipe: %s", std::strerror(errno));
        for (int fd : {out[0], out[1], in[0], in[1]}) close(fd);
        p->ended = true;
        return p;
    }
    // The reader never blocks in read: it waits in poll, where the owner can
    // wake it. Only the launcher's ends are non-blocking.
    for (int fd : {out[0], wake_fds[0], wake_fds[1]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    p->wake_r = wake_fds[0];
    p->wake_w = wake_fds[1];

    ChildPlan c;
    c.in_r = in[0];
    c.in_w = in[1];
    c.out_r = out[0];
    c.out_w = out[1];
    c.keep_fd = inherit_fd;
    c.cwd = cwd.c_str();
    std::vector<std::string> paths = args.empty() ? std::vector<std::string>() : program_paths(args[0]);
    for (const std::string& f : paths) c.paths.push_back(f.c_str());
    c.paths.push_back(nullptr);
    std::vector<std::string> argv_store = args;
    for (std::string& a : argv_store) c.argv.push_back(a.data());
    c.argv.push_back(nullptr);
    static char sh[] = "/bin/sh";
    c.sh_argv.push_back(sh);
    c.sh_argv.push_back(nullptr);
    for (size_t i = 1; i < argv_store.size(); i++) c.sh_argv.push_back(argv_store[i].data());
    c.sh_argv.push_back(nullptr);

    pid_t pid = fork_child();
    if (pid == 0) run_child(c);
    int fork_errno = errno;
    if (pid < 0) SDL_Log("builder: fork failed: %s", std::strerror(fork_errno));

    p->pid = pid > 0 ? (int32_t)pid : -1;
    p->pgid = p->pid;
    close(in[0]);
    close(out[1]);
    p->out_fd = out[0];
    p->in_fd = in[1];
    p->thread = SDL_CreateThread(read_loop, "setup-output", p);
    if (!p->thread) {
        // Nobody will read: the child gets EPIPE on its next write, and the
        // output counts as ended so that setup_finished can reap it.
        SDL_Log("builder: no reader thread: %s", SDL_GetError());
        close(p->out_fd);
        p->out_fd = -1;
        p->ended = true;
    }
    return p;
}

// ---------------------------------------------------------------------------
// [SECTION] Lines, answers, end and release
// ---------------------------------------------------------------------------

bool setup_line(SetupProc* p, std::string& line) {
    SDL_LockMutex(p->mutex);
    bool any = p->head < p->queued.size();
    if (any) {
        const char* from = p->queued.data() + p->head;
        const char* nl = (const char*)std::memchr(from, '\n', p->queued.size() - p->head);
        line.assign(from, (size_t)(nl - from));  // reuses the caller's storage
        p->head = (size_t)(nl - p->queued.data()) + 1;
        if (p->head == p->queued.size()) {
            p->queued.clear();
            p->head = 0;
        } else if (p->head > 65536 && p->head * 2 > p->queued.size()) {
            p->queued.erase(0, p->head);  // the reader runs ahead: drop what was taken
            p->head = 0;
        }
        // A reader held back by a full queue goes on once half of it is taken.
        if (p->waiting && p->queued.size() - p->head <= PROC_QUEUE_MAX / 2) SDL_SignalCondition(p->room);
    }
    SDL_UnlockMutex(p->mutex);
    return any;
}

void setup_echo(SetupProc* p, const char* tag, const std::string& line, bool tag_line) {
    if (!p || p->echo_bytes >= PROC_ECHO_MAX) return;
    size_t n = std::min(line.size(), PROC_ECHO_LINE_MAX);
    p->echo_bytes += n + 1;
    if (p->echo_bytes < PROC_ECHO_MAX) {
        SDL_Log("%s%.*s%s", tag_line ? tag : "", (int)n, line.data(), n < line.size() ? " [...]" : "");
        return;
    }
    SDL_Log("%s... log cut at %llu MiB ... (the rest is only in its own log)", tag,
            (unsigned long long)(PROC_ECHO_MAX >> 20));
}

bool setup_cut(SetupProc* p) {
    SDL_LockMutex(p->mutex);
    bool cut = p->cut_any;
    SDL_UnlockMutex(p->mutex);
    return cut;
}

bool setup_held_back(SetupProc* p) {
    if (!p) return false;
    SDL_LockMutex(p->mutex);
    bool held = p->waiting;
    SDL_UnlockMutex(p->mutex);
    return held;
}

void setup_answer(SetupProc* p, const char* text) {
    if (!p || p->in_fd < 0) return;
    std::string msg = text ? text : "";
    msg += '\n';
    // A child that has ended leaves a pipe without a reader: the write fails
    // with EPIPE and raises SIGPIPE at this thread. Blocked here, the signal
    // stays pending and is taken back before the old mask returns; one that
    // was already pending before the write is left alone.
    sigset_t pipe_only, old, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = write(p->in_fd, msg.data(), msg.size());
    if (n < 0 && errno == EPIPE && !was_pending) {
        const timespec zero = {0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

namespace {

// The group is the child's own only after its setsid; a child that has not
// got there yet is signalled directly (its signals are still blocked, so the
// signal waits and ends it as soon as they are unblocked). Only called while
// the child is unreaped, so neither number can belong to another process yet.
void signal_group(pid_t pid, int sig) {
    if (kill(-pid, sig) < 0 && errno == ESRCH) kill(pid, sig);
}

// SIGKILL once the grace period after a SIGTERM has passed: to the running
// child's group, or to what is left of the group of a reaped one.
void escalate(SetupProc* p) {
    if (p->pgid <= 0 || !p->kill_at || p->killed || SDL_GetTicks() < p->kill_at) return;
    if (p->pid > 0) {
        SDL_Log("builder: still running after SIGTERM: SIGKILL");
        signal_group(p->pid, SIGKILL);
    } else if (kill(-p->pgid, SIGKILL) == 0) {
        SDL_Log("builder: processes it left behind still ran after SIGTERM: SIGKILL");
    }
    p->killed = true;
}

// Whether processes the reaped child left in its group may still run. The
// group's number cannot be given to a new process while any member lives,
// so a signal to it reaches only what the child left behind; once it is
// found empty it is never signalled again.
bool group_left(SetupProc* p) {
    if (p->pgid <= 0 || p->pid > 0) return p->pid > 0;
    if (p->killed || kill(-p->pgid, 0) < 0) p->pgid = -1;
    return p->pgid > 0;
}

// Reaps the child when it has exited (never waits), logs its end and tells a
// reader that still waits for the end of the output to take what the pipe
// holds and stop: a process the child left behind may keep it open. That
// process would outlive the launcher: the group gets SIGTERM now and SIGKILL
// after the grace period.
void reap(SetupProc* p) {
    if (p->pid <= 0) return;
    int status = 0;
    pid_t w;
    do w = waitpid(p->pid, &status, WNOHANG);
    while (w < 0 && errno == EINTR);
    if (w == 0) return;  // still running
    const char* note = "";
    if (w == p->pid) {
        p->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    } else {  // e.g. SIGCHLD ignored: the kernel reaped it for us
        p->exit_code = 1;
        note = " (status lost)";
    }
    SDL_Log("builder ended: exit %d%s", p->exit_code, note);
    p->pid = -1;
    if (p->pgid > 0 && kill(-p->pgid, SIGTERM) == 0) {
        SDL_Log("builder: processes it left behind get SIGTERM");
        if (!p->kill_at) p->kill_at = SDL_GetTicks() + PROC_GRACE_MS;
    } else {
        p->pgid = -1;
    }
    SDL_LockMutex(p->mutex);
    bool reading = !p->ended;
    p->drain = true;
    SDL_UnlockMutex(p->mutex);
    if (reading) wake(p);
}

bool output_ended(SetupProc* p) {
    SDL_LockMutex(p->mutex);
    bool ended = p->ended;
    SDL_UnlockMutex(p->mutex);
    return ended;
}

void destroy(SetupProc* p) {
    if (p->thread) SDL_WaitThread(p->thread, nullptr);
    for (int32_t fd : {p->in_fd, p->out_fd, p->wake_r, p->wake_w})
        if (fd >= 0) close(fd);
    if (p->log_fd >= 0) close(p->log_fd);
    if (p->room) SDL_DestroyCondition(p->room);
    if (p->mutex) SDL_DestroyMutex(p->mutex);
    delete p;
}

// ---------------------------------------------------------------------------
// [SECTION] The reaper of released children that still ran
// ---------------------------------------------------------------------------

struct Reaper {
    SDL_Mutex* mutex = nullptr;     // guards list and kill_now
    SDL_Condition* wake = nullptr;  // signalled when the list gets an entry
    std::vector<SetupProc*> list;   // handed over by setup_free; the handles belong to the reaper thread
    bool kill_now = false;          // set at exit: SIGKILL without waiting for the grace period
};
// Never destroyed: the detached reaper thread may still be running while the
// process exits, and must not find its list freed under it by the static
// destructors.
Reaper& R = *new Reaper;

// The reaper thread ("setup-reaper"): every 10 ms escalates, reaps, and frees
// each handle whose child is reaped and whose reader has ended. A handle
// leaves the list only once it is freed.
int SDLCALL reap_loop(void*) {
    for (;;) {
        SDL_LockMutex(R.mutex);
        while (R.list.empty()) SDL_WaitCondition(R.wake, R.mutex);
        std::vector<SetupProc*> work = R.list;
        bool kill_now = R.kill_now;
        SDL_UnlockMutex(R.mutex);
        std::vector<SetupProc*> done;
        for (SetupProc* p : work) {
            if (kill_now && !p->killed) p->kill_at = 1;
            escalate(p);
            reap(p);
            if (!group_left(p) && output_ended(p)) done.push_back(p);
        }
        for (SetupProc* p : done) destroy(p);
        SDL_LockMutex(R.mutex);
        for (SetupProc* p : done) R.list.erase(std::find(R.list.begin(), R.list.end(), p));
        SDL_UnlockMutex(R.mutex);
        if (done.empty()) SDL_Delay(10);
    }
    return 0;
}

// Hands a released handle to the reaper; false when it cannot be started.
bool hand_over(SetupProc* p) {
    static const bool started = [] {
        R.mutex = SDL_CreateMutex();
        R.wake = SDL_CreateCondition();
        SDL_Thread* t = R.mutex && R.wake ? SDL_CreateThread(reap_loop, "setup-reaper", nullptr) : nullptr;
        if (!t) return false;
        SDL_DetachThread(t);
        return true;
    }();
    if (!started) return false;
    SDL_LockMutex(R.mutex);
    R.list.push_back(p);
    SDL_SignalCondition(R.wake);
    SDL_UnlockMutex(R.mutex);
    return true;
}

size_t released_left() {
    SDL_LockMutex(R.mutex);
    size_t n = R.list.size();
    SDL_UnlockMutex(R.mutex);
    return n;
}

}  // namespace

bool setup_finished(SetupProc* p, int* exit_code) {
    escalate(p);
    reap(p);
    SDL_LockMutex(p->mutex);
    bool drained = p->ended && p->head == p->queued.size();
    SDL_UnlockMutex(p->mutex);
    if (!drained || p->pid > 0) return false;  // lines left, or output closed but not yet reaped
    if (exit_code) *exit_code = p->exit_code;
    return true;
}

int setup_pid(const SetupProc* p) { return p ? p->pid : -1; }

void setup_kill(SetupProc* p) {
    if (!p || p->pid <= 0) return;
    signal_group(p->pid, SIGTERM);
    if (!p->kill_at) p->kill_at = SDL_GetTicks() + PROC_GRACE_MS;
}

void setup_free(SetupProc* p) {
    if (!p) return;
    reap(p);
    setup_kill(p);
    // A child that ignores SIGTERM but reads its input to the end ends now.
    if (p->in_fd >= 0) close(p->in_fd);
    p->in_fd = -1;
    bool running = p->pid > 0;
    // A reaped child's group may still hold processes it left behind; the
    // reaper sends them SIGKILL when the grace period is over.
    bool linger = running || group_left(p);
    SDL_LockMutex(p->mutex);
    if (running) {
        // The reader goes on logging the child's last words but queues nothing.
        p->discard = true;
        std::string().swap(p->queued);
        p->head = 0;
    } else {
        p->stop = true;  // reaped: whatever still holds the pipe is not waited for
    }
    SDL_SignalCondition(p->room);
    SDL_UnlockMutex(p->mutex);
    if (!running) wake(p);
    if (linger && hand_over(p)) return;
    if (linger) {  // no reaper thread: a bounded wait here instead
        SDL_Log("builder: no reaper thread: %s", SDL_GetError());
        for (int i = 0; i < 200 && p->pid > 0; i++) {
            if (i == 100) p->kill_at = 1;
            escalate(p);
            SDL_Delay(10);
            reap(p);
        }
        p->kill_at = 1;
        escalate(p);  // what the child left behind gets no grace period here
        SDL_LockMutex(p->mutex);
        p->stop = true;
        SDL_UnlockMutex(p->mutex);
    }
    wake(p);
    destroy(p);
}

bool setup_wait_released(unsigned ms) {
    if (!R.mutex) return true;  // nothing was ever handed over
    uint64_t until = SDL_GetTicks() + ms;
    while (released_left() && SDL_GetTicks() < until) SDL_Delay(10);
    if (!released_left()) return true;
    SDL_LockMutex(R.mutex);
    R.kill_now = true;
    SDL_UnlockMutex(R.mutex);
    until = SDL_GetTicks() + 1000;
    while (released_left() && SDL_GetTicks() < until) SDL_Delay(10);
    size_t n = released_left();
    if (n) SDL_Log("builder: %zu released children still running at exit", n);
    return n == 0;
}

bool setup_stop_group(int pgid) {
    if (pgid <= 1 || pgid == (int)getpgrp()) return false;
    if (kill(-pgid, SIGTERM) < 0) {
        SDL_Log("builder: process group %d cannot be stopped: %s", pgid, std::strerror(errno));
        return false;
    }
    // A record without a child of ours: the reaper sends SIGKILL once the
    // grace period is over and lets go of the group once it is empty.
    SetupProc* p = new SetupProc;
    p->mutex = SDL_CreateMutex();
    p->ended = true;
    p->pgid = pgid;
    p->kill_at = SDL_GetTicks() + PROC_GRACE_MS;
    if (p->mutex && hand_over(p)) return true;
    SDL_Log("builder: no reaper thread for process group %d: it gets SIGTERM only", pgid);
    destroy(p);
    return true;
}

StepEnd setup_step(SetupProc*& p, uint64_t& deadline, const char* why, bool* limited) {
    StepEnd end;
    if (!p) return end;
    if (deadline && SDL_GetTicks() >= deadline) {
        SDL_Log("%s", why);
        setup_kill(p);
        deadline = 0;
        if (limited) *limited = true;
    }
    if (!setup_finished(p, &end.code)) return end;
    end.cut = setup_cut(p);
    setup_free(p);
    p = nullptr;
    deadline = 0;
    end.ended = true;
    return end;
}
