// The game in the Steam library (see steam.h).
//
// Index
// - [SECTION] Finding Steam
// - [SECTION] Our shortcut in a document
// - [SECTION] One account's files
// - [SECTION] The worker
// - [SECTION] The terminal commands
#include "app/steam.h"

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/app.h"
#include "media/media.h"
#include "ui/texts.h"

//-----------------------------------------------------------------------------
// [SECTION] Finding Steam
//-----------------------------------------------------------------------------

namespace {

constexpr size_t MAX_USERS_PER_ROOT = 64;
constexpr int MAX_PROC_ENTRIES = 100000;
constexpr uint64_t ART_MAX_BYTES = 16u << 20;  // one picture of the artwork folder

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

std::vector<std::string> steam_roots(const std::string& home) {
    std::vector<std::string> roots, seen;
    if (home.empty() || home[0] != '/') return roots;
    for (const char* rel : {"/.steam/steam", "/.local/share/Steam", "/.var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
        std::string root = home + rel;
        if (!path_is_dir(root + "/userdata")) continue;
        std::string real = real_path(root);
        if (real.empty()) continue;
        bool dup = false;
        for (const std::string& s : seen) dup = dup || s == real;
        if (dup) continue;
        seen.push_back(real);
        roots.push_back(real);  // the paths written into Steam's files lead nowhere through links
    }
    return roots;
}

std::vector<SteamUser> steam_users(const std::vector<std::string>& roots) {
    std::vector<SteamUser> users;
    for (const std::string& root : roots) {
        DIR* d = opendir((root + "/userdata").c_str());
        if (!d) continue;
        std::vector<std::string> ids;
        // Account "0" is the one Steam uses before anybody logs in: no library.
        while (dirent* e = readdir(d)) {
            if (!all_digits(e->d_name) || strcmp(e->d_name, "0") == 0 || strlen(e->d_name) > 20) continue;
            SteamUser u{root, e->d_name};
            if (!path_is_dir(u.config())) continue;
            ids.push_back(e->d_name);
            if (ids.size() >= MAX_USERS_PER_ROOT) {
                SDL_Log("steam: more than %zu accounts in %s; the others are left out", MAX_USERS_PER_ROOT, root.c_str());
                break;
            }
        }
        closedir(d);
        std::sort(ids.begin(), ids.end());
        for (const std::string& id : ids) users.push_back({root, id});
    }
    return users;
}

bool steam_running(const std::string& proc) {
    DIR* d = opendir(proc.c_str());
    if (!d) return false;
    bool found = false;
    int seen = 0;
    while (dirent* e = readdir(d)) {
        if (++seen > MAX_PROC_ENTRIES) break;
        if (!all_digits(e->d_name)) continue;
        // comm is at most 16 bytes: one short read, never a stat of a
        // process that may be gone by then.
        int fd = open((proc + "/" + e->d_name + "/comm").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0) continue;
        buf[n] = 0;
        if (buf[n - 1] == '\n') buf[n - 1] = 0;
        if (strcmp(buf, "steam") == 0) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

//-----------------------------------------------------------------------------
// [SECTION] Our shortcut in a document
//-----------------------------------------------------------------------------

const SteamArt STEAM_ART[5] = {
    {"p.png", "portrait.png"},  // the portrait capsule, 600 x 900
    {".png", "wide.png"},       // the wide capsule, 920 x 430
    {"_hero.png", "hero.png"},  // the banner over the game's page, 1920 x 620
    {"_logo.png", "logo.png"},  // the title drawn over the banner
    {"_icon.png", ""},          // the launcher's own icon
};

std::string steam_program(std::string* why) {
    std::string p;
    const char* img = getenv("APPIMAGE");
    if (img && *img) {
        p = img;
    } else {
        std::string run = path_join(exe_dir(), "AppRun");
        p = path_is_file(run) ? run : path_join(exe_dir(), "quillmarch-launcher");
    }
    std::string reason;
    if (p.empty() || p[0] != '/') reason = "the launcher's path is not absolute: " + p;
    else if (p.find('"') != std::string::npos || has_line_break(p))
        reason = "the launcher's path holds a double quote or a line break, which a Steam shortcut cannot name: " + p;
    if (!reason.empty()) {
        if (why) *why = reason;
        return "";
    }
    return p;
}

std::string steam_quote(const std::string& path) { return "\"" + path + "\""; }

uint32_t steam_crc32(const std::string& bytes) {
    static uint32_t table[256];
    static std::once_flag once;
    std::call_once(once, [] {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    });
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t steam_shortcut_id(const std::string& quoted_program, const std::string& name) {
    return steam_crc32(quoted_program + name) | 0x80000000u;
}

namespace {

std::string folder_of(const std::string& p) {
    size_t k = p.rfind('/');
    return k == std::string::npos ? std::string(".") : p.substr(0, k + 1);
}

bool is_ours(const VdfNode& entry, uint32_t id) {
    if (entry.type != VDF_MAP) return false;
    return entry.text("AppName") == STEAM_NAME || (uint32_t)entry.int_of("appid", 0) == id;
}

// The key a new entry gets: one past the largest number among the keys.
std::string next_key(const VdfNode& shortcuts) {
    long next = 0;
    for (const VdfNode& n : shortcuts.kids) {
        if (!all_digits(n.key.c_str()) || n.key.size() > 9) continue;
        next = std::max(next, std::atol(n.key.c_str()) + 1);
    }
    return std::to_string(next);
}

VdfNode* shortcuts_map(VdfNode& root, bool make, std::string& why) {
    VdfNode* s = root.find("shortcuts");
    if (s && s->type != VDF_MAP) {
        why = "its \"shortcuts\" entry is not a list";
        return nullptr;
    }
    if (!s && make) {
        VdfNode n;
        n.key = "shortcuts";
        root.kids.push_back(n);
        s = &root.kids.back();
    }
    return s;
}

}  // namespace

int shortcuts_ours(const VdfNode& shortcuts, uint32_t id) {
    for (size_t i = 0; i < shortcuts.kids.size(); i++)
        if (is_ours(shortcuts.kids[i], id)) return (int)i;
    return -1;
}

bool shortcuts_put(VdfNode& root, const std::string& program, const std::string& icon, SteamChange& change,
                   uint32_t& old_id, std::string& why) {
    old_id = 0;
    VdfNode* list = shortcuts_map(root, true, why);
    if (!list) return false;
    const std::string exe = steam_quote(program);
    const uint32_t id = steam_shortcut_id(exe, STEAM_NAME);
    int at = shortcuts_ours(*list, id);
    if (at >= 0) {
        VdfNode& e = list->kids[at];
        VdfNode before = e;
        old_id = (uint32_t)e.int_of("appid", 0);
        e.set_int("appid", (int32_t)id);
        e.set_text("AppName", STEAM_NAME);
        e.set_text("Exe", exe);
        e.set_text("StartDir", steam_quote(folder_of(program)));
        e.set_text("icon", icon);
        // The player may have changed the options in Steam: only a missing
        // value gets ours.
        if (!e.find("LaunchOptions")) e.set_text("LaunchOptions", STEAM_LAUNCH_OPTIONS);
        std::string a, b, w;
        vdf_write(before, a, w);
        vdf_write(e, b, w);
        change = a == b ? STEAM_SAME : STEAM_UPDATED;
        if (old_id == id) old_id = 0;
        return true;
    }
    // A new entry with the keys Steam writes itself, in its order.
    VdfNode e;
    e.key = next_key(*list);
    e.set_int("appid", (int32_t)id);
    e.set_text("AppName", STEAM_NAME);
    e.set_text("Exe", exe);
    e.set_text("StartDir", steam_quote(folder_of(program)));
    e.set_text("icon", icon);
    e.set_text("ShortcutPath", "");
    e.set_text("LaunchOptions", STEAM_LAUNCH_OPTIONS);
    e.set_int("IsHidden", 0);
    e.set_int("AllowDesktopConfig", 1);
    e.set_int("AllowOverlay", 1);
    e.set_int("OpenVR", 0);
    e.set_int("Devkit", 0);
    e.set_text("DevkitGameID", "");
    e.set_int("DevkitOverrideAppID", 0);
    e.set_int("LastPlayTime", 0);
    e.set_text("FlatpakAppID", "");
    VdfNode tags;
    tags.key = "tags";
    e.kids.push_back(tags);
    list->kids.push_back(std::move(e));
    change = STEAM_ADDED;
    return true;
}

SteamChange shortcuts_drop(VdfNode& root, const std::string& program, std::vector<uint32_t>& ids) {
    std::string why;
    VdfNode* list = shortcuts_map(root, false, why);
    if (!list) return STEAM_ABSENT;
    const uint32_t id = steam_shortcut_id(steam_quote(program), STEAM_NAME);
    std::vector<VdfNode> keep;
    for (VdfNode& e : list->kids) {
        if (is_ours(e, id)) ids.push_back((uint32_t)e.int_of("appid", 0));
        else keep.push_back(std::move(e));
    }
    if (keep.size() == list->kids.size()) {
        list->kids = std::move(keep);
        return STEAM_ABSENT;
    }
    // Steam numbers its entries from 0 without gaps.
    for (size_t i = 0; i < keep.size(); i++)
        if (all_digits(keep[i].key.c_str())) keep[i].key = std::to_string(i);
    list->kids = std::move(keep);
    return STEAM_REMOVED;
}

//-----------------------------------------------------------------------------
// [SECTION] One account's files
//-----------------------------------------------------------------------------

namespace {

// The account's document, or false with the reason (the file is then left alone).
bool load_shortcuts(const std::string& path, VdfNode& root, std::string& bytes, bool& existed, std::string& why) {
    std::string reason;
    FileRead r = read_file_capped(path, VDF_MAX_BYTES, bytes, &reason);
    existed = r != FILE_MISSING;
    if (r == FILE_MISSING) {
        bytes.clear();
        root = VdfNode();
        return true;
    }
    if (r != FILE_READ) {
        why = path + " " + reason;
        return false;
    }
    std::string parse_why;
    if (!vdf_read(bytes, root, parse_why)) {
        why = path + " cannot be read: " + parse_why;
        return false;
    }
    return true;
}

// The new document written over the old one, the old one kept beside it.
bool store_shortcuts(const std::string& path, const VdfNode& root, const std::string& old_bytes, bool existed,
                     SteamOutcome& out) {
    std::string bytes, why;
    if (!vdf_write(root, bytes, why)) {
        out.why = path + " cannot be written: " + why;
        return false;
    }
    if (existed && !write_file_atomic(path + ".bak", old_bytes)) {
        out.why = path + ".bak cannot be written";
        return false;
    }
    if (!write_file_atomic(path, bytes)) {
        out.why = path + " cannot be written";
        return false;
    }
    if (existed) out.files.push_back("+ " + path + ".bak");
    out.files.push_back("+ " + path);
    return true;
}

std::string art_name(const std::string& grid, uint32_t id, const SteamArt& a) {
    return grid + "/" + std::to_string(id) + a.suffix;
}

void remove_art(const std::string& grid, uint32_t id, SteamOutcome& out) {
    if (id == 0) return;
    for (const SteamArt& a : STEAM_ART) {
        std::string p = art_name(grid, id, a);
        if (unlink(p.c_str()) == 0) out.files.push_back("- " + p);
    }
}

}  // namespace

SteamOutcome steam_add_user(const SteamUser& u, const std::string& program, const std::string& art_dir) {
    SteamOutcome out;
    const std::string path = u.config() + "/shortcuts.vdf";
    const std::string grid = u.config() + "/grid";
    VdfNode root;
    std::string old_bytes;
    bool existed = false;
    if (!load_shortcuts(path, root, old_bytes, existed, out.why)) return out;
    const uint32_t id = steam_shortcut_id(steam_quote(program), STEAM_NAME);
    const std::string icon = art_name(grid, id, STEAM_ART[4]);
    uint32_t old_id = 0;
    std::string why;
    if (!shortcuts_put(root, program, icon, out.change, old_id, why)) {
        out.why = path + ": " + why;
        return out;
    }
    if (out.change != STEAM_SAME && !store_shortcuts(path, root, old_bytes, existed, out)) return out;

    // The artwork, named by the id; pictures the folder lacks are left out.
    if (mkdir(grid.c_str(), 0755) != 0 && errno != EEXIST) {
        out.why = grid + " cannot be made: " + strerror(errno);
        return out;
    }
    for (const SteamArt& a : STEAM_ART) {
        std::string bytes;
        if (!*a.source) {
            const Asset* icon_png = asset_find("icon.png");
            if (!icon_png) continue;
            bytes.assign((const char*)icon_png->data, icon_png->size);
        } else if (art_dir.empty() || read_file_capped(path_join(art_dir, a.source), ART_MAX_BYTES, bytes) != FILE_READ) {
            continue;
        }
        std::string dst = art_name(grid, id, a);
        std::string have;
        if (read_file_capped(dst, ART_MAX_BYTES, have, &why) == FILE_READ && have == bytes) continue;
        if (!write_file_atomic(dst, bytes)) {
            out.why = dst + " cannot be written";
            return out;
        }
        out.files.push_back("+ " + dst);
    }
    remove_art(grid, old_id, out);  // the pictures of the entry's former path
    out.ok = true;
    return out;
}

SteamOutcome steam_remove_user(const SteamUser& u, const std::string& program) {
    SteamOutcome out;
    const std::string path = u.config() + "/shortcuts.vdf";
    VdfNode root;
    std::string old_bytes;
    bool existed = false;
    if (!load_shortcuts(path, root, old_bytes, existed, out.why)) return out;
    std::vector<uint32_t> ids;
    out.change = shortcuts_drop(root, program, ids);
    if (out.change == STEAM_REMOVED && !store_shortcuts(path, root, old_bytes, existed, out)) return out;
    // Our pictures go, also those of an entry removed in Steam itself.
    ids.push_back(steam_shortcut_id(steam_quote(program), STEAM_NAME));
    for (uint32_t id : ids) remove_art(u.config() + "/grid", id, out);
    out.ok = true;
    return out;
}

int steam_state_user(const SteamUser& u, const std::string& program) {
    VdfNode root;
    std::string bytes, why;
    bool existed = false;
    if (!load_shortcuts(u.config() + "/shortcuts.vdf", root, bytes, existed, why)) return 0;
    const VdfNode* list = root.find("shortcuts");
    if (!list || list->type != VDF_MAP) return 0;
    const std::string exe = steam_quote(program);
    int at = shortcuts_ours(*list, steam_shortcut_id(exe, STEAM_NAME));
    if (at < 0) return 0;
    return list->kids[at].text("Exe") == exe ? 2 : 1;
}

//-----------------------------------------------------------------------------
// [SECTION] The worker
//-----------------------------------------------------------------------------

namespace {

// The worker's record. Never destroyed: a job's detached thread may still
// be finishing while the process exits.
struct Worker {
    std::mutex mutex;
    SteamView view;          // what the UI reads (under mutex)
    uint64_t looked_at = 0;  // SDL ticks when the last lookup started; UI thread
};
Worker& W() {
    static Worker* w = new Worker;
    return *w;
}

std::string home_dir() {
    const char* h = getenv("HOME");
    return h && h[0] == '/' ? h : "";
}

// The folder of the artwork pictures: steam/ beside the launcher.
std::string art_folder() { return path_join(exe_dir(), "steam"); }

// Looks at Steam and our entries; any thread.
SteamView look() {
    SteamView v;
    std::vector<SteamUser> users = steam_users(steam_roots(home_dir()));
    std::string program = steam_program();
    v.looked = true;
    v.users = (int)users.size();
    v.running = !users.empty() && steam_running();
    v.current = true;
    for (const SteamUser& u : users) {
        int s = program.empty() ? 0 : steam_state_user(u, program);
        if (s > 0) v.ours++;
        if (s == 1) v.current = false;
    }
    return v;
}

struct JobResult {
    std::string key;     // text key of the outcome
    std::string detail;  // {why}
    int count = 0;       // {n}: accounts changed
    std::vector<std::string> lines;  // what the terminal command prints
};

// Adds or removes for every account. Any thread.
JobResult run_job(bool add) {
    JobResult r;
    std::vector<SteamUser> users = steam_users(steam_roots(home_dir()));
    if (users.empty()) {
        r.key = "steam_none";
        return r;
    }
    // Steam writes its list back when it exits: a change made now would be lost.
    if (steam_running()) {
        r.key = "steam_close_first";
        return r;
    }
    std::string why;
    std::string program = steam_program(&why);
    if (program.empty()) {
        r.key = "steam_failed";
        r.detail = why;
        return r;
    }
    r.lines.push_back(program + " " + STEAM_LAUNCH_OPTIONS);
    for (const SteamUser& u : users) {
        SteamOutcome o = add ? steam_add_user(u, program, art_folder()) : steam_remove_user(u, program);
        for (const std::string& f : o.files) r.lines.push_back("  " + f);
        if (!o.ok) {
            SDL_Log("steam: account %s: %s", u.id.c_str(), o.why.c_str());
            if (r.detail.empty()) r.detail = o.why;
            continue;
        }
        if (o.change == STEAM_ADDED || o.change == STEAM_UPDATED || o.change == STEAM_REMOVED || o.change == STEAM_SAME)
            r.count++;
    }
    if (!r.detail.empty()) r.key = "steam_refused";
    else r.key = add ? "steam_added" : "steam_removed";
    SDL_Log("steam: %s for %d of %zu accounts, program %s%s%s", add ? "added" : "removed", r.count, users.size(),
            program.c_str(), r.detail.empty() ? "" : "; ", r.detail.c_str());
    return r;
}

void start_lookup_thread() {
    Worker& w = W();
    w.view.busy = true;
    std::thread([] {
        SteamView v = look();
        Worker& w = W();
        std::lock_guard<std::mutex> lock(w.mutex);
        v.result = w.view.result;
        v.detail = w.view.detail;
        v.count = w.view.count;
        w.view = v;
    }).detach();
}

void start_job(bool add) {
    Worker& w = W();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.view.busy) return;
        w.view.busy = true;
    }
    std::thread([add] {
        JobResult r = run_job(add);
        SteamView v = look();
        v.result = r.key;
        v.detail = r.detail;
        v.count = r.count;
        Worker& w = W();
        std::lock_guard<std::mutex> lock(w.mutex);
        w.view = v;
    }).detach();
}

}  // namespace

SteamView steam_view() {
    Worker& w = W();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.view;
}

void steam_lookup(bool force) {
    Worker& w = W();
    uint64_t now = SDL_GetTicks();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.view.busy) return;
    if (!force && w.looked_at != 0 && now - w.looked_at < 1000) return;
    w.looked_at = now ? now : 1;
    start_lookup_thread();
}

void steam_add_async() { start_job(true); }
void steam_remove_async() { start_job(false); }

//-----------------------------------------------------------------------------
// [SECTION] The terminal commands
//-----------------------------------------------------------------------------

int steam_command(bool add) {
    // The terminal gets the lines below; the worker's log lines would only repeat them.
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_WARN);
    std::string lang = settings_load().get("lang");
    if (!lang.empty()) g_lang = lang_from_code(lang.c_str());
    JobResult r = run_job(add);
    for (const std::string& line : r.lines) std::printf("%s\n", line.c_str());
    std::string text = Tf(r.key.c_str(), {{"n", std::to_string(r.count)}, {"why", r.detail}});
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return r.key == "steam_added" || r.key == "steam_removed" ? 0 : 1;
}
