// ui — the launcher's one window of immediate-mode UI, rebuilt every frame:
// the UI state record U, the frame driver, the widgets and screens.
//
// State: U (the UI state record), the canvas globals S, O, DL and a few frame
// globals. Everything here runs on the main thread.
//
// Entry points: the hooks below, called by the main loop in app/ (ui_init
// once after the fonts are loaded, ui_frame once per loop iteration, the rest
// on the events they name). Depends on: app/, json/, media/, prepare/,
// settings/, mods/, update/ (it reads them; they never draw).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "json/json.h"
#include "prepare/prepare.h"

struct ImDrawList;
struct SDL_Mutex;
struct SDL_Window;
union SDL_Event;

// ---------------------------------------------------------------------------
// [SECTION] UI state
// ---------------------------------------------------------------------------

// One display row of the progress page.
struct StepRow {
    const char* id;          // "check", "romfs", "lift", "compile", "shaders", "textures", "deck"
    const char* key;         // its title's text key: "step_" + id
    int state = 0;           // 0 pending, 1 running, 2 done, 3 done with warnings, 4 failed
    double secs = -1;        // seconds measured for the row so far; -1 none
    bool was_done = false;   // the builder skipped it: "already done"
    std::string fail_text;   // shown beside a failed row
    StepRow(const char* row_id, const char* title_key) : id(row_id), key(title_key) {}
};

struct UiState {
    int screen = 0;                 // 0 game folder, 1 progress, 2 hardware check, 3 play, 4 update, 5 files missing
    Settings settings;              // the launcher settings, loaded by ui_init
    std::string root;               // the launcher's folder: exe_dir() or $QMRCH_ROOT
    std::string install;            // the install folder (use_install)
    std::string install_error;      // text key of a refused install-folder pick; "" none
    std::string package;            // folder whose builder is used: install when it has tools/setup.py, else root
    std::string dump;               // folder with the original game (setting "dump")
    std::string package_version;    // "major.minor.patch" of package (the prepared game's builder), or ""
    std::string version_line;       // version line of package, shown by the version label
    std::string launcher_version;   // "major.minor.patch" of the launcher itself (root); what updates compare
    std::string launcher_line;      // its version line, shown beside an update offer
    int dump_state = 0;             // 0 none, 1 being checked, 2 bad, 3 good, 4 prepared data present
    std::string dump_error;         // text key of a failed check
    Json dump_args;                 // its placeholder values
    SetupProc* check_proc = nullptr;  // the running folder check
    std::string check_path;         // the folder it checks / last checked
    SetupProc* setup_proc = nullptr;  // the running builder
    SetupProc* copy_proc = nullptr;   // the running copy of the builder into install
    StepRow steps[7] = {{"check", "step_check"},     {"romfs", "step_romfs"},       {"lift", "step_lift"},
                        {"compile", "step_compile"}, {"shaders", "step_shaders"},   {"textures", "step_textures"},
                        {"deck", "step_deck"}};
    double weights[10] = {};        // builder step weights, percent of a full run, by plan index
    double step_progress[10] = {};  // fraction done of each plan step, 0..1
    double eta = -1;                // seconds left in the running step; -1 unknown
    int run_reached = -1;           // the furthest plan step this run has reported (run, done or skip; the
                                    // hardware question counts as the check); -1 none. Set by on_event
    bool failed = false;            // the preparation failed
    bool done = false;              // the preparation finished
    bool cancel_asked = false;      // Cancel pressed: the stop question is shown
    bool quit_after_stop = false;   // leave the launcher once stopped (a close request)
    int stop_return = 1;            // screen that "Go on" of the stop question returns to (set by a close request)
    std::string fail_text;          // shown under a failed step list
    std::string fail_event;         // the builder's error event line (JSON) of a failed run, kept by the
                                    // run marker for later starts; set by poll, cleared by run_setup
    Json hw;                        // the builder's hardware findings ("cases")
    bool hw_waiting = false;        // the builder asked the hardware question and waits for the answer
                                    // (on_event sets it, an answer on the hardware screen clears it)
    SDL_Mutex* mutex = nullptr;     // guards picked and picked_which (folder dialog thread)
    std::string picked;             // folder mailbox: the folder picked
    int picked_which = 0;           // 0 nothing, 1 game folder, 2 install folder
    bool stopped = false;           // the user stopped the builder
    bool full_rebuild = false;      // the next run rebuilds everything
    std::string platform = "linux"; // build target
    bool can_build = true;          // the builder's interpreter exists (ui_init)
    bool own_read_only = false;     // the launcher's folder is not writable: no settings or log kept (ui_init)
    std::string upd_version, upd_name, upd_url, upd_sha256, upd_page;  // pending update offer
    uint64_t upd_size = 0;          // its size in bytes
    bool upd_ready = false;         // an update offer is pending
    bool upd_no_curl = false;       // the release check could not run: no libcurl (update_poll)
    int upd_state = 0;              // update page: 0 offer, 1 downloading, 2 installing, 3 failed
    std::string upd_error;          // why the update failed: the raw reason, as logged
    int upd_why = 0;                // its kind (UpdateWhy), which picks the player's words
    int upd_why_value = 0;          // the kind's value: an exit code, seconds, an HTTP status
    double upd_progress = 0;        // download progress 0..1
    std::string handover_before, handover_version_before;  // the settings' record before a swap, put back when it fails
};
extern UiState U;

