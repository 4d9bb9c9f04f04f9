// app — the application core: process start and end, the window and its
// event loop, logging, the single-instance lock, platform queries and paths,
// and the launcher's own settings file.
//
// State: g_log (the open log file), g_instance_fd (the lock), the Steam Deck
// answer cache. Paths are byte strings; "/" separates, "\\" is accepted
// where noted.
//
// Entry points: main (app/main.cpp) drives the UI hooks of ui/ui.h; the
// functions below serve every other area. All run on the main thread unless
// said otherwise.
//
// Depends on: SDL, json/, ui/texts.h (message boxes before the window exists).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SDL_Renderer;
struct SDL_Window;
union SDL_Event;

// ---------------------------------------------------------------------------
// [SECTION] Paths and platform queries
// ---------------------------------------------------------------------------

std::string exe_dir();          // folder of the executable, no trailing separator
std::string appimage_dir();     // folder of $APPIMAGE, or "" when not run from one
std::string own_dir();          // where the log and settings live
std::string default_install();  // default install folder
std::string path_join(const std::string& a, const std::string& b);
bool path_is_file(const std::string& p);
bool path_is_dir(const std::string& p);
// Same place by text: case and trailing separators ignored, "/" equals "\\".
bool same_path(const std::string& a, const std::string& b);
// inner is outer itself or lies below it, by the same text rules as same_path.
bool path_within(const std::string& inner, const std::string& outer);
// The text holds a line feed or a carriage return: it cannot be stored in a
// line-based file without starting a new line there.
bool has_line_break(const std::string& s);
// Nearest existing folder at or above p, by text.
std::string existing_ancestor(const std::string& p);
std::string drive_of(const std::string& p);
// Free space for unprivileged users on p's file system, in GiB; -1 on failure.
double disk_free_gb(const std::string& p);
void reveal_in_folder(const std::string& p);
// True when this process may run; false when another launcher holds the lock
// (after telling the user). The lock lives in g_instance_fd.
bool single_instance(const char* title);
void single_instance_release();
extern int g_instance_fd;
// Path of the lock file: $XDG_RUNTIME_DIR (or /tmp) + "/quillmarch-launcher.lock".
std::string instance_lock_path();
void window_dark_title(SDL_Window* window);
uint32_t system_lang();         // a Lang (ui/texts.h) from the preferred locale
int logical_cpus();
bool on_deck();

// ---------------------------------------------------------------------------
// [SECTION] Files (app/files.cpp)
// ---------------------------------------------------------------------------

// Replaces path with bytes through a temporary file in the same folder that
// is flushed and renamed over it: readers see the old or the new file, never
// a part. On failure (full disk, read-only folder, a folder in its place)
// logs one line, removes the temporary file, keeps the old file and gives false.
bool write_file_atomic(const std::string& path, const std::string& bytes);

// ---------------------------------------------------------------------------
// [SECTION] Launcher settings ("quillmarch-launcher.ini" beside the launcher)
// ---------------------------------------------------------------------------

struct Settings {
    std::vector<std::pair<std::string, std::string>> items;  // in first-insertion order, keys unique

    // Value of key, or "" when absent.
    std::string get(const std::string& key) const;
    // Replaces the value in place, else appends the pair.
    void set(const std::string& key, const std::string& value);
};

std::string settings_path();
Settings settings_load();
// Writes the file atomically; false (one log line, the old file intact) on failure.
bool settings_save(const Settings& s);
// The lenient reader and the exact writer behind load and save.
Settings settings_parse(const std::string& text);
std::string settings_text(const Settings& s);

// ---------------------------------------------------------------------------
// [SECTION] Start-up and logging (app/main.cpp)
// ---------------------------------------------------------------------------

// UI scale of the window (or of the primary display when window is null).
float window_scale(SDL_Window* window);
// The GUI library for the window and renderer: its context (nothing saved,
// keyboard and gamepad navigation) and both SDL backends; gui_stop undoes it.
// The main loop and the in-process tests and benchmarks share it.
// gui_context and gui_backends are its two halves: a --play start has the
// context from the beginning and the backends only once its window opens.
void gui_start(SDL_Window* window, SDL_Renderer* renderer);
void gui_context();
void gui_backends(SDL_Window* window, SDL_Renderer* renderer);
void gui_stop();
// When the main loop builds its next frame (app/loop.cpp): at once when busy,
// else after an event that needs a frame or 50 ms. While live (ui_live), at
// most one frame per display refresh. Leaves the first event in e.
struct FramePace {
    uint64_t last_ns = 0;     // SDL_GetTicksNS() when the last wait ended
    uint64_t refresh_ns = 0;  // one refresh of the window's display
};
bool wait_for_frame(FramePace& pace, SDL_Event* e, bool busy, bool live);
// One refresh of the display that holds window (60 Hz when unknown), in ns.
uint64_t refresh_ns(SDL_Window* window);
// Reports a start-up failure in a message box; what names the failed call.
void start_failed(const std::string& log_path, const char* what);
