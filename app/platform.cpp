// Platform services: where the launcher lives, path helpers, disk space, the
// single-instance lock, the preferred language and the hardware queries.
// The OS calls of the application core (flock, statvfs, the DMI files, the
// raise channel's socket) are kept here. Main thread only, except the raise
// channel's listening thread, which only accepts and pushes SDL events,
// and the process walk, which any thread may use.
//
// Two ways to run: from an extracted release folder (own files beside the
// executable) or from an AppImage ($APPIMAGE names the image file; own files
// beside that file, since the executable sits in a read-only mount).
#include "app/app.h"

#include "ui/texts.h"

#include <SDL3/SDL_cpuinfo.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_locale.h>
#include <SDL3/SDL_log.h>
#include <SDL3/SDL_messagebox.h>
#include <SDL3/SDL_misc.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

int g_instance_fd = -1;
RaiseLog g_raise_log;

namespace {

// -1 until on_deck has read the DMI files, then 0 or 1.
int g_deck_cache = -1;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// First line of a small system file, up to "\r" or "\n"; "" when unreadable.
std::string first_line(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return "";
    char buf[256];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    std::string s(buf, n);
    size_t stop = s.find_first_of("\r\n");
    return stop == std::string::npos ? s : s.substr(0, stop);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Folders of the launcher
// ---------------------------------------------------------------------------

std::string exe_dir() {
    const char* base = SDL_GetBasePath();  // owned by SDL
    std::string d = base ? base : "./";
    while (d.size() > 1 && is_sep(d.back())) d.pop_back();
    return d;
}

std::string appimage_dir() {
    const char* img = std::getenv("APPIMAGE");
    if (!img || !*img) return "";
    std::string s = img;
    size_t k = s.rfind('/');
    if (k == std::string::npos) return ".";
    if (k == 0) return "/";
    return s.substr(0, k);
}

std::string own_dir() {
    std::string a = appimage_dir();
    return a.empty() ? exe_dir() : a;
}

bool own_dir_read_only() {
    if (access(own_dir().c_str(), W_OK) == 0) return false;
    return errno == EACCES || errno == EROFS || errno == EPERM;
}

std::string user_data_dir() {
    // Only an absolute path counts, as the base-directory rules say.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return data;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return path_join(path_join(home, ".local"), "share");
    return "";
}

std::string default_install() {
    // A folder the player cannot write to (a release unpacked by root into
    // /opt) cannot hold the game: a folder of the player's own does.
    if (own_dir_read_only()) {
        std::string data = user_data_dir();
        if (!data.empty()) return path_join(data, "Quillmarch");
    }
    std::string a = appimage_dir();
    if (a.empty()) return exe_dir();
    // A game config beside the AppImage means that folder already is an install.
    if (path_is_file(path_join(a, "quillmarch.cfg"))) return a;
    return path_join(a, "Quillmarch");
}

// ---------------------------------------------------------------------------
// [SECTION] Paths
// ---------------------------------------------------------------------------

std::string path_join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (is_sep(a.back())) return a + b;
    return a + "/" + b;
}

bool path_is_file(const std::string& p) {
    SDL_PathInfo info;
    return SDL_GetPathInfo(p.c_str(), &info) && info.type == SDL_PATHTYPE_FILE;
}

bool path_is_dir(const std::string& p) {
    SDL_PathInfo info;
    return SDL_GetPathInfo(p.c_str(), &info) && info.type == SDL_PATHTYPE_DIRECTORY;
}

// The text form same_path compares: "\\" for every separator, ASCII lower
// case, no trailing separators past the third byte.
static std::string path_key(std::string s) {
    for (char& c : s) c = c == '/' ? '\\' : (char)SDL_tolower((unsigned char)c);
    while (s.size() > 3 && s.back() == '\\') s.pop_back();
    return s;
}

bool same_path(const std::string& a, const std::string& b) { return path_key(a) == path_key(b); }

bool path_within(const std::string& inner, const std::string& outer) {
    std::string i = path_key(inner), o = path_key(outer);
    if (o.empty()) return false;
    if (i == o) return true;
    if (o.back() != '\\') o += '\\';
    return i.compare(0, o.size(), o) == 0;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string existing_ancestor(const std::string& path) {
    if (path.empty() || path_is_dir(path)) return path;
    // The parts to try, longest first: the path cut at each separator from
    // the right, never down to the root itself; a drive letter ends the list
    // with its root ("C:\\"), which is no folder here and ends the walk.
    std::vector<size_t> cuts;
    bool drive = false;
    for (size_t len = path.size();;) {
        size_t k = path.find_last_of("/\\", len - 1);
        if (k == std::string::npos || k == 0) break;
        if (k == 2 && path[1] == ':') {
            drive = true;
            break;
        }
        cuts.push_back(k);
        len = k;
    }
    // A part that is a folder has only folders above it, so the first folder
    // in the list is found by halving it: a few look-ups instead of one per
    // part, each of which hands the kernel the whole part again.
    size_t lo = 0, hi = cuts.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (path_is_dir(path.substr(0, cuts[mid]))) hi = mid;
        else lo = mid + 1;
    }
    if (lo < cuts.size()) return path.substr(0, cuts[lo]);
    if (drive) return path.substr(0, 2) + "\\";
    return cuts.empty() ? path : path.substr(0, cuts.back());
}

std::string drive_of(const std::string& p) { return existing_ancestor(p); }

double disk_free_gb(const std::string& p) {
    struct statvfs st;
    if (statvfs(existing_ancestor(p).c_str(), &st) != 0) return -1.0;
    return (double)st.f_bavail * (double)st.f_frsize / (1024.0 * 1024.0 * 1024.0);
}

void reveal_in_folder(const std::string& p) {
    size_t k = p.rfind('/');
    std::string dir = k == std::string::npos ? p : p.substr(0, k);
    SDL_OpenURL(("file://" + dir).c_str());
}

// ---------------------------------------------------------------------------
// [SECTION] Single-instance lock
// ---------------------------------------------------------------------------

std::string instance_lock_path() {
    // Set but empty counts as unset: the lock would otherwise sit at the root.
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run) return std::string(run) + "/quillmarch-launcher.lock";
    // /tmp is every user's: a name of this user's own, so that another user
    // cannot hold this one's launcher out with a lock file of theirs.
    return "/tmp/quillmarch-launcher-" + std::to_string((unsigned long)geteuid()) + ".lock";
}

