// controls — the Controls tab of the play screen: the model of the game's
// button and key bindings, the key capture that rebinds them, and the sticks
// and gyro page with its dead zones and automatic measurement.
//
// The model (settings/bindings.cpp) keeps no state: the game config file is
// the only store ("pad_" + action and "key_" + action, a comma list, "none",
// or absent for the default) and every call reads it afresh through the
// config cache. ctl_set gives an action its new inputs and hands the inputs it
// gave up to the actions that lose theirs (the swap rule), so no input stays
// bound to two actions of one kind.
//
// State: g_ctl_tab (the page shown), g_cap (the running key capture) and
// g_ctl_notice (the line under a row that says what a binding moved) in
// settings/controls.cpp; g_calib, the gyro bias and g_demo_sticks in
// settings/sticks.cpp. All of it lives on the UI thread: the main loop's
// event hook (ui_event → capture_event) and the frame share g_cap unlocked.
//
// Entry points: screen_controls for the play screen's tab 2, capture_event
// for ui_event, controls_demo for the demo samples, sticks_page_shown for the
// frame driver (the live sticks neither navigate nor scroll there) and the
// main loop (it paces that page to the display), sticks_event_quiet for the
// main loop's wait. The pure
// rules (swap rule, display names, measurement arithmetic) are separate
// functions so the tests can run them directly.
//
// Depends on: settings/settings.h (cfg_get, cfg_set, split_list), app/
// (on_deck), the ui/ widgets and text catalogue, SDL's gamepad and sensor API.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <utility>

union SDL_Event;

// ---------------------------------------------------------------------------
// [SECTION] Bindings (settings/bindings.cpp)
// ---------------------------------------------------------------------------

// One rebindable action.
struct Ctl {
    const char* name;          // suffix of its config keys; the capture's identity
    const char* label;         // text key of its row label
    const char* pad_nintendo;  // default pad button, Nintendo layout; null: no pad binding
    const char* pad_xbox;      // default pad button, Xbox layout; null: no pad binding
    const char* keys;          // default key binding, a comma list
};
constexpr int CTL_BUTTON_COUNT = 16;
constexpr int CTL_MOVE_COUNT = 8;
extern const Ctl CTL_BUTTONS[CTL_BUTTON_COUNT];  // screen order and conflict order
extern const Ctl CTL_MOVE[CTL_MOVE_COUNT];       // movement and camera: keys only

using Names = std::vector<std::string>;

// The pad layout in use: "pad_layout" "xbox", or empty on a Steam Deck.
bool pad_layout_xbox();
// The config key of a binding: "pad_" or "key_" + the action's name.
std::string ctl_key(bool pad, const Ctl& c);
// Default binding as a comma list ("" for a pad binding of a keys-only row).
std::string ctl_default(bool pad, const Ctl& c);
// Current binding: the stored list, the default when absent, empty for "none".
Names ctl_current(bool pad, const Ctl& c);
// The same for a stored value already read and the layout in use (xbox), so
// a page reads the config once per frame rather than once per row.
Names ctl_names(bool pad, const Ctl& c, const std::string& stored, bool xbox);
// The list holds name, ASCII letter case ignored.
bool has_input(const Names& list, const std::string& name);
// Writes the binding: "" when it equals the default, "none" when empty.
void ctl_store(bool pad, const Ctl& c, const Names& list);
// One input that ctl_set took from another action, and the input that
// action got in its place ("" when it got none).
struct CtlMove {
    const Ctl* row;   // the action that lost the input
    std::string lost; // the input now bound to the action being set
    std::string got;  // handed over from that action's old binding, or ""
};
using Moves = std::vector<CtlMove>;
// Gives c the list; other actions of the same kind that held one of its
// inputs lose it and get, one per lost input, the inputs c gave up. Gives
// what moved, in walk order.
Moves ctl_set(bool pad, const Ctl& c, const Names& list);
// Binds the action of the running capture to the one input name.
Moves ctl_assign(bool pad, const std::string& name);
// The row named name: CTL_BUTTONS first, then CTL_MOVE; null when none.
const Ctl* ctl_find(const std::string& name);
// What a box shows for a stored input name: mouse buttons in words (key
// kind), pad buttons by the layout's face names and the Deck's shoulder names.
std::string ctl_display(bool pad, const std::string& name, bool xbox, bool deck);

// ---------------------------------------------------------------------------
// [SECTION] Controls screen and key capture (settings/controls.cpp)
// ---------------------------------------------------------------------------

// The running key capture.
struct Capture {
    bool active = false;   // waiting for an input
    bool pad = false;      // a pad binding is captured (else a key binding)
    std::string action;    // name of the Ctl row being bound
    uint64_t started = 0;  // SDL_GetTicks() at its start
    int shown_frame = 0;   // GUI frame in which its box was last drawn in view
};
extern Capture g_cap;   // written by the controls page and capture_event
extern int g_ctl_tab;   // 0 gamepad buttons, 1 sticks and gyro, 2 keyboard

constexpr uint64_t CAPTURE_MS = 8000;  // a capture gives up after this long

