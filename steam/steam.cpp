// The game in the Steam library (see steam.h).
//
// Index
// - [SECTION] Finding Steam
// - [SECTION] Our shortcut in a document
// - [SECTION] One account's files
// - [SECTION] A whole run and its texts
// - [SECTION] The worker
// - [SECTION] The terminal commands
#include "steam/steam.h"

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "app/app.h"
#include "media/media.h"
#include "ui/texts.h"

//-----------------------------------------------------------------------------
// [SECTION] Finding Steam
//-----------------------------------------------------------------------------

namespace {

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::vector<std::string> steam_roots(const std::string& home) {
    std::vector<std::string> roots;
    if (home.empty() || home[0] != '/') return roots;
    for (const char* rel : {"/.steam/steam", "/.local/share/Steam", "/.var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
        std::string root = home + rel;
        if (!path_is_dir(root + "/userdata")) continue;
        std::string real = real_path(root);
        if (real.empty() || std::find(roots.begin(), roots.end(), real) != roots.end()) continue;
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
            std::string id = e->d_name;
            if (!all_digits(id) || id == "0" || id.size() > STEAM_MAX_ID_DIGITS) continue;
            if (!path_is_dir(SteamUser{root, id, ""}.config())) continue;
            ids.push_back(id);
            if (ids.size() >= STEAM_MAX_USERS_PER_ROOT) {
                SDL_Log("steam: more than %zu accounts in %s; the others are left out", STEAM_MAX_USERS_PER_ROOT,
                        root.c_str());
                break;
            }
        }
        closedir(d);
        std::sort(ids.begin(), ids.end());
        std::string login;
        read_file_capped(root + "/config/loginusers.vdf", STEAM_LOGINUSERS_MAX_BYTES, login);
        for (const std::string& id : ids) users.push_back({root, id, steam_account_name(login, id)});
    }
    return users;
}

namespace {

// The tokens of Steam's text key-value form: quoted strings (a backslash
// escapes the character after it), bare words, and the braces.
struct TextTokens {
    const std::string& in;
    size_t at = 0;
    // The next token into tok; '{', '}' or 's' (a string) in kind; false at the end.
    bool next(std::string& tok, char& kind) {
        for (;;) {
            while (at < in.size() && (unsigned char)in[at] <= ' ') at++;
            if (at + 1 < in.size() && in[at] == '/' && in[at + 1] == '/') {  // a comment line
                while (at < in.size() && in[at] != '\n') at++;
                continue;
            }
            break;
        }
        if (at >= in.size()) return false;
        tok.clear();
        char c = in[at];
        if (c == '{' || c == '}') {
            kind = c;
            at++;
            return true;
        }
        kind = 's';
        if (c != '"') {
            while (at < in.size() && (unsigned char)in[at] > ' ' && in[at] != '{' && in[at] != '}' && in[at] != '"')
                tok += in[at++];
            return true;
        }
        for (at++; at < in.size() && in[at] != '"'; at++) {
            if (in[at] == '\\' && at + 1 < in.size()) at++;
            tok += in[at];
        }
        at++;
        return true;
    }
};

// A name fit to show: no control characters, at most STEAM_MAX_NAME_BYTES
// bytes, cut at a whole letter.
std::string shown_name(const std::string& raw) {
    std::string s;
    for (char c : raw)
        if ((unsigned char)c >= ' ' && c != 0x7F) s += c;
    if (s.size() > STEAM_MAX_NAME_BYTES) {
        size_t n = STEAM_MAX_NAME_BYTES;
        while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) n--;
        s.resize(n);
    }
    return s;
}

}  // namespace

