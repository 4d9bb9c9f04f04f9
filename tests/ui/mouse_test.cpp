// Mouse behaviour of the real launcher in a real X window: a private Xvfb
// server, the launcher in screenshot mode on it, and xdotool moving and
// pressing the pointer while it runs. The picture and the settings file show
// what the mouse did.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

const char* const XVFB = "/usr/bin/Xvfb";
const char* const XDOTOOL = "/usr/bin/xdotool";

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One pointer action in logical window units: move to (x, y), press or
// release the left button, or click it where the pointer is.
struct Step {
    enum Kind { Move, Down, Up, Click } kind;
    int x = 0, y = 0;
};
Step move(int x, int y) { return {Step::Move, x, y}; }
const Step down{Step::Down}, up{Step::Up}, click{Step::Click};

// What one launcher run left behind.
struct Outcome {
    RunResult run;
    std::unique_ptr<Picture> pic;
    std::string ini;
    bool window = false;  // its window showed while it ran
    bool timely = false;  // every step reached the launcher before its picture
};

// Every test has an X server of its own (OwnXServer), on a display it
// picks itself, so tests running side by side never share one.
class Mouse : public ::testing::Test {
protected:
    std::unique_ptr<OwnXServer> x;
    std::string display;

    void SetUp() override {
        if (access(XVFB, X_OK) != 0 || access(XDOTOOL, X_OK) != 0)
            GTEST_SKIP() << "needs " << XVFB << " and " << XDOTOOL << " (scripts/deps.sh installs them)";
        x = std::make_unique<OwnXServer>();
        ASSERT_FALSE(x->display.empty()) << x->why;
        display = x->display;
    }

    RunResult xdotool(const std::vector<std::string>& args) {
        return run_process(XDOTOOL, args, {{"DISPLAY", display}}, 20);
    }

    // The launcher's visible window, polled for up to 30 s while it runs; empty if none.
    std::string find_window(const std::atomic<bool>& ended) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end && !ended) {
            RunResult r = xdotool({"search", "--onlyvisible", "--name", "^Quillmarch$"});
            std::string id = r.out_err.substr(0, r.out_err.find('\n'));
            if (r.code == 0 && !id.empty()) return id;
            sleep_ms(100);
        }
        return "";
    }

    // One launcher run on screen 0 (state 0, no game folder, English) with
    // the steps performed some 300 ms apart once its window shows; the picture
    // is taken secs after start.
    Outcome run_once(const std::vector<Step>& steps, double secs, bool own_picker) {
        TempDir dir;
        std::string exe = install_launcher(dir.path);
        write_file(dir / "quillmarch-launcher.ini", "# Quillmarch Launcher\nlang=en\n");
        fs::create_directories(dir / "deps/python/bin");
        fs::create_symlink("/usr/bin/python3", dir / "deps/python/bin/python3");
        auto env = launcher_env(dir);
        env["SDL_VIDEO_DRIVER"] = "x11";
        env["DISPLAY"] = display;
        env["WAYLAND_DISPLAY"] = "";
        env["HOME"] = dir.path;  // the own picker opens here
        env["QMRCH_LAUNCHER_SCALE"] = "1";
        env["QMRCH_LAUNCHER_SHOT_SECS"] = std::to_string(secs);
        if (own_picker) env["QMRCH_OWN_PICKER"] = "1";

        Outcome o;
        std::atomic<bool> ended{false};
        std::thread launcher([&] {
            o.run = run_process(exe, {}, env, secs + 60);
            ended = true;
        });
        std::string win = find_window(ended);
        o.window = !win.empty();
        if (o.window) {
            sleep_ms(300);
            for (const Step& s : steps) {
                switch (s.kind) {
                case Step::Move:
                    xdotool({"mousemove", "--window", win, std::to_string(s.x), std::to_string(s.y)});
                    break;
                case Step::Down: xdotool({"mousedown", "1"}); break;
                case Step::Up: xdotool({"mouseup", "1"}); break;
                case Step::Click: xdotool({"click", "1"}); break;
                }
                sleep_ms(300);
            }
            // The pointer leaves every control, so no hover colours remain.
            xdotool({"mousemove", "--window", win, "400", "460"});
            sleep_ms(300);
            o.timely = !fs::exists(dir / "shot.bmp");
        }
        launcher.join();
        o.pic = std::make_unique<Picture>(dir / "shot.bmp");
        o.ini = read_file(dir / "quillmarch-launcher.ini");
        return o;
    }

    // Runs until the picture came after every step: a loaded machine may
    // start the launcher so slowly that the first deadline passes too early.
    Outcome run(const std::vector<Step>& steps, bool own_picker = false) {
        double secs = 1.5 + 0.3 * steps.size();
        for (int attempt = 0;; attempt++, secs *= 2) {
            Outcome o = run_once(steps, secs, own_picker);
            if (o.timely || attempt == 2) {
                EXPECT_TRUE(o.window) << "no launcher window showed\n" << o.run.out_err;
                EXPECT_TRUE(!o.window || o.timely) << "the picture came before the steps were done, even " << secs
                                                   << " s after start";
                return o;
            }
        }
    }
};