std::string instance_channel_path() {
    std::string p = instance_lock_path();
    return p.substr(0, p.size() - 5) + ".sock";
}

namespace {

// Opens and locks the lock file: 1 locked (descriptor in g_instance_fd),
// 0 another launcher holds it, -1 no lock to be had (the launcher then runs
// unlocked).
int take_lock(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        SDL_Log("%s belongs to another user or is no file: running without the single-instance lock", path.c_str());
        close(fd);
        return -1;
    }
    if ((st.st_mode & 0777) != 0600) fchmod(fd, 0600);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        g_instance_fd = fd;
        return 1;
    }
    close(fd);
    return 0;
}

// The raise channel: a local socket beside the lock, bound by the launcher
// that holds the lock. A second launcher connects to it; the connection is
// the request, and the running launcher answers "raised" once its window is
// in front. A small thread accepts connections and hands each to the main
// loop as an SDL event, so the loop neither waits on the socket nor polls it.
struct Channel {
    int fd = -1;                // bound socket; listening while the thread runs
    std::string path;           // its file, removed again by its owner
    bool wanted = false;        // raise_listen_start was called (main loop running)
    std::thread thread;         // "raise-listen": accepts and pushes events
    int wake[2] = {-1, -1};     // a byte on wake[1] ends the thread
    uint32_t event = 0;         // the SDL event type of a request
    ~Channel() {
        // An exit that skipped raise_listen_stop still ends the thread.
        if (thread.joinable()) {
            char b = 1;
            (void)!write(wake[1], &b, 1);
            thread.join();
        }
    }
};
Channel g_channel;

