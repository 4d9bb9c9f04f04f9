// The preparation flow: which install folder and which builder are in use,
// whether an install is finished, outdated or half done, disk space and time
// estimates, and the start of a preparation (builder copy, then builder).
//
// Index
// - [SECTION] Folders and install state
// - [SECTION] Estimates
// - [SECTION] Starting a preparation
// - [SECTION] Choices of the user and start-up

#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
    size_t size = 0;
    void* data = SDL_LoadFile(path_join(U.install, "data/setup.json").c_str(), &size);
    if (!data) return j;
    json_parse(std::string((const char*)data, size), j);  // a damaged file keeps what was read
    SDL_free(data);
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
        size_t size = 0;
        if (void* data = SDL_LoadFile(path_join(U.root, "tools/disk_space.json").c_str(), &size)) {
            Json j;
            if (json_parse(std::string((const char*)data, size), j)) {
                build = bounded(j["build_gb"].num(40), 0, 1e6);
                copy = bounded(j["copy_gb"].num(1), 0, 1e6);
            }
            SDL_free(data);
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

void run_setup() {
    if (U.setup_proc) {  // never two builders, never a handle lost
        SDL_Log("builder: not started, the previous one still runs");
        return;
    }
    if (python_path(U.package).empty()) {
        U.screen = 1;
        U.failed = true;
        U.fail_text = T("no_python");
        return;
    }
    std::vector<std::string> args = setup_args();
    U.full_rebuild = false;
    U.setup_proc = setup_start(args, U.package, path_join(U.install, "quillmarch-setup.log"));
    U.screen = 1;
}

void start_build() {
    // One builder per install folder: a stopped one may still be shutting
    // down, and its handle must be reaped by poll before a new run starts.
    if (preparation_running()) {
        SDL_Log("preparation not started: the previous builder is still shutting down");
        return;
    }
    start_build_state();
    SDL_CreateDirectory(U.install.c_str());
    U.screen = 1;
    if (!needs_copy()) {
        run_setup();
        return;
    }
    U.steps[0].state = 1;
    U.copy_proc = setup_start({python_path(U.root), path_join(U.root, "tools/install_to.py"), U.install}, U.root,
                              path_join(U.install, "quillmarch-setup.log"));
}

// The end of the builder copy, with its exit code.
void copy_ended(int exit_code) {
    if (exit_code == 0 && !U.failed && has_builder(U.install)) {
        use_install(U.install);
        run_setup();
    } else if (!U.stopped) {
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
    if (installed() && (!U.dump.empty() || data_ready()) && !stale()) {
        U.screen = 3;
        return;
    }
    U.screen = 0;
    settle_dump_state();
}
