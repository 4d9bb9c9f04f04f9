// Helpers shared by the tests: temporary folders and install folders, files,
// running the real launcher in a folder of its own with a chosen environment
// (screenshot runs and their pictures), and the launcher's frame in process.
#pragma once
#include <SDL3/SDL.h>
#include <imgui.h>
#include <sys/types.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/offscreen_gui.h"

struct ImGuiWindow;

// A fresh folder under /tmp, removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Sets (or, with nullptr, unsets) one environment variable for a scope.
struct EnvVar {
    std::string name, old;
    bool had;
    EnvVar(const char* n, const char* value) : name(n) {
        const char* v = getenv(n);
        had = v != nullptr;
        if (had) old = v;
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    EnvVar(const char* n, const std::string& value) : EnvVar(n, value.c_str()) {}
    ~EnvVar() {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

bool write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

struct RunResult {
    int code = -1;        // exit code, or -1 when killed or timed out
    std::string out_err;  // what the process wrote to stdout and stderr
};

// The current environment changed by env (an empty value unsets the
// variable), as "NAME=value" texts for execve and posix_spawn.
std::vector<std::string> changed_environment(const std::map<std::string, std::string>& env);

// Runs prog with args and the current environment changed by env (an empty
// value unsets the variable), waits at most timeout_s seconds. term_when,
// when given, is asked as it runs; once it holds the process gets SIGTERM.
RunResult run_process(const std::string& prog, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, double timeout_s = 60,
                      const std::function<bool()>& term_when = nullptr);

// The environment of a launcher run in screenshot mode under the offscreen
// driver and the software renderer (whose pixels are the same everywhere),
// with its picture at dir/shot.bmp, its lock in dir, and every variable of
// ours that would change what it shows unset. Callers add or override.
std::map<std::string, std::string> launcher_env(const TempDir& dir);

// The launcher copied into dir (so its log and settings land there).
std::string install_launcher(const std::string& dir);

// An install folder of its own for one test (U.install), the game config
// file's cached copy dropped on the way in and out.
struct ScratchInstall {
    TempDir dir;
    std::string saved;  // the install folder before
    ScratchInstall();
    ~ScratchInstall();
    std::string cfg_path() const { return dir / "quillmarch.cfg"; }
};

// The same holding cfg as its game config file (empty: none), with
// SteamDeck set (on_deck) or unset.
struct ConfigInstall : ScratchInstall {
    EnvVar deck;
    explicit ConfigInstall(const std::string& cfg = "", bool on_deck = false);
    std::string cfg() const { return read_file(cfg_path()); }  // its text now
};

// A loaded BMP with pixel probes in logical units (scale given).
struct Picture {
    SDL_Surface* surf = nullptr;
    float scale = 1;
    explicit Picture(const std::string& path, float scale = 1);
    ~Picture();
    int w() const { return surf ? surf->w : 0; }
    int h() const { return surf ? surf->h : 0; }
    // RGB of the pixel at logical (x, y), as 0xRRGGBB.
    unsigned at(float x, float y) const;
    // Share (0..1) of pixels in the logical rectangle for which pred(rgb) holds.
    template <class F>
    double share(float x0, float y0, float x1, float y1, F pred) const {
        int n = 0, hit = 0;
        for (float y = y0; y < y1; y += 1.0f / scale)
            for (float x = x0; x < x1; x += 1.0f / scale, n++)
                if (pred(at(x, y))) hit++;
        return n ? (double)hit / n : 0;
    }
};
inline int red(unsigned c) { return c >> 16 & 0xFF; }
inline int green(unsigned c) { return c >> 8 & 0xFF; }
inline int blue(unsigned c) { return c & 0xFF; }

// A pixel predicate: within tol of each channel of want.
inline std::function<bool(unsigned)> near(unsigned want, int tol = 6) {
    return [=](unsigned c) {
        return std::abs(red(c) - red(want)) <= tol && std::abs(green(c) - green(want)) <= tol &&
               std::abs(blue(c) - blue(want)) <= tol;
    };
}

// A share of a logical rectangle of a picture in a colour.
struct Probe {
    const char* what;
    float x0, y0, x1, y1;  // logical rectangle
    unsigned color;        // expected colour
    double min_share;      // share of the rectangle in that colour at least
    int tol = 6;           // per channel; thin lines and text blend into the ground
};
// The share of p's rectangle of pic within p.tol of p.color.
inline double probe_share(const Picture& pic, const Probe& p) {
    return pic.share(p.x0, p.y0, p.x1, p.y1, near(p.color, p.tol));
}

// A release folder of its own for a launcher run in screenshot mode: the
// launcher, its settings file in lang with more settings lines, a version
// file and, with python, the builder's interpreter beside it.
struct ShotFolder {
    TempDir dir;
    std::string exe;
    explicit ShotFolder(const std::string& lang, const std::string& settings = "", bool python = true);
};

// What a screenshot run left behind.
struct Shot {
    RunResult run;
    std::unique_ptr<Picture> pic;
    std::string log, ini;  // the launcher's log and settings file afterwards
    std::string cfg;       // the game config file afterwards
};

// Runs the launcher of r on sample demo in screenshot mode, with env over
// launcher_env (an empty value unsets), and reads its picture and files.
Shot take_shot(const ShotFolder& r, const std::string& demo, const std::map<std::string, std::string>& env = {},
               double timeout_s = 60);

// The texts the launcher's widgets draw, collected for a scope, each
// followed by a space (a wrapped sentence comes word by word): has(text)
// tells whether the frames since the last clear() drew it.
struct TextWatch {
    TextWatch();
    ~TextWatch();
    void clear();
    bool has(const std::string& text) const;
    std::string all() const;
};

// An X server of the test's own: Xvfb picks a free display itself
// (-displayfd), so tests and suites running side by side never share one.
// display is set once the server accepts connections: Xvfb writes its
// number and then a newline on the descriptor, and the whole line is read
// before the descriptor is closed (closed after the number alone, the
// server's write of the newline fails and it ends). Empty when Xvfb is not
// installed (skip) or did not start (why says so: fail). Ended by its
// process id at the end of the scope.
struct OwnXServer {
    pid_t pid = -1;
    std::string display;  // ":N"
    std::string why;      // why there is no display although Xvfb is installed
    OwnXServer();
    ~OwnXServer();
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;
    static bool installed();  // Xvfb and xdotool are on this machine
};

// The question guard's clock held still for a scope: a question's calm time
// passes when the test says so, however slowly the machine draws frames.
struct GuardClock {
    GuardClock();
    ~GuardClock();
    void advance(double secs);
};

// The launcher's frame in process on an offscreen window (OffscreenGui),
// driven a frame at a time, with keys given to the GUI library and virtual
// gamepads read by its SDL backend. The UI state is left to the test.
struct UiHarness {
    struct Options {
        const char* title = "ui";
        bool background_pads = true;  // see OffscreenGui::open
        int frame_ms = 16;            // the wait before each frame
        bool events_to_ui = false;    // SDL events go through ui_event first, as the main loop hands them over
    };
    OffscreenGui gui;
    SDL_Window*& window = gui.window;
    SDL_Renderer*& renderer = gui.renderer;
    SDL_JoystickID pad_id = 0;
    SDL_Joystick* pad = nullptr;
    Options opt;
    std::function<void()> draw;  // what a frame draws: ui_frame(1.0f) unless set

    explicit UiHarness(const Options& o);
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    // One frame as the main loop makes it: events, draw, render.
    void frame();
    void frames(int n);
    // Frames until cond holds; false after secs of real time.
    bool until(const std::function<bool()>& cond, double secs = 30);
    // A key pressed for a frame and released, then settle frames.
    void press(ImGuiKey key, int settle = 2);
    // A virtual gamepad opened, then settle frames; false when SDL has none.
    bool attach_pad(const VirtualPad& p = {}, int settle = 3);
    void detach_pad();
    // A pad button down or up, then two frames; a tap is down and up, then
    // settle frames more.
    void button(SDL_GamepadButton b, bool down);
    void tap(SDL_GamepadButton b, int settle = 0);
    void stick(SDL_GamepadAxis axis, Sint16 value);  // then one frame
    // The pointer moved to logical (x, y) and the left button pressed or
    // released there, through SDL's event queue (no frame is drawn).
    void mouse_event(float x, float y, bool down);
    // The body window of the current page, or nullptr.
    static ImGuiWindow* body();
};

// A UiHarness whose question guard's clock stands still: a question (or a
// page) that appeared takes answers only once calm() let its time pass.
struct CalmUi : UiHarness {
    GuardClock clock;
    using UiHarness::UiHarness;
    // The guard's time passes, then a frame.
    void calm();
};
