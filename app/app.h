// app — the application core: process start and end (app/main.cpp), the
// window and its event loop (app/loop.cpp), logging, the single-instance lock
// and its raise channel, platform queries, paths and the process walk
// (app/platform.cpp), the bounded read and the atomic write of whole files
// (app/files.cpp), the launcher's own settings file (app/settings.cpp), the
// sample screens (app/demo.cpp) and the "already running" box (app/box.cpp).
// Features live in areas of their own (Add to Steam: steam/steam.h).
//
// State: g_log (the open log file), g_instance_fd (the lock), the raise
// channel beside the lock with its listening thread, the Steam Deck answer
// cache. Paths are byte strings; "/" separates, "\\" is accepted
// where noted.
//
// Entry points: main (app/main.cpp) drives the UI hooks of ui/ui.h; the
// functions below serve every other area. All run on the main thread unless
// said otherwise.
//
// Depends on: SDL, json/, ui/texts.h (message boxes before the window exists),
// media/ (fonts and pictures of the window), update/ (the version line, the
// release check's child, the hand-over to a newer launcher and the report of
// the first frame), steam/ (the loop dispatches its terminal commands).
#pragma once
#include <cstdint>
#include <functional>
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
// Default install folder: the launcher's own (beside an AppImage, a
// "Quillmarch" folder there); when the player cannot write there,
// user_data_dir()/Quillmarch.
std::string default_install();
bool own_dir_read_only();       // own_dir() exists and the player may not write there
// $XDG_DATA_HOME when absolute, else $HOME/.local/share; "" without either.
std::string user_data_dir();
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
// (after asking it to come to the front, or, when it does not answer,
// telling the user). The lock lives in g_instance_fd.
bool single_instance(const char* title);
// Takes the lock again without a word (after a failed hand-over to a new
// launcher); true when this process holds it now.
bool single_instance_take();
// Releases the lock and closes the raise channel.
void single_instance_release();
// A start that fails before its window: closes the raise channel and, when
// this process holds the lock, removes the lock file as well, so that the
// failed start leaves neither file behind.
void single_instance_abandon();
extern int g_instance_fd;

// Child processes. Every program the launcher starts (the builder, the mods
// tool, the shader run, the game, a new launcher and its trial start, the
// release check) gets the signal state of a fresh process: nothing blocked
// (SDL's threads block most signals, and a mask survives fork and exec) and
// every signal at its default action (an ignored one survives exec too).
// fork_child forks with every signal blocked around the fork, so no handler
// of the launcher ever runs in the child; in the child it returns 0 with that
// fresh state already set (async-signal-safe). The parent's mask is restored.
pid_t fork_child();
// The reset alone, between fork and exec or right before an exec that
// replaces the launcher (async-signal-safe).
void child_signals_reset();
// Starts args[0] (looked up on PATH) with args and the environment env
// ("NAME=value" texts) through fork_child, in a session of its own, with
// standard input and output on /dev/null; its pid, or -1 with errno set.
// The caller reaps it (waitpid). For programs that only need starting, such
// as the desktop's opener of a folder.
pid_t start_program(const std::vector<std::string>& args, const std::vector<std::string>& env);
// The launcher's own start: signals its parent left blocked are unblocked
// (children SDL starts from the UI thread inherit its mask).
void process_signals_reset();
// Path of the lock file: $XDG_RUNTIME_DIR + "/quillmarch-launcher.lock", or
// "/tmp/quillmarch-launcher-<uid>.lock" when the variable is unset or empty.
std::string instance_lock_path();
// The raise channel beside the lock: a local socket ("….sock") that only
// this user's processes may use. The launcher that holds the lock listens
// on it from raise_listen_start (after SDL_Init) to raise_listen_stop; a
// listening thread turns each request into one SDL event, which the main
// loop hands to raise_answer: true when e was such a request (answered).
// window is the launcher's window once the loop has shown it, else null
// (the answer is then "hidden"); a minimised window is restored, then raised.
void raise_listen_start();
void raise_listen_stop();
bool raise_answer(const SDL_Event& e, SDL_Window* window);
// The log of raise requests, a line a second at most (a script may start
// launchers in a loop), counting the requests it left out. Main thread only.
struct RaiseLog {
    bool logged = false;            // a line was written; set by raise_answer
    double logged_at = 0;           // when, on the clock below
    unsigned unlogged = 0;          // requests answered since without a line
    double (*clock)() = nullptr;    // seconds; null: SDL's clock. Tests set one of their own
};
extern RaiseLog g_raise_log;
std::string instance_channel_path();
// Asks the launcher that holds the lock to bring its window to the front;
// true when it said it did within wait_ms, else false with the reason in
// why (no channel, no answer in time, the window not shown, ...).
bool raise_running_launcher(int wait_ms, std::string* why = nullptr);
// The "already running" box (app/box.cpp): closed by OK, Return, Escape, the
// pad's A or B or the window's close button; returns when it is closed.
// Shows nothing without a display (dummy or offscreen driver).
void already_running_box(const char* title, const std::string& text, const std::string& ok);
// The "already running" text in the language of the settings file (read
// without the lock), else the system's.
std::string already_running_text();
// The launcher's accent (the main button of a page, a switch that is on) and
// its focus ring, #RRGGBB: the widgets of ui/ and the "already running" box,
// which is drawn before any screen exists, share them.
constexpr unsigned ACCENT_RGB = 0x207A60, ACCENT_HOVERED_RGB = 0x269171, ACCENT_PRESSED_RGB = 0x1B6852;
constexpr unsigned FOCUS_RING_RGB = 0x76C4AA;
void window_dark_title(SDL_Window* window);
uint32_t system_lang();         // a Lang (ui/texts.h) from the preferred locale
int logical_cpus();
bool on_deck();

