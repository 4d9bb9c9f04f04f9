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
// Index
// - [SECTION] The record and the reader thread
// - [SECTION] Starting a child
// - [SECTION] Lines, answers, end and release

#include "prepare/prepare.h"

#include "app/app.h"

#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_log.h>
#include <SDL3/SDL_mutex.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_thread.h>
#include <SDL3/SDL_timer.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// [SECTION] The record and the reader thread
// ---------------------------------------------------------------------------

struct SetupProc {
    SDL_Mutex* mutex = nullptr;     // guards queued, head, partial and ended
    SDL_Thread* thread = nullptr;   // the reader ("setup-output"); null when the pipes failed
    std::string queued;             // complete lines not yet taken, each ended by "\n", oldest first;
                                    // reader appends, owner takes (no allocation per line)
    size_t head = 0;                // where the owner's next line starts in queued
    std::string partial;            // the line being assembled by the reader
    SDL_IOStream* log = nullptr;    // raw output log, written by the reader only; null for none
    bool ended = false;             // set by the reader after the last read
    int32_t exit_code = -1;         // set by setup_finished when it reaps the child
    int32_t pid = -1;               // the child; -1 when none or reaped (owner thread only)
    int32_t out_fd = -1;            // read end of the child's stdout+stderr pipe; the reader reads it
    int32_t in_fd = -1;             // write end of the child's stdin pipe (owner thread only)
};

