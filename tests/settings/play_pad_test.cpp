// The play screen's controls used with a gamepad alone, in process: the real
// frame in an offscreen window, a virtual pad attached through SDL and read
// by the GUI library's backend as a plugged-in pad would be, and the game
// config file of a temporary install folder.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "media/media.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

// What the frame must not take from the machine: an install folder of its
// own, no builder's interpreter, no handheld.
struct Scratch {
    TempDir dir;
    EnvVar python{"QMRCH_PYTHON", nullptr};
    EnvVar deck{"SteamDeck", nullptr};
};

struct PadLauncher : Scratch, UiHarness {
    PadLauncher() : UiHarness({"pad"}) {
        U = UiState();
        U.root = U.install = U.package = dir.path;
        U.can_build = false;
        g_cfg_at = 0;
        g_tab = 0;
        attach_pad({}, 0);
        // Another page first, so that the play screen is entered as the player enters it.
        U.screen = 4;
        frames(3);
    }
    ~PadLauncher() {
        ui_quit();
        U = UiState();
        g_tab = 0;
        g_cfg_at = 0;
    }
    void tap(SDL_GamepadButton b) { UiHarness::tap(b, 1); }
    void taps(std::initializer_list<SDL_GamepadButton> list) {
        for (SDL_GamepadButton b : list) tap(b);
    }
    std::string cfg() const { return read_file(dir / "quillmarch.cfg"); }
};

constexpr SDL_GamepadButton UP = SDL_GAMEPAD_BUTTON_DPAD_UP, DOWN = SDL_GAMEPAD_BUTTON_DPAD_DOWN,
                            A = SDL_GAMEPAD_BUTTON_SOUTH;

}  // namespace

// From the Play button that has the focus on entering: up to the frame
// limit, open its list (on its current entry), one down, choose.
TEST(PlayPad, DropdownsAreOpenedAndChosenWithThePad) {
    const struct {
        const char* what;
        int tab;
        std::vector<SDL_GamepadButton> buttons;
        const char* before;
        const char* after;
    } cases[] = {
        {"frame limit: 30, the entry after it", 0, {UP, UP, UP, A, DOWN, A}, "fps=30\n", "fps=40\n"},
        {"game language: two below As in the system", 1, {UP, A, DOWN, DOWN, A}, "", "lang=de\n"},
        {"a list closed with B writes nothing", 0, {UP, UP, UP, A, DOWN, SDL_GAMEPAD_BUTTON_EAST}, "fps=30\n",
         "fps=30\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PadLauncher l;
        if (!l.pad) GTEST_SKIP() << SDL_GetError();
        write_file(l.dir / "quillmarch.cfg", c.before);
        g_tab = c.tab;
        U.screen = 3;
        l.frames(4);
        for (SDL_GamepadButton b : c.buttons) l.tap(b);
        EXPECT_EQ(l.cfg(), c.after);
    }
}

// The debug switch with the pad alone: up from Play, A on, A off.
TEST(PlayPad, DebugSwitchWithThePadAlone) {
    PadLauncher l;
    if (!l.pad) GTEST_SKIP() << SDL_GetError();
    g_tab = 4;
    U.screen = 3;
    l.frames(4);
    l.taps({UP, A});
    EXPECT_EQ(l.cfg(), "debug=1\n");
    l.taps({A});
    EXPECT_EQ(l.cfg(), "");
}
