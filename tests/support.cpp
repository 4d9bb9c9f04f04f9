/*
 * Runs the launcher for tests in two ways: as a separate process whose files are read afterwards,
 * and as frames drawn inside the test. For a process run, a scratch folder is filled, the
 * environment is merged, the program is spawned and awaited, and its picture, log and settings are
 * loaded. In process, the harness pumps SDL events into ImGui, draws one frame at a time and feeds
 * in keys, pads and the mouse. Several helpers change program-wide state (the install folder, the
 * text hook, the guard clock) and put it back or clear it in their destructors, so they must be
 * nested by scope.
 */
#include "tests/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "settings/settings.h"
#include "ui/ui.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;
namespace fs = std::filesystem;

// mkdtemp writes the chosen name into the array itself, so the template cannot be a constant
// literal. If it fails, path is the shared /tmp, which the destructor must leave alone.
TempDir::TempDir() {
    char tmpl[] = "/tmp/qmtest-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "/tmp";
}
TempDir::~TempDir() {
    // With an error code given, a removal that fails does not throw out of the destructor.
    std::error_code ec;
    if (path != "/tmp") fs::remove_all(path, ec);
}

// Replaces an existing file. Missing parent folders are not made, and the result is then false.
bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    return (bool)f;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Goes through a map, so a name appears once and the result is sorted by name.
std::vector<std::string> changed_environment(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; e++) {
        std::string kv = *e;
        // Splits at the first "=", so "A=b=c" is the variable A with the value "b=c".
        size_t eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) {
        if (v.empty()) vars.erase(k);
        else vars[k] = v;
    }
    std::vector<std::string> texts;
    for (auto& [k, v] : vars) texts.push_back(k + "=" + v);
    return texts;
}

