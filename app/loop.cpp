// The process itself: the log file, start-up in a fixed order, the one window
// with its renderer and GUI context (made late, or never, in a --play start),
// the event loop that drives one UI frame per iteration, the screenshot mode,
// and the ordered shutdown.
//
// Index
// - [SECTION] Logging
// - [SECTION] Scale and start-up failures
// - [SECTION] Screenshot mode
// - [SECTION] Unchanged frames
// - [SECTION] Waiting for the next frame
// - [SECTION] The window and the trial start
// - [SECTION] launcher_main: start-up, loop, shutdown

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "steam/steam.h"
#include "media/media.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "update/update.h"

//-----------------------------------------------------------------------------
// [SECTION] Logging
//-----------------------------------------------------------------------------

static FILE* g_log = nullptr;  // the open log file, or null: standard error only
static std::chrono::steady_clock::time_point g_log_start;  // when logging began


// Lines logged before the log file opens (the single-instance lock and the
// raise channel come first): kept, up to a bound, and written into the file
// once it is open. Main thread only: nothing else runs that early.
static std::string g_early_lines;
static const size_t EARLY_LINES_MAX = 16 * 1024;

// SDL's log output. Any thread may log; each stdio call writes a whole line.
static void log_out(void*, int, SDL_LogPriority, const char* message) {
    // Seconds since start from a clock that SDL_Quit does not reset, so
    // the last lines keep their true time.
    double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_log_start).count();
    if (g_log) {
        fprintf(g_log, "[%8.3f] %s\n", at, message);
        fflush(g_log);
    } else if (g_early_lines.size() < EARLY_LINES_MAX) {
        char stamp[24];
        snprintf(stamp, sizeof stamp, "[%8.3f] ", at);
        g_early_lines.append(stamp).append(message, strnlen(message, EARLY_LINES_MAX)).append("\n");
    }
    fprintf(stderr, "%s\n", message);
}

// From the first line on, lines go to standard error and are kept for the file.
static void log_start() {
    g_log_start = std::chrono::steady_clock::now();
    SDL_SetLogOutputFunction(log_out, nullptr);
}

// Keeps one previous log and starts a fresh one with the lines kept so far;
// failures leave stderr only.
static std::string open_log() {
    std::string path = path_join(own_dir(), "quillmarch-launcher.log");
    std::string previous = path_join(own_dir(), "quillmarch-launcher-previous.log");
    remove(previous.c_str());
    rename(path.c_str(), previous.c_str());
    g_log = fopen(path.c_str(), "we");  // close-on-exec: children never inherit it
    if (g_log && !g_early_lines.empty()) {
        fputs(g_early_lines.c_str(), g_log);
        fflush(g_log);
    }
    g_early_lines.clear();
    g_early_lines.shrink_to_fit();
    return path;
}

//-----------------------------------------------------------------------------
// [SECTION] Scale and start-up failures
//-----------------------------------------------------------------------------

// The range of QMRCH_LAUNCHER_SCALE that is taken: 200 x 120 to 6400 x 3840.
constexpr double MIN_SCALE = 0.25, MAX_SCALE = 8;

float window_scale(SDL_Window* window) {
    const char* deck = getenv("SteamDeck");
    if (deck && strcmp(deck, "1") == 0) return 1.6f;
    const char* env = getenv("QMRCH_LAUNCHER_SCALE");
    if (env && *env) {
        // Zero or a negative scale would make an empty window and a font
        // atlas that never fills; a huge one a window no display holds.
        char* stop = nullptr;
        double v = SDL_strtod(env, &stop);
        if (stop != env && *stop == 0 && v >= MIN_SCALE && v <= MAX_SCALE) return (float)v;
        static bool told = false;  // the scale is asked more than once: one line
        if (!told) SDL_Log("QMRCH_LAUNCHER_SCALE=%s ignored: not a number from %.2f to %.0f", env, MIN_SCALE, MAX_SCALE);
        told = true;
    }
    SDL_DisplayID d = window ? SDL_GetDisplayForWindow(window) : SDL_GetPrimaryDisplay();
    float s = SDL_GetDisplayContentScale(d);
    return s > 0 ? s : 1.0f;
}

