// Applying a verified download: the new AppImage takes the launcher's place
// without a moment in which there is no whole launcher under that name, is
// started as a detached process, and this launcher waits (with its window
// gone) until the new one reports its first frame; without that report the
// previous launcher goes back in place. Also the start-up side: a swap that
// a killed launcher left half done is finished or undone, an older launcher
// hands over to the newer AppImage recorded in its settings, and the
// leftovers of earlier updates are removed from the "update" folder.
//
// Index
// - [SECTION] The swap and its journal
// - [SECTION] Starting the new launcher and waiting for its report
// - [SECTION] The new launcher's report
// - [SECTION] Hand-over to a newer AppImage, and the settings it takes along
// - [SECTION] Clean-up of the update folder

#include <SDL3/SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "update/update.h"

extern char** environ;

namespace {

// A list of a few paths; anything far larger is not one.
const uint64_t CLEANUP_MAX_BYTES = 1u << 20;
// The journal holds three short lines.
const uint64_t JOURNAL_MAX_BYTES = 64u << 10;
// The variable that hands the new launcher its end of the report channel.
const char* const REPORT_ENV = "QMRCH_UPDATE_REPORT";
// Set for the newer launcher that an older one handed over to: it hands
// over no further.
const char* const HANDED_ENV = "QMRCH_HANDED_OVER";
// From SIGTERM to SIGKILL for a new launcher that never reported, looked
// at every STOP_STEP_MS.
const int STOP_GRACE_MS = 3000;
const int STOP_STEP_MS = 50;
// The longest wait for the new launcher's first frame, in its trial start
// and in its real start (tests shorten it).
const int FIRST_FRAME_WAIT_MS = 15000;
// How often a wait for the new launcher looks again at whether it ended.
const int WATCH_STEP_MS = 100;
// ... and, once its output pipe is closed, in the trial start.
const int TRIAL_STEP_MS = 20;
// The report channel carries one short line; more is not kept.
const size_t REPORT_MAX_BYTES = 4096;
// The trial start's output kept, and its lines logged: a few are expected.
const size_t TRIAL_OUTPUT_MAX_BYTES = 16384;
const int TRIAL_LOG_LINES = 40;
// The trial start's line that names its version.
const char SELF_TEST_OK[] = "self-test ok ";
// fusermount ends at once; one that does not is killed after this.
const int FUSERMOUNT_WAIT_MS = 2000;
const int FUSERMOUNT_STEP_MS = 10;
// The old launcher file may refuse its removal for a moment while it is
// still open elsewhere: tries, and the pause between them.
const int REMOVE_TRIES = 20;
const int REMOVE_RETRY_MS = 100;

// Whole seconds of a wait in ms, rounded up, for the player's words.
int whole_secs(int ms) { return (ms + 999) / 1000; }

// Whether the environment entry "NAME=value" sets name.
bool env_sets(const char* entry, const char* name) {
    size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

std::string errno_text(int err) { return strerror(err); }

bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The swap and its journal
//-----------------------------------------------------------------------------
// Files in the update folder F while a swap runs:
//   F/Quillmarch.AppImage             always a whole launcher, the old or the new
//   F/Quillmarch.AppImage.old-update  the previous launcher (a hard link, else a copy)
//   F/Quillmarch.AppImage.swap        the journal: the download's path, whether a
//                                     launcher was in place before, and the state
//                                     ("swapping", then "done" or "back")
// The download leaves its own name only by the one rename onto the
// launcher's name, so its presence tells whether that rename happened.

Swap swap_paths(const std::string& file, const std::string& folder) {
    Swap s;
    s.file = file;
    s.target = path_join(folder, "Quillmarch.AppImage");
    s.keep = s.target + ".old-update";
    s.journal = s.target + ".swap";
    return s;
}

namespace {

bool write_journal(const Swap& s, const char* state) {
    Settings j;
    j.set("state", state);
    j.set("file", s.file);
    j.set("previous", s.previous ? "1" : "0");
    return write_file_atomic(s.journal, settings_text(j));
}

// The journal's state, with s.file and s.previous filled from it; "" when
// there is none, "?" when it cannot be trusted (a download path outside the
// folder's "update" folder, or no state).
std::string read_journal(Swap& s) {
    std::string text;
    FileRead r = read_file_capped(s.journal, JOURNAL_MAX_BYTES, text);
    if (r == FILE_MISSING) return "";
    if (r != FILE_READ) return "?";
    Settings j = settings_parse(text);
    std::string folder = s.target.substr(0, s.target.size() - std::strlen("Quillmarch.AppImage"));
    s.file = j.get("file");
    s.previous = j.get("previous") == "1";
    std::string state = j.get("state");
    bool file_ok = !s.file.empty() && s.file[0] == '/' && path_within(s.file, path_join(folder, "update"));
    if (!file_ok || (state != "swapping" && state != "done" && state != "back")) return "?";
    return state;
}

// dst becomes a whole copy of src: written under a temporary name and renamed.
bool copy_whole(const std::string& src, const std::string& dst) {
    std::string tmp = dst + ".copy";
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    bool ok = out >= 0;
    char buf[1 << 16];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t at = 0; ok && at < n;) {
            ssize_t w = write(out, buf + at, (size_t)(n - at));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            at += w;
        }
    }
    ok = ok && fsync(out) == 0;
    int err = errno;
    close(in);
    if (out >= 0) close(out);
    ok = ok && rename(tmp.c_str(), dst.c_str()) == 0;
    if (!ok) {
        err = errno;
        unlink(tmp.c_str());
        errno = err;
    }
    return ok;
}

// Undoes what the swap did, as far as it got: the previous launcher back
// under the launcher's name, or, with none before, the new file back under
// the download's name (kept for another try).
bool swap_undo(const Swap& s) {
    if (path_is_file(s.file)) {
        // The new file never got the launcher's name: the kept link goes.
        return unlink(s.keep.c_str()) == 0 || errno == ENOENT;
    }
    if (s.previous) return !exists(s.keep) || rename(s.keep.c_str(), s.target.c_str()) == 0;
    return !exists(s.target) || rename(s.target.c_str(), s.file.c_str()) == 0;
}

// The process that runs a swap holds an exclusive lock on the update folder
// from its first step until it is settled (an open folder with flock; the
// lock ends with the process, however it ends). Another start that finds it
// taken leaves the swap to that process. The descriptor, -1 when taken.
int lock_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? -1 : -2;  // -2: no lock to be had (the swap goes on without)
}
void unlock_folder(int fd) {
    if (fd >= 0) close(fd);
}