// ---------------------------------------------------------------------------
// [SECTION] Processes (app/platform.cpp)
// ---------------------------------------------------------------------------

// Most entries of a process folder that one walk reads.
constexpr size_t PROC_MAX_ENTRIES = 100000;
// Calls visit with each process's id and folder in proc (normally "/proc";
// tests give a folder of their own) until it returns false; reads at most
// PROC_MAX_ENTRIES entries. False when proc cannot be listed. Any thread.
bool proc_each(const std::string& proc, const std::function<bool(long pid, const std::string& dir)>& visit);
// The name and the one-letter state ('R', 'S', 'Z' for a zombie, ...) of
// the process whose folder is dir, from its stat file; false when it cannot
// be read (the process ended meanwhile). Any thread.
bool proc_name_state(const std::string& dir, std::string& name, char& state);

// ---------------------------------------------------------------------------
// [SECTION] Files (app/files.cpp)
// ---------------------------------------------------------------------------

// Replaces path with bytes through a temporary file in the same folder that
// is flushed and renamed over it: readers see the old or the new file, never
// a part. A symbolic link stays a link: its final target is replaced, in the
// target's folder. On failure (full disk, read-only folder or file, a folder
// in its place) logs one line, removes the temporary file, keeps the old file
// and gives false. Temporary files of this name that a killed process left
// are removed on the way.
bool write_file_atomic(const std::string& path, const std::string& bytes);
// Removes path + ".tmp<pid>" files whose writer is gone (write_file_atomic
// does this for its own target on each write).
void remove_stale_temporaries(const std::string& path);

// What read_file_capped found.
enum FileRead {
    FILE_READ,         // out holds the whole file
    FILE_MISSING,      // no such file (nothing logged)
    FILE_NOT_REGULAR,  // a folder, FIFO, device or socket: never opened
    FILE_TOO_BIG,      // more than cap bytes
    FILE_UNREADABLE,   // no permission or a read error
};
// The whole of path into out when it is a regular file of at most cap bytes;
// out is empty otherwise. Opened without blocking and read into a buffer
// sized from the file. A refusal is logged once per path and reason, unless
// why is given: it then receives the reason and the caller reports it.
// Any thread.
FileRead read_file_capped(const std::string& path, uint64_t cap, std::string& out, std::string* why = nullptr);
// Largest files of the launcher's own kinds that read_file_capped takes.
constexpr uint64_t SETTINGS_MAX_BYTES = 4u << 20;    // quillmarch-launcher.ini
constexpr uint64_t VERSION_MAX_BYTES = 64u << 10;    // VERSION.txt
constexpr uint64_t SETUP_JSON_MAX_BYTES = 256u << 10;  // data/setup.json and the builder's other records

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
// A video start that failed is told in the player's words (display_problem).
void start_failed(const std::string& log_path, const char* what);
// Why no video driver could start, in the player's language: no desktop
// session at all (neither WAYLAND_DISPLAY nor DISPLAY), the session's system
// libraries that cannot be loaded (named, with their Debian packages), or a
// display that did not answer. "" when SDL_VIDEO_DRIVER chose a driver other
// than X11 and Wayland (SDL's own error then says it best).
std::string display_problem();
