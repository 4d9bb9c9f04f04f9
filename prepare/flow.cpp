// The preparation flow: which install folder and which builder are in use,
// whether an install is finished, outdated or half done, disk space and time
// estimates, and the start of a preparation (builder copy, then builder).
//
// Index
// - [SECTION] Folders and install state
// - [SECTION] Estimates
// - [SECTION] The unfinished-run marker
// - [SECTION] Starting a preparation
// - [SECTION] Choices of the user and start-up

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// A run that began here and has not reported success leaves the game's files
// in place but half rewritten: not playable until a run finishes.
bool installed() {
    return !game_exe(U.install).empty() && path_is_file(path_join(U.install, "quillmarch.cfg")) && !run_marked();
}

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
    if (run_marked()) return true;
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

std::pair<int, int> wait_minutes() { return wait_minutes(measured_secs()); }

std::pair<int, int> wait_minutes(double measured) {
    double secs = bounded(measured, 0, SECS_MAX);  // keeps the conversions below in range
    double m = secs > 0 ? secs / 60 : 35;
    int k = std::max(1, (int)(0.9 * m / 5));
    int lo = 5 * k;
    int h = (int)(1.15 * m);
    return {lo, std::max(lo + 5, 5 * ((h + 4) / 5))};
}

//-----------------------------------------------------------------------------
// [SECTION] The unfinished-run marker
//-----------------------------------------------------------------------------

// Written before the builder starts and removed only when its run reports
// success: a kill -9, a crash, a Stop or a failure leave it, and with it the
// install is not playable (installed() is false) at this start and every
// later one, whatever files the interrupted run left in place. It records how
// the run was asked for ({"full": true} for a full rebuild), so that
// "Continue preparing" repeats what was interrupted, and after a failure the
// builder's error event ("error"). Markers of earlier launchers held the
// error event itself, or "{}".

bool run_marked() {
    struct stat st;  // whatever sits at the name counts: it was not put there by a finished run
    return lstat(path_join(U.install, RUN_MARK_FILE).c_str(), &st) == 0;
}

static bool write_mark(const std::string& text) {
    std::string path = path_join(U.install, RUN_MARK_FILE);
    if (write_file_atomic(path, text)) return true;
    SDL_Log("run marker: %s cannot be written", path.c_str());
    return false;
}

// The marker's text, when it is a file small enough to be one; "" otherwise.
static std::string mark_text() {
    std::string text;
    if (read_file_capped(path_join(U.install, RUN_MARK_FILE), RUN_MARK_MAX_BYTES, text) != FILE_READ) return "";
    return text;
}

static Json mark_json() {
    Json j;
    if (!json_parse(mark_text(), j) || j.kind != 5) return Json();
    return j;
}

static bool g_mark_open = false;     // this launcher's run wrote the marker and has not yet reported success
static bool g_mark_full = false;     // that run is a full rebuild
static bool g_mark_had = false;      // a marker was there when that run began (an earlier unfinished run)
static std::string g_mark_before;    // its text then, put back when the run ends having changed nothing
static bool g_mark_undone = false;   // that run's marker was taken back (it had changed nothing so far)

static std::string mark_record(bool full) { return full ? "{\"full\":true}" : "{\"full\":false}"; }

void run_mark_begin(bool full) {
    g_mark_had = run_marked();
    g_mark_before = g_mark_had ? mark_text() : "";
    g_mark_full = full;
    g_mark_undone = false;
    write_mark(mark_record(full) + "\n");
    g_mark_open = true;
}

bool run_mark_open() { return g_mark_open; }

bool run_mark_full() { return truthy(mark_json()["full"]); }

void run_mark_failed(const std::string& error_event) {
    if (!run_marked()) return;
    // The builder's own error line, when it is small enough to keep.
    std::string record = mark_record(g_mark_full);
    if (error_event.size() <= RUN_MARK_MAX_BYTES - record.size() - 16 && !has_line_break(error_event)) {
        record.pop_back();
        record += ",\"error\":" + error_event + "}";
    }
    write_mark(record + "\n");
}

void run_mark_clear() {
    g_mark_open = false;
    g_mark_undone = false;
    std::string path = path_join(U.install, RUN_MARK_FILE);
    if (remove(path.c_str()) != 0 && errno != ENOENT)
        SDL_Log("run marker: %s cannot be removed: %s", path.c_str(), std::strerror(errno));
}

bool run_untouched() {
    int check = setup_index("check");
    return U.run_reached >= 0 && U.run_reached <= check;
}

bool run_mark_undo() {
    if (!g_mark_open || !run_untouched()) return false;
    SDL_Log("run marker: the run ended in its hardware check, before it changed the install; the install stays as it was");
    if (g_mark_had) {
        write_mark(g_mark_before);
    } else {
        std::string path = path_join(U.install, RUN_MARK_FILE);
        if (remove(path.c_str()) != 0 && errno != ENOENT)
            SDL_Log("run marker: %s cannot be removed: %s", path.c_str(), std::strerror(errno));
    }
    g_mark_open = false;
    g_mark_undone = true;
    facts_dirty();
    return true;
}