// The journal names this launcher's own file: the start of what the swap
// put in place.
bool running_as(const std::string& target) {
    const char* img = std::getenv("APPIMAGE");
    struct stat a, b;
    return img && *img && stat(img, &a) == 0 && stat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

static SwapFound recover_locked(Swap& s);

// Step 1: the journal, before anything changes.
static bool step_journal(Swap& s, std::string& error) {
    s.previous = path_is_file(s.target);
    if (write_journal(s, "swapping")) return true;
    error = "Quillmarch.AppImage.swap: " + errno_text(errno ? errno : EIO);
    return false;
}

static bool g_copy_only = false;  // tests: behave as on a file system without hard links

// Step 2: the previous launcher kept under a second name.
static bool step_keep(Swap& s, std::string& error) {
    if (!s.previous) return true;
    unlink(s.keep.c_str());  // a stale one of an earlier run
    if (!g_copy_only && link(s.target.c_str(), s.keep.c_str()) == 0) return true;
    // File systems without hard links get a copy.
    if (copy_whole(s.target, s.keep)) return true;
    error = "Quillmarch.AppImage.old-update: " + errno_text(errno);
    return false;
}

// Step 3: the one atomic rename; the launcher's name goes from the whole old
// file to the whole new one.
static bool step_rename(Swap& s, std::string& error) {
    if (rename(s.file.c_str(), s.target.c_str()) == 0) return true;
    error = "Quillmarch.AppImage: " + errno_text(errno);
    return false;
}

void swap_copy_only_for_tests(bool on) { g_copy_only = on; }

const SwapStep SWAP_STEPS[] = {step_journal, step_keep, step_rename};
const int SWAP_STEP_COUNT = (int)(sizeof SWAP_STEPS / sizeof SWAP_STEPS[0]);

bool swap_mark(const Swap& s, bool keep_new) { return write_journal(s, keep_new ? "done" : "back"); }

bool swap_settle(const Swap& s, bool keep_new) {
    // The journal says the outcome first, so that a kill on the way is
    // carried on by the next start in the same direction.
    if (!swap_mark(s, keep_new)) return false;
    bool ok = keep_new ? (unlink(s.keep.c_str()) == 0 || errno == ENOENT) : swap_undo(s);
    if (!ok) {
        SDL_Log("update: %s: %s", keep_new ? s.keep.c_str() : s.target.c_str(), strerror(errno));
        return false;
    }
    unlink(s.journal.c_str());
    return true;
}

namespace {

// What a swap cut short by a kill leaves besides the journal: the journal's
// temporary file (its writer gone) and a half-made copy of the previous
// launcher. Only a swap makes them, and only while it holds the folder's
// lock, so with the lock held they are leftovers.
bool leftovers_there(const Swap& s) {
    if (exists(s.keep + ".copy")) return true;
    std::string folder = s.target.substr(0, s.target.rfind('/'));
    std::string prefix = "Quillmarch.AppImage.swap.tmp";
    bool found = false;
    auto each = [](void* user, const char*, const char* name) -> SDL_EnumerationResult {
        const std::string& p = *(const std::string*)((void**)user)[0];
        if (std::strncmp(name, p.c_str(), p.size()) != 0) return SDL_ENUM_CONTINUE;
        *(bool*)((void**)user)[1] = true;
        return SDL_ENUM_SUCCESS;
    };
    void* ctx[2] = {&prefix, &found};
    SDL_EnumerateDirectory(folder.c_str(), each, ctx);
    return found;
}

void remove_leftovers(const Swap& s) {
    std::string copy = s.keep + ".copy";
    if (unlink(copy.c_str()) == 0) SDL_Log("update: removed %s, left by a copy that was cut short", copy.c_str());
    remove_stale_temporaries(s.journal);
}

}  // namespace

SwapFound update_swap_recover(const std::string& folder) {
    Swap s = swap_paths("", folder);
    bool journal = exists(s.journal);
    if (!journal && !leftovers_there(s)) return SWAP_NONE;
    int lock = lock_folder(folder);
    if (lock == -1) {
        SDL_Log("update: a launcher is swapping %s: left to it", s.target.c_str());
        return SWAP_NONE;
    }
    remove_leftovers(s);
    SwapFound found = journal ? recover_locked(s) : SWAP_NONE;
    unlock_folder(lock);
    return found;
}

static SwapFound recover_locked(Swap& s) {
    std::string state = read_journal(s);
    if (state.empty()) return SWAP_NONE;
    if (state == "?") {
        // Nothing to go by but the files: a whole launcher stays; the kept
        // one fills the name only when it is empty.
        if (!path_is_file(s.target) && path_is_file(s.keep)) rename(s.keep.c_str(), s.target.c_str());
        else unlink(s.keep.c_str());
        unlink(s.journal.c_str());
        SDL_Log("update: %s could not be read: the launcher in place stays", s.journal.c_str());
        return SWAP_UNDONE;
    }
    bool renamed = !path_is_file(s.file);
    if (state == "done" || (state == "swapping" && renamed && running_as(s.target))) {
        if (state == "swapping") {
            // This launcher is the new one: its first frame ends the swap.
            SDL_Log("update: this launcher was just put in place; the previous one goes after the first frame");
            return SWAP_LEFT;
        }
        swap_settle(s, true);
        SDL_Log("update: the swap a stopped launcher left is finished: %s is the new launcher", s.target.c_str());
        return SWAP_FINISHED;
    }
    // Never confirmed, or already on its way back: the previous launcher
    // is the one known to start.
    swap_settle(s, false);
    SDL_Log("update: the swap a stopped launcher left is undone: %s is the previous launcher", s.target.c_str());
    return SWAP_UNDONE;
}

//-----------------------------------------------------------------------------
// [SECTION] Starting the new launcher and waiting for its report
//-----------------------------------------------------------------------------

namespace {

// The swap, the start and the wait for the new launcher's report (thread
// "update-watch").
struct Watch {
    std::atomic<int> state{0};  // 0 idle, 1 swapping and waiting, 2 the new launcher runs, 3 it did not
    std::mutex mutex;           // guards error
    std::string error;          // why it did not start (state 3), for the log; written before state 3
    int why = WHY_OTHER;        // the same for the player's words, under mutex
    int why_value = 0;          // its exit code, or the seconds waited
    std::atomic<int> wait_ms{FIRST_FRAME_WAIT_MS};  // the longest wait for the first frame (trial and start)
    std::atomic<int> trial_ms{0};     // how long the last trial start took (the benchmark reads it)
    std::atomic<bool> trying{false};  // the trial start runs (state 1): the window may stay
    Swap swap;                  // written by appimage_update before the thread starts
};
Watch W;

// Ends the new launcher's process group: SIGTERM, SIGKILL after the grace.
void stop_group(pid_t pid) {
    if (kill(-pid, SIGTERM) < 0 && errno == ESRCH) kill(pid, SIGTERM);
    for (int waited = 0; waited < STOP_GRACE_MS; waited += STOP_STEP_MS) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        SDL_Delay(STOP_STEP_MS);
    }
    if (kill(-pid, SIGKILL) < 0 && errno == ESRCH) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// What the new launcher said: "running VERSION" once its first frame is on
// screen, or "exec ERRNO" from the child when the start itself failed.
// False when it did not start, with why set (and kind and value for the
// player's words); one that hangs is stopped.
bool wait_report(int fd, pid_t pid, int wait_ms, std::string& why, int& kind, int& value) {
    uint64_t deadline = SDL_GetTicks() + (uint64_t)wait_ms;
    std::string got;
    bool open = true;
    for (;;) {
        size_t nl = got.find('\n');
        if (nl != std::string::npos) {
            std::string line = got.substr(0, nl);
            if (line.compare(0, 8, "running ") == 0) {
                SDL_Log("update: the new launcher runs (%s)", line.c_str() + 8);
                return true;
            }
            int err = 0;
            if (std::sscanf(line.c_str(), "exec %d", &err) == 1 && err > 0) {
                why = "Quillmarch.AppImage: " + errno_text(err);
                kind = WHY_EXEC;
                value = err;
                waitpid(pid, nullptr, 0);
                return false;
            }
            got.erase(0, nl + 1);
            continue;
        }
        uint64_t now = SDL_GetTicks();
        if (now >= deadline) break;
        int left = (int)(deadline - now);
        if (open) {
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, left);
            if (r < 0 && errno != EINTR) open = false;
            if (r > 0) {
                char buf[256];
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n > 0 && got.size() < REPORT_MAX_BYTES) got.append(buf, (size_t)n);
                else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) open = false;
            }
            continue;
        }
        // The channel closed without a report: a launcher that ended. One
        // that closed it and still runs gets the rest of the time.
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            kind = WHY_ENDED;
            value = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            why = WIFEXITED(status) ? "it ended at once with exit code " + std::to_string(WEXITSTATUS(status))
                                    : "it ended at once on signal " + std::to_string(WTERMSIG(status));
            return false;
        }
        SDL_Delay((Uint32)std::min(left, WATCH_STEP_MS));
    }
    kind = WHY_NO_WINDOW;
    value = whole_secs(wait_ms);
    why = "no window within " + std::to_string(value) + " s";
    stop_group(pid);
    return false;
}