void start_failed(const std::string& log_path, const char* what) {
    std::string err = std::string(what) + ": " + SDL_GetError();
    // The video driver's own words ("x11 not available") name neither the
    // missing piece nor a remedy.
    std::string why = strcmp(what, "SDL_Init") == 0 ? display_problem() : "";
    if (!why.empty()) {
        SDL_Log("cannot start: %s (%s)", why.c_str(), err.c_str());
        err = why;
    } else {
        SDL_Log("cannot start: %s", err.c_str());
    }
    std::string text = Tf("start_failed", {{"err", err}, {"log", log_path}});
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillmarch", text.c_str(), nullptr);
}

static bool getenv_nonempty(const char* name) {
    const char* v = getenv(name);
    return v && *v;
}

//-----------------------------------------------------------------------------
// [SECTION] Screenshot mode
//-----------------------------------------------------------------------------

// Pictures of any screen in any state reachable by keys: QMRCH_LAUNCHER_SHOT
// names the BMP, _SHOT_KEYS lists SDL key names pushed every 4th frame,
// _SHOT_SECS delays the picture.
struct Shot {
    std::string path;        // output file; empty when screenshot mode is off
    std::string keys;        // remaining comma-separated key names
    bool keys_read = false;  // QMRCH_LAUNCHER_SHOT_KEYS has been read
    bool keys_left = false;  // the key list still has entries
    size_t pos = 0;          // read position in keys
    unsigned frame = 0;      // rendered frames so far
    Uint64 deadline = 0;     // SDL_GetTicks before which no picture is taken
    Uint64 wait_since = 0;   // SDL_GetTicks when the "@state" at pos began to be waited for; 0 none
};

// The longest a "@state" of the key list is waited for: a run whose state
// never comes still takes its picture (of where it got to) and ends.
constexpr Uint64 SHOT_WAIT_MS = 30000;
// A key is pressed every SHOT_KEY_FRAMES frames, the first on that frame;
// the picture comes SHOT_SETTLE_MS after the last key, and never before
// frame SHOT_FIRST_FRAME.
constexpr unsigned SHOT_KEY_FRAMES = 4, SHOT_FIRST_FRAME = 7;
constexpr Uint64 SHOT_SETTLE_MS = 400;

static void push_key(SDL_Window* window, SDL_Scancode sc) {
    for (bool down : {true, false}) {
        SDL_Event e;
        SDL_zero(e);
        e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.scancode = sc;
        e.key.key = SDL_GetKeyFromScancode(sc, SDL_KMOD_NONE, false);
        e.key.mod = SDL_KMOD_NONE;
        e.key.down = down;
        e.key.windowID = SDL_GetWindowID(window);
        SDL_PushEvent(&e);
    }
}

// One screenshot step after the frame is drawn; true when the picture was
// taken and the loop is to end.
static bool shot_step(Shot& s, SDL_Window* window, SDL_Renderer* renderer) {
    if (!s.keys_read) {
        s.keys_read = true;
        const char* k = getenv("QMRCH_LAUNCHER_SHOT_KEYS");
        s.keys = k ? k : "";
        s.keys_left = !s.keys.empty();
    }
    // While the Steam worker looks or writes, keys and the picture wait: its
    // card appears and changes only when the worker is done.
    bool settling = steam_view().busy;
    if (s.keys_left && s.frame >= SHOT_KEY_FRAMES && s.frame % SHOT_KEY_FRAMES == 0 && !settling) {
        size_t comma = s.keys.find(',', s.pos);
        std::string name = s.keys.substr(s.pos, comma == std::string::npos ? std::string::npos : comma - s.pos);
        // "@state" presses nothing: the list waits until the UI reaches the
        // state, so that keys land on the page they were meant for however
        // slowly the machine runs.
        bool waiting = false;
        if (!name.empty() && name[0] == '@') {
            Uint64 now = SDL_GetTicks();
            if (!s.wait_since) s.wait_since = now;
            waiting = !ui_shot_reached(name.c_str() + 1);
            if (waiting && now - s.wait_since > SHOT_WAIT_MS) {
                SDL_Log("screenshot: %s not reached in %llu ms, going on", name.c_str(), (unsigned long long)SHOT_WAIT_MS);
                waiting = false;
            }
            if (!waiting) s.wait_since = 0;
        } else {
            push_key(window, SDL_GetScancodeFromName(name.c_str()));
        }
        if (!waiting) {
            if (comma == std::string::npos) s.keys_left = false;
            else s.pos = comma + 1;
            s.deadline = SDL_GetTicks() + SHOT_SETTLE_MS;
        }
    }
    // Every key is pressed before the picture: otherwise a slow frame rate
    // would take it in a state the key list never reached.
    if (s.frame >= SHOT_FIRST_FRAME && !s.keys_left && SDL_GetTicks() >= s.deadline && !settling) {
        if (SDL_Surface* surf = SDL_RenderReadPixels(renderer, nullptr)) {
            if (!SDL_SaveBMP(surf, s.path.c_str())) SDL_Log("screenshot %s failed: %s", s.path.c_str(), SDL_GetError());
            SDL_DestroySurface(surf);
        }
        SDL_RenderPresent(renderer);
        return true;
    }
    s.frame++;
    return false;
}

