// The preparation flow: which install folder and which builder are in use,
// whether an install is finished, outdated or half done, disk space and time
// estimates, and the start of a preparation (builder copy, then builder).
//
// Index
// - [SECTION] Folders and install state
// - [SECTION] Estimates
// - [SECTION] The install folder's lock
// - [SECTION] Starting a preparation
// - [SECTION] Choices of the user and start-up

#include <SDL3/SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json/json.h"
#include "prepare/prepare.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "update/update.h"

//-----------------------------------------------------------------------------
// [SECTION] Folders and install state
//-----------------------------------------------------------------------------

static bool has_builder(const std::string& folder) { return path_is_file(path_join(folder, "tools/setup.py")); }

void use_install(const std::string& folder) {
    U.install = folder;
    U.package = has_builder(folder) ? folder : U.root;
    U.package_version = package_version(U.package);
    U.version_line = package_version_line(U.package);
}

// From an AppImage the builder copied into the install folder uses the
// interpreter and kits inside the mounted image: link install/deps to them.
void link_deps() {
    const char* appdir = getenv("APPDIR");
    if (!appdir || !*appdir || U.install == U.root || !has_builder(U.install)) return;
    std::string link = path_join(U.install, "deps"), target = path_join(U.root, "deps");
    std::string tmp = link + ".new";
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    if (n < 0 && path_is_dir(link)) return;  // a real folder stays
    if (n >= 0 && std::string(buf, (size_t)n) == target) return;
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) == 0 && rename(tmp.c_str(), link.c_str()) == 0)
        SDL_Log("deps: %s -> %s", link.c_str(), target.c_str());
    else
        SDL_Log("deps: cannot link %s to %s", link.c_str(), target.c_str());
}

std::string game_exe(const std::string& folder) {
    for (const char* name : {"linux/quillmarch", "quillmarch"}) {
        std::string p = path_join(folder, name);
        if (path_is_file(p)) return p;
    }
    return "";
}

bool installed() { return !game_exe(U.install).empty() && path_is_file(path_join(U.install, "quillmarch.cfg")); }

bool package_replaces() {
    std::string r = package_version_line(U.root), i = package_version_line(U.install);
    return !r.empty() && r != i && !version_newer(package_version(U.install), package_version(U.root));
}

bool needs_copy() {
    if (same_path(U.install, U.root)) return false;
    return has_builder(U.install) ? package_replaces() : true;
}

Json setup_state() {
    Json j;
    std::string text;
    if (read_file_capped(path_join(U.install, "data/setup.json"), SETUP_JSON_MAX_BYTES, text) != FILE_READ) return j;
    json_parse(text, j, SETUP_JSON_MAX_BYTES);  // a damaged file keeps what was read
    return j;
}

bool stale() {
    bool r = has_builder(U.root) && has_builder(U.install) && package_replaces();
    if (!installed()) return false;
    if (!U.version_line.empty()) return setup_state()["package"].str("") != "Quillmarch " + U.version_line || r;
    return r;
}

bool data_ready() {
    Json state = setup_state();
    const Json& romfs = state["romfs"];
    if (romfs.kind != 3 || romfs.text.empty()) return false;
    for (const char* f : {"data/romfs/romfs.bin", "data/romfs/runtime-index.bin", "data/exefs/main"})
        if (!path_is_file(path_join(U.install, f))) return false;
    return true;
}

bool started_before() {
    return path_is_file(path_join(U.install, "data/setup.json")) && !installed() &&
           !path_is_file(path_join(U.install, "Quillmarch-SteamDeck.tar"));
}

//-----------------------------------------------------------------------------
// [SECTION] Estimates
//-----------------------------------------------------------------------------

std::pair<bool, double> need_gb() {
    // Read once per process: the figures belong to the package that started us.
    static bool read = false;
    static double build = 40, copy = 1;
    if (!read) {
        read = true;
        std::string text;
        Json j;
        if (read_file_capped(path_join(U.root, "tools/disk_space.json"), SETUP_JSON_MAX_BYTES, text) == FILE_READ &&
            json_parse(text, j, SETUP_JSON_MAX_BYTES)) {
            build = bounded(j["build_gb"].num(40), 0, 1e6);
            copy = bounded(j["copy_gb"].num(1), 0, 1e6);
        }
    }
    bool c = needs_copy();
    return {c, build + (c ? copy : 0)};
}

std::string gb(double x) { return std::to_string((long long)(bounded(x, 0, 1e12) + 0.5)); }

bool enough_space() {
    double free = disk_free_gb(U.install);
    return free < 0 || need_gb().second <= free || installed() || started_before();
}

bool preparation_running() { return U.setup_proc || U.copy_proc; }

std::pair<int, int> wait_minutes() {
    double secs = bounded(measured_secs(), 0, SECS_MAX);  // keeps the conversions below in range
    double m = secs > 0 ? secs / 60 : 35;
    int k = std::max(1, (int)(0.9 * m / 5));
    int lo = 5 * k;
    int h = (int)(1.15 * m);
    return {lo, std::max(lo + 5, 5 * ((h + 4) / 5))};
}