bool fits_socket(const std::string& path) { return path.size() < sizeof(((sockaddr_un*)nullptr)->sun_path); }

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    return a;
}

// Binds the channel's socket (owner-only); called with the lock held, so a
// socket of ours found there is a dead launcher's.
void channel_bind() {
    std::string path = instance_channel_path();
    if (!fits_socket(path)) return;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid() || unlink(path.c_str()) != 0) {
            SDL_Log("%s is in the way: a second launcher cannot bring this one to the front", path.c_str());
            return;
        }
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Owner-only; the listener also checks each peer's user, which covers
    // the moment between bind and chmod.
    sockaddr_un a = socket_address(path);
    bool bound = bind(fd, (sockaddr*)&a, sizeof a) == 0;
    if (!bound || chmod(path.c_str(), 0600) != 0) {
        if (bound) unlink(path.c_str());
        close(fd);
        return;
    }
    g_channel.fd = fd;
    g_channel.path = path;
}

void listen_loop(int fd, int wake, uint32_t event) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            // Out of descriptors or the like: the socket stays readable, so
            // pause instead of spinning.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) SDL_Delay(100);
            continue;
        }
        // Only this user's launchers may ask.
        ucred cred;
        socklen_t len = sizeof cred;
        if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
            close(c);
            continue;
        }
        SDL_Event e;
        SDL_zero(e);
        e.type = event;
        e.user.code = c;
        if (!SDL_PushEvent(&e)) close(c);
    }
}

void channel_start_thread() {
    if (g_channel.fd < 0 || g_channel.thread.joinable() || !g_channel.event) return;
    if (listen(g_channel.fd, 8) != 0) return;
    if (pipe2(g_channel.wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_channel.thread = std::thread(listen_loop, g_channel.fd, g_channel.wake[0], g_channel.event);
}

// Stops the thread, closes the socket and removes its file (the lock is
// still held, so the file is ours).
void channel_close() {
    if (g_channel.thread.joinable()) {
        char b = 1;
        (void)!write(g_channel.wake[1], &b, 1);
        g_channel.thread.join();
    }
    for (int& w : g_channel.wake) {
        if (w >= 0) close(w);
        w = -1;
    }
    if (g_channel.fd >= 0) {
        close(g_channel.fd);
        unlink(g_channel.path.c_str());
    }
    g_channel.fd = -1;
}

}  // namespace

// The text of key in the player's own language, read without the lock: the
// running launcher may rewrite the file meanwhile, and a torn read only
// costs the system language.
static std::string in_players_language(const char* key) {
    std::string lang = settings_load().get("lang");
    uint32_t was = g_lang;
    g_lang = lang.empty() ? system_lang() : lang_from_code(lang.c_str());
    std::string text = T(key);
    g_lang = was;
    return text;
}

std::string already_running_text() { return in_players_language("already_running"); }

namespace {

// One request: the running launcher's answer ("raised", "hidden"), or "" when
// there is no channel, no answer within wait_ms, or another user's socket;
// why says which.
std::string ask_to_raise(const std::string& path, int wait_ms, std::string& why) {
    struct stat st;
    if (!fits_socket(path) || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        why = "it has no raise channel";
        return "";
    }
    if (st.st_uid != geteuid()) {
        why = "its raise channel belongs to another user";
        return "";
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("no socket: ") + strerror(errno);
        return "";
    }
    sockaddr_un a = socket_address(path);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        why = std::string("its raise channel refused the request: ") + strerror(errno);
        close(fd);
        return "";
    }
    ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        why = "its raise channel belongs to another user";
        close(fd);
        return "";
    }
    char answer[16] = {0};
    ssize_t n = 0;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, wait_ms);
    if (ready > 0) n = recv(fd, answer, sizeof answer - 1, 0);
    close(fd);
    if (n > 0) return std::string(answer, (size_t)n);
    why = ready > 0 ? "it closed the request unanswered" : "it gave no answer within " + std::to_string(wait_ms) + " ms";
    return "";
}

}  // namespace