//-----------------------------------------------------------------------------
// [SECTION] Unchanged frames
//-----------------------------------------------------------------------------

// A fingerprint of everything a frame draws: vertices, indices, commands and
// the display size. An idle launcher builds a frame every 50 ms; when it
// draws exactly what is on screen already, drawing and presenting it again
// would only burn CPU (with a software renderer most of the launcher's).
static uint64_t mix(uint64_t h, const void* data, size_t n) {
    const unsigned char* p = (const unsigned char*)data;
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    for (; n > 0; n--, p++) h = (h ^ *p) * 0x100000001B3ull;
    return h;
}

static uint64_t frame_fingerprint(const ImDrawData* dd) {
    uint64_t h = mix(0xCBF29CE484222325ull, &dd->DisplaySize, sizeof dd->DisplaySize);
    for (const ImDrawList* l : dd->CmdLists) {
        h = mix(h, l->VtxBuffer.Data, (size_t)l->VtxBuffer.Size * sizeof(ImDrawVert));
        h = mix(h, l->IdxBuffer.Data, (size_t)l->IdxBuffer.Size * sizeof(ImDrawIdx));
        for (const ImDrawCmd& c : l->CmdBuffer) {
            // The reference, not its id: a texture not yet uploaded has none.
            h = mix(h, &c.ClipRect, sizeof c.ClipRect);
            h = mix(h, &c.TexRef, sizeof c.TexRef);
            h = mix(h, &c.ElemCount, sizeof c.ElemCount);
            h = mix(h, &c.IdxOffset, sizeof c.IdxOffset);
            h = mix(h, &c.VtxOffset, sizeof c.VtxOffset);
            h = mix(h, &c.UserCallback, sizeof c.UserCallback);
        }
    }
    return h;
}

// Font atlas changes reach the renderer only through a drawn frame.
static bool textures_pending(const ImDrawData* dd) {
    if (dd->Textures)
        for (const ImTextureData* t : *dd->Textures)
            if (t->Status != ImTextureStatus_OK) return true;
    return false;
}

//-----------------------------------------------------------------------------
// [SECTION] Waiting for the next frame
//-----------------------------------------------------------------------------

uint64_t refresh_ns(SDL_Window* window) {
    const SDL_DisplayMode* mode = window ? SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window)) : nullptr;
    float hz = mode ? mode->refresh_rate : 0;
    if (!(hz >= 20 && hz <= 1000)) hz = 60;  // unknown (0) or not believable
    return (uint64_t)(1e9 / hz);
}