// The child's side between fork and exec, with calls that are safe there:
// "WORD ERRNO\n" for a start that failed, word at most 16 bytes.
struct ErrnoLine {
    char text[40];
    int size;
};

ErrnoLine errno_line(const char* word, int err) {
    ErrnoLine l;
    int at = 0;
    while (*word && at < 16) l.text[at++] = *word++;
    l.text[at++] = ' ';
    char digits[16];
    int n = 0;
    unsigned v = err > 0 ? (unsigned)err : 1u;
    do digits[n++] = (char)('0' + v % 10), v /= 10;
    while (v && n < 15);
    while (n > 0) l.text[at++] = digits[--n];
    l.text[at++] = '\n';
    l.size = at;
    return l;
}

// Executes argv with envp in folder; returns only when that failed, with
// the errno of the call that failed.
int exec_in(const std::string& folder, char** argv, char** envp) {
    if (chdir(folder.c_str()) == 0) execve(argv[0], argv, envp);
    return errno;
}

// The pointers execve takes, into env's strings.
std::vector<char*> env_pointers(std::vector<std::string>& env) {
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    return envp;
}

// Starts target in folder with the environment env and the report channel
// child_fd; the new launcher's pid, or -1 with errno set.
pid_t start_new(const std::string& target, const std::string& folder, std::vector<std::string>& env, int child_fd) {
    std::vector<char*> envp = env_pointers(env);
    std::string path = target;
    char* argv[] = {&path[0], nullptr};
    pid_t pid = fork_child();
    if (pid == 0) {
        setsid();
        fcntl(child_fd, F_SETFD, 0);  // inherited across exec
        ErrnoLine l = errno_line("exec", exec_in(folder, argv, envp.data()));
        (void)!send(child_fd, l.text, (size_t)l.size, MSG_NOSIGNAL);
        _exit(127);
    }
    return pid;
}