std::string steam_account_name(const std::string& loginusers, const std::string& id) {
    // The 64-bit id of an individual account: its number plus this base.
    constexpr unsigned long long INDIVIDUAL_BASE = 76561197960265728ull;
    if (!all_digits(id) || id.size() > 10) return "";
    const std::string wanted = std::to_string(INDIVIDUAL_BASE + std::stoull(id));
    TextTokens t{loginusers};
    std::string tok, key, block;
    char kind;
    int depth = 0;
    bool have_key = false;
    while (t.next(tok, kind)) {
        if (kind == '{') {
            if (depth == 1) block = have_key ? key : "";
            depth++;
            have_key = false;
            continue;
        }
        if (kind == '}') {
            depth--;
            have_key = false;
            if (depth < 0) return "";
            continue;
        }
        if (!have_key) {
            key = tok;
            have_key = true;
            continue;
        }
        // A key and its value, inside users -> <64-bit id>.
        if (depth == 2 && block == wanted && key == "PersonaName") return shown_name(tok);
        have_key = false;
    }
    return "";
}

bool steam_running(const std::string& proc) {
    bool found = false;
    proc_each(proc, [&](long, const std::string& dir) {
        std::string name;
        char state = 0;
        // A zombie has ended and only waits for its parent: it writes nothing back.
        found = proc_name_state(dir, name, state) && name == "steam" && state != 'Z' && state != 'X';
        return !found;
    });
    return found;
}

//-----------------------------------------------------------------------------
// [SECTION] Our shortcut in a document
//-----------------------------------------------------------------------------

const SteamArt STEAM_ART[STEAM_ART_COUNT] = {
    {"p.png", "portrait.png"},  // the portrait capsule, 600 x 900
    {".png", "wide.png"},       // the wide capsule, 920 x 430
    {"_hero.png", "hero.png"},  // the banner over the game's page, 1920 x 620
    {"_logo.png", "logo.png"},  // the title drawn over the banner
    {"_icon.png", ""},          // the launcher's own icon
};

std::string steam_program_path() {
    const char* img = getenv("APPIMAGE");
    if (img && *img) return img;
    std::string run = path_join(exe_dir(), "AppRun");
    return path_is_file(run) ? run : path_join(exe_dir(), "quillmarch-launcher");
}