bool wait_for_frame(FramePace& pace, SDL_Event* e, bool busy, bool live) {
    // A live view follows its hardware at the display's rate and no faster,
    // however fast the pad reports: its frames are mostly unchanged pictures,
    // which are not presented, so vsync never paces them.
    uint64_t slept_ms = 0;
    if (live) {
        uint64_t due = pace.last_ns + pace.refresh_ns, now = SDL_GetTicksNS();
        if (now < due) {
            SDL_DelayNS(due - now);
            slept_ms = (due - now) / 1000000;
        }
    }
    // An idle wait counts that sleep in: idle frames stay 50 ms apart.
    Sint32 ms = busy ? (live ? 0 : 1) : (Sint32)(50 - std::min<uint64_t>(slept_ms, 50));
    uint64_t until = SDL_GetTicks() + (uint64_t)ms;
    bool have = false;
    for (;;) {
        have = SDL_WaitEventTimeout(e, ms);
        // A gyro report that changes nothing shown needs no frame; nobody
        // else reads it, so it is dropped here.
        if (!have || !ui_quiet(*e)) break;
        uint64_t now = SDL_GetTicks();
        if (now >= until) {
            have = false;
            break;
        }
        ms = (Sint32)(until - now);
    }
    pace.last_ns = SDL_GetTicksNS();
    return have;
}

//-----------------------------------------------------------------------------
// [SECTION] The window and the trial start
//-----------------------------------------------------------------------------

void gui_context() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
}

void gui_backends(SDL_Window* window, SDL_Renderer* renderer) {
    ImGui_ImplSDL3_InitForSDLRenderer(window, renderer);
    ImGui_ImplSDLRenderer3_Init(renderer);
}

void gui_start(SDL_Window* window, SDL_Renderer* renderer) {
    gui_context();
    gui_backends(window, renderer);
}

void gui_stop() {
    // A --play start that never showed its window has the context only.
    if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplSDLRenderer3_Shutdown();
    if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
}

// The window is the UI's logical canvas times the UI scale.
constexpr int CANVAS_W = 800, CANVAS_H = 480;
// The ground every frame is drawn on, #0C0C0C.
constexpr Uint8 GROUND_GREY = 12;

static void set_window_size(SDL_Window* w, float scale) {
    SDL_SetWindowSize(w, (int)(CANVAS_W * scale), (int)(CANVAS_H * scale));
}

// The window with its renderer, the GUI library's backends and the fonts and
// pictures: everything that only a window to be shown needs.
struct Screen {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    float scale = 1;
};

// Opens the hidden window; false with the failed call in *what (SDL_GetError
// says why). The video and gamepad subsystems start here when SDL_Init left
// them out (a --play start).
static bool open_screen(Screen& s, const char** what) {
    *what = "SDL_Init";
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    SDL_Log("video driver %s", driver ? driver : "?");

    s.scale = window_scale(nullptr);
    *what = "SDL_CreateWindow";
    s.window = SDL_CreateWindow("Quillmarch", (int)(CANVAS_W * s.scale), (int)(CANVAS_H * s.scale), SDL_WINDOW_HIDDEN);
    if (!s.window) return false;
    *what = "SDL_CreateRenderer";
    s.renderer = SDL_CreateRenderer(s.window, nullptr);
    if (!s.renderer) return false;
    const char* rname = SDL_GetRendererName(s.renderer);
    SDL_Log("window %dx%d at scale %.2f, renderer %s", (int)(CANVAS_W * s.scale), (int)(CANVAS_H * s.scale), s.scale,
            rname ? rname : "?");
    SDL_SetRenderVSync(s.renderer, 1);
    window_dark_title(s.window);
    float real = window_scale(s.window);
    if (real != s.scale) {
        s.scale = real;
        set_window_size(s.window, s.scale);
    }
    SDL_SetWindowPosition(s.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);

    gui_backends(s.window, s.renderer);
    media_load(s.renderer, s.scale);
    return true;
}

static void close_screen(Screen& s) {
    if (s.renderer) SDL_DestroyRenderer(s.renderer);
    if (s.window) SDL_DestroyWindow(s.window);
    s = Screen();
}