// The trial start: the downloaded file, run once as "FILE --self-test" in
// folder before anything is replaced, must open its hidden window with its
// renderer and fonts, present one frame, print "self-test ok VERSION" with
// the offered version and end with 0, all within wait_ms. False with why,
// kind and value set otherwise; one that hangs is stopped (SIGTERM, then
// SIGKILL), and it dies with this launcher's thread if that is killed.
bool trial_start(const std::string& file, const std::string& folder, std::vector<std::string>& env,
                 const std::string& version, int wait_ms, std::string& why, int& kind, int& value) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = "pipe: " + errno_text(errno);
        return false;
    }
    std::vector<char*> envp = env_pointers(env);
    std::string path = file;
    char arg[] = "--self-test";
    char* argv[] = {&path[0], arg, nullptr};
    pid_t parent = getpid();
    pid_t pid = fork_child();
    if (pid == 0) {
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the launcher died before the line above
        int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_in >= 0) dup2(null_in, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        ErrnoLine l = errno_line("exec-error", exec_in(folder, argv, envp.data()));
        (void)!write(1, l.text, (size_t)l.size);
        _exit(127);
    }
    int fork_err = errno;
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        why = "fork: " + errno_text(fork_err);
        return false;
    }
    // Its output, bounded: a few lines are expected.
    std::string got;
    uint64_t deadline = SDL_GetTicks() + (uint64_t)wait_ms;
    bool open_pipe = true, ended = false, timed_out = false;
    int status = 0;
    while (!ended) {
        uint64_t now = SDL_GetTicks();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        int left = (int)std::min<uint64_t>(deadline - now, WATCH_STEP_MS);
        if (open_pipe) {
            pollfd p{out[0], POLLIN, 0};
            int r = poll(&p, 1, left);
            if (r > 0) {
                char buf[1024];
                ssize_t n = read(out[0], buf, sizeof buf);
                if (n > 0 && got.size() < TRIAL_OUTPUT_MAX_BYTES)
                    got.append(buf, std::min((size_t)n, TRIAL_OUTPUT_MAX_BYTES - got.size()));
                else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) open_pipe = false;
            }
        } else {
            SDL_Delay((Uint32)std::min(left, TRIAL_STEP_MS));
        }
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
    }
    if (timed_out) stop_group(pid);
    // What it said after it ended, if anything is still in the pipe.
    for (char buf[1024]; got.size() < TRIAL_OUTPUT_MAX_BYTES;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, std::min((size_t)n, TRIAL_OUTPUT_MAX_BYTES - got.size()));
    }
    close(out[0]);
    // Its lines go into this launcher's log, for the player's report.
    std::string said;
    int exec_err = 0;
    size_t at = 0;
    for (int lines = 0; at < got.size() && lines < TRIAL_LOG_LINES; lines++) {
        size_t nl = got.find('\n', at);
        std::string line = got.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? got.size() : nl + 1;
        SDL_Log("update: trial start: %.300s", line.c_str());
        if (line.compare(0, sizeof SELF_TEST_OK - 1, SELF_TEST_OK) == 0)
            said = line.substr(sizeof SELF_TEST_OK - 1);
        std::sscanf(line.c_str(), "exec-error %d", &exec_err);
    }
    if (timed_out) {
        kind = WHY_TRIAL_SILENT;
        value = whole_secs(wait_ms);
        why = "the trial start drew no frame within " + std::to_string(value) + " s";
        return false;
    }
    if (exec_err > 0) {
        kind = WHY_TRIAL_EXEC;
        value = exec_err;
        why = "the trial start failed: " + errno_text(exec_err);
        return false;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != 0 || said.empty()) {
        kind = WHY_TRIAL_ENDED;
        value = code;
        why = "the trial start ended with exit code " + std::to_string(code) +
              (code == 0 ? " without saying that it drew a frame" : "");
        return false;
    }
    if (!version.empty() && said != version) {
        kind = WHY_TRIAL_VERSION;
        why = "the trial start is version " + said.substr(0, 40) + ", not " + version;
        return false;
    }
    return true;
}

