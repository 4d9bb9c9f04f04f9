// settings — the game's own settings: the game config file of the install
// folder ("quillmarch.cfg", lines of key=value that the game reads at start)
// and the play screen that edits it (tab strip, General, Language and Debug
// tabs, the full-rebuild card, the Play footer).
//
// State: g_cfg and g_cfg_at (the file's lines as last read and when: a copy
// younger than 1001 ms is used instead of the disk); g_tab, g_full_q and
// g_full_platform (which tab is shown, whether the rebuild question is open).
// Game settings have no other state: each frame reads the file through the
// cache, each click writes it at once.
//
// Entry points: the cfg_* functions for every area that reads or writes a
// game setting; screen_play, footer_play and play_tabs (declared in ui/ui.h)
// for the frame driver; start_game for the launch sequence; the choose_*
// functions behind the controls, which the tests call directly. Everything
// here runs on the UI thread.
//
// Depends on: app/ (paths, atomic writes, launcher settings, on_deck),
// prepare/ (start_build, measured_secs, game_exe, save, the launch
// sequence), mods/ (the Mods tab), the controls tab (settings/controls.h) and
// the ui/ widgets it draws with. Of this area, app/ only sets g_tab and
// g_full_q for its sample screens, prepare/ calls start_game, and mods/ the
// cfg_* functions.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct GameWatch;

// ---------------------------------------------------------------------------
// [SECTION] Game config file (settings/config.cpp)
// ---------------------------------------------------------------------------

// A bigger file is no settings file the launcher wrote: it is read as empty
// and never rewritten, so a stray 10 MB file costs neither time nor its data.
constexpr uint64_t CFG_MAX_BYTES = 1 << 20;

extern std::vector<std::string> g_cfg;  // lines as last read, without terminators
extern uint64_t g_cfg_at;               // SDL_GetTicks() of that read; 0: read again
extern uint64_t g_cfg_reads;            // reads of the file so far (the benchmark counts them)

std::string cfg_path();  // the install folder's quillmarch.cfg
// The lines, read again when the copy is missing, older than 1001 ms, or of
// another install folder.
const std::vector<std::string>& cfg_lines();
// Value of the first line that starts with key + "=", or "".
std::string cfg_get(const char* key);
// Sets key (an empty value removes its lines) and rewrites the whole file
// atomically from a fresh read; the next access reads the file again. A file
// that cannot be written keeps its old content (one log line, nothing shown).
void cfg_set(const char* key, const std::string& value);
// The file exists but was not read (larger than CFG_MAX_BYTES, unreadable, no
// regular file): every control shows its default and no change is written.
// The play screen says so.
bool cfg_untouched();
// cfg_get, with the platform defaults of "window", "resolution" and "fps".
std::string cfg_or_platform(const char* key);
// Items of a comma list, blanks around them and empty ones dropped.
std::vector<std::string> split_list(const std::string& text);
// The lines of data: LF ends a line, one CR before it (or at the very end) is
// dropped, a final LF gives no empty last line.
std::vector<std::string> cfg_split(const char* data, size_t size);

// ---------------------------------------------------------------------------
// [SECTION] Play screen (settings/play.cpp)
// ---------------------------------------------------------------------------

extern int g_tab;                     // 0 General, 1 Language, 2 Controls, 3 Mods, 4 Debug
extern bool g_full_q;                 // the full-rebuild question is open
extern std::string g_full_platform;   // platform handed to a full rebuild ("linux" once asked)

struct ResSize {
    int w, h;
};
// The size a "resolution" value stands for: the display's own mode for
// "display", "WxH" parsed (height at least 1), else 1920 x 1080.
ResSize res_size(const std::string& value, ResSize display);
// Index into the aspects 16:9, 16:10, 21:9, 32:9 nearest to w / h (ties keep the earlier).
int aspect_of(ResSize s);
// The resolution list of an aspect and its length.
struct Opt;
const Opt* res_list(int aspect, int& n);
// The desktop mode of the primary display, or 1920 x 1080.
ResSize display_size();

// Upscaler mode from the file: 2 FSR 3.1, 0 none, 1 FSR 1.
int upscaler_mode();
// The writes of each control, as a click on it makes them.
void choose_upscaler(int mode);
void choose_aspect(int aspect, ResSize display);
void set_debug(bool on);

// Labels of the shoulder buttons that switch tabs: by the first gamepad's
// type ("LB"/"RB", "L"/"R"), "L1"/"R1" for others and on a Steam Deck.
void shoulder_names(std::string& left, std::string& right);

// Full-rebuild estimate (lo, hi) in minutes from the last full run's seconds.
std::pair<int, int> full_estimate(double secs);

// Drawing pieces of the tabs (and the Mods tab), in logical units of the
// body: cards behind rows, text centred on a line, the row switch.
struct ImFont;
// A card's background behind rows already drawn (channel 0 of the body's
// draw list); the row-wide card spans x 36 to 764.
void card(float x0, float y0, float x1, float y1);
void card(float y0, float y1);
// text in rgb from x, vertically centred on y.
void text_mid(ImFont* font, float x, float y, unsigned rgb, const char* text);
// A section title (a text key) over a card, centred on y.
void section_title(float y, const char* key);
// A row label (a text key) centred on y; gives its right end.
float row_label(float y, const char* key);
// The on/off pill at the right end of a row, centred on y; true on a click.
bool toggle(const char* id, float y, bool on);

// Starts the game of folder as a process of its own that outlives the
// launcher; false (one log line) when there is no runnable game or no process.
// With watch, the game's pid and a handle to it go there (see GameWatch).
bool start_game(const std::string& folder, GameWatch* watch = nullptr);
// Whether the watched game still runs. Never waits; reads /proc only without a pidfd.
bool game_alive(const GameWatch& watch);
// Forgets the watched game (it runs on); the record is empty afterwards.
void game_release(GameWatch& watch);
// A process of this user (not the launcher) whose executable is exe, as
// /proc/<pid>/exe names it (also when the file was replaced while it ran),
// whoever started it; -1 none. Reads /proc only: a few microseconds per
// process, about 0.5 ms on a machine with 170 (make bench: game_scan).
int find_game_process(const std::string& exe);
// The same look on a thread of its own, for the look once a second: starts
// one for exe unless one runs. game_look_take gives what the last finished
// look found (a pid, or -1 none) once, with the executable it looked for in
// exe, and 0 while there is nothing new. Neither waits.
void game_look_start(const std::string& exe);
int game_look_take(std::string& exe);
// Watches pid, a game this launcher did not start, in watch (emptied first);
// false when it has already ended.
bool game_watch(int pid, GameWatch& watch);