// ---------------------------------------------------------------------------
// [SECTION] Canvas: every position is in logical units of an 800 x 480 canvas
// ---------------------------------------------------------------------------

struct Vec2 {
    float x = 0, y = 0;
};
extern float S;          // UI scale: screen pixels per logical unit; set by ui_frame
extern Vec2 O;           // screen position of the logical origin
extern ImDrawList* DL;   // the draw list widgets draw into

struct Tex;
// Draws a texture at its logical size with the top-left corner at (x, y).
void draw_image(const Tex& t, float x, float y);
// Left-stick direction (an ImGuiDir, -1 none) of stick values dx and dy.
int stick_direction(float dx, float dy);
// Whether a direction held since the previous frame (held) moves the focus
// at now: a new direction at once, then after 0.35 s, then every 0.12 s.
bool stick_repeat(int dir, int held, double now, double& next_at);

// #RRGGBB as the drawing library packs it (red in the low byte), opaque.
constexpr unsigned col(unsigned rgb) {
    return 0xFF000000u | (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
}

// ---------------------------------------------------------------------------
// [SECTION] Hooks of the main loop
// ---------------------------------------------------------------------------

// play: a --play start, whose window comes later (ui_window_opened) and which
// starts no release check (ui_play_mode starts it when the launcher opens).
void ui_init(SDL_Window* window, bool play = false);
void ui_window_opened(SDL_Window* window);  // the window of a --play start exists now
void ui_step();                             // a frame without a window: background jobs and the Play sequence
void ui_frame(float scale);
void ui_presented();                   // the first frame is on screen: the release check may start
// A changed frame whose page key is the same as the one on screen, with no
// input since, waits until this many ms after the last present (0: never):
// a running preparation's numbers change far more often than a player reads
// them, and each present costs a full software fill.
unsigned ui_present_every_ms();
uint64_t ui_page_key();                // what the page is: screen, question, done, failed, each step's state
bool ui_busy();                        // wants frames without waiting for input
bool ui_live();                        // shows live hardware: frames at most at the display's rate
// Whether the UI is in a state that a screenshot run's key list waits for
// ("@calm": a question on show takes answers; "@checked": no game-folder
// check runs; "@screenN": screen N shows; "@done": the done page;
// "@no_builder": no builder or copy of it runs; "@listed": the mods listing
// is in; "@settled": the update page's download and swap are over, or the
// page was left). An unknown name is reached at once.
bool ui_shot_reached(const char* state);
bool ui_quiet(const SDL_Event& event); // the event changes nothing shown: no frame for it
bool ui_event(const SDL_Event& event); // consumed before the GUI library sees it
bool ui_close_request();               // the window may close now
void ui_drop(const char* path);        // a file or folder dropped on the window
bool ui_window_wanted();               // the hidden window should be shown
bool ui_window_away();                 // hidden while a new launcher starts after an update
bool ui_quit_wanted();                 // leave the loop: the game is to be started
void ui_play_mode();                   // started with --play
bool ui_play_finish();                 // after shutdown in play mode: start the game
void ui_quit();                        // stop the preparation child processes
void ui_demo(const char* name);        // show a sample screen
SDL_Window* ui_window();               // the launcher's window (for the folder dialog)

// Frame globals (ui/frame.cpp).
extern bool g_scrolling;     // this frame wants the next one without waiting for input
extern bool g_focus_play;    // move the focus to the Play button once
extern bool g_focus_play_ring;  // and draw its ring: the page before was left with keys or the pad
extern bool g_cap_active;    // a binding capture waits for input (controls page)

// ---------------------------------------------------------------------------
// [SECTION] Screens (ui/setup.cpp): bodies draw inside the scrolling body,
// footers on the canvas from y 400 to 480
// ---------------------------------------------------------------------------

void screen_setup();      // 0: game folder and install choice
void footer_setup();
void screen_progress();   // 1: progress, done and failed pages
void footer_progress();
void screen_hw();         // 2: hardware check
void screen_broken();     // 5: launcher files missing
void screen_play();       // 3: the play screen (settings/play.cpp): the tab shown
void footer_play();
void play_tabs();         // the play screen's tab strip, drawn in place of the header

// Self-update (ui/update_screen.cpp).
void screen_update();      // 4: offer, download, installing, failure
void footer_update();
void update_banner();      // header of screen 0 with an offer, left of the language switch
void update_play_offer();  // play footer with an offer: its button at x 160 and text at 312
// Play footer without an offer when the check could not run (no libcurl):
// one line at x saying so; true when drawn.
bool update_play_no_check(float x);
void update_init(bool check = true);  // ui_init: clean-up, the stored offer, the release check (check)
void update_check_begin();   // the release check, unless switched off, without Python or taking pictures
void update_check_presented();  // the first frame is on screen: a check asked for before starts now
void update_poll();        // poll: the check's offer, the download's end, the swap
std::string update_why_text(int why, int value);  // the player's words for a failed update (UpdateWhy)

// ---------------------------------------------------------------------------
// [SECTION] Folder picker (ui/picker.cpp)
// ---------------------------------------------------------------------------

// The launcher's own folder browser, used under gamescope or with
// QMRCH_OWN_PICKER; otherwise the system dialog. Both end in U's mailbox.
struct FolderPicker {
    bool open = false;               // the own picker is shown
    int which = 0;                   // 1 the game folder, 2 the install folder
    std::string path;                // the folder shown, no trailing "/" (but "/")
    std::vector<std::string> items;  // its visible sub-folders, sorted byte-wise
    std::string line_error;          // text key of the path line's message: the folder typed is missing or a file; "" none
};
extern FolderPicker FP;

// Asks for a folder (which: 1 game, 2 install), starting from current.
void pick_folder(int which, const std::string& current);
bool own_picker_wanted();                         // gamescope or QMRCH_OWN_PICKER
void fp_enter(const std::string& path);           // shows path in the own picker
std::string fp_up(const std::string& path);       // the folder "Up" leads to
// The folder a path typed in the picker's line names: "~" and "~/…" under
// home, a relative path under base; "." and ".." worked out, no "//" or
// trailing "/" ("/" for nothing left). Reads no disk.
std::string fp_resolve(const std::string& typed, const std::string& base, const std::string& home);
// Type-ahead: the first of items that starts with typed (UTF-8; Latin, Greek
// and Cyrillic letters without case); when none does and typed is one letter
// repeated, the next item after from that starts with the letter, round the
// end. -1 none.
int fp_type_ahead(const std::vector<std::string>& items, const std::string& typed, int from);
void fp_draw();                                   // the overlay, after the main window
void fp_closed();                                 // each frame the overlay is closed: its text input ends
void fp_fallback();                               // a failed system dialog opens the own picker
// "Choose this folder": the mailbox gets FP.path and FP.which; the picker closes.
void fp_choose();
// Completion callback of the system folder dialog (any thread): the first
// folder of list goes to the mailbox with which = (intptr_t)userdata; a null
// (failed) or empty (cancelled) list changes nothing.
void folder_picked(void* userdata, const char* const* list, int filter);

// ---------------------------------------------------------------------------
// [SECTION] Widgets: flat shapes and text drawn into DL at logical positions
// ---------------------------------------------------------------------------

#include <cstddef>
#include <vector>

struct ImFont;

// Set while a press has turned into a drag-scroll: its release is no click.
extern bool g_drag_scrolled;
// Set from the end of a binding capture until every key and button is up.
extern bool g_input_held;

enum Style { Dark, Light, Accent };

// One run of rich text; color packed like col(); link null for plain text.
struct Run {
    const char* text;
    unsigned color;
    const char* link;
};

// Invisible navigable rectangle; true on a click that no guard flag blocks.
bool hit(const char* id, bool* hovered, bool* held, bool enabled, float x, float y, float w, float h);
bool button(const char* id, const char* label, Style style, bool enabled, float x, float y, float w, float h);

// Questions (stop preparing, the hardware check, a full rebuild, an update
// offer, another launcher's preparation). Each one, when drawn, names itself
// with question_begin before its answers and ends with question_end. One that
// has just appeared waits until the press that opened it is released, and for
// a moment after that no click, key or button answers it, so a double press
// never confirms it. Its safe answer takes the keyboard and pad focus, drawn;
// the focus stays among its answers while it shows, and Escape or the pad's
// B give the safe answer. Main thread only.
struct QuestionGuard {
    const char* shown = nullptr;    // the question on show: drawn last frame, or appeared in this one
    const char* drawn = nullptr;    // the question drawn in this frame so far (question_begin)
    bool inside = false;            // between question_begin and question_end: its answers are being drawn
    double shown_at = 0;            // when the question on show appeared, on the guard's clock
    double answered_at = -1e9;      // when an answer led to another page (question_answered)
    double pressed_at = -1e9;       // when the left mouse button last went down
    bool quiet = false;             // input is ignored in this frame; set by question_frame and question_begin
    bool focus = false;             // the safe answer takes the focus when it is next drawn
    bool refocus = false;           // a click landed while a question showed: in the next frame (after the
                                    // library has moved the focus to the window clicked) the safe answer takes it back
    bool list_was_open = false;     // a list or popup was open at the end of the last frame
    bool gone = false;              // the question went away in the last frame, on the same page (question_frame_end)
    bool new_page = false;          // the frame driver entered a new page in this frame (question_new_page)
    int frame = -1;                 // the library frame that question_frame opened
    double (*clock)() = nullptr;    // seconds; null: SDL's clock. Tests set one of their own
};
extern QuestionGuard Q;

void question_frame();                 // at the start of a frame, before anything is drawn
void question_begin(const char* id);   // a question is drawn: its answers follow
void question_end();                   // after its answers and question_back
void question_frame_end();             // at the end of a frame: a question not drawn has gone
const char* question_shown();          // the id of the question on show, or null
bool question_outside();               // a question shows and the control being drawn is not one of its answers
bool question_quiet();                 // the question on show ignores input for now
void question_safe_focus();            // right after the safe answer's button: the focus goes there once
void question_new_page();              // the page changed: a question still on show takes the focus again
bool question_back();                  // Escape or B pressed for the question being drawn
// An answer that leads to another page, whose buttons may lie under the
// pointer or the focus: that page ignores input for the same moment.
void question_answered();
// Screen title and optional subtitle at y; gives the y below them.
float title(float y, const char* text, const char* subtitle);
// Word-wrapped multi-colour text with clickable links; gives its height.
// line 0 takes the font's layout line.
float rich(ImFont* font, const Run* runs, int n_runs, float x, float y, float width, float line = 0);
// A path on one line at x 52, shortened in the middle when wider than width.
void path_text(ImFont* font, float y, float width, const char* path, float* drawn_width = nullptr);
// path, shortened in the middle with "…" when wider than width (in font).
std::string short_path(ImFont* font, const std::string& path, float width);
// text, cut at the end with "..." to fit width.
std::string fit(ImFont* font, const char* text, float width);
// A library tooltip with padding whose text wraps inside the window and
// stays on screen. tooltip_begin gives false when nothing is to be drawn;
// after true, the contents follow and tooltip_end closes it.
bool tooltip_begin();
void tooltip_end();
void tooltip_text(const char* text);
void tooltips_new_page();  // a new page: no tooltip until the pointer moves
void version_label();
void tab_badge(float x, const char* text);
// Width of [begin, end) (end null: to the NUL) in logical units; 0 without a font.
float measure_text(ImFont* font, const char* begin, const char* end = nullptr);
// Draws [begin, end) with its top-left corner at logical (x, y).
void draw_text_at(ImFont* font, float x, float y, unsigned color, const char* begin, const char* end = nullptr);
// Called with every text draw_text_at draws (null: none); the tests read
// what a frame says through it.
extern void (*g_text_drawn)(const char* begin, const char* end);

// Layout behind the text widgets, free of the GUI library so it can be tested.
// A measure gives the width of the bytes [begin, end) in logical units.
using Measure = float (*)(const void* ctx, const char* begin, const char* end);

struct RichWord {
    int run;           // index of its run
    int begin, end;    // byte range inside the run's text
    float x;           // offset from the block's left edge
    float w;           // its width
    int line;          // line index
};
// Places every word of runs inside width; space is the width of one space.
std::vector<RichWord> rich_layout(const Run* runs, int n_runs, float width, float space, Measure measure,
                                  const void* ctx);
// Byte offsets at which the characters of s begin (offset 0 always counts).
std::vector<size_t> utf8_starts(const std::string& s);
// path itself when it fits or has fewer than 4 characters, else its head and
// tail around U+2026.
std::string shorten_middle(const std::string& path, float width, Measure measure, const void* ctx);
// text itself when it fits, else whole characters of it followed by
// ellipsis ("..." for names in lists, "…" in the folder picker).
std::string shorten_end(const std::string& text, float width, Measure measure, const void* ctx,
                        const char* ellipsis = "...");

// ---------------------------------------------------------------------------
// [SECTION] Choice and value controls
// ---------------------------------------------------------------------------

// One choice: the stored value ("" meaningful) and its label (a text key or
// the display text itself).
struct Opt {
    const char* value;
    const char* label;
};

// Name of a dropdown the demo mode wants open; cleared once opened.
extern std::string g_demo_open;

// Index of the first option storing value (alias counts as ""), or -1.
int opt_index(const Opt* list, int n, const char* value, const char* alias = "");
template <int N>
int opt_index(const Opt (&list)[N], const char* value, const char* alias = "") {
    return opt_index(list, N, value, alias);
}
// Three segments ending at right, centred on y; a newly clicked index or -1.
int segmented(const char* id, float right, float y, const Opt* list, int selected);
// Dropdown box ending at right, centred on y; width <= 0 sizes it to the
// labels. Gives the index chosen in its list this frame, or -1.
int dropdown_n(const char* id, float right, float y, float width, const Opt* list, int n, int current);
// Horizontal slider from x to x + width centred on y; true when *value changed.
bool slider(const char* id, float x, float y, float width, float* value, float min, float max, float step);
// Small circular-arrow button whose left edge is x, centred on y.
bool reset_button(const char* id, float x, float y);
// value with decimals places; a decimal comma in Russian.
std::string num_text(double value, int decimals);

// Value under the mouse at mouse_x for a slider from x to x + width.
float slider_drag_value(float mouse_x, float x, float width, float min, float max, float step);
// value moved by dir steps (-1 or 1), kept inside min..max.
float slider_step_value(float value, int dir, float min, float max, float step);

struct DropPlace {
    bool up;       // the list opens above the box
    float top;     // top of the list in logical units
    float height;  // visible height of the list
    float scroll;  // scroll that centres the current row when the list is shorter than its content
};
// List placement for a box centred on y with n rows, inside a window spanning
// win_top..win_bottom (logical units).
DropPlace dropdown_place(float y, int n, int current, float win_top, float win_bottom);