bool raise_running_launcher(int wait_ms, std::string* why) {
    std::string path = instance_channel_path();
    uint64_t deadline = SDL_GetTicks() + (uint64_t)(wait_ms > 0 ? wait_ms : 0);
    std::string reason;
    bool was_hidden = false;  // an answer said so: that is the reason, whatever came after
    for (;;) {
        uint64_t now = SDL_GetTicks();
        int left = now < deadline ? (int)(deadline - now) : 0;
        std::string answer = ask_to_raise(path, left, reason);
        if (answer.compare(0, 6, "raised") == 0) return true;
        bool hidden = answer.compare(0, 6, "hidden") == 0;
        was_hidden = was_hidden || hidden;
        if (was_hidden) reason = "its window is not shown";
        else if (!answer.empty()) reason = "it answered \"" + answer.substr(0, answer.find('\n')) + "\"";
        // A launcher still starting has no window to show yet: ask again
        // while the time lasts.
        if (!hidden || SDL_GetTicks() + 100 >= deadline) {
            if (why) *why = reason;
            return false;
        }
        SDL_Delay(100);
    }
}

bool single_instance(const char* title) {
    std::string path = instance_lock_path();
    int got = take_lock(path);
    if (got != 0) {
        if (got == 1) channel_bind();
        return true;
    }
    SDL_Log("another launcher is running (%s is locked): this one ends", path.c_str());
    std::string why;
    if (raise_running_launcher(2000, &why)) {
        SDL_Log("the running launcher came to the front");
        return false;
    }
    SDL_Log("the running launcher did not come to the front (%s): telling the player that it runs", why.c_str());
    already_running_box(title, already_running_text(), in_players_language("ok"));
    return false;
}

bool single_instance_take() {
    if (g_instance_fd >= 0) return true;
    if (take_lock(instance_lock_path()) != 1) return false;
    channel_bind();
    if (g_channel.wanted) channel_start_thread();
    return true;
}

void single_instance_release() {
    channel_close();
    if (g_instance_fd >= 0) close(g_instance_fd);
    g_instance_fd = -1;
}

void single_instance_abandon() {
    channel_close();
    if (g_instance_fd < 0) return;
    // Removed while still locked: no other launcher can have taken it.
    unlink(instance_lock_path().c_str());
    close(g_instance_fd);
    g_instance_fd = -1;
}

void raise_listen_start() {
    if (!g_channel.event) g_channel.event = SDL_RegisterEvents(1);
    g_channel.wanted = true;
    channel_start_thread();
}

void raise_listen_stop() {
    g_channel.wanted = false;
    channel_close();
}