RunResult run_process(const std::string& prog, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, double timeout_s,
                      const std::function<bool()>& term_when) {
    // The pointer arrays below point into these strings, so the vectors must be complete before a
    // pointer is taken and must stay unchanged until the spawn.
    std::vector<std::string> envs = changed_environment(env);
    std::vector<char*> envp, argv;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string p = prog;
    argv.push_back(p.data());
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);

    RunResult r;
    char out_tmpl[] = "/tmp/qmout-XXXXXX";
    // Output goes to a file and not a pipe: nobody reads while the process runs, and a full pipe
    // would block it. Descriptors 1 and 2 share one open file and its offset, so the two streams
    // follow on from each other instead of overwriting.
    int out = mkstemp(out_tmpl);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so prog has to be a path. On failure the wait is skipped
    // and the code stays -1.
    int rc = posix_spawn(&pid, p.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc == 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        int status = 0;
        bool termed = false;
        for (;;) {
            pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            // Asked about every 10 ms until it first holds. The loop then keeps waiting, so a
            // process that ends itself properly after SIGTERM still gives its own exit code,
            // within the same time limit.
            if (term_when && !termed && term_when()) {
                kill(pid, SIGTERM);
                termed = true;
            }
            // The blocking waitpid after SIGKILL collects the ended process so that no zombie
            // stays. r.code keeps its -1.
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    close(out);
    r.out_err = read_file(out_tmpl);
    unlink(out_tmpl);
    return r;
}

std::map<std::string, std::string> launcher_env(const TempDir& dir) {
    std::map<std::string, std::string> env = {
        {"SDL_VIDEO_DRIVER", "offscreen"},
        {"SDL_RENDER_DRIVER", "software"},
        {"SDL_FRAMEBUFFER_ACCELERATION", "0"},  // present without a GL detour
        {"QMRCH_LAUNCHER_SHOT", dir / "shot.bmp"},
        {"XDG_RUNTIME_DIR", dir.path},
    };
    // The empty values are marks that changed_environment turns into removals, so that settings of
    // the shell running the tests do not reach the launcher.
    for (const char* unset : {"SteamDeck", "QMRCH_LAUNCHER_SCALE", "QMRCH_LAUNCHER_DEMO", "QMRCH_LAUNCHER_DEMO_OPEN",
                              "QMRCH_LAUNCHER_DEMO_WAIT", "QMRCH_LAUNCHER_DEMO_PLATFORM", "QMRCH_LAUNCHER_SHOT_KEYS",
                              "QMRCH_LAUNCHER_SHOT_SECS", "QMRCH_ROOT", "APPIMAGE", "APPDIR", "QMRCH_OWN_PICKER",
                              "QMRCH_PYTHON", "QMRCH_LAUNCHER_CPUS"})
        env[unset] = "";
    return env;
}

std::string install_launcher(const std::string& dir) {
    std::string dst = dir + "/quillmarch-launcher";
    std::error_code ec;
    // A hard link saves copying the binary but fails across file systems, where the copy steps in.
    // A linked file shares its contents with the built one, so tests must not write into it.
    fs::create_hard_link(QM_LAUNCHER_BIN, dst, ec);
    if (ec) fs::copy_file(QM_LAUNCHER_BIN, dst, fs::copy_options::overwrite_existing, ec);
    return dst;
}

// exe is made from dir.path, which works because dir is declared before exe in the struct.
ShotFolder::ShotFolder(const std::string& lang, const std::string& settings, bool python) : exe(install_launcher(dir.path)) {
    write_file(dir / "quillmarch-launcher.ini", "# Quillmarch Launcher\nlang=" + lang + "\n" + settings);
    write_file(dir / "VERSION.txt", "Quillmarch 0.1.0\n");
    if (python) {
        fs::create_directories(dir / "deps/python/bin");
        fs::create_symlink("/usr/bin/python3", dir / "deps/python/bin/python3");
    }
}

Shot take_shot(const ShotFolder& r, const std::string& demo, const std::map<std::string, std::string>& env,
               double timeout_s) {
    auto vars = launcher_env(r.dir);
    vars["QMRCH_LAUNCHER_DEMO"] = demo;
    // Applied last, so a caller's value wins even over the demo name and the picture's path.
    for (auto& [k, v] : env) vars[k] = v;
    Shot s;
    s.run = run_process(r.exe, {}, vars, timeout_s);
    // Loaded whatever the exit code was. If the launcher left no picture, surf is null and w() is
    // 0; missing text files come back empty.
    s.pic = std::make_unique<Picture>(r.dir / "shot.bmp");
    s.log = read_file(r.dir / "quillmarch-launcher.log");
    s.ini = read_file(r.dir / "quillmarch-launcher.ini");
    s.cfg = read_file(r.dir / "quillmarch.cfg");
    return s;
}

// The old folder is saved by the initialiser, before the body overwrites it.
ScratchInstall::ScratchInstall() : saved(U.install) {
    U.install = dir.path;
    g_cfg_at = 0;
}
// This body runs before the member dir is destroyed, so U.install points away from the scratch
// folder by the time it is deleted.
ScratchInstall::~ScratchInstall() {
    U.install = saved;
    g_cfg_at = 0;
}

// The base is built first, so cfg_path() already lies in the scratch folder. The cached copy is
// dropped once more because the file is written after the base dropped it.
ConfigInstall::ConfigInstall(const std::string& cfg, bool on_deck) : deck("SteamDeck", on_deck ? "1" : nullptr) {
    if (!cfg.empty()) write_file(cfg_path(), cfg);
    g_cfg_at = 0;
}

Picture::Picture(const std::string& path, float s) : surf(SDL_LoadBMP(path.c_str())), scale(s) {}
Picture::~Picture() {
    if (surf) SDL_DestroySurface(surf);
}

// Scales and cuts to whole pixels: at scale 2, x = 10.5 is column 21. Channels 0x12, 0x34, 0x56
// give 0x123456. Without a picture the answer is 0, which looks like black; w() tells the two
// apart.
unsigned Picture::at(float x, float y) const {
    Uint8 r = 0, g = 0, b = 0, a = 0;
    if (!surf) return 0;
    SDL_ReadSurfacePixel(surf, (int)(x * scale), (int)(y * scale), &r, &g, &b, &a);
    return (unsigned)r << 16 | (unsigned)g << 8 | b;
}

// Shared by the whole program, because the hook is a plain function and carries no object. Two
// TextWatch scopes at once would mix their texts and unhook each other.
static std::string g_watched;
static void watch_text(const char* begin, const char* end) {
    // A null end means the text runs to its terminating zero.
    g_watched.append(begin, end ? (size_t)(end - begin) : strlen(begin)).push_back(' ');
}
TextWatch::TextWatch() {
    g_watched.clear();
    g_text_drawn = watch_text;
}
TextWatch::~TextWatch() { g_text_drawn = nullptr; }
void TextWatch::clear() { g_watched.clear(); }
bool TextWatch::has(const std::string& text) const { return g_watched.find(text) != std::string::npos; }
std::string TextWatch::all() const { return g_watched; }

bool OwnXServer::installed() { return access("/usr/bin/Xvfb", X_OK) == 0 && access("/usr/bin/xdotool", X_OK) == 0; }

OwnXServer::OwnXServer() {
    // Leaves display and why both empty, which a test reads as a reason to skip and not as a
    // failure.
    if (!installed()) return;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the server; the copy made as descriptor 3 does not
    // carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why = std::string("no pipe for Xvfb: ") + strerror(errno);
        return;
    }
    // Only the write end goes to the server, as its descriptor 3.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    // -noreset: without it the server starts over each time its last client
    // leaves, and a client that connects meanwhile is turned away.
    char prog[] = "/usr/bin/Xvfb", fd[] = "-displayfd", three[] = "3", nl[] = "-nolisten", tcp[] = "tcp",
         noreset[] = "-noreset", screen[] = "-screen", zero[] = "0", size[] = "1024x768x24";
    char* argv[] = {prog, fd, three, nl, tcp, noreset, screen, zero, size, nullptr};
    int rc = posix_spawn(&pid, prog, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // With our own write end closed, a server that dies early shows up as end of file at once
    // instead of using up the 30 s.
    close(fds[1]);
    if (rc != 0) {
        // A failed spawn leaves pid unspecified, and the destructor must not signal a stray
        // number.
        pid = -1;
        close(fds[0]);
        why = std::string("cannot start Xvfb: ") + strerror(rc);
        return;
    }
    // The number, then a newline: up to 30 s on a loaded machine.
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && line.size() < 16) {
        // Worked out anew on each round, so interruptions and partial reads do not stretch the
        // limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, (int)left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, (size_t)n);
    }
    close(fds[0]);
    size_t nl_at = line.find('\n');
    // The first character that is not a digit must be the newline, with a digit before it. "12"
    // and a newline gives ":12"; a lone newline or a number cut short is refused. The server may
    // still be running then, and the destructor ends it.
    if (nl_at == std::string::npos || nl_at == 0 || line.find_first_not_of("0123456789") != nl_at) {
        why = "Xvfb announced no display (read \"" + line + "\")";
        return;
    }
    display = ":" + line.substr(0, nl_at);
}