bool run_mark_redo() {
    if (!g_mark_undone || run_untouched()) return false;
    SDL_Log("run marker: the stopped run went on to change the install; it is unfinished again");
    g_mark_undone = false;
    write_mark(mark_record(g_mark_full) + "\n");
    g_mark_open = true;
    facts_dirty();
    return true;
}

Json run_mark_failure() {
    Json j = mark_json();
    const Json& ev = j["ev"].str("") == "error" ? j : j["error"];
    if (ev.kind != 5 || ev["ev"].str("") != "error" || ev["code"].kind != 3 || ev["code"].text.empty()) return Json();
    return ev;
}

std::string failure_text(const Json& error_event) {
    if (error_event.kind != 5) return "";
    std::string code = error_event["code"].str("");
    return has_text(code.c_str()) ? Tf(code.c_str(), error_event["args"]) : std::string(T("error_generic"));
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

// Another preparation holds the install folder: the setup screen asks what to
// do. The run asked for starts once the folder is free, if it still needs one.
static void held_elsewhere() {
    if (g_lock.ours) {  // what this launcher's last builder left behind is still being stopped
        SDL_Log("preparation not started: the previous builder is still shutting down");
        g_lock.state = LOCK_OURS;
        return;
    }
    SDL_Log("preparation not started: another one still runs in %s", U.install.c_str());
    g_lock.asked = true;
    g_lock.run_wanted = true;
    g_lock.state = LOCK_OTHERS;
    g_lock.looked_at = SDL_GetTicks();
    U.screen = 0;
}

// Whatever sits at the lock's name is no file: no preparation there, and the
// setup screen says why.
static void lock_refused() {
    U.install_error = "lock_unusable";
    U.screen = 0;
}

// Takes the lock for a run; false (with the screen that says why) when the
// run cannot start.
static bool take_for_run() {
    switch (lock_take()) {
    case LOCK_TAKEN:
        if (U.install_error == "lock_unusable") U.install_error.clear();
        return true;
    case LOCK_HELD: held_elsewhere(); return false;
    case LOCK_UNUSABLE: lock_refused(); return false;
    }
    return false;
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
    if (!take_for_run()) return;
    // Continuing an interrupted full rebuild rebuilds fully again: whatever
    // the builder kept of that run, nothing of the old build is trusted.
    if (!U.full_rebuild && run_mark_full()) {
        SDL_Log("builder: the interrupted run was a full rebuild; it is repeated with --full");
        U.full_rebuild = true;
    }
    bool full = U.full_rebuild;
    std::vector<std::string> args = setup_args();
    U.full_rebuild = false;
    U.fail_event.clear();
    run_mark_begin(full);  // from here the install is unfinished until the run reports success
    facts_dirty();
    U.setup_proc = setup_start(args, U.package, path_join(U.install, "quillmarch-setup.log"), g_lock.fd);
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
    if (!take_for_run()) return;
    g_lock.asked = false;
    g_lock.then = THEN_NOTHING;
    g_lock.run_wanted = false;
    start_build_state();
    U.screen = 1;
    if (!needs_copy()) {
        run_setup();
        return;
    }
    U.steps[0].state = 1;
    U.copy_proc = setup_start({python_path(U.root), path_join(U.root, "tools/install_to.py"), U.install}, U.root,
                              path_join(U.install, "quillmarch-setup.log"), g_lock.fd);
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

bool playable() { return installed() && !stale(); }

void screen_after_stop() {
    facts_dirty();  // the run may have changed the install
    if (playable()) {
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
    g_lock.asked = false;
    g_lock.then = THEN_NOTHING;
    g_lock.run_wanted = false;
    g_lock.looked_at = 0;
    g_lock.state = LOCK_FREE;  // what was seen of the folder left says nothing of this one
    if (lock_state() == LOCK_OTHERS) g_lock.asked = true;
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
    bool busy = lock_state() == LOCK_OTHERS;
    if (!busy && installed() && (!U.dump.empty() || data_ready()) && !stale()) {
        U.screen = 3;
        return;
    }
    U.screen = 0;
    settle_dump_state();
    if (busy) g_lock.asked = true;
}

void lock_freed() {
    facts_dirty();
    bool wanted = g_lock.run_wanted;
    g_lock.run_wanted = false;
    bool needed = !playable() || U.full_rebuild;
    if (wanted && needed && U.screen == 0) {
        SDL_Log("install lock: the folder is free; the preparation asked for starts");
        if (data_ready()) U.dump_state = 4;  // the other run may have extracted them
        start_build();
        return;
    }
    if (U.screen != 0) return;  // the player has moved on (a pick of another folder asks afresh)
    if (playable() && !U.full_rebuild) {
        SDL_Log("install lock: the folder is free and its game is ready");
        U.screen = 3;
        return;
    }
    SDL_Log("install lock: the folder is free; it is read again");
    settle_dump_state();
}