bool steam_nameable(const std::string& p) {
    return !p.empty() && p[0] == '/' && p.find('"') == std::string::npos && !has_line_break(p);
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

const char* steam_why_key(SteamWhy why) {
    switch (why) {
    case STEAM_WHY_NONE: return "";
    case STEAM_WHY_NOT_FILE: return "steam_why_not_file";
    case STEAM_WHY_TOO_BIG: return "steam_why_too_big";
    case STEAM_WHY_NO_READ: return "steam_why_no_read";
    case STEAM_WHY_DAMAGED: return "steam_why_damaged";
    case STEAM_WHY_NOT_LIST: return "steam_why_not_list";
    case STEAM_WHY_READ_ONLY: return "steam_why_read_only";
    case STEAM_WHY_BROKEN_LINK: return "steam_why_broken_link";
    case STEAM_WHY_FOLDER: return "steam_why_folder";
    case STEAM_WHY_DISK_FULL: return "steam_why_disk_full";
    case STEAM_WHY_WRITE_FAILED: return "steam_why_write_failed";
    case STEAM_WHY_UNWRITABLE: return "steam_why_unwritable";
    case STEAM_WHY_PROGRAM: return "steam_why_program";
    }
    return "";
}

namespace {

// The longest key a numbered entry may have and still be counted.
constexpr size_t MAX_INDEX_DIGITS = 9;

std::string folder_of(const std::string& p) {
    size_t k = p.rfind('/');
    return k == std::string::npos ? std::string(".") : p.substr(0, k + 1);
}

bool has_mark(const VdfNode& entry) {
    const VdfNode* tags = entry.find("tags");
    if (!tags || tags->type != VDF_MAP) return false;
    for (const VdfNode& t : tags->kids)
        if (t.type == VDF_STRING && t.value == STEAM_MARK) return true;
    return false;
}

// The key a new entry gets: one past the largest number among the keys.
std::string next_key(const VdfNode& map) {
    long next = 0;
    for (const VdfNode& n : map.kids) {
        if (!all_digits(n.key) || n.key.size() > MAX_INDEX_DIGITS) continue;
        next = std::max(next, std::atol(n.key.c_str()) + 1);
    }
    return std::to_string(next);
}

// Our mark in the entry's tags, made when missing. False when its "tags"
// is something else than a list (left as it is: the entry then stays
// recognisable by its program only).
bool put_mark(VdfNode& entry) {
    if (has_mark(entry)) return true;
    VdfNode* tags = entry.find("tags");
    if (tags && tags->type != VDF_MAP) return false;
    if (!tags) {
        VdfNode n;
        n.key = "tags";
        entry.kids.push_back(n);
        tags = &entry.kids.back();
    }
    VdfNode mark;
    mark.type = VDF_STRING;
    mark.key = next_key(*tags);
    mark.value = STEAM_MARK;
    tags->kids.push_back(mark);
    return true;
}

VdfNode* shortcuts_map(VdfNode& root, bool make, SteamWhy& why) {
    VdfNode* s = root.find("shortcuts");
    if (s && s->type != VDF_MAP) {
        why = STEAM_WHY_NOT_LIST;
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

std::string icon_name(const std::string& grid, uint32_t id) {
    return grid + "/" + std::to_string(id) + STEAM_ART[STEAM_ART_ICON].suffix;
}

}  // namespace

bool steam_is_ours(const VdfNode& entry, const std::string& program) {
    if (entry.type != VDF_MAP) return false;
    if (has_mark(entry)) return true;
    const std::string exe = steam_quote(program);
    return entry.text("Exe") == exe && (uint32_t)entry.int_of("appid", 0) == steam_shortcut_id(exe, STEAM_NAME);
}

int shortcuts_ours(const VdfNode& shortcuts, const std::string& program) {
    for (size_t i = 0; i < shortcuts.kids.size(); i++)
        if (steam_is_ours(shortcuts.kids[i], program)) return (int)i;
    return -1;
}

SteamChange shortcuts_put(VdfNode& root, const std::string& program, const std::string& grid, uint32_t& id,
                          SteamWhy& why) {
    VdfNode* list = shortcuts_map(root, true, why);
    if (!list) return STEAM_REFUSED;
    const std::string exe = steam_quote(program);
    int at = shortcuts_ours(*list, program);
    if (at >= 0) {
        VdfNode& e = list->kids[at];
        std::string before, after, w;
        vdf_write(e, before, w);
        // The id Steam knows the entry (and its artwork) by stays, as does the
        // name the player gave it; an entry without an id gets ours.
        id = (uint32_t)e.int_of("appid", 0);
        if (id == 0) {
            id = steam_shortcut_id(exe, STEAM_NAME);
            e.set_int("appid", (int32_t)id);
        }
        if (e.text("AppName").empty()) e.set_text("AppName", STEAM_NAME);
        e.set_text("Exe", exe);
        e.set_text("StartDir", steam_quote(folder_of(program)));
        // The player may have set options or an icon of their own in Steam:
        // only a missing one gets ours.
        if (!e.find("LaunchOptions")) e.set_text("LaunchOptions", STEAM_LAUNCH_OPTIONS);
        if (e.text("icon").empty()) e.set_text("icon", icon_name(grid, id));
        put_mark(e);
        vdf_write(e, after, w);
        return before == after ? STEAM_SAME : STEAM_UPDATED;
    }
    // A new entry with the keys Steam writes itself, in its order.
    id = steam_shortcut_id(exe, STEAM_NAME);
    VdfNode e;
    e.key = next_key(*list);
    e.set_int("appid", (int32_t)id);
    e.set_text("AppName", STEAM_NAME);
    e.set_text("Exe", exe);
    e.set_text("StartDir", steam_quote(folder_of(program)));
    e.set_text("icon", icon_name(grid, id));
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
    put_mark(e);
    list->kids.push_back(std::move(e));
    return STEAM_ADDED;
}

SteamChange shortcuts_drop(VdfNode& root, const std::string& program, std::vector<uint32_t>& ids, SteamWhy& why) {
    VdfNode* list = shortcuts_map(root, false, why);
    if (!list) return why == STEAM_WHY_NONE ? STEAM_ABSENT : STEAM_REFUSED;
    std::vector<VdfNode> keep;
    size_t first_gone = SIZE_MAX;  // where the first removed entry stood
    for (VdfNode& e : list->kids) {
        if (steam_is_ours(e, program)) {
            ids.push_back((uint32_t)e.int_of("appid", 0));
            first_gone = std::min(first_gone, keep.size());
        } else {
            keep.push_back(std::move(e));
        }
    }
    list->kids = std::move(keep);
    if (first_gone == SIZE_MAX) return STEAM_ABSENT;
    // Steam numbers its entries from 0 without gaps: the ones after the
    // removed entry move up to their place; those before keep their keys.
    for (size_t i = first_gone; i < list->kids.size(); i++)
        if (all_digits(list->kids[i].key)) list->kids[i].key = std::to_string(i);
    return STEAM_REMOVED;
}

//-----------------------------------------------------------------------------
// [SECTION] One account's files
//-----------------------------------------------------------------------------

namespace {

SteamOutcome refused(SteamWhy why, const std::string& file) {
    SteamOutcome o;
    o.change = STEAM_REFUSED;
    o.why = why;
    o.file = file;
    return o;
}

// The account's document, or a refusal (the file is then left alone).
bool load_shortcuts(const std::string& path, VdfNode& root, std::string& bytes, bool& existed, SteamOutcome& out) {
    root = VdfNode();
    bytes.clear();
    struct stat st;
    // A link that leads nowhere would be written through as a new file somewhere else.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
        out = refused(STEAM_WHY_BROKEN_LINK, path);
        return false;
    }
    std::string reason;
    FileRead r = read_file_capped(path, VDF_MAX_BYTES, bytes, &reason);
    existed = r != FILE_MISSING;
    if (r != FILE_READ && r != FILE_MISSING) {
        SDL_Log("steam: %s %s", path.c_str(), reason.c_str());
        out = refused(r == FILE_NOT_REGULAR ? STEAM_WHY_NOT_FILE : r == FILE_TOO_BIG ? STEAM_WHY_TOO_BIG : STEAM_WHY_NO_READ,
                      path);
        return false;
    }
    std::string parse_why;
    if (r == FILE_READ && !vdf_read(bytes, root, parse_why)) {
        SDL_Log("steam: %s cannot be read: %s", path.c_str(), parse_why.c_str());
        out = refused(STEAM_WHY_DAMAGED, path);
        return false;
    }
    return true;
}

// Whether path can be replaced: the reason when it cannot. bytes is the size
// of the new file.
SteamWhy check_writable(const std::string& path, size_t bytes, std::string& file) {
    file = path;
    struct stat st;
    std::string target = real_path(path);
    if (target.empty()) target = path;  // a new file
    if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return STEAM_WHY_NOT_FILE;
        // Made read-only by its owner: refused as a direct write would be,
        // even for root.
        if ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) return STEAM_WHY_READ_ONLY;
    }
    std::string dir = folder_of(target);
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        file = dir;
        return STEAM_WHY_FOLDER;
    }
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) == 0 && (uint64_t)fs.f_bavail * fs.f_frsize < bytes + 4096) {
        file = dir;
        return STEAM_WHY_DISK_FULL;
    }
    return STEAM_WHY_NONE;
}