// What the thread needs besides the swap: made on the UI thread.
struct Start {
    std::string folder;
    std::string version;           // the version offered; the trial start must name it ("" any)
    std::vector<std::string> env;  // the new launcher's environment
};
Start g_start;

// The swap, the start and the wait (thread "update-watch"): file work that
// may take a while (a copy where hard links fail) and the wait of up to 15 s
// stay off the UI thread, whose window is gone meanwhile.
int SDLCALL watch_thread(void*) {
    Swap s = W.swap;
    std::string why;
    int kind = WHY_OTHER, value = 0;
    // The trial start comes first: a file that has not drawn a frame on this
    // system never takes the launcher's name, whatever happens later (a
    // kill of this launcher included).
    uint64_t trial_at = SDL_GetTicks();
    bool ok = trial_start(s.file, g_start.folder, g_start.env, g_start.version, W.wait_ms.load(), why, kind, value);
    W.trying.store(false);
    if (ok) SDL_Log("update: the trial start of %s drew a frame in %llu ms", s.file.c_str(),
                    (unsigned long long)(SDL_GetTicks() - trial_at));
    else SDL_Log("update: %s not installed: %s", s.file.c_str(), why.c_str());
    W.trial_ms.store((int)(SDL_GetTicks() - trial_at));
    int lock = -1;
    if (ok) {
        lock = lock_folder(g_start.folder);
        if (lock == -1) {
            ok = false;
            why = "another launcher is updating " + g_start.folder;
            kind = WHY_BUSY;
        }
    }
    for (int i = 0; ok && i < SWAP_STEP_COUNT; i++) {
        if (SWAP_STEPS[i](s, why)) continue;
        SDL_Log("update: %s -> %s failed: %s", s.file.c_str(), s.target.c_str(), why.c_str());
        if (i > 0) swap_settle(s, false);
        kind = WHY_SWAP;
        ok = false;
    }
    int pair[2] = {-1, -1};
    if (ok && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = "socketpair: " + errno_text(errno);
        swap_settle(s, false);
        kind = WHY_SWAP;
        ok = false;
    }
    pid_t pid = -1;
    if (ok) {
        SDL_Log("update: %s is the new Quillmarch.AppImage, starting it", s.file.c_str());
        g_start.env.push_back(std::string(REPORT_ENV) + "=" + std::to_string(pair[1]));
        pid = start_new(s.target, g_start.folder, g_start.env, pair[1]);
        int fork_err = errno;
        close(pair[1]);
        if (pid < 0) {
            close(pair[0]);
            why = "fork: " + errno_text(fork_err);
            swap_settle(s, false);
            kind = WHY_SWAP;
            ok = false;
        }
    }
    if (ok) {
        ok = wait_report(pair[0], pid, W.wait_ms.load(), why, kind, value);
        close(pair[0]);
        if (ok) {
            // The new launcher ends the swap at its first frame too; whichever
            // comes second finds the journal gone.
            Swap now = s;
            if (read_journal(now) == "swapping" && swap_settle(s, true))
                SDL_Log("update: the new launcher runs: the previous one is removed");
        } else {
            SDL_Log("update: %s did not start: %s; the previous launcher is back", s.target.c_str(), why.c_str());
            swap_settle(s, false);
        }
    }
    unlock_folder(lock);
    if (!ok) {
        std::lock_guard<std::mutex> guard(W.mutex);
        W.error = why;
        W.why = kind;
        W.why_value = value;
    }
    W.state.exchange(ok ? 2 : 3);
    return 0;
}

}  // namespace