// "--self-test": the trial start an older launcher runs before it puts this
// file in place. Everything a start needs to show a window, with the window
// kept hidden: the video subsystem, the window and its renderer, the GUI
// backends, every font and picture, and one frame drawn with each font and
// presented. No lock, no log file, no settings, nothing written: the
// launcher that runs keeps all of those. Prints "self-test ok VERSION" and
// gives 0; 1 with the failed call on standard error.
static int self_test_main() {
    SDL_SetHint("SDL_APP_NAME", "Quillmarch Launcher");
    if (!SDL_Init(SDL_INIT_EVENTS)) {
        fprintf(stderr, "self-test: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    gui_context();
    Screen screen;
    const char* failed = nullptr;
    bool ok = open_screen(screen, &failed);
    if (!ok) {
        fprintf(stderr, "self-test: %s: %s\n", failed, SDL_GetError());
    } else {
        ImGui_ImplSDLRenderer3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
        ImGui::NewFrame();
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        float y = 10;
        for (ImFont* f : {g_media.body, g_media.body_medium, g_media.small, g_media.title, g_media.brand,
                          g_media.row, g_media.control}) {
            if (!f) continue;
            dl->AddText(f, f->LegacySize, ImVec2(10, y), IM_COL32(242, 242, 242, 255), "Quillmarch \xd0\x9a\xd0\xb2");
            y += f->LegacySize + 4;
        }
        ImGui::Render();
        SDL_SetRenderDrawColor(screen.renderer, GROUND_GREY, GROUND_GREY, GROUND_GREY, 255);
        SDL_RenderClear(screen.renderer);
        ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), screen.renderer);
        ok = SDL_RenderPresent(screen.renderer);
        if (!ok) fprintf(stderr, "self-test: SDL_RenderPresent: %s\n", SDL_GetError());
        int fonts = 0;
        for (ImFont* f : {g_media.body, g_media.title}) fonts += f != nullptr;
        if (ok && fonts < 2) {
            fprintf(stderr, "self-test: the fonts did not load\n");
            ok = false;
        }
    }
    gui_stop();
    close_screen(screen);
    SDL_Quit();
    if (!ok) return 1;
    printf("self-test ok %s\n", package_version(exe_dir()).c_str());
    fflush(stdout);
    return 0;
}

//-----------------------------------------------------------------------------
// [SECTION] launcher_main: start-up, loop, shutdown
//-----------------------------------------------------------------------------

// A --play start shows its window only once shader preparation has printed
// progress and is still running this long after the first progress line: a
// run that ends sooner would only flash an empty window before the game's.
constexpr Uint64 PLAY_SHOW_GRACE_MS = 250;

// One launcher run, from start-up to shutdown. Main thread only; written by
// start_up and the loop's steps below.
struct LauncherRun {
    bool play = false;          // a --play start
    std::string log_path;       // the log file, named when the start fails
    Shot shot;                  // screenshot mode (shot.path empty: off)
    Screen screen;              // the window; empty while a --play start stays hidden
    Uint32 window_id = 0;       // screen.window's id, 0 without one
    // A screenshot run without keys to press wants its frames at once: nobody
    // watches it idle. With keys the frames keep their usual pace, so that
    // each key lands some 200 ms after the one before.
    bool rushed = false;
    bool hidden = false;        // a --play start whose window is not open yet
    bool no_window = false;     // the window of a --play start failed to open: the run stays hidden
    bool progress = false;      // a hidden --play start has wanted its window (shader progress arrived)
    Uint64 progress_at = 0;     // SDL_GetTicks() when it first did
    bool shown = false;         // the window is shown
    bool closing = false;       // the player closed the window (or a signal asked to end)
    bool quit = false;          // the UI asked to end (ui_quit_wanted)
    bool redraw = true;         // the window needs drawing whatever the frame holds
    bool presented = false;     // the first frame has been presented
    uint64_t drawn_page = 0;    // ui_page_key() of the frame on screen
    Uint64 presented_at = 0;    // SDL_GetTicks() of the last present
    uint64_t drawn_frame = 0;   // fingerprint of the frame on screen
    FramePace pace;
};