// The new document in place of the old one, the old one kept beside it as
// .bak; on any refusal nothing is left changed.
bool store_shortcuts(const std::string& path, const VdfNode& root, const std::string& old_bytes, bool existed,
                     SteamOutcome& out) {
    std::string bytes, why, file;
    if (!vdf_write(root, bytes, why)) {
        SDL_Log("steam: %s cannot be written back: %s", path.c_str(), why.c_str());
        out = refused(STEAM_WHY_UNWRITABLE, path);
        return false;
    }
    const std::string bak = path + ".bak";
    SteamWhy w = check_writable(path, bytes.size(), file);
    if (w == STEAM_WHY_NONE && existed) w = check_writable(bak, old_bytes.size(), file);
    if (w != STEAM_WHY_NONE) {
        out = refused(w, file);
        return false;
    }
    // The previous backup comes back when the new file cannot be written.
    std::string prev_bak;
    FileRead had_bak = existed ? read_file_capped(bak, VDF_MAX_BYTES, prev_bak) : FILE_MISSING;
    if (existed && !write_file_atomic(bak, old_bytes)) {
        out = refused(STEAM_WHY_WRITE_FAILED, bak);
        return false;
    }
    if (!write_file_atomic(path, bytes)) {
        if (existed) {
            if (had_bak == FILE_READ) write_file_atomic(bak, prev_bak);
            else unlink(bak.c_str());
        }
        out = refused(STEAM_WHY_WRITE_FAILED, path);
        return false;
    }
    if (existed) out.files.push_back("+ " + bak);
    out.files.push_back("+ " + path);
    return true;
}

