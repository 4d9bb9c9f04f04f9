// steam — the game in the Steam library: finding the Steam folders and their
// accounts, adding, updating and removing our non-Steam shortcut with its
// library artwork, the worker thread the play screen uses, the card at the
// end of the General tab, and the terminal commands --add-to-steam and
// --remove-from-steam. Steam's binary key-value format is steam/vdf.h.
//
// Our entry is recognised only by a mark of ours: the tag STEAM_MARK in its
// "tags" list (or, for an entry made before the mark existed, the very
// program and id we give it). Never by its name: Steam names a hand-added
// game after its program, so a player's own "Quillmarch" entry is theirs.
// The mark follows the entry when the launcher moves, and a second press
// updates the entry it finds instead of adding another. What the player
// chose stays: the entry's name, its id (the artwork is named by it), its
// launch options and icon, and any picture that is no longer the one we
// wrote. Every other entry and picture is left alone; a removal gives the
// later entries the next lower numbers as keys, as Steam expects. A file
// that cannot be read whole, or cannot be written, is refused with the
// reason and nothing is written. Steam keeps the list in memory and writes
// it back when it exits, so nothing is written while a (live) Steam process
// runs.
//
// Error convention: every change of one account gives a SteamOutcome (a
// SteamChange, and for a refusal a SteamWhy with the file it is about); the
// texts are the catalogue's "steam_*" keys, in both languages.
//
// State: the worker's record (private to steam.cpp), read by the UI through
// steam_view. Depends on: app (files, paths, the process walk), steam/vdf.h,
// media (the icon), ui (texts, widgets) and settings (the card helpers) for
// the card.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "steam/vdf.h"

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
    std::string name;  // the name the account shows in Steam ("" when unknown)
    std::string config() const { return root + "/userdata/" + id + "/config"; }
};
// Most accounts taken from one Steam folder, and the longest account number.
constexpr size_t STEAM_MAX_USERS_PER_ROOT = 64;
constexpr size_t STEAM_MAX_ID_DIGITS = 20;
// The accounts of those folders that have a config folder; at most
// STEAM_MAX_USERS_PER_ROOT per Steam folder, with their names from the
// folder's config/loginusers.vdf. Any thread.
std::vector<SteamUser> steam_users(const std::vector<std::string>& roots);

// Largest loginusers.vdf read, and the longest account name kept (in bytes).
constexpr uint64_t STEAM_LOGINUSERS_MAX_BYTES = 1u << 20;
constexpr size_t STEAM_MAX_NAME_BYTES = 64;
// The name ("PersonaName") of account id in the text of Steam's
// loginusers.vdf (its text key-value form, keyed by the 64-bit Steam id);
// "" when it is not there. Control characters are dropped and a long name
// is cut at a whole letter. Pure; any thread.
std::string steam_account_name(const std::string& loginusers, const std::string& id);

// A live process named "steam" runs, by the process folder proc (normally
// /proc); a zombie (ended, not yet reaped) does not count. Any thread.
bool steam_running(const std::string& proc);

// ---------------------------------------------------------------------------
// [SECTION] Our shortcut
// ---------------------------------------------------------------------------

constexpr const char* STEAM_NAME = "Quillmarch";
constexpr const char* STEAM_LAUNCH_OPTIONS = "--play";
// The tag our entry carries: a text no player gives an entry of their own.
constexpr const char* STEAM_MARK = "quillmarch-launcher";

// What the shortcut starts: the AppImage when the launcher runs from one,
// else the folder's AppRun when there is one, else the launcher itself.
std::string steam_program_path();
// The path can be named in a shortcut: absolute, without a double quote or
// a line break.
bool steam_nameable(const std::string& path);

// The path in double quotes, as Steam stores the program and start folder.
std::string steam_quote(const std::string& path);
// CRC-32 (the IEEE polynomial, as zlib computes it) of bytes.
uint32_t steam_crc32(const std::string& bytes);
// The id of a new shortcut: the CRC-32 of the quoted program followed by the
// name, with the top bit set. The library artwork is named by it.
uint32_t steam_shortcut_id(const std::string& quoted_program, const std::string& name);