//-----------------------------------------------------------------------------
// [SECTION] The install folder's lock
//-----------------------------------------------------------------------------

InstallLock K;

namespace {

std::string lock_path() { return path_join(U.install, LOCK_FILE); }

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

// Takes the lock for a preparation of this launcher; false when another holds
// it. A lock file that cannot be used does not stop the preparation.
bool lock_take() {
    if (K.fd >= 0) return true;
    int fd = open_lock(true);
    if (fd < 0) {
        SDL_Log("install lock: %s cannot be used (%s); preparing without it", lock_path().c_str(), std::strerror(errno));
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
        close(fd);
        return false;
    }
    K.fd = fd;
    K.ours = true;
    K.state = 1;
    K.looked_at = SDL_GetTicks();
    return true;
}

// Writes the process group of a child started with the lock into the file.
// Written in place: the lock belongs to this file, which an atomic
// replacement would swap for a new, unlocked one.
void lock_note(SetupProc* p) {
    int pid = setup_pid(p);
    if (K.fd < 0 || pid <= 0) return;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d\n", pid);
    if (ftruncate(K.fd, 0) < 0 || pwrite(K.fd, text, (size_t)n, 0) != n)
        SDL_Log("install lock: the builder's process group is not recorded: %s", std::strerror(errno));
}

// The process group named in the lock file, when its leader really holds the
// file open (its descriptors are looked at in /proc); -1 otherwise. The file
// is outside input: it names no process that has no part in the lock.
pid_t lock_holder() {
    int fd = open_lock(false);
    if (fd < 0) return -1;
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    struct stat lock_st;
    bool have_st = fstat(fd, &lock_st) == 0;
    close(fd);
    if (n <= 0 || !have_st) return -1;
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    if (end == text || (*end && *end != '\n') || pid <= 1 || pid > 4194304 || pid == getpid() || pid == getpgrp())
        return -1;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    bool holds = false;
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (e->d_name[0] == '.' || stat((dir + "/" + e->d_name).c_str(), &st) < 0) continue;
        if (st.st_dev == lock_st.st_dev && st.st_ino == lock_st.st_ino) {
            holds = true;
            break;
        }
    }
    closedir(d);
    return holds ? (pid_t)pid : -1;
}

}  // namespace

int lock_state() {
    uint64_t now = SDL_GetTicks();
    if (K.looked_at && now - K.looked_at < 1000) return K.state;
    K.looked_at = now ? now : 1;
    bool held = held_now();
    if (!held) K.ours = false;
    K.state = !held ? 0 : K.ours ? 1 : 2;
    if (K.state == 2 && K.other > 0 && K.kill_at && now >= K.kill_at) {
        SDL_Log("install lock: the other preparation still runs after SIGTERM: SIGKILL");
        kill(-K.other, SIGKILL);
        K.kill_at = 0;
    }
    if (K.state == 0) {
        K.other = -1;
        K.kill_at = 0;
    }
    if (K.state == 0 && K.then) {
        K.then = 0;
        SDL_Log("install lock: the other preparation has ended; this one starts");
        start_build();
    }
    return K.state;
}

void lock_wait() {
    SDL_Log("install lock: waiting for the other preparation");
    K.asked = false;
    K.then = 1;
}

void lock_stop_other() {
    K.asked = false;
    K.then = 1;
    pid_t pid = lock_holder();
    if (pid <= 0) {
        SDL_Log("install lock: no process of the other preparation found to stop; waiting for it");
        return;
    }
    SDL_Log("install lock: stopping the other preparation (process group %d)", (int)pid);
    K.then = 2;
    if (kill(-pid, SIGTERM) == 0) {
        K.other = pid;  // its group, so that SIGKILL follows; the number stays its own while the group lives
        K.kill_at = SDL_GetTicks() + PROC_GRACE_MS;
    } else {
        kill(pid, SIGTERM);  // no group of its own: only this one process, confirmed a moment ago
    }
}

void lock_dismiss() { K.asked = false; }

void lock_release() {
    if (K.fd >= 0) close(K.fd);
    K.fd = -1;
    K.looked_at = 0;  // look again at once: what the builder left behind may still hold it
}

//-----------------------------------------------------------------------------
// [SECTION] Starting a preparation
//-----------------------------------------------------------------------------

std::vector<std::string> setup_args() {
    std::vector<std::string> a = {python_path(U.package), path_join(U.package, "tools/setup.py"), "--json", "--cpus"};
    const char* cpus = getenv("QMRCH_LAUNCHER_CPUS");
    a.push_back(cpus && *cpus ? std::string(cpus) : std::to_string(logical_cpus()));
    if (U.dump_state != 4) {
        a.push_back("--dump");
        a.push_back(U.dump);
    }
    if (U.full_rebuild) a.push_back("--full");
    a.push_back("--platform");
    a.push_back(U.platform);
    return a;
}