std::string art_name(const std::string& grid, uint32_t id, const SteamArt& a) {
    return grid + "/" + std::to_string(id) + a.suffix;
}

// The bytes of one picture of ours; false when the release lacks it.
bool art_bytes(const SteamArt& a, const std::string& art_dir, std::string& bytes) {
    if (!*a.source) {
        const Asset* icon_png = asset_find("icon.png");
        if (!icon_png) return false;
        bytes.assign((const char*)icon_png->data, icon_png->size);
        return true;
    }
    return !art_dir.empty() && read_file_capped(path_join(art_dir, a.source), STEAM_ART_MAX_BYTES, bytes) == FILE_READ;
}

// Our pictures of id: each written where it is missing (a picture that is
// there and not ours is the player's choice and stays). Gives the number
// written; a picture that cannot be written sets out.why.
int write_art(const std::string& grid, uint32_t id, const std::string& art_dir, SteamOutcome& out) {
    int written = 0;
    for (const SteamArt& a : STEAM_ART) {
        std::string bytes;
        if (!art_bytes(a, art_dir, bytes)) continue;
        const std::string dst = art_name(grid, id, a);
        struct stat st;
        if (lstat(dst.c_str(), &st) == 0) continue;  // ours already, or the player's
        if (mkdir(grid.c_str(), 0755) != 0 && errno != EEXIST) {
            SDL_Log("steam: %s cannot be made: %s", grid.c_str(), strerror(errno));
            out.why = STEAM_WHY_FOLDER;
            out.file = grid;
            return written;
        }
        if (!write_file_atomic(dst, bytes)) {
            out.why = STEAM_WHY_WRITE_FAILED;
            out.file = dst;
            return written;
        }
        out.files.push_back("+ " + dst);
        written++;
    }
    return written;
}