bool raise_answer(const SDL_Event& e, SDL_Window* window) {
    if (!g_channel.event || e.type != g_channel.event) return false;
    int c = e.user.code;
    // A window not shown yet (a --play start) has no front to come to: the
    // second launcher then tells the player instead. A minimised window
    // comes back first: under X11 the window manager unmaps it, which SDL
    // reports as hidden as well as minimised.
    bool shown = window != nullptr;
    if (shown) {
        SDL_WindowFlags flags = SDL_GetWindowFlags(window);
        if (flags & SDL_WINDOW_HIDDEN) SDL_ShowWindow(window);
        if (flags & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window);
        SDL_RaiseWindow(window);
        // Requests may come in floods (a script starting launchers in a
        // loop): one line a second at most, with the count of the rest.
        RaiseLog& r = g_raise_log;
        double now = r.clock ? r.clock() : (double)SDL_GetTicksNS() / 1e9;
        if (!r.logged || now < r.logged_at || now - r.logged_at >= 1.0) {
            if (r.unlogged) SDL_Log("another launcher was started: this window comes to the front (and %u more requests)", r.unlogged);
            else SDL_Log("another launcher was started: this window comes to the front");
            r.logged = true;
            r.logged_at = now;
            r.unlogged = 0;
        } else {
            r.unlogged++;
        }
    }
    const char* answer = shown ? "raised\n" : "hidden\n";
    (void)!send(c, answer, std::strlen(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(c);
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] System queries
// ---------------------------------------------------------------------------

void window_dark_title(SDL_Window* window) { (void)window; }

uint32_t system_lang() {
    int count = 0;
    SDL_Locale** locales = SDL_GetPreferredLocales(&count);
    const char* code = "";
    if (locales && count > 0 && locales[0] && locales[0]->language) code = locales[0]->language;
    uint32_t lang = lang_from_code(code);
    SDL_free(locales);
    return lang;
}

int logical_cpus() {
    int n = SDL_GetNumLogicalCPUCores();
    return n > 0 ? n : 1;
}

bool on_deck() {
    const char* env = std::getenv("SteamDeck");
    if (env && std::strcmp(env, "1") == 0) return true;
    if (g_deck_cache < 0) {
        std::string vendor = first_line("/sys/class/dmi/id/board_vendor");
        std::string product = first_line("/sys/class/dmi/id/product_name");
        g_deck_cache = vendor == "Valve" && (product == "Jupiter" || product == "Galileo");
    }
    return g_deck_cache == 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Processes
// ---------------------------------------------------------------------------

bool proc_each(const std::string& proc, const std::function<bool(long pid, const std::string& dir)>& visit) {
    DIR* d = opendir(proc.c_str());
    if (!d) return false;
    size_t seen = 0;
    while (dirent* e = readdir(d)) {
        if (++seen > PROC_MAX_ENTRIES) {
            SDL_Log("%s: more than %zu entries; the rest are left out", proc.c_str(), PROC_MAX_ENTRIES);
            break;
        }
        // Process folders are the numbers without a leading zero; "self",
        // "net" and the rest are not processes.
        const char* name = e->d_name;
        if (name[0] < '1' || name[0] > '9' || std::strlen(name) > 10) continue;
        char* end = nullptr;
        long pid = std::strtol(name, &end, 10);
        if (*end) continue;
        if (!visit(pid, proc + "/" + name)) break;
    }
    closedir(d);
    return true;
}

bool proc_name_state(const std::string& dir, std::string& name, char& state) {
    // One short read of stat, never a walk of its other files: the process
    // may be gone by then. "pid (name) S ...": the name may hold spaces and
    // parentheses itself, so it ends at the last ')'.
    int fd = open((dir + "/stat").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    std::string s(buf, (size_t)n);
    size_t open_at = s.find('('), close_at = s.rfind(')');
    if (open_at == std::string::npos || close_at == std::string::npos || close_at < open_at ||
        close_at + 2 >= s.size() || s[close_at + 1] != ' ')
        return false;
    name = s.substr(open_at + 1, close_at - open_at - 1);
    state = s[close_at + 2];
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Child processes: a fresh signal state
//-----------------------------------------------------------------------------

void child_signals_reset() {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // The C library keeps two signals for its threads (32 and 33) and refuses
    // them; an ignored one of those (some parents leave them so) would reach
    // the program too, so the kernel is asked directly. In a child before
    // exec no thread of ours needs them.
    struct KernelAction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
    } kdfl{SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig < NSIG; sig++) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        if (sigaction(sig, &dfl, nullptr) != 0) syscall(SYS_rt_sigaction, sig, &kdfl, nullptr, sizeof kdfl.mask);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

pid_t fork_child() {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) {
        child_signals_reset();
        return 0;
    }
    int err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return pid;
}

void process_signals_reset() {
    // Only the mask: what the player's parent chose to ignore (nohup's
    // SIGHUP) stays so for the launcher itself; its children get the
    // defaults through fork_child.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

pid_t start_program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    if (args.empty()) {
        errno = EINVAL;
        return -1;
    }
    // A program found nowhere fails here, at once, as a failed start
    // should; the child's exit code would tell only later.
    if (args[0].find('/') == std::string::npos) {
        const char* path = getenv("PATH");
        std::string dirs = path ? path : "/bin:/usr/bin";
        bool found = false;
        for (size_t at = 0; !found && at <= dirs.size();) {
            size_t colon = dirs.find(':', at);
            if (colon == std::string::npos) colon = dirs.size();
            std::string dir = dirs.substr(at, colon - at);
            std::string file = (dir.empty() ? std::string(".") : dir) + "/" + args[0];
            struct stat st;
            found = stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
            at = colon + 1;
        }
        if (!found) {
            errno = ENOENT;
            return -1;
        }
    }
    // Built before fork: after it only async-signal-safe calls.
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (std::string& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (std::string& s : e) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    pid_t pid = fork_child();
    if (pid == 0) {
        setsid();
        int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd >= 0) dup2(null_fd, 0), dup2(null_fd, 1);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// ---------------------------------------------------------------------------
// [SECTION] Why there is no window
// ---------------------------------------------------------------------------

namespace {

// The libraries SDL loads for a desktop session's video driver and without
// which it does not start, each with the Debian/Ubuntu package that has it.
struct SessionLib {
    const char* soname;
    const char* package;
};
struct Session {
    const char* driver;  // SDL's name of the video driver
    const char* var;     // the variable that names the session's display
    std::vector<SessionLib> libs;
};
const Session SESSIONS[] = {
    {"wayland", "WAYLAND_DISPLAY",
     {{"libwayland-client.so.0", "libwayland-client0"}, {"libwayland-cursor.so.0", "libwayland-cursor0"},
      {"libwayland-egl.so.1", "libwayland-egl1"}, {"libxkbcommon.so.0", "libxkbcommon0"}}},
    {"x11", "DISPLAY", {{"libX11.so.6", "libx11-6"}, {"libXext.so.6", "libxext6"}}},
};

bool driver_chosen(const char* list, const char* driver) {
    std::string l = std::string(",") + list + ",";
    return l.find(std::string(",") + driver + ",") != std::string::npos;
}

}  // namespace

std::string display_problem() {
    const char* chosen = std::getenv("SDL_VIDEO_DRIVER");
    bool any_chosen = chosen && *chosen;
    std::vector<const Session*> sessions;  // the drivers SDL may have tried
    for (const Session& s : SESSIONS) {
        if (!any_chosen || driver_chosen(chosen, s.driver)) sessions.push_back(&s);
    }
    if (sessions.empty()) return "";
    std::string libs, packages, displays;
    bool named = false;
    for (const Session* s : sessions) {
        const char* display = std::getenv(s->var);
        if (!display || !*display) continue;
        named = true;
        std::string missing, pkgs;
        for (const SessionLib& l : s->libs) {
            // Loaded and let go again at once; SDL has loaded what it found.
            void* h = dlopen(l.soname, RTLD_LAZY | RTLD_LOCAL);
            if (h) {
                dlclose(h);
                continue;
            }
            // A library whose own dependency is missing (libXext without
            // libX11): the loader's message names that one first.
            const SessionLib* culprit = &l;
            const char* err = dlerror();
            std::string named = err ? std::string(err).substr(0, std::string(err).find(':')) : "";
            named = named.substr(named.rfind('/') + 1);
            for (const SessionLib& o : s->libs)
                if (named == o.soname) culprit = &o;
            if (missing.find(culprit->soname) != std::string::npos) continue;
            missing += (missing.empty() ? "" : ", ") + std::string(culprit->soname);
            pkgs += (pkgs.empty() ? "" : ", ") + std::string(culprit->package);
        }
        if (!missing.empty()) {
            libs += (libs.empty() ? "" : ", ") + missing;
            packages += (packages.empty() ? "" : ", ") + pkgs;
        } else {
            displays += (displays.empty() ? "" : ", ") + std::string(s->var) + "=" + display;
        }
    }
    if (!named) return T("no_desktop");
    // A library that is missing explains a failure even where another
    // session's display was set as well.
    if (!libs.empty()) return Tf("desktop_libs", {{"libs", libs}, {"packages", packages}});
    return Tf("display_silent", {{"display", displays}});
}