void capture_start(bool pad, const char* action);
void capture_end();
// The waiting box was drawn in view in the latest frame: only then may an
// input (a click above all) be bound to it.
bool capture_box_shown();

// A line under one binding row for a few seconds: what a new binding took
// from other actions, or why a pad capture did not start.
struct CtlNotice {
    bool pad = false;     // the page it belongs to: pad or key bindings
    std::string action;   // name of the row it stands under; "" none
    std::string text;
    uint64_t until = 0;   // SDL_GetTicks() when it goes
};
extern CtlNotice g_ctl_notice;
// "Reset all" on a bindings page: the bindings it cleared, offered back by
// "Undo" beside a notice for RESET_UNDO_MS. Main thread only.
struct ResetUndo {
    bool pad = false;  // the page it belongs to
    std::vector<std::pair<std::string, std::string>> was;  // config key and its value before; empty none
    uint64_t until = 0;  // SDL_GetTicks() when the offer goes
};
extern ResetUndo g_reset_undo;
constexpr uint64_t RESET_UNDO_MS = 5000;
void reset_undo();  // the bindings as they were before "Reset all"
constexpr uint64_t NOTICE_MS = 4000;
// Shows text under the row of action for ms; a timer wakes the main loop
// once when it is due, so the line goes without keeping the loop busy.
void ctl_notice(bool pad, const std::string& action, const std::string& text, uint64_t ms = NOTICE_MS);
// "E moved to X — jump" for each move, "; " between them; "" for none.
std::string moves_text(bool pad, const Moves& moves, bool xbox, bool deck);
// The main loop's event hook while a capture runs: binds a suitable input,
// ends on Escape or an unsuitable mouse button; true when the event is
// consumed and must not reach the GUI library.
bool capture_event(const SDL_Event& e);
// Draws the page selector and the page (play screen, tab 2).
void screen_controls();
// Writes of the page's footer button: every binding of one kind to default.
void reset_all(bool pad);
// The value a mouse row shows: 1.0 when empty, else clamped to 0.1..maximum.
float mouse_value(const std::string& stored, float maximum);
// What a mouse slider at v writes: "" within 0.01 of 1.0, else "%.1f".
std::string mouse_stored(float v);
// The Controls tab's part of a play-screen demo sample (page, fixed sticks,
// QMRCH_LAUNCHER_DEMO_WAIT capture).
void controls_demo(const char* name);
// The live sticks page is on screen (screen 3, tab 2, page 1).
bool sticks_page_shown();

// ---------------------------------------------------------------------------
// [SECTION] Sticks and gyro page (settings/sticks.cpp)
// ---------------------------------------------------------------------------

// One frame's snapshot of the first gamepad.
struct PadNow {
    bool connected = false;
    float lx = 0, ly = 0, rx = 0, ry = 0;  // axis / 32767, about -1..1
    bool gyro = false;                     // gyro data was read this frame
    float gx = 0, gy = 0, gz = 0;          // degrees per second
};

// The automatic dead-zone measurement.
struct Calib {
    bool active = false;
    uint64_t started = 0;                   // SDL_GetTicks() at its start
    float max_left = 0, max_right = 0;      // largest stick deflections seen
    std::vector<float> samples;             // gyro x, y, z triples, degrees per second
    std::string message;                    // last result; "" shows the page's note
};
extern Calib g_calib;
extern bool g_demo_sticks;  // demo: fixed sticks and gyro instead of the pad

constexpr uint64_t CALIB_MS = 3000;
// At most this many gyro triples are kept (a paused measurement cannot grow
// without bound; three seconds at display rate need far fewer).
constexpr size_t CALIB_MAX_SAMPLES = 2048;

// Reads the first gamepad (or the demo values); switches its gyro on.
PadNow pad_read();
// The gyro's rate without its resting bias; 0 without gyro data.
float gyro_rate(const PadNow& p);
// Largest distance of a gyro sample from their mean; 0 without samples.
float gyro_noise(const std::vector<float>& samples);
// Stick dead zone in percent for a largest deflection: ⌈max·120 + 3⌉, at most 50.
int calib_stick_zone(float max_deflection);
// Gyro dead zone for a noise: round-half-away((noise·1.5 + 0.2)·10) / 10, at most 5.
float calib_gyro_zone(float noise);
// One frame of a running measurement with the snapshot p at now.
void calib_step(const PadNow& p, uint64_t now);
// Stored dead zones, clamped for display: sticks 0..50 (10 when empty), gyro
// 0..5 (negative: empty, automatic).
float stick_zone_value(const std::string& stored);
float gyro_zone_value(const std::string& stored);
// The page under the page selector (Controls tab, page 1).
void sticks_page();
// A gyro report that would not move what the page shows (or that no page
// shows): the main loop builds no frame for it. A pad lying still reports
// all the time.
bool sticks_event_quiet(const SDL_Event& e);
// One stick's card: view, dead zone row.
void stick_card(float x, const char* title_key, const char* key, bool connected, float sx, float sy);