// Where the switch and its popup rows are with English shown.
const int SWITCH_X = 705, SWITCH_Y = 40, RUSSIAN_ROW_Y = 109;

struct LangCase {
    const char* what;
    std::vector<Step> steps;
    bool russian;  // the choice took effect
};

// English's switch box starts at x 648, the wider Russian one at 639: the
// strip between is the box only in Russian.
bool shows_russian_switch(const Picture& p) { return p.share(640, 28, 646, 52, near(0x2E2E2E)) > 0.9; }
bool shows_english_switch(const Picture& p) {
    return p.share(640, 28, 646, 52, near(0x2E2E2E)) < 0.05 && p.share(656, 26, 700, 32, near(0x2E2E2E)) > 0.9;
}

}  // namespace

TEST_F(Mouse, LanguagePopupChoosesByClickAndClosesOnClickOutside) {
    const LangCase cases[] = {
        {"switch, then the Russian row",
         {move(SWITCH_X, SWITCH_Y), click, move(SWITCH_X, RUSSIAN_ROW_Y), click},
         true},
        // The popup closes at the first click; the second then lands where the
        // Russian row was and must do nothing.
        {"switch, a click beside the popup, then where the Russian row was",
         {move(SWITCH_X, SWITCH_Y), click, move(400, 350), click, move(SWITCH_X, RUSSIAN_ROW_Y), click},
         false},
    };
    for (const LangCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run(c.steps);
        ASSERT_EQ(o.run.code, 0) << o.run.out_err;
        ASSERT_NE(o.pic->surf, nullptr) << o.run.out_err;
        const Picture& p = *o.pic;
        // The popup is gone: neither its current-language row nor its hover colour remain.
        EXPECT_LT(p.share(700, 66, 756, 122, [](unsigned px) { return near(0x262626, 2)(px) || near(0x3C3C3C, 2)(px); }),
                  0.05);
        if (c.russian) {
            EXPECT_NE(o.ini.find("lang=ru"), std::string::npos) << o.ini;
            EXPECT_TRUE(shows_russian_switch(p));
        } else {
            EXPECT_EQ(o.ini.find("lang=ru"), std::string::npos) << o.ini;
            EXPECT_NE(o.ini.find("lang=en"), std::string::npos) << o.ini;
            EXPECT_TRUE(shows_english_switch(p));
        }
    }
}

struct CardCase {
    const char* what;
    std::vector<Step> steps;
    bool picker;  // the own folder picker opened
};

TEST_F(Mouse, DragOnTheChooseCardScrollsInsteadOfClicking) {
    // The card spans (36, 186)..(764, 274); every press and release below is on it.
    const CardCase cases[] = {
        {"plain click", {move(400, 200), click}, true},
        {"press, a 4-unit wobble under the drag threshold, release",
         {move(400, 200), down, move(400, 204), move(400, 200), up},
         true},
        {"press, drag 60 down in steps, release",
         {move(400, 200), down, move(400, 215), move(400, 230), move(400, 245), move(400, 260), up},
         false},
        {"press, drag 40 down and back, release where pressed",
         {move(400, 200), down, move(400, 220), move(400, 240), move(400, 220), move(400, 200), up},
         false},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run(c.steps, true);
        ASSERT_EQ(o.run.code, 0) << o.run.out_err;
        ASSERT_NE(o.pic->surf, nullptr) << o.run.out_err;
        // Below the card the overlay's list is a flat #242424; without it the
        // dark patterned background shows there.
        double overlay = o.pic->share(80, 320, 720, 380, near(0x242424, 2));
        if (c.picker) EXPECT_GT(overlay, 0.9);
        else EXPECT_LT(overlay, 0.2);
    }
}
