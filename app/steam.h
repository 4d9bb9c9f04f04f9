// steam — the game in the Steam library: finding the Steam folders and their
// users, adding, updating and removing our non-Steam shortcut with its
// launch options and library artwork, and the background worker the play
// screen and the terminal command use.
//
// Our entry is found by its name ("Quillmarch") or by the shortcut id of the
// program it starts, so a second press updates the entry it made before (a
// moved AppImage gets its new path) instead of adding another. Every other
// entry of the file is kept byte for byte; a file that cannot be read whole
// is refused and left untouched. Steam keeps the list in memory and writes
// it back when it exits, so nothing is written while a Steam process runs.
//
// State: the worker's record (private to steam.cpp), read by the UI through
// steam_view. Depends on: app (files, paths), app/vdf.h, media (the icon).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/vdf.h"

// ---------------------------------------------------------------------------
// [SECTION] Finding Steam
// ---------------------------------------------------------------------------

// The Steam folders under home that hold a userdata folder, each once and
// with links resolved (the three usual places often lead to one folder):
// ~/.steam/steam, ~/.local/share/Steam and the Flatpak one. Any thread.
std::vector<std::string> steam_roots(const std::string& home);

struct SteamUser {
    std::string root;  // the Steam folder
    std::string id;    // the account's number, the name of its userdata folder
    std::string config() const { return root + "/userdata/" + id + "/config"; }
};
// The accounts of those folders that have a config folder; at most 64 per
// Steam folder. Any thread.
std::vector<SteamUser> steam_users(const std::vector<std::string>& roots);

// A process named "steam" runs, by the names in proc (normally /proc); reads
// at most 100,000 entries. Any thread.
bool steam_running(const std::string& proc = "/proc");

// ---------------------------------------------------------------------------
// [SECTION] Our shortcut
// ---------------------------------------------------------------------------

constexpr const char* STEAM_NAME = "Quillmarch";
constexpr const char* STEAM_LAUNCH_OPTIONS = "--play";

// What the shortcut starts: the AppImage when the launcher runs from one,
// else the folder's AppRun when there is one, else the launcher itself.
// "" with the reason when the path cannot be named in a shortcut (relative,
// or holding a double quote or a line break).
std::string steam_program(std::string* why = nullptr);

// The path in double quotes, as Steam stores the program and start folder.
std::string steam_quote(const std::string& path);
// CRC-32 (the IEEE polynomial, as zlib computes it) of bytes.
uint32_t steam_crc32(const std::string& bytes);
// The shortcut's id: the CRC-32 of the quoted program followed by the name,
// with the top bit set. The library artwork is named by it.
uint32_t steam_shortcut_id(const std::string& quoted_program, const std::string& name);

// The artwork files of an id in a grid folder, with the name of the picture
// each is drawn from ("" for the icon, which comes from the launcher itself).
struct SteamArt {
    const char* suffix;  // after the id: "p.png", ".png", "_hero.png", …
    const char* source;  // file in the artwork folder
};
extern const SteamArt STEAM_ART[5];

// What changed in a shortcuts document.
enum SteamChange {
    STEAM_SAME,     // our entry was there as wanted
    STEAM_ADDED,    // a new entry of ours
    STEAM_UPDATED,  // our entry now starts the given program
    STEAM_REMOVED,  // our entries are gone
    STEAM_ABSENT,   // nothing of ours to remove
};

// Adds or updates our entry in a parsed shortcuts document (a missing
// "shortcuts" map is made). The previous id of an updated entry goes to
// old_id (0 when none). False with why when the document has a "shortcuts"
// key that is not a map.
bool shortcuts_put(VdfNode& root, const std::string& program, const std::string& icon, SteamChange& change,
                   uint32_t& old_id, std::string& why);
// Removes every entry of ours (by name, or by the id of program) and numbers
// the rest again from 0; their ids go to ids.
SteamChange shortcuts_drop(VdfNode& root, const std::string& program, std::vector<uint32_t>& ids);
// Index of our first entry in the "shortcuts" map, -1 when none.
int shortcuts_ours(const VdfNode& shortcuts, uint32_t id);

// One account's shortcuts file changed on disk: read whole (refused when it
// cannot be), written atomically with the old file kept as shortcuts.vdf.bak,
// and the artwork written or removed in config/grid. art_dir holds the
// pictures of STEAM_ART ("" or a missing picture: that one is left out).
struct SteamOutcome {
    bool ok = false;
    SteamChange change = STEAM_SAME;
    std::string why;                  // the reason, when not ok
    std::vector<std::string> files;   // "+ path" written, "- path" removed
};
SteamOutcome steam_add_user(const SteamUser& u, const std::string& program, const std::string& art_dir);
SteamOutcome steam_remove_user(const SteamUser& u, const std::string& program);
// Our entry in the account's file: 0 none (or unreadable), 1 present but
// starting another program, 2 present and starting program.
int steam_state_user(const SteamUser& u, const std::string& program);

// ---------------------------------------------------------------------------
// [SECTION] The worker (play screen and terminal)
// ---------------------------------------------------------------------------

// What the play screen shows; a copy made under the worker's lock.
struct SteamView {
    bool looked = false;   // a lookup has finished
    int users = 0;         // Steam accounts found
    int ours = 0;          // accounts whose file holds our entry
    bool current = false;  // every entry of ours starts this launcher's program
    bool running = false;  // a Steam process ran at the last look
    bool busy = false;     // a lookup, an addition or a removal is under way
    std::string result;    // text key of the last addition's or removal's outcome, "" none
    std::string detail;    // its {why}
    int count = 0;         // its {n}
};
SteamView steam_view();
// Starts a lookup on a thread of its own unless one is under way or the last
// one started less than a second ago (force: unless one is under way).
// UI thread.
void steam_lookup(bool force = false);
// Adds (or updates) or removes our entry for every account found, on a
// thread of its own; a lookup follows. Ignored while the worker is busy.
// UI thread.
void steam_add_async();
void steam_remove_async();
// The terminal commands --add-to-steam and --remove-from-steam: the same
// work at once, each file and outcome printed; the process's exit code.
int steam_command(bool add);