// What the command line asks for that is not a launcher window: the release
// check's child, an older launcher's trial start of this file, the Steam
// commands. True when it named one of them, which then ran with *code as
// its exit code. Logging to standard error starts here, after the two that
// keep their output to themselves.
static bool command_ran(int argc, char** argv, int* code) {
    const char* first = argc >= 2 ? argv[1] : "";
    // The release check's child: no lock, no log, no window; one answer line.
    if (strcmp(first, "--release-check") == 0) {
        *code = release_check_main(argc, argv);
        return true;
    }
    // An older launcher's trial start of this file: no lock, no log, a hidden window.
    if (strcmp(first, "--self-test") == 0) {
        *code = self_test_main();
        return true;
    }
    log_start();
    g_lang = system_lang();
    // The Steam commands work in the terminal and end: no window, no lock
    // (a running launcher may stay open), no log of their own.
    bool add = strcmp(first, "--add-to-steam") == 0;
    if (add || strcmp(first, "--remove-from-steam") == 0) {
        *code = steam_command(add);
        return true;
    }
    return false;
}

// Opens the log file and names this run in its first lines.
static std::string first_log_lines(int argc, char** argv) {
    std::string log_path = open_log();
    SDL_Log("Quillmarch Launcher, %s", package_version_line(exe_dir()).c_str());
    SDL_Log("launcher %s, settings in %s", argc >= 1 ? argv[0] : "?", own_dir().c_str());
    for (const char* name : {"APPIMAGE", "SteamDeck", "SteamGameId", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* v = getenv(name);
        if (v && *v) SDL_Log("  %s=%s", name, v);
    }
    return log_path;
}

// A start that cannot open its window leaves no lock file and no socket.
static int cannot_start(const LauncherRun& r, const char* what) {
    start_failed(r.log_path, what);
    single_instance_abandon();
    return 1;
}

// SDL, the raise channel, the GUI context, the window (not yet for a --play
// start, which begins with events only: the display, the gamepads, the
// window, its renderer and the fonts cost a good part of the game's start-up
// time and are made only when there is something to show) and the UI state.
// False when the start failed, told to the player, with the exit code in *code.
static bool start_screen(LauncherRun& r, int* code) {
    SDL_SetHint("SDL_APP_NAME", "Quillmarch Launcher");
    if (!SDL_Init(SDL_INIT_EVENTS)) return *code = cannot_start(r, "SDL_Init"), false;
    raise_listen_start();  // a second launcher may now ask for the window
    gui_context();
    const char* failed = nullptr;
    if (!r.play && !open_screen(r.screen, &failed)) return *code = cannot_start(r, failed), false;
    ui_init(r.screen.window, r.play);
    if (r.play) {
        ui_play_mode();
        r.hidden = !ui_window_wanted();
        if (!r.hidden) {
            if (!open_screen(r.screen, &failed)) return *code = cannot_start(r, failed), false;
            ui_window_opened(r.screen.window);
        }
    }
    return true;
}

// Everything before the first frame, in this order: the hand-over to a newer
// launcher, the single-instance lock, the log, the window and the UI state,
// the sample screen and the screenshot settings. False when this run ends
// here, with its exit code in *code.
static bool start_up(LauncherRun& r, int argc, char** argv, int* code) {
    r.play = argc >= 2 && strcmp(argv[1], "--play") == 0;
    const char* shot_env = getenv("QMRCH_LAUNCHER_SHOT");
    r.shot.path = shot_env ? shot_env : "";
    // Started by an older launcher's update: its channel for the report of
    // the first frame. Otherwise a newer AppImage that an update recorded
    // runs in this one's place, before this one takes the lock or touches
    // the log: the newer one rotates the log once, as any start does.
    update_report_take();
    update_hand_over(argv, settings_load(), package_version(exe_dir()));
    // The lock comes before the log: a second launcher that is turned away
    // must not rotate away the log of the one that runs.
    if (r.shot.path.empty() && !single_instance("Quillmarch")) return *code = 0, false;
    r.log_path = first_log_lines(argc, argv);
    if (!start_screen(r, code)) return false;

    const char* demo = getenv("QMRCH_LAUNCHER_DEMO");
    const char* secs = getenv("QMRCH_LAUNCHER_SHOT_SECS");
    if (secs) {
        // Not a number, negative or over an hour: no wait (converting such a
        // double to an integer would be undefined).
        double s = SDL_atof(secs);
        r.shot.deadline = SDL_GetTicks() + (Uint64)(s > 0 && s <= 3600 ? s * 1000 : 0);
    }
    if (demo && *demo) ui_demo(demo);
    r.window_id = r.screen.window ? SDL_GetWindowID(r.screen.window) : 0;
    r.rushed = !r.shot.path.empty() && !getenv_nonempty("QMRCH_LAUNCHER_SHOT_KEYS");
    r.pace.refresh_ns = refresh_ns(r.screen.window);
    return true;
}

// One turn of a --play start whose window is not open yet: no GUI takes
// events, the UI steps, and the window opens once shader progress has come
// and the grace time has passed.
static void hidden_step(LauncherRun& r, bool have, SDL_Event& e) {
    // A quit request (a signal) ends the run as the close button would.
    for (; have; have = SDL_PollEvent(&e)) {
        if (e.type == SDL_EVENT_QUIT && ui_close_request()) r.closing = true;
        else raise_answer(e, nullptr);  // "hidden": the second launcher tells the player
    }
    ui_step();
    r.quit = ui_quit_wanted();
    if (r.closing || r.quit || r.no_window || !ui_window_wanted()) return;
    if (!r.progress) r.progress = true, r.progress_at = SDL_GetTicks();
    if (SDL_GetTicks() - r.progress_at < PLAY_SHOW_GRACE_MS) return;
    const char* failed = nullptr;
    if (!open_screen(r.screen, &failed)) {
        // Only the progress goes unseen: the game still starts.
        SDL_Log("play: no window to show the shader progress in (%s: %s)", failed, SDL_GetError());
        close_screen(r.screen);
        r.no_window = true;
        return;
    }
    ui_window_opened(r.screen.window);
    r.window_id = SDL_GetWindowID(r.screen.window);
    r.pace.refresh_ns = refresh_ns(r.screen.window);
    // The next turn sees whether preparation still runs before it shows the window.
    r.hidden = false;
}

// Hands the waiting events to the UI and the GUI library: closing, the raise
// channel, dropped folders, a new display scale.
static void take_events(LauncherRun& r, bool have, SDL_Event& e) {
    SDL_Window* window = r.screen.window;
    for (; have; have = SDL_PollEvent(&e)) {
        if (e.type >= SDL_EVENT_WINDOW_FIRST && e.type <= SDL_EVENT_WINDOW_LAST) r.redraw = true;
        if (ui_event(e)) continue;
        ImGui_ImplSDL3_ProcessEvent(&e);
        if (e.type == SDL_EVENT_QUIT ||
            (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && e.window.windowID == r.window_id)) {
            if (ui_close_request()) r.closing = true;
        } else if (raise_answer(e, r.shown ? window : nullptr)) {
            r.redraw = true;
        } else if (e.type == SDL_EVENT_DROP_FILE && e.drop.data) {
            ui_drop(e.drop.data);
            SDL_RaiseWindow(window);
        } else if (e.type == SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED) {
            float s = window_scale(window);
            if (s != r.screen.scale) {
                set_window_size(window, s);
                ImGui_ImplSDLRenderer3_DestroyDeviceObjects();
                media_load(r.screen.renderer, s);
                ImGui_ImplSDLRenderer3_CreateDeviceObjects();
                r.screen.scale = s;
            }
        }
    }
}

// Builds one UI frame and shows or hides the window as the UI wants; true
// when there is something to see (the frame is rendered), false when the
// frame was ended unseen.
static bool build_frame(LauncherRun& r) {
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ui_frame(r.screen.scale);
    r.quit = ui_quit_wanted();
    // Never once the Play sequence is over: the game's window comes next.
    if (!r.shown && !r.quit && ui_window_wanted() && !ui_window_away()) {
        SDL_ShowWindow(r.screen.window);
        SDL_Log("window shown");
        r.shown = r.redraw = true;
    } else if (r.shown && ui_window_away()) {
        SDL_HideWindow(r.screen.window);
        SDL_Log("window hidden");
        r.shown = false;
    }
    // Nothing to see: a minimised window, or one not shown (a --play
    // sequence that ended as its window opened).
    if (!r.shown || (SDL_GetWindowFlags(r.screen.window) & SDL_WINDOW_MINIMIZED)) {
        ImGui::EndFrame();
        return false;
    }
    ImGui::Render();
    return true;
}

// Whether the rendered frame is to be presented: not when it draws exactly
// what is on screen, nor when only numbers changed on a paced page before
// its turn (a later frame presents it, idle frames come every 50 ms).
static bool frame_due(LauncherRun& r, ImDrawData* dd, bool input) {
    bool shooting = !r.shot.path.empty();
    uint64_t fingerprint = frame_fingerprint(dd);
    if (!r.redraw && !shooting && fingerprint == r.drawn_frame && !textures_pending(dd)) return false;
    uint64_t page = ui_page_key();
    unsigned every = ui_present_every_ms();
    if (every && !r.redraw && !input && !shooting && page == r.drawn_page && !textures_pending(dd) &&
        SDL_GetTicks() - r.presented_at < every)
        return false;
    r.redraw = false;
    r.drawn_frame = fingerprint;
    r.drawn_page = page;
    r.presented_at = SDL_GetTicks();
    return true;
}

// What the first frame does not show comes after it: the window's icon (a
// picture to decode) and the look for Steam's libraries (a thread walking
// the home folder, which would compete with the first frame on a busy
// machine).
static void after_first_present(LauncherRun& r) {
    r.presented = true;
    SDL_Log("first frame presented");
    window_icon(r.screen.window);
    if (!r.play) steam_lookup();  // the play screen's Steam card, looked up off this thread
    ui_presented();
    // An older launcher that started this one waits for these words.
    update_report_running(package_version(exe_dir()));
}

// Draws and presents a frame when it is due; false when the screenshot was
// taken and the run is to end.
static bool present_frame(LauncherRun& r, bool input) {
    ImDrawData* dd = ImGui::GetDrawData();
    if (!frame_due(r, dd, input)) return true;
    SDL_Renderer* renderer = r.screen.renderer;
    SDL_SetRenderDrawColor(renderer, GROUND_GREY, GROUND_GREY, GROUND_GREY, 255);
    SDL_RenderClear(renderer);
    ImGui_ImplSDLRenderer3_RenderDrawData(dd, renderer);
    if (!r.shot.path.empty() && shot_step(r.shot, r.screen.window, renderer)) return false;
    SDL_RenderPresent(renderer);
    if (!r.presented) after_first_present(r);
    return true;
}

// The event loop: one UI frame per turn until the window is closed, the UI
// asks to end or the screenshot is taken.
static void run_loop(LauncherRun& r) {
    while (!r.closing && !r.quit) {
        SDL_Event e;
        bool have = wait_for_frame(r.pace, &e, ui_busy() || r.rushed, ui_live());
        if (r.presented) update_settle_poll();
        if (r.hidden) {
            hidden_step(r, have, e);
            continue;
        }
        bool input = have;  // an event came: what it changes shows at once
        take_events(r, have, e);
        if (!build_frame(r)) continue;
        if (!present_frame(r, input)) break;
    }
}

// The ordered shutdown; the run's exit code.
static int shut_down(LauncherRun& r) {
    raise_listen_stop();
    ui_quit();
    gui_stop();
    close_screen(r.screen);
    SDL_Quit();
    SDL_Log("closed");
    if (r.play && r.quit) return ui_play_finish() ? 0 : 1;
    return 0;
}

int launcher_main(int argc, char** argv) {
    // Children's exit codes are collected with waitpid even when our parent
    // started us with SIGCHLD ignored.
    signal(SIGCHLD, SIG_DFL);
    // Started from a thread that blocked signals (an older launcher's update
    // did so once): this launcher and what it starts must not keep them blocked.
    process_signals_reset();
    int code = 0;
    if (command_ran(argc, argv, &code)) return code;
    LauncherRun r;
    if (!start_up(r, argc, argv, &code)) return code;
    run_loop(r);
    return shut_down(r);
}
