// mods — mods and cheats: the listing that the mods tool prints about the
// install's mods folder, the display order, and the player's choices stored
// in the game config file ("mods_order", "mods_off", "cheats_on"), plus the
// Mods tab of the play screen that shows and edits them.
//
// State: M, the mods state. The launcher never reads mod folders itself: the
// mods tool (tools/mods_code.py in the install folder) is run with "list" and
// its one JSON line is kept in M.data; every change ends in mods_save(),
// which writes the config and asks for a fresh listing. A listing run that
// was going when the change came read the config before it: its listing is
// refused, so only a run begun after the player's last change is shown.
//
// Entry points: screen_mods() once per frame while the Mods tab shows (it runs
// mods_intake() first); mods_dir() for the Play sequence (prepare/launch.cpp);
// the rest for the tab and the tests. Everything runs on the UI thread but
// the listing's parse: the listing run's reader thread (prepare/proc.cpp)
// parses its "{" lines and hands the UI thread a finished listing with its
// display order and card heights, which mods_intake swaps in without waiting.
//
// Depends on: app/ (paths), json/, prepare/ (child processes), settings/
// (cfg_get, cfg_set), and the ui/ widgets the tab draws with.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"

struct SetupProc;
struct SDL_Process;

// A listing run that has not ended after this long is stopped: a hanging
// tool must not keep Refresh disabled forever.
constexpr uint64_t MODS_LIST_LIMIT_MS = 30000;
// The listing is one line; 100,000 mods take about 20 MB of it. A longer line
// is dropped and the tab says the listing is too large.
constexpr size_t MODS_LINE_MAX = 64u << 20;

// Heights of rows drawn one under another (the Mods tab's cards, or one
// card's cheat rows) with their running sums, so that the first row in view
// is found by a binary search and a row out of view is skipped without being
// laid out. A row's height is what it measured when last drawn, or an
// estimate.
struct RowHeights {
    std::vector<float> h;      // each row's height
    std::vector<float> top{0}; // top[i]: the rows above row i with a gap after each; n + 1 entries
    size_t dirty = 0;          // top[0..dirty] are right
    float gap = 0;             // space after each row

    // n rows: kept heights stay, new rows get the estimate.
    void resize(size_t n, float estimate) {
        if (n == h.size()) return;
        dirty = std::min(dirty, std::min(n, h.size()));
        h.resize(n, estimate);
        top.resize(n + 1);
    }
    void set(size_t i, float height) {
        if (h[i] == height) return;
        h[i] = height;
        dirty = std::min(dirty, i);
    }
    // Brings the sums up to date: only from the first row that changed.
    void sums() {
        for (size_t i = dirty; i < h.size(); i++) top[i + 1] = top[i] + h[i] + gap;
        dirty = h.size();
    }
    // The first row whose bottom is below y (relative to the first row's top).
    size_t first_below(float y) {
        sums();
        return (size_t)(std::upper_bound(top.begin() + 1, top.end(), y + gap) - (top.begin() + 1));
    }
    float total() {
        sums();
        return top.back();
    }
};
// A card's height before it is drawn (one line of details) and the space
// between two cards, in logical units.
constexpr float MOD_CARD_ESTIMATE = 26 + 20 + 17 + 10;
constexpr float MOD_CARD_GAP = 8;

struct ModsState {
    SetupProc* proc = nullptr;          // the running listing run; null when none
    bool loaded = false;                // a listing was taken in since the last reset (Play's build resets it)
    bool failed = false;                // the last attempt gave no listing (no Python, or the run ended without one)
    bool again = false;                 // a listing was asked for while one ran: start another at its end
    Json data;                          // the last listing, an object
    std::vector<int32_t> order;         // display order: indexes into data "mods"; a permutation of 0..n-1
    RowHeights cards;                   // the cards' heights by display position (come with a listing; the tab measures)
    std::vector<std::string> unfolded;  // names of the mods whose cheat list is shown (survives listings)
    uint64_t deadline = 0;              // SDL_GetTicks() after which the running listing is stopped; 0 none
    bool too_large = false;             // with failed: the last run's listing was over MODS_LINE_MAX
    int opener = -1;                    // pid of the desktop's opener showing the mods folder, until its end is seen
    bool open_failed = false;           // the last "Open mods folder" failed: no opener, or it ended with an error
};
extern ModsState M;

// The absolute mods folder: "mods_dir" of the game config, or "mods" in the
// install folder (a relative or one-character value is joined to it).
std::string mods_dir();
// Starts a listing run, or remembers that one is wanted while one runs.
void mods_list();
// Takes in one listing line: M.data, loaded, and order 0..n-1 when it is a
// JSON object; anything else is dropped (false) and changes nothing.
bool mods_take(const std::string& line);
// Takes in the listing run's last read listing when its reader thread has
// parsed one (a "{" line that does not parse leaves none); notices the run's
// end (failure, the again flag).
void mods_intake();
// Stores the order, the switched-off mods and the cheats that are on in the
// game config, then asks for a new listing.
void mods_save();
// Switches one cheat id on or off in M.data "cheats_on" (memory only).
void cheat_set(const std::string& id, bool on);

// "Open mods folder": creates the folder and has the desktop's opener
// (xdg-open) show it. The opener runs on; mods_open_poll notices its end
// without waiting and sets open_failed when it could not start or ended with
// an error (no file manager), so the tab can say so.
void mods_open_folder();
void mods_open_poll();

// The tab's edits, each followed by mods_save(): swap the entry at display
// position i with its neighbour above (dir -1) or below (dir 1); switch the
// mod at index k of "mods" on or off.
void mod_move(size_t i, int dir);
void mod_switch(int32_t k);

// The text forms that mods_save stores: names joined with "|" in display
// order, the switched-off ones likewise, and the cheat ids joined with ",".
// A name or cheat id with a line break is left out (logged once): it would
// split the config line, and cfg_set refuses the whole value.
struct ModsKeys {
    std::string order, off, cheats;
};
ModsKeys mods_keys();

// The play_mods sample: the named mod's cheats unfolded (open may be null),
// and, unless the install has both the mods tool and a mods folder for it to
// list, a built-in listing.
void mods_demo(const char* open);

// The Mods tab (mods/mods_screen.cpp).
void screen_mods();
// A mod's details line on its card: files, code patches, cheats joined with
// " · ", or the text of its problem.
std::string mod_details(const Json& mod);
// The identity of the controls on the card of the mod named name ("mod:"
// and the name, '#' and '%' escaped so that no "###" cuts it short). By
// name, not by place: a move relists the mods in their new order, and the
// focus stays on the mod it was on.
std::string mod_card_id(const std::string& name);