namespace {

// Appends one chunk of output to the partial line and the queue. Caller holds
// the mutex. A line feed ends a line; one carriage return before it is dropped.
void split_chunk(SetupProc* p, const char* s, size_t n) {
    const char* end = s + n;
    while (s < end) {
        const char* nl = (const char*)std::memchr(s, '\n', (size_t)(end - s));
        if (!nl) {
            p->partial.append(s, (size_t)(end - s));
            return;
        }
        size_t len = (size_t)(nl - s);
        if (p->partial.empty()) {
            if (len > 0 && s[len - 1] == '\r') len--;
            p->queued.append(s, len);
        } else {
            p->partial.append(s, len);
            if (p->partial.back() == '\r') p->partial.pop_back();
            p->queued += p->partial;
            p->partial.clear();
        }
        p->queued += '\n';
        s = nl + 1;
    }
}

// The reader thread: runs until no process holds the pipe's write end any
// more, then queues the unfinished last line and marks the end.
int SDLCALL read_loop(void* data) {
    SetupProc* p = (SetupProc*)data;
    char buf[4096];
    for (;;) {
        ssize_t n = read(p->out_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (p->log) SDL_WriteIO(p->log, buf, (size_t)n);
        SDL_LockMutex(p->mutex);
        split_chunk(p, buf, (size_t)n);
        SDL_UnlockMutex(p->mutex);
        // A short read means the child writes slower than we read: one line
        // per wake-up would cost far more than the line itself. A moment's
        // pause lets the next read take a batch; the UI looks once a frame.
        if ((size_t)n < sizeof buf) SDL_Delay(1);
    }
    SDL_LockMutex(p->mutex);
    if (!p->partial.empty()) {
        p->queued += p->partial;
        p->queued += '\n';
    }
    p->partial.clear();
    p->ended = true;
    SDL_UnlockMutex(p->mutex);
    if (p->log) SDL_FlushIO(p->log);
    return 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Starting a child
// ---------------------------------------------------------------------------

// Keeps the previous run's log as <path minus 4 chars>-previous.log and opens
// a fresh one; null when it cannot be opened.
SDL_IOStream* open_log(const std::string& path) {
    std::string stem = path.size() < 4 ? path : path.substr(0, path.size() - 4);
    std::string previous = stem + "-previous.log";
    std::remove(previous.c_str());
    std::rename(path.c_str(), previous.c_str());
    SDL_IOStream* io = SDL_IOFromFile(path.c_str(), "wb");
    if (!io) return nullptr;
    // SDL opens without O_CLOEXEC; children must not inherit the log.
    int fd = (int)SDL_GetNumberProperty(SDL_GetIOProperties(io), SDL_PROP_IOSTREAM_FILE_DESCRIPTOR_NUMBER, -1);
    if (fd >= 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return io;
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
    const char* cwd;
    std::vector<const char*> paths;  // candidates of program_paths, null-terminated
    std::vector<char*> argv;         // args, null-terminated
    std::vector<char*> sh_argv;      // "/bin/sh", <slot for the file>, args[1..], null
    struct sigaction dfl;            // SIG_DFL with an empty mask
    sigset_t none;
};

[[noreturn]] void run_child(ChildPlan& c) {
    // Signals stay blocked from before fork until the handlers inherited from
    // the launcher are gone, so none of them can run in the child. An ignored
    // SIGPIPE would survive exec; the child gets the default.
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction cur;
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &cur) < 0) continue;
        if (sig == SIGPIPE || (cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN))
            sigaction(sig, &c.dfl, nullptr);
    }
    sigprocmask(SIG_SETMASK, &c.none, nullptr);
    setsid();
    if (dup2(c.in_r, 0) < 0 || dup2(c.out_w, 1) < 0 || dup2(c.out_w, 2) < 0) _exit(127);
    close(c.in_r);
    close(c.in_w);
    close(c.out_r);
    close(c.out_w);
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

SetupProc* setup_start(const std::vector<std::string>& args, const std::string& cwd, const std::string& log_path) {
    SetupProc* p = new SetupProc;
    p->mutex = SDL_CreateMutex();
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    SDL_Log("builder: %s (in %s, its log %s)", joined.c_str(), cwd.c_str(), log_path.c_str());
    if (!log_path.empty()) p->log = open_log(log_path);
    setenv("PYTHONIOENCODING", "utf-8", 1);
    setenv("PYTHONUNBUFFERED", "1", 1);

    int out[2], in[2];
    if (!make_pipe(out)) {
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

    ChildPlan c;
    c.in_r = in[0];
    c.in_w = in[1];
    c.out_r = out[0];
    c.out_w = out[1];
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
    std::memset(&c.dfl, 0, sizeof c.dfl);
    c.dfl.sa_handler = SIG_DFL;
    sigemptyset(&c.dfl.sa_mask);
    sigemptyset(&c.none);

    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) run_child(c);
    int fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) SDL_Log("builder: fork failed: %s", std::strerror(fork_errno));

    p->pid = pid > 0 ? (int32_t)pid : -1;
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
    }
    SDL_UnlockMutex(p->mutex);
    return any;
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

bool setup_finished(SetupProc* p, int* exit_code) {
    SDL_LockMutex(p->mutex);
    bool drained = p->ended && p->head == p->queued.size();
    SDL_UnlockMutex(p->mutex);
    if (!drained) return false;
    if (p->pid > 0) {
        int status = 0;
        pid_t w;
        do w = waitpid(p->pid, &status, WNOHANG);
        while (w < 0 && errno == EINTR);
        if (w == 0) return false;  // output closed, process not yet gone
        const char* note = "";
        if (w == p->pid) {
            p->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        } else {  // e.g. SIGCHLD ignored: the kernel reaped it for us
            p->exit_code = 1;
            note = " (status lost)";
        }
        SDL_Log("builder ended: exit %d%s", p->exit_code, note);
        p->pid = -1;
    }
    if (exit_code) *exit_code = p->exit_code;
    return true;
}

namespace {

// The group is the child's own only after its setsid; a child that has not
// got there yet is signalled directly (its signals are still blocked, so the
// signal waits and ends it as soon as they are unblocked).
void stop_group(pid_t pid) {
    if (kill(-pid, SIGTERM) < 0 && errno == ESRCH) kill(pid, SIGTERM);
}

}  // namespace

void setup_kill(SetupProc* p) {
    if (p && p->pid > 0) stop_group(p->pid);
}

void setup_free(SetupProc* p) {
    if (!p) return;
    if (p->pid > 0) stop_group(p->pid);
    // Before waiting: a child that ignores SIGTERM but reads its input to the
    // end then ends instead of keeping the wait below going forever.
    if (p->in_fd >= 0) close(p->in_fd);
    p->in_fd = -1;
    if (p->thread) SDL_WaitThread(p->thread, nullptr);
    if (p->pid > 0) {
        int status = 0;
        while (waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (p->out_fd >= 0) close(p->out_fd);
    if (p->log) SDL_CloseIO(p->log);
    if (p->mutex) SDL_DestroyMutex(p->mutex);
    delete p;
}