OwnXServer::~OwnXServer() {
    // Needed before kill: a pid of -1 would signal every process the user may signal, and 0 the
    // test's own group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // A server that does not end on SIGTERM within 10 s is killed.
    for (int i = 0; i < 1000; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Not reset between scopes, so a later GuardClock goes on from where the last one stopped.
static double g_guard_now = 1000;
static double guard_clock() { return g_guard_now; }
GuardClock::GuardClock() { Q.clock = guard_clock; }
GuardClock::~GuardClock() { Q.clock = nullptr; }
void GuardClock::advance(double secs) { g_guard_now += secs; }

// A constructor cannot hold a fatal ASSERT, so a window that fails to open is recorded and
// construction goes on.
UiHarness::UiHarness(const Options& o) : opt(o), draw([] { ui_frame(1.0f); }) {
    EXPECT_TRUE(gui.open(o.title, true, o.background_pads)) << SDL_GetError();
}

// The pad is closed before its virtual device goes, and both before the GUI. They are tested apart
// because a device may exist that could not be opened.
UiHarness::~UiHarness() {
    if (pad) SDL_CloseJoystick(pad);
    if (pad_id) SDL_DetachVirtualJoystick(pad_id);
    gui.close();
}

void UiHarness::frame() {
    if (opt.frame_ms > 0) SDL_Delay(opt.frame_ms);
    SDL_Event e;
    // With events_to_ui, ImGui gets just the events ui_event did not take; without it, ui_event is
    // not called.
    while (SDL_PollEvent(&e))
        if (!opt.events_to_ui || !ui_event(e)) ImGui_ImplSDL3_ProcessEvent(&e);
    // Both backends start their frame before ImGui::NewFrame, which uses the input and sizes they
    // supply.
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer);
}

void UiHarness::frames(int n) {
    for (int i = 0; i < n; i++) frame();
}

bool UiHarness::until(const std::function<bool()>& cond, double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    // The condition is asked before the clock, so one that already holds costs no frame and one
    // met by the last frame still counts.
    while (!cond())
        if (std::chrono::steady_clock::now() > end) return false;
        else frame();
    return true;
}

void CalmUi::calm() {
    // Time must pass before the frame, so that the frame sees the later clock.
    clock.advance(0.6);
    frame();
}

void UiHarness::press(ImGuiKey key, int settle) {
    ImGui::GetIO().AddKeyEvent(key, true);
    // A frame between down and up lets the UI see the key held. With settle 0 the release waits in
    // the queue for the next frame.
    frame();
    ImGui::GetIO().AddKeyEvent(key, false);
    frames(settle);
}

bool UiHarness::attach_pad(const VirtualPad& p, int settle) {
    // An id of 0 means no device was made. The frames run either way and let SDL's device events
    // be handled.
    pad_id = attach_virtual_pad(p);
    pad = pad_id ? SDL_OpenJoystick(pad_id) : nullptr;
    frames(settle);
    return pad != nullptr;
}

void UiHarness::detach_pad() {
    SDL_CloseJoystick(pad);
    SDL_DetachVirtualJoystick(pad_id);
    // Cleared so that the destructor does not close and detach a second time.
    pad = nullptr;
    pad_id = 0;
}

void UiHarness::button(SDL_GamepadButton b, bool down) {
    SDL_SetJoystickVirtualButton(pad, b, down);
    frames(2);
}

// Four frames pass, two down and two up, before the settle frames.
void UiHarness::tap(SDL_GamepadButton b, int settle) {
    button(b, true);
    button(b, false);
    frames(settle);
}

// The value stays until it is set again, so a test lets go of the stick by sending 0.
void UiHarness::stick(SDL_GamepadAxis axis, Sint16 value) {
    if (!SDL_SetJoystickVirtualAxis(pad, axis, value)) ADD_FAILURE() << SDL_GetError();
    frame();
}

void UiHarness::mouse_event(float x, float y, bool down) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    // ImGui's SDL backend ignores mouse events whose window id is not one of its own.
    e.motion.windowID = SDL_GetWindowID(window);
    e.motion.x = x, e.motion.y = y;
    SDL_PushEvent(&e);
    // SDL_Event is a union, so motion data left in it would be read as fields of the button event.
    e = SDL_Event{};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.windowID = SDL_GetWindowID(window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.down = down;
    e.button.clicks = 1;
    e.button.x = x, e.button.y = y;
    SDL_PushEvent(&e);
}

ImGuiWindow* UiHarness::body() {
    // Takes the first window whose name contains "/body"; until a frame has created one, the
    // result is null.
    for (ImGuiWindow* w : GImGui->Windows)
        if (strstr(w->Name, "/body")) return w;
    return nullptr;
}