// Our pictures of id, each only while it is still the one we wrote.
void remove_art(const std::string& grid, uint32_t id, const std::string& art_dir, SteamOutcome& out) {
    if (id == 0) return;
    for (const SteamArt& a : STEAM_ART) {
        std::string ours, have;
        const std::string p = art_name(grid, id, a);
        if (!art_bytes(a, art_dir, ours) || read_file_capped(p, STEAM_ART_MAX_BYTES, have) != FILE_READ || have != ours)
            continue;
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
    if (!load_shortcuts(path, root, old_bytes, existed, out)) return out;
    uint32_t id = 0;
    SteamWhy why = STEAM_WHY_NONE;
    out.change = shortcuts_put(root, program, grid, id, why);
    if (out.change == STEAM_REFUSED) return refused(why, path);
    if (out.change != STEAM_SAME && !store_shortcuts(path, root, old_bytes, existed, out)) return out;
    // The entry is in place; a picture that cannot be written is said, not a refusal.
    if (write_art(grid, id, art_dir, out) > 0 && out.change == STEAM_SAME) out.change = STEAM_UPDATED;
    return out;
}

SteamOutcome steam_remove_user(const SteamUser& u, const std::string& program, const std::string& art_dir) {
    SteamOutcome out;
    const std::string path = u.config() + "/shortcuts.vdf";
    VdfNode root;
    std::string old_bytes;
    bool existed = false;
    if (!load_shortcuts(path, root, old_bytes, existed, out)) return out;
    std::vector<uint32_t> ids;
    SteamWhy why = STEAM_WHY_NONE;
    out.change = shortcuts_drop(root, program, ids, why);
    if (out.change == STEAM_REFUSED) return refused(why, path);
    if (out.change == STEAM_REMOVED && !store_shortcuts(path, root, old_bytes, existed, out)) return out;
    // Our pictures go, also those of an entry removed in Steam itself, unless
    // an entry still there is known by that id.
    const uint32_t here = steam_shortcut_id(steam_quote(program), STEAM_NAME);
    bool here_used = false;
    if (const VdfNode* list = root.find("shortcuts"))
        for (const VdfNode& e : list->kids) here_used = here_used || (uint32_t)e.int_of("appid", 0) == here;
    if (!here_used && std::find(ids.begin(), ids.end(), here) == ids.end()) ids.push_back(here);
    for (uint32_t id : ids) remove_art(u.config() + "/grid", id, art_dir, out);
    return out;
}

SteamState steam_state_user(const SteamUser& u, const std::string& program) {
    VdfNode root;
    std::string bytes;
    bool existed = false;
    SteamOutcome o;
    if (!load_shortcuts(u.config() + "/shortcuts.vdf", root, bytes, existed, o)) return STEAM_NOT_THERE;
    const VdfNode* list = root.find("shortcuts");
    if (!list || list->type != VDF_MAP) return STEAM_NOT_THERE;
    int at = shortcuts_ours(*list, program);
    if (at < 0) return STEAM_NOT_THERE;
    return list->kids[at].text("Exe") == steam_quote(program) ? STEAM_HERE : STEAM_ELSEWHERE;
}

//-----------------------------------------------------------------------------
// [SECTION] A whole run and its texts
//-----------------------------------------------------------------------------

SteamPlaces steam_places() {
    SteamPlaces p;
    const char* h = getenv("HOME");
    p.home = h && h[0] == '/' ? h : "";
    p.proc = "/proc";
    std::string path = steam_program_path();
    if (steam_nameable(path)) p.program = path;
    else p.unnamed = path;
    p.art = path_join(exe_dir(), "steam");
    return p;
}

bool SteamJob::ok() const {
    if (!refused.empty()) return false;
    for (const SteamAccount& a : accounts)
        if (!a.outcome.ok()) return false;
    return true;
}

SteamJob steam_run(bool add, const SteamPlaces& at) {
    SteamJob job;
    job.add = add;
    std::vector<SteamUser> users = steam_users(steam_roots(at.home));
    if (users.empty()) {
        job.refused = "steam_none";
        return job;
    }
    // Steam writes its list back when it exits: a change made now would be lost.
    if (steam_running(at.proc)) {
        job.refused = add ? "steam_close_first" : "steam_close_first_remove";
        return job;
    }
    if (at.program.empty()) {
        SDL_Log("steam: the launcher's path cannot be named in a shortcut: %s", at.unnamed.c_str());
        job.refused = "steam_no_program";
        job.whole = refused(STEAM_WHY_PROGRAM, at.unnamed);
        return job;
    }
    job.lines.push_back(at.program + " " + STEAM_LAUNCH_OPTIONS);
    int changed = 0;
    for (const SteamUser& u : users) {
        SteamOutcome o = add ? steam_add_user(u, at.program, at.art) : steam_remove_user(u, at.program, at.art);
        for (const std::string& f : o.files) job.lines.push_back("  " + f);
        if (o.why != STEAM_WHY_NONE) SDL_Log("steam: account %s: %s %s", u.id.c_str(), steam_why_key(o.why), o.file.c_str());
        if (o.change == STEAM_ADDED || o.change == STEAM_UPDATED || o.change == STEAM_REMOVED) changed++;
        job.accounts.push_back({u.id, u.name, std::move(o)});
    }
    SDL_Log("steam: %s: %d of %zu accounts changed, program %s", add ? "added" : "removed", changed, users.size(),
            at.program.c_str());
    return job;
}

std::string steam_account_label(const std::string& id, const std::string& name) {
    if (name.empty()) return Tf("steam_account", {{"id", id}});
    return Tf("steam_account_named", {{"id", id}, {"name", name}});
}

std::vector<std::string> steam_job_text(const SteamJob& job) {
    std::vector<std::string> lines;
    if (!job.refused.empty()) {
        const char* key = steam_why_key(job.whole.why);
        lines.push_back(Tf(job.refused.c_str(), {{"why", *key ? Tf(key, {{"file", job.whole.file}}) : ""}}));
        return lines;
    }
    bool changed = false;
    for (const SteamAccount& a : job.accounts) {
        const SteamOutcome& o = a.outcome;
        const char* key = "steam_acc_same";
        switch (o.change) {
        case STEAM_SAME: key = "steam_acc_same"; break;
        case STEAM_ADDED: key = "steam_acc_added"; break;
        case STEAM_UPDATED: key = "steam_acc_updated"; break;
        case STEAM_REMOVED: key = "steam_acc_removed"; break;
        case STEAM_ABSENT: key = "steam_acc_absent"; break;
        case STEAM_REFUSED: key = "steam_acc_refused"; break;
        }
        changed = changed || o.change == STEAM_ADDED || o.change == STEAM_UPDATED || o.change == STEAM_REMOVED;
        std::string why = o.why == STEAM_WHY_NONE ? "" : Tf(steam_why_key(o.why), {{"file", o.file}});
        std::string line = Tf(key, {{"account", steam_account_label(a.id, a.name)}, {"why", why}});
        // The entry is in place but a picture is not.
        if (o.ok() && !why.empty()) line += " " + Tf("steam_acc_no_picture", {{"why", why}});
        lines.push_back(line);
    }
    if (changed) lines.push_back(T(job.add ? "steam_after_add" : "steam_after_remove"));
    return lines;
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

// Looks at Steam and our entries; any thread.
SteamView look(const SteamPlaces& at) {
    SteamView v;
    std::vector<SteamUser> users = steam_users(steam_roots(at.home));
    v.looked = true;
    v.users = (int)users.size();
    v.running = !users.empty() && steam_running(at.proc);
    v.current = true;
    for (const SteamUser& u : users) {
        SteamState s = at.program.empty() ? STEAM_NOT_THERE : steam_state_user(u, at.program);
        if (s != STEAM_NOT_THERE) v.ours++;
        if (s == STEAM_ELSEWHERE) v.current = false;
    }
    return v;
}

// A new look, keeping the last job's outcome; under the lock.
void take_look(Worker& w, SteamView v) {
    v.has_job = w.view.has_job;
    v.job = std::move(w.view.job);
    v.jobs = w.view.jobs;
    w.view = std::move(v);
}

void start_lookup_thread() {
    W().view.busy = true;
    std::thread([] {
        SteamView v = look(steam_places());
        Worker& w = W();
        std::lock_guard<std::mutex> lock(w.mutex);
        take_look(w, std::move(v));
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
        SteamPlaces at = steam_places();
        SteamJob job = steam_run(add, at);
        SteamView v = look(at);
        Worker& w = W();
        std::lock_guard<std::mutex> lock(w.mutex);
        v.has_job = true;
        job.lines.clear();  // the files written are for the terminal; the view is copied every frame
        v.job = std::move(job);
        v.jobs = w.view.jobs + 1;
        w.view = std::move(v);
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
    if (!force && w.looked_at != 0 && now - w.looked_at < STEAM_LOOK_MS) return;
    w.looked_at = now ? now : 1;
    start_lookup_thread();
}

void steam_add_async() { start_job(true); }
void steam_remove_async() { start_job(false); }

//-----------------------------------------------------------------------------
// [SECTION] The terminal commands
//-----------------------------------------------------------------------------

int steam_terminal(bool add, const SteamPlaces& at, FILE* out) {
    SteamJob job = steam_run(add, at);
    for (const std::string& line : job.lines) std::fprintf(out, "%s\n", line.c_str());
    for (const std::string& line : steam_job_text(job)) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return job.ok() ? 0 : 1;
}

int steam_command(bool add) {
    // The terminal gets the lines below; the worker's log lines would only repeat them.
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_WARN);
    std::string lang = settings_load().get("lang");
    if (!lang.empty()) g_lang = lang_from_code(lang.c_str());
    return steam_terminal(add, steam_places(), stdout);
}