bool appimage_update(const std::string& file, const std::string& folder, const std::string& version,
                     std::string& error) {
    if (W.state.load() == 1) {
        error = "Quillmarch.AppImage: " + errno_text(EBUSY);
        return false;
    }
    Swap s = swap_paths(file, folder);
    if (chmod(file.c_str(), 0755) != 0) {
        int err = errno;
        error = "Quillmarch.AppImage: " + errno_text(err);
        SDL_Log("update: %s -> %s failed: %s", file.c_str(), s.target.c_str(), strerror(err));
        return false;
    }
    // The environment is copied here: the thread must not read it while
    // this one may change it.
    g_start.folder = folder;
    g_start.version = version;
    g_start.env.clear();
    for (char** e = environ; e && *e; e++) {
        if (!env_sets(*e, REPORT_ENV) && !env_sets(*e, HANDED_ENV))
            g_start.env.push_back(*e);
    }
    W.swap = s;
    {
        std::lock_guard<std::mutex> lock(W.mutex);
        W.error.clear();
    }
    // The new launcher takes the lock while this one is still running.
    single_instance_release();
    W.trying.store(true);
    W.state.exchange(1);
    SDL_Thread* t = SDL_CreateThread(watch_thread, "update-watch", nullptr);
    if (!t) {
        error = std::string("no thread for the update: ") + SDL_GetError();
        W.trying.store(false);
        W.state.exchange(0);
        single_instance_take();
        return false;
    }
    SDL_DetachThread(t);
    return true;
}

int update_watch_poll(std::string* error) {
    int s = W.state.load();
    if (s == 3 && error) {
        std::lock_guard<std::mutex> lock(W.mutex);
        *error = W.error;
    }
    return s;
}

int update_watch_why(int* value) {
    std::lock_guard<std::mutex> lock(W.mutex);
    if (value) *value = W.why_value;
    return W.why;
}