// The artwork files of an id in a grid folder, with the name of the picture
// each is drawn from ("" for the icon, which comes from the launcher itself).
struct SteamArt {
    const char* suffix;  // after the id: "p.png", ".png", "_hero.png", …
    const char* source;  // file in the artwork folder
};
constexpr int STEAM_ART_COUNT = 5;
constexpr int STEAM_ART_ICON = 4;  // the entry of STEAM_ART that is the icon
extern const SteamArt STEAM_ART[STEAM_ART_COUNT];
// Largest picture of the artwork folder or of a grid folder that is read.
constexpr uint64_t STEAM_ART_MAX_BYTES = 16u << 20;

// What happened to one account's entry.
enum SteamChange {
    STEAM_SAME,     // our entry and pictures were there as wanted: nothing written
    STEAM_ADDED,    // a new entry of ours
    STEAM_UPDATED,  // our entry (or a missing picture of it) brought up to date
    STEAM_REMOVED,  // our entries are gone
    STEAM_ABSENT,   // nothing of ours to remove: nothing written
    STEAM_REFUSED,  // left untouched, for the SteamWhy given
};

// Why an account was refused (or a picture left out). Each has a text key
// with the file it is about as {file}.
enum SteamWhy {
    STEAM_WHY_NONE,
    STEAM_WHY_NOT_FILE,      // a folder, pipe or device where the file should be
    STEAM_WHY_TOO_BIG,       // larger than the reader takes
    STEAM_WHY_NO_READ,       // no permission or a read error
    STEAM_WHY_DAMAGED,       // not a whole shortcuts file
    STEAM_WHY_NOT_LIST,      // its "shortcuts" entry is not a list
    STEAM_WHY_READ_ONLY,     // the file is read-only
    STEAM_WHY_BROKEN_LINK,   // a link to a file that does not exist
    STEAM_WHY_FOLDER,        // its folder cannot be written to
    STEAM_WHY_DISK_FULL,     // no room for the new file
    STEAM_WHY_WRITE_FAILED,  // the write failed for another reason (in the log)
    STEAM_WHY_UNWRITABLE,    // holds values that cannot be written back
    STEAM_WHY_PROGRAM,       // the launcher's path cannot be named in a shortcut
};
// The text key of a reason ("" for none).
const char* steam_why_key(SteamWhy why);

// One account's outcome.
struct SteamOutcome {
    SteamChange change = STEAM_SAME;
    SteamWhy why = STEAM_WHY_NONE;  // a refusal's reason; with another change, a picture left out
    std::string file;               // the file why is about
    std::vector<std::string> files;  // "+ path" written, "- path" removed
    bool ok() const { return change != STEAM_REFUSED; }
};

// Our entry: the mark, or (made before the mark existed) the program's own
// quoted path and the id steam_shortcut_id gives it.
bool steam_is_ours(const VdfNode& entry, const std::string& program);
// Index of our first entry in the "shortcuts" map, -1 when none.
int shortcuts_ours(const VdfNode& shortcuts, const std::string& program);

// Adds our entry to a parsed shortcuts document (a missing "shortcuts" map is
// made), or updates the one found: its program and start folder, and what is
// missing of its launch options, icon, id and mark; its name, id, options
// and icon as the player left them stay. id receives our entry's id; the
// icon of a new entry is grid + "/<id>_icon.png". STEAM_REFUSED (why
// STEAM_WHY_NOT_LIST) when "shortcuts" is not a map.
SteamChange shortcuts_put(VdfNode& root, const std::string& program, const std::string& grid, uint32_t& id,
                          SteamWhy& why);
// Removes every entry of ours; the entries after the first removed one take
// the numbers of their new places as keys (Steam numbers them from 0 without
// gaps), those before it keep theirs. The removed ids go to ids. STEAM_REMOVED, STEAM_ABSENT, or STEAM_REFUSED (why)
// when "shortcuts" is not a map.
SteamChange shortcuts_drop(VdfNode& root, const std::string& program, std::vector<uint32_t>& ids, SteamWhy& why);

