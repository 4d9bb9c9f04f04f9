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
#include <string>

#include "app/app.h"

struct ImDrawList;
struct SDL_Window;
union SDL_Event;

// ---------------------------------------------------------------------------
// [SECTION] UI state
// ---------------------------------------------------------------------------

struct UiState {
    int screen = 0;         // 0 game folder, 1 progress, 2 hardware check, 3 play, 4 update, 5 files missing
    Settings settings;      // the launcher settings, loaded by ui_init
    std::string root;       // the launcher's folder: exe_dir() or $QMRCH_ROOT
    std::string dump;       // folder with the original game (setting "dump")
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

// #RRGGBB as the drawing library packs it (red in the low byte), opaque.
constexpr unsigned col(unsigned rgb) {
    return 0xFF000000u | (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
}

// ---------------------------------------------------------------------------
// [SECTION] Hooks of the main loop
// ---------------------------------------------------------------------------

void ui_init(SDL_Window* window);
void ui_frame(float scale);
bool ui_busy();                        // wants frames without waiting for input
bool ui_event(const SDL_Event& event); // consumed before the GUI library sees it
bool ui_close_request();               // the window may close now
void ui_drop(const char* path);        // a file or folder dropped on the window
bool ui_window_wanted();               // the hidden window should be shown
bool ui_quit_wanted();                 // leave the loop: the game is to be started
void ui_play_mode();                   // started with --play
bool ui_play_finish();                 // after shutdown in play mode: start the game
void ui_quit();                        // stop the preparation child processes
void ui_demo(const char* name);        // show a sample screen