void update_watch_reset() {
    int s = W.state.load();
    if (s == 2 || s == 3) W.state.exchange(0);
}

void update_watch_wait_for_tests(int ms) { W.wait_ms.exchange(ms > 0 ? ms : FIRST_FRAME_WAIT_MS); }
int update_trial_ms() { return W.trial_ms.load(); }
bool update_watch_trying() { return W.state.load() == 1 && W.trying.load(); }

//-----------------------------------------------------------------------------
// [SECTION] The new launcher's report
//-----------------------------------------------------------------------------

namespace {
int g_report_fd = -1;  // the older launcher's channel, until the first frame

// A swap this launcher, running as the file it put in place, must finish
// once the folder's lock is free (UI thread).
bool g_settle_pending = false;
uint64_t g_settle_next = 0;  // SDL_GetTicks() of the next try
const uint64_t SETTLE_EVERY_MS = 250;
enum Settle { SETTLE_NONE, SETTLE_DONE, SETTLE_HELD };

// Ends the open swap that put this launcher in place; SETTLE_HELD while
// another process holds the folder's lock.
Settle settle_own_swap() {
    const char* img = std::getenv("APPIMAGE");
    if (!img || !*img) return SETTLE_NONE;
    std::string path = img;
    size_t k = path.rfind('/');
    if (k == std::string::npos || path.compare(k + 1, std::string::npos, "Quillmarch.AppImage") != 0)
        return SETTLE_NONE;
    Swap s = swap_paths("", path.substr(0, k));
    if (!exists(s.journal)) return SETTLE_NONE;
    int lock = lock_folder(path.substr(0, k));
    if (lock == -1) return SETTLE_HELD;
    Settle r = SETTLE_NONE;
    if (read_journal(s) == "swapping" && !path_is_file(s.file) && running_as(s.target) && swap_settle(s, true)) {
        SDL_Log("update: this launcher runs: the previous one is removed");
        r = SETTLE_DONE;
    }
    unlock_folder(lock);
    return r;
}
}

void update_report_take() {
    const char* v = std::getenv(REPORT_ENV);
    if (!v) return;
    std::string text = v;
    unsetenv(REPORT_ENV);  // the builder and the game must not inherit it
    struct stat st;
    bool digits = !text.empty() && text.size() < 8 && text.find_first_not_of("0123456789") == std::string::npos;
    int fd = digits ? std::atoi(text.c_str()) : -1;
    if (fd <= 2 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        SDL_Log("%s=%s ignored: no channel of an older launcher", REPORT_ENV, text.c_str());
        return;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    g_report_fd = fd;
}

void update_report_running(const std::string& version) {
    if (g_report_fd >= 0) {
        std::string line = "running " + (version.empty() ? std::string("?") : version) + "\n";
        (void)!send(g_report_fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(g_report_fd);
        g_report_fd = -1;
    }
    // Started as the file a swap put in place: the previous launcher and the
    // journal go now, also when the older launcher is no longer there.
    g_settle_pending = settle_own_swap() == SETTLE_HELD;
    g_settle_next = SDL_GetTicks() + SETTLE_EVERY_MS;
}

void update_settle_poll() {
    if (!g_settle_pending || SDL_GetTicks() < g_settle_next) return;
    g_settle_next = SDL_GetTicks() + SETTLE_EVERY_MS;
    // The older launcher held the folder: it settles the swap itself after
    // this one's report, unless it was killed first; then its lock went with
    // it, and this launcher finishes the swap.
    g_settle_pending = settle_own_swap() == SETTLE_HELD;
}

//-----------------------------------------------------------------------------
// [SECTION] Hand-over to a newer AppImage, and the settings it takes along
//-----------------------------------------------------------------------------

namespace {

// Started from a mounted AppImage, this process keeps its image mounted for
// as long as it lives, and a hand-over lives on in the same process: the
// image is detached now (fusermount's lazy unmount), so it is gone from the
// system's mounts while its files stay readable for the moment until the
// exec, after which its serving process sees the mount end and removes the
// folder. A folder release or an extracted image has no mount to detach.
void detach_own_mount() {
    const char* appdir = std::getenv("APPDIR");
    const char* image = std::getenv("APPIMAGE");
    if (!appdir || !*appdir || !image || !*image) return;
    struct stat here, above;
    std::string dir = appdir;
    if (stat(dir.c_str(), &here) != 0 || stat((dir + "/..").c_str(), &above) != 0 || here.st_dev == above.st_dev)
        return;
    for (const char* tool : {"fusermount3", "fusermount"}) {
        pid_t pid = fork_child();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null_fd >= 0) dup2(null_fd, 1), dup2(null_fd, 2);
            execlp(tool, tool, "-u", "-z", "--", appdir, (char*)nullptr);
            _exit(127);
        }
        if (pid < 0) return;
        int status = 0;
        // fusermount ends at once; one that does not is not waited for long.
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += FUSERMOUNT_STEP_MS) {
            if (waited >= FUSERMOUNT_WAIT_MS) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            SDL_Delay(FUSERMOUNT_STEP_MS);
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            SDL_Log("update: %s detached before the hand-over", appdir);
            return;
        }
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 127)) break;  // the tool ran and refused
    }
    SDL_Log("update: %s stays mounted until this process ends", appdir);
}

}  // namespace