// One account's files changed on disk: shortcuts.vdf read whole (refused
// when it cannot be), written atomically only when it changes, with the old
// file kept as shortcuts.vdf.bak; the artwork of art_dir (pictures of
// STEAM_ART; "" or a missing picture: left out) written into config/grid
// where a picture is missing or still ours, and removed only where it is
// still ours. Any thread.
SteamOutcome steam_add_user(const SteamUser& u, const std::string& program, const std::string& art_dir);
SteamOutcome steam_remove_user(const SteamUser& u, const std::string& program, const std::string& art_dir);

// Our entry in an account's file.
enum SteamState {
    STEAM_NOT_THERE,   // none (or the file cannot be read)
    STEAM_ELSEWHERE,   // there, starting another program (the launcher moved)
    STEAM_HERE,        // there, starting program
};
SteamState steam_state_user(const SteamUser& u, const std::string& program);

// ---------------------------------------------------------------------------
// [SECTION] A whole addition or removal (the worker and the terminal)
// ---------------------------------------------------------------------------

// Where one run looks and what it writes.
struct SteamPlaces {
    std::string home;     // Steam's folders are looked for under it ($HOME)
    std::string proc;     // the process folder that tells whether Steam runs
    std::string program;  // what the shortcut starts ("": none can be named)
    std::string unnamed;  // the launcher's path, when it cannot be named
    std::string art;      // the artwork folder (steam/ beside the launcher)
};
// This launcher's: $HOME, /proc, steam_program_path(), steam/ beside it.
SteamPlaces steam_places();

struct SteamAccount {
    std::string id;    // the account's number
    std::string name;  // its name in Steam, "" when unknown
    SteamOutcome outcome;
};
// One addition or removal for every account found.
struct SteamJob {
    bool add = true;
    std::string refused;  // text key when the whole run was refused ("steam_none", "steam_close_first", ...)
    SteamOutcome whole;   // its reason, when it has one (the program's path)
    std::vector<SteamAccount> accounts;
    std::vector<std::string> lines;  // what the terminal command prints before the outcome
    bool ok() const;  // nothing refused
};
// Refused while Steam runs (unless no account exists); any thread.
SteamJob steam_run(bool add, const SteamPlaces& at);
// The outcome in the player's language: one line per account (or the one
// refusal), then what happens next.
std::vector<std::string> steam_job_text(const SteamJob& job);
// The shown name of an account: its name in Steam with its number, or the number.
std::string steam_account_label(const std::string& id, const std::string& name);

// ---------------------------------------------------------------------------
// [SECTION] The worker (the play screen)
// ---------------------------------------------------------------------------

// What the play screen shows; a copy made under the worker's lock.
struct SteamView {
    bool looked = false;   // a lookup has finished
    int users = 0;         // Steam accounts found
    int ours = 0;          // accounts whose file holds our entry
    bool current = false;  // every entry of ours starts this launcher's program
    bool running = false;  // a Steam process ran at the last look
    bool busy = false;     // a lookup, an addition or a removal is under way
    bool has_job = false;  // job holds the last addition's or removal's outcome
    SteamJob job;
    int jobs = 0;          // additions and removals finished; the card follows each once
};
SteamView steam_view();
// Starts a lookup on a thread of its own unless one is under way or the last
// one started less than STEAM_LOOK_MS ago (force: unless one is under way).
// UI thread.
constexpr uint64_t STEAM_LOOK_MS = 1000;
void steam_lookup(bool force = false);
// Adds (or updates) or removes our entry for every account found, on a
// thread of its own; a lookup follows. Ignored while the worker is busy.
// UI thread.
void steam_add_async();
void steam_remove_async();

// The Steam card at the General tab's end from y0 (steam/card.cpp); shown
// only where Steam has an account. Gives the card's bottom, or y0 - 8 when
// there is no card. UI thread, inside the play screen's body.
float steam_card(float y0);

// ---------------------------------------------------------------------------
// [SECTION] The terminal commands
// ---------------------------------------------------------------------------

// The run at, each file written or removed and the outcome printed to out;
// the exit code (0 when nothing was refused).
int steam_terminal(bool add, const SteamPlaces& at, FILE* out);
// --add-to-steam and --remove-from-steam: steam_terminal for this launcher,
// in the language of its settings, on standard output.
int steam_command(bool add);