// Another preparation holds the install folder: the setup screen asks what to do.
static void held_elsewhere() {
    if (K.ours) {  // what this launcher's last builder left behind is still being stopped
        SDL_Log("preparation not started: the previous builder is still shutting down");
        K.state = 1;
        return;
    }
    SDL_Log("preparation not started: another one still runs in %s", U.install.c_str());
    K.asked = true;
    K.state = 2;
    K.looked_at = SDL_GetTicks();
    U.screen = 0;
}

void run_setup() {
    if (U.setup_proc) {  // never two builders, never a handle lost
        SDL_Log("builder: not started, the previous one still runs");
        return;
    }
    if (python_path(U.package).empty()) {
        lock_release();
        U.screen = 1;
        U.failed = true;
        U.fail_text = T("no_python");
        return;
    }
    if (!lock_take()) {
        held_elsewhere();
        return;
    }
    std::vector<std::string> args = setup_args();
    U.full_rebuild = false;
    U.setup_proc = setup_start(args, U.package, path_join(U.install, "quillmarch-setup.log"), K.fd);
    lock_note(U.setup_proc);
    U.screen = 1;
}

void start_build() {
    // One builder per install folder: a stopped one may still be shutting
    // down, and its handle must be reaped by poll before a new run starts.
    if (preparation_running()) {
        SDL_Log("preparation not started: the previous builder is still shutting down");
        return;
    }
    SDL_CreateDirectory(U.install.c_str());
    if (!lock_take()) {
        held_elsewhere();
        return;
    }
    K.asked = false;
    K.then = 0;
    start_build_state();
    U.screen = 1;
    if (!needs_copy()) {
        run_setup();
        return;
    }
    U.steps[0].state = 1;
    U.copy_proc = setup_start({python_path(U.root), path_join(U.root, "tools/install_to.py"), U.install}, U.root,
                              path_join(U.install, "quillmarch-setup.log"), K.fd);
    lock_note(U.copy_proc);
}

// The end of the builder copy, with its exit code.
void copy_ended(int exit_code) {
    if (exit_code == 0 && !U.failed && has_builder(U.install)) {
        use_install(U.install);
        run_setup();
        return;
    }
    lock_release();
    if (!U.stopped) {
        U.failed = true;
        U.steps[0].state = 4;
        U.steps[0].fail_text = Tf("install_copy", {{"path", U.install}});
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Choices of the user and start-up
//-----------------------------------------------------------------------------

void save() {
    U.settings.set("lang", lang_code(g_lang));
    U.settings.set("dump", U.dump);
    settings_save(U.settings);
}

static SDL_EnumerationResult count_entry(void* count, const char*, const char*) {
    ++*(int*)count;
    return SDL_ENUM_CONTINUE;
}

void settle_dump_state() {
    if (data_ready()) U.dump_state = 4;
    else if (!U.dump.empty()) check_dump(U.dump);
    else U.dump_state = 0;
}

void screen_after_stop() {
    facts_dirty();  // the run may have changed the install
    if (installed() && !stale()) {
        U.screen = 3;
        return;
    }
    U.screen = 0;
    // A run started from the play screen never had a game-folder state.
    if (U.dump_state == 0 || U.dump_state == 4) settle_dump_state();
}

// An install folder picked by the user. A non-empty folder that is not a
// package gets a "Quillmarch" folder of its own inside it.
void install_chosen(const std::string& picked) {
    if (has_line_break(picked)) {
        SDL_Log("install folder refused: its name holds a line break");
        U.install_error = "path_newline";
        return;
    }
    U.install_error.clear();
    std::string p = picked;
    bool is_root = same_path(p, U.root);
    if (!is_root && !has_builder(p)) {
        int entries = 0;
        SDL_EnumerateDirectory(p.c_str(), count_entry, &entries);
        if (entries > 0) p = path_join(p, "Quillmarch");
    }
    bool was_ready = data_ready();
    use_install(is_root ? U.root : p);
    U.settings.set("install", is_root ? "" : p);
    facts_dirty();  // the same folder picked again may have changed
    save();
    if (was_ready || data_ready()) settle_dump_state();
    // The question about another launcher's run, and a wait for that run or
    // its stop, were about the folder left: nothing starts by itself in the
    // new one, which is asked about at once when another run holds it.
    K.asked = false;
    K.then = 0;
    K.looked_at = 0;
    if (lock_state() == 2) K.asked = true;
}

std::string update_folder() {
    const char* appdir = getenv("APPDIR");
    return appdir && *appdir && same_path(U.package, U.root) ? U.install : U.package;
}

void choose_first_screen() {
    U.can_build = !python_path(U.package).empty();
    if (!U.can_build) {
        U.screen = installed() ? 3 : 5;
        return;
    }
    // A launcher that was killed outright may have left its builder running
    // here: say so at once rather than at the first press of Prepare, and
    // never offer Play on a folder that builder is still rewriting.
    bool busy = lock_state() == 2;
    if (!busy && installed() && (!U.dump.empty() || data_ready()) && !stale()) {
        U.screen = 3;
        return;
    }
    U.screen = 0;
    settle_dump_state();
    if (busy) K.asked = true;
}