std::string handover_target(const Settings& s, const std::string& running) {
    std::string path = s.get("handover"), version = s.get("handover_version");
    if (path.empty() || path[0] != '/' || !version_newer(version, running)) return "";
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return "";
    // A swap still open there may yet be undone; the next start settles it.
    if (exists(path + ".swap") || running_as(path)) return "";
    return path;
}

void update_hand_over(char** argv, const Settings& s, const std::string& running) {
    if (std::getenv(HANDED_ENV)) {
        unsetenv(HANDED_ENV);  // once: the newer launcher hands over no further
        SDL_Log("update: started by an older launcher's hand-over");
        return;
    }
    // Started by an update, this launcher is the one the older launcher
    // waits for: it reports itself rather than handing over.
    if (g_report_fd >= 0) return;
    std::string target = handover_target(s, running);
    if (target.empty()) return;
    SDL_Log("update: %s is newer (%s) than this launcher (%s): starting it instead", target.c_str(),
            s.get("handover_version").c_str(), running.c_str());
    std::vector<char*> args{&target[0]};
    for (int i = 1; argv && argv[i]; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    setenv(HANDED_ENV, "1", 1);
    single_instance_release();
    detach_own_mount();
    child_signals_reset();  // the newer launcher starts as a fresh process would
    execv(target.c_str(), args.data());
    int err = errno;
    unsetenv(HANDED_ENV);
    // The lock was never taken here (the hand-over comes first): main takes it.
    SDL_Log("update: %s did not start (%s): this launcher goes on", target.c_str(), strerror(err));
}

bool update_carry_settings(const Settings& s, const std::string& install, const std::string& folder) {
    std::string path = path_join(folder, "quillmarch-launcher.ini");
    if (same_path(path, settings_path()) || exists(path)) return false;
    Settings c = s;
    // Where the game is stays where it is: the new launcher's own default
    // would be beside its own file.
    if (c.get("install").empty() && !install.empty()) c.set("install", install);
    if (!write_file_atomic(path, settings_text(c))) return false;
    SDL_Log("update: the new launcher gets these settings: %s", path.c_str());
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Clean-up of the update folder
//-----------------------------------------------------------------------------

void update_cleanup(const std::string& root) {
    std::string dir = path_join(root, "update"), list = path_join(dir, "cleanup.txt");
    std::vector<std::string> kept;
    std::string text;
    if (read_file_capped(list, CLEANUP_MAX_BYTES, text) == FILE_READ) {
        size_t at = 0;
        while (at <= text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.find(".old-update") == std::string::npos) continue;
            // A file still open elsewhere may refuse for a moment.
            for (int tries = 0; path_is_file(line) && !SDL_RemovePath(line.c_str()) && tries < REMOVE_TRIES; tries++)
                SDL_Delay(REMOVE_RETRY_MS);
            if (path_is_file(line)) kept.push_back(line);
        }
    }
    if (!kept.empty()) {
        std::string out;
        for (const std::string& k : kept) out += k + "\n";
        write_file_atomic(list, out);
        return;
    }
    SDL_RemovePath(list.c_str());
    auto each = [](void* user, const char* parent, const char* name) -> SDL_EnumerationResult {
        std::string n(name), path = path_join(parent, name);
        if ((n.find(".zip") != std::string::npos || n.find(".AppImage") != std::string::npos ||
             n.find(".log") != std::string::npos) &&
            path_is_file(path))
            ((std::vector<std::string>*)user)->push_back(path);
        return SDL_ENUM_CONTINUE;
    };
    std::vector<std::string> doomed;
    SDL_EnumerateDirectory(dir.c_str(), each, &doomed);
    for (const std::string& p : doomed) SDL_RemovePath(p.c_str());
    SDL_RemovePath(dir.c_str());
}
