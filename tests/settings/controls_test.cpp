// The Controls tab: the key capture as the main loop's event hook sees it,
// the pages in process with a virtual gamepad (pad alone, sticks and gyro),
// the automatic measurement's arithmetic, and stored values out of range.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "media/media.h"
#include "settings/controls.h"
#include "settings/settings.h"
#include "tests/pad_feed.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace {

// A config file in an install folder of its own; capture, measurement and
// pages back at their start afterwards.
struct Install : ConfigInstall {
    explicit Install(const std::string& cfg = "", bool on_deck = false) : ConfigInstall(cfg, on_deck) { reset(); }
    ~Install() { reset(); }
    static void reset() {
        capture_end();
        g_cap = Capture{};
        g_calib = Calib{};
        g_input_held = false;
        g_demo_sticks = false;
        g_ctl_tab = 0;
        g_ctl_notice = CtlNotice{};
    }
};

SDL_Event key(SDL_Scancode sc, bool down = true, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.scancode = sc;
    e.key.down = down;
    e.key.repeat = repeat;
    return e;
}
SDL_Event mouse(Uint8 button) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.button = button;
    e.button.down = true;
    return e;
}
SDL_Event pad_button(SDL_GamepadButton b) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.button = (Uint8)b;
    e.gbutton.down = true;
    return e;
}
SDL_Event pad_axis(SDL_GamepadAxis a, Sint16 v) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.axis = (Uint8)a;
    e.gaxis.value = v;
    return e;
}
SDL_Event of_type(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

}  // namespace

// Every row of the event hook's table, for a capture of the "a" action.
TEST(Capture, EventsBindEndOrWaitAsTheTableSays) {
    struct Case {
        const char* what;
        bool pad;            // the capture is for the pad kind
        SDL_Event event;
        bool consumed;
        bool still_waiting;
        const char* cfg;     // the file afterwards
        bool held;           // g_input_held afterwards
        uint64_t age = 0;    // milliseconds since the capture started
    } cases[] = {
        {"Escape ends without a binding", false, key(SDL_SCANCODE_ESCAPE), true, false, "", true},
        {"Escape ends a pad capture too", true, key(SDL_SCANCODE_ESCAPE), true, false, "", true},
        {"F9 never binds", false, key(SDL_SCANCODE_F9), true, true, "", false},
        {"F10 never binds", false, key(SDL_SCANCODE_F10), true, true, "", false},
        {"F11 never binds", false, key(SDL_SCANCODE_F11), true, true, "", false},
        {"a key repeat never binds", false, key(SDL_SCANCODE_Q, true, true), true, true, "", false},
        {"Q binds and l, which held Q, gets E", false, key(SDL_SCANCODE_Q), true, false, "key_l=E\nkey_a=Q\n", true},
        {"a key waits on during a pad capture", true, key(SDL_SCANCODE_Q), true, true, "", false},
        {"the comma key cannot be stored in a comma list", false, key(SDL_SCANCODE_COMMA), true, true, "", false},
        {"key releases pass: the one of the key that started it must", false, key(SDL_SCANCODE_RETURN, false), false,
         true, "", false},
        {"text input is swallowed", false, of_type(SDL_EVENT_TEXT_INPUT), true, true, "", false},
        {"the right button binds Mouse Right", false, mouse(SDL_BUTTON_RIGHT), true, false,
         "key_zl=E,Z\nkey_a=Mouse Right\n", true},
        {"button 5 binds Mouse 5", false, mouse(5), true, false, "key_right=3,E\nkey_a=Mouse 5\n", true},
        {"another button ends the wait and reaches the UI", false, mouse(6), false, false, "", false},
        {"a click ends a pad capture and reaches the UI", true, mouse(SDL_BUTTON_LEFT), false, false, "", false},
        {"a pad button binds its SDL name", true, pad_button(SDL_GAMEPAD_BUTTON_SOUTH), true, false,
         "pad_b=b\npad_a=a\n", true},
        {"a pad button waits on during a key capture", false, pad_button(SDL_GAMEPAD_BUTTON_SOUTH), true, true, "",
         false},
        {"a trigger half way does not bind", true, pad_axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 20000), true, true, "",
         false},
        {"a trigger beyond 20000 binds its axis", true, pad_axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 20001), true, false,
         "pad_zr=b\npad_a=righttrigger\n", true},
        {"a stick never binds", true, pad_axis(SDL_GAMEPAD_AXIS_LEFTX, 32767), true, true, "", false},
        {"other events pass", false, of_type(SDL_EVENT_MOUSE_MOTION), false, true, "", false},
        {"past the time-out the next input ends it and passes", false, key(SDL_SCANCODE_Q), false, false, "", false,
         8001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install in;
        capture_start(c.pad, "a");
        g_cap.started = SDL_GetTicks() - c.age;
        EXPECT_EQ(capture_event(c.event), c.consumed);
        EXPECT_EQ(g_cap.active, c.still_waiting);
        EXPECT_EQ(g_cap_active, c.still_waiting) << "the frame driver's copy";
        EXPECT_EQ(in.cfg(), c.cfg);
        EXPECT_EQ(g_input_held, c.held);
    }
    Install in;
    EXPECT_FALSE(capture_event(key(SDL_SCANCODE_Q))) << "no capture: nothing is taken";
}

TEST(Controls, ResetAllTouchesOneKindOnly) {
    const std::string before = "pad_a=x\nkey_a=Q\npad_layout=xbox\nmouse_sens=2\nkey_move_up=Up\npad_zr=a\n";
    {
        Install in(before);
        capture_start(false, "b");
        reset_all(true);
        EXPECT_EQ(in.cfg(), "key_a=Q\npad_layout=xbox\nmouse_sens=2\nkey_move_up=Up\n");
        EXPECT_FALSE(g_cap.active);
    }
    {
        Install in(before);
        reset_all(false);
        EXPECT_EQ(in.cfg(), "pad_a=x\npad_layout=xbox\nmouse_sens=2\npad_zr=a\n");
    }
}

TEST(Controls, StoredNumbersOutOfRangeShowClamped) {
    struct Mouse {
        const char* stored;
        float max, shown;
    } mice[] = {{"", 5, 1.0f},    {"9", 5, 5.0f},     {"2.5", 3, 2.5f},  {"0", 5, 0.1f},  {"-3", 5, 0.1f},
                {"abc", 5, 0.1f}, {"nan", 5, 0.1f}, {"inf", 3, 3.0f}, {"1e40", 5, 5.0f}};
    for (const Mouse& m : mice) EXPECT_FLOAT_EQ(mouse_value(m.stored, m.max), m.shown) << m.stored;
    struct Zone {
        const char* stored;
        float stick, gyro;  // gyro -1: automatic
    } zones[] = {{"", 10, -1},     {"70", 50, 5},   {"-5", 0, 0},   {"abc", 0, 0},
                 {"nan", 0, 0},    {"12", 12, 5},   {"1.5", 1.5f, 1.5f}, {"-inf", 0, 0}};
    for (const Zone& z : zones) {
        EXPECT_FLOAT_EQ(stick_zone_value(z.stored), z.stick) << z.stored;
        EXPECT_FLOAT_EQ(gyro_zone_value(z.stored), z.gyro) << z.stored;
    }
    struct Write {
        float v;
        const char* stored;
    } writes[] = {{1.0f, ""}, {1.005f, ""}, {0.9f, "0.9"}, {1.1f, "1.1"}, {5.0f, "5.0"}};
    for (const Write& w : writes) EXPECT_EQ(mouse_stored(w.v), w.stored) << w.v;
}

// ---------------------------------------------------------------------------
// Measurement
// ---------------------------------------------------------------------------

TEST(Measure, DeadZonesFromDeflectionAndNoise) {
    struct Stick {
        float max;
        int zone;
    } sticks[] = {{0.05f, 9}, {0.2f, 27}, {0.45f, 50}, {0.0f, 3}, {0.5f, 50}, {NAN, 50}};
    for (const Stick& s : sticks) EXPECT_EQ(calib_stick_zone(s.max), s.zone) << s.max;
    struct Gyro {
        float noise, zone;
    } gyros[] = {{0.5f, 1.0f}, {2.0f, 3.2f}, {4.0f, 5.0f}, {0.0f, 0.2f}, {INFINITY, 5.0f}};
    for (const Gyro& g : gyros) EXPECT_FLOAT_EQ(calib_gyro_zone(g.noise), g.zone) << g.noise;
    EXPECT_FLOAT_EQ(gyro_noise({}), 0);
    EXPECT_FLOAT_EQ(gyro_noise({-2, 0, 0, 2, 0, 0, 0, 0, 0}), 2);
    EXPECT_FLOAT_EQ(gyro_noise({1, 1, 1}), 0);
}

// The last frame of a measurement: what is written and what it reports.
TEST(Measure, EndOfAStillPadWritesTheZones) {
    struct Case {
        const char* what;
        float deflection;  // both sticks, resting
        float noise;       // spread of the gyro samples (x only)
        bool gyro;         // gyro data in the last frame
        uint64_t age;      // milliseconds since the start
        const char* cfg;
        const char* message;
        bool still = false;
    } cases[] = {
        {"resting at 0.05 and a quiet gyro: nothing written", 0.05f, 0.5f, true, 3000, "",
         "Done: left stick 10%, right stick 10%, gyro Auto."},
        {"resting at 0.2, gyro noise 2", 0.2f, 2, true, 3000,
         "stick_deadzone_left=27\nstick_deadzone_right=27\ngyro_deadzone=3.2\n",
         "Done: left stick 27%, right stick 27%, gyro 3.2°/s."},
        {"resting at 0.45, gyro noise 4: both capped", 0.45f, 4, true, 3000,
         "stick_deadzone_left=50\nstick_deadzone_right=50\ngyro_deadzone=5.0\n",
         "Done: left stick 50%, right stick 50%, gyro 5.0°/s."},
        {"no gyro in the last frame: the gyro stays automatic", 0.2f, 2, false, 3000,
         "stick_deadzone_left=27\nstick_deadzone_right=27\n", "Done: left stick 27%, right stick 27%, gyro Auto."},
        {"a touched stick ends it at once", 0.6f, 0, true, 100, "",
         "The gamepad moved: put it down, let go of the sticks and try again."},
        {"a moved gyro ends it at once", 0.0f, 21, true, 100, "",
         "The gamepad moved: put it down, let go of the sticks and try again."},
        {"before three seconds it goes on", 0.2f, 2, true, 2999, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install in;
        uint64_t now = 100000;
        g_calib.active = true;
        g_calib.started = now - c.age;
        g_calib.samples = {-c.noise, 0, 0, c.noise, 0, 0};
        PadNow p;
        p.connected = true;
        p.lx = c.deflection;
        p.ry = -c.deflection;
        p.gyro = c.gyro;
        calib_step(p, now);
        EXPECT_EQ(g_calib.active, c.still);
        EXPECT_EQ(in.cfg(), c.cfg);
        EXPECT_EQ(g_calib.message, c.message);
    }
}

TEST(Measure, GyroBiasSettlesAtRestAndIgnoresMotion) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().DeltaTime = 0.5f;  // capped to 0.1 s
    Install in;
    auto rate = [](float gx) {
        PadNow p;
        p.connected = p.gyro = true;
        p.gx = gx;
        return gyro_rate(p);
    };
    EXPECT_FLOAT_EQ(rate(1), 0) << "the first reading is the bias";
    EXPECT_FLOAT_EQ(rate(4), 3);
    EXPECT_FLOAT_EQ(rate(4), 2.85f) << "the bias moved by 3 x 0.1 x 0.5 to 1.15";
    EXPECT_NEAR(rate(41.2925f), 40, 1e-4) << "and by 2.85 x 0.05 to 1.2925";
    EXPECT_NEAR(rate(41.2925f), 40, 1e-4) << "motion leaves the bias alone";
    EXPECT_FLOAT_EQ(gyro_rate(PadNow{}), 0);
    EXPECT_FLOAT_EQ(rate(7), 0) << "a frame without data dropped the bias";
    ImGui::DestroyContext(ctx);
}

// ---------------------------------------------------------------------------
// The pages in process, with a virtual gamepad
// ---------------------------------------------------------------------------

namespace {

// The launcher's frame on the play screen's Controls tab, without its main
// loop: events go through ui_event first, as app/loop.cpp hands them over.
struct Launcher : Install, UiHarness {
    explicit Launcher(const std::string& cfg = "", bool on_deck = false)
        : Install(cfg, on_deck), UiHarness({"controls", true, 16, true}) {
        std::string install = U.install;
        U = UiState();
        U.root = U.install = U.package = install;
        U.screen = 3;
        g_tab = 2;
        frames(2);
    }
    ~Launcher() {
        U = UiState();
        U.install = dir.path;
        g_tab = 0;
    }

    // A virtual gamepad, optionally with a gyro, opened by the library's backend.
    bool attach_pad(bool gyro) { return UiHarness::attach_pad({"virtual pad", gyro}); }
    // A key pressed and released through the event queue.
    void key(SDL_Scancode sc) {
        for (bool down : {true, false}) {
            SDL_Event e{};
            e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
            e.key.windowID = SDL_GetWindowID(window);
            e.key.scancode = sc;
            e.key.key = SDL_GetKeyFromScancode(sc, SDL_KMOD_NONE, false);
            e.key.down = down;
            SDL_PushEvent(&e);
            frames(2);
        }
    }
    // A click of the left button at logical (x, y), through the event queue.
    void click(float x, float y) {
        for (bool down : {true, false}) {
            mouse_event(x, y, down);
            frames(2);
        }
    }

    // The identity of a hit rectangle of the body.
    static ImGuiID hit_id(const char* id) {
        ImGuiWindow* b = body();
        return b ? ImHashStr("hit", 0, ImHashStr(id, 0, b->ID)) : 0;
    }
    // The mouse wheel down to the end of the page, the pointer over the body.
    void scroll_to_bottom() {
        SDL_Event m{};
        m.type = SDL_EVENT_MOUSE_MOTION;
        m.motion.windowID = SDL_GetWindowID(window);
        m.motion.x = 400, m.motion.y = 240;
        SDL_PushEvent(&m);
        for (int i = 0; i < 20; i++) {
            SDL_Event e{};
            e.type = SDL_EVENT_MOUSE_WHEEL;
            e.wheel.windowID = SDL_GetWindowID(window);
            e.wheel.y = -5;
            e.wheel.mouse_x = 400, e.wheel.mouse_y = 240;
            SDL_PushEvent(&e);
            frame();
        }
        frames(2);
    }
};

}  // namespace

// The gamepad page with the pad alone: the d-pad reaches a box, A starts the
// capture without being taken as the binding, the next button binds, and
// until it is released the UI ignores it; then the focus moves on.
TEST(ControlsPage, PadAloneRebindsAButton) {
    Launcher l;
    if (!l.attach_pad(false)) GTEST_SKIP() << SDL_GetError();
    ImGuiID box = Launcher::hit_id("bp_a");
    // The Play button below has the focus when the screen opens; the page
    // selector above when another test in this process opened it before.
    for (int i = 0; i < 12 && GImGui->NavId != box; i++) l.tap(SDL_GAMEPAD_BUTTON_DPAD_UP);
    for (int i = 0; i < 12 && GImGui->NavId != box; i++) l.tap(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
    ASSERT_EQ(GImGui->NavId, box) << "the d-pad reaches the box of a";

    l.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_TRUE(g_cap.active && g_cap.pad && g_cap.action == "a");
    l.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    l.frames(2);
    EXPECT_TRUE(g_cap.active) << "the button that started the capture is no binding";
    EXPECT_EQ(l.cfg(), "");

    l.button(SDL_GAMEPAD_BUTTON_NORTH, true);
    EXPECT_FALSE(g_cap.active);
    // Nintendo layout: "y" was the default of x, which gets the "b" that a gave up.
    EXPECT_EQ(l.cfg(), "pad_x=b\npad_a=y\n");
    EXPECT_TRUE(g_input_held);
    l.tap(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
    EXPECT_EQ(GImGui->NavId, box) << "nothing moves while the binding button is held";
    l.button(SDL_GAMEPAD_BUTTON_NORTH, false);
    EXPECT_FALSE(g_input_held);
    l.tap(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
    EXPECT_NE(GImGui->NavId, box) << "the focus moves on once everything is up";
}

// The keyboard page with keys alone: Enter on a box starts a capture, its
// release reaches the UI (so Enter is not left held), and Q binds.
TEST(ControlsPage, KeysAloneRebindAKey) {
    Launcher l;
    g_ctl_tab = 2;
    l.frames(2);
    ImGuiID box = Launcher::hit_id("bk_a");
    // The Play button below has the focus when the screen opens; the page
    // selector above when another test in this process opened it before.
    for (int i = 0; i < 12 && GImGui->NavId != box; i++) l.key(SDL_SCANCODE_UP);
    for (int i = 0; i < 12 && GImGui->NavId != box; i++) l.key(SDL_SCANCODE_DOWN);
    ASSERT_EQ(GImGui->NavId, box) << "the arrow keys reach the box of a";
    l.key(SDL_SCANCODE_RETURN);
    EXPECT_TRUE(g_cap.active && !g_cap.pad && g_cap.action == "a");
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_Enter)) << "the release of Enter reached the UI";
    l.key(SDL_SCANCODE_F10);
    EXPECT_TRUE(g_cap.active) << "F10 keeps waiting";
    l.key(SDL_SCANCODE_Q);
    EXPECT_FALSE(g_cap.active);
    EXPECT_EQ(l.cfg(), "key_l=E\nkey_a=Q\n");
    l.frames(3);
    EXPECT_FALSE(g_cap.active) << "nothing started it again";
}

// A click during a pad capture ends it and still acts: here it moves the
// capture to the clicked row. Waiting longer than 8 s ends it by itself.
TEST(ControlsPage, ClickMovesAPadCaptureAndTimeOutEndsIt) {
    Launcher l;
    if (!l.attach_pad(false)) GTEST_SKIP() << SDL_GetError();
    capture_start(true, "a");
    l.frames(2);
    l.click(700, 346);  // the box of b: the layout card, then a at y 308, b at 346
    EXPECT_TRUE(g_cap.active);
    EXPECT_EQ(g_cap.action, "b");
    EXPECT_EQ(l.cfg(), "");
    g_cap.started = SDL_GetTicks() - 8001;
    l.frame();
    EXPECT_FALSE(g_cap.active);
    EXPECT_FALSE(g_cap_active);
}

// A pad capture cannot get its press without a gamepad: the click on a box
// says so under its row at once, and unplugging the pad while it waits ends
// the wait with the same line.
TEST(ControlsPage, PadCaptureWithoutAGamepadSaysSoAtOnce) {
    for (bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged while waiting" : "no gamepad at the click");
        Launcher l;
        if (unplug && !l.attach_pad(false)) GTEST_SKIP() << SDL_GetError();
        l.click(700, 346);  // the box of b
        if (unplug) {
            ASSERT_TRUE(g_cap.active);
            l.detach_pad();
            l.frames(2);
        }
        EXPECT_FALSE(g_cap.active);
        EXPECT_FALSE(g_cap_active);
        EXPECT_EQ(g_ctl_notice.action, "b");
        EXPECT_EQ(g_ctl_notice.text, "Connect a gamepad");
        EXPECT_FALSE(ui_busy()) << "the line waits for its timer, not in a busy loop";
        EXPECT_EQ(l.cfg(), "");
    }
}

// A capture whose box is not on screen ends, so the next click acts on what
// it hits instead of being bound to the waiting action as "Left click".
TEST(ControlsPage, CaptureEndsWhenItsBoxLeavesTheView) {
    struct Case {
        const char* what;
        std::function<void(Launcher&)> leave;
        float x, y;         // then a click there
        const char* cfg;    // the file afterwards
    } cases[] = {
        {"scrolled to the bottom, then Reset all",
         [](Launcher& l) {
             l.scroll_to_bottom();
             ImGuiWindow* b = Launcher::body();
             ASSERT_NE(b, nullptr);
             EXPECT_GT(b->Scroll.y, 0);
             EXPECT_EQ(b->Scroll.y, b->ScrollMax.y);
         },
         // Reset all: the content ends 56 under its card, at the body's bottom (400).
         740, 400 - 56 + 6 + 19, ""},
        {"another tab shown (a dropped folder does that), then the vsync switch",
         [](Launcher& l) {
             g_tab = 0;
             l.frames(2);
         },
         736, 360, "key_b=Q\nvsync=off\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l("key_b=Q\n");
        g_ctl_tab = 2;
        l.frames(2);
        l.click(700, 176);  // the box of a
        ASSERT_TRUE(g_cap.active && g_cap.action == "a");
        c.leave(l);
        if (g_tab == 2) {
            EXPECT_FALSE(g_cap.active) << "the box left the view";
        }
        l.click(c.x, c.y);
        EXPECT_FALSE(g_cap.active);
        EXPECT_EQ(l.cfg(), c.cfg) << "no Left click was bound to a";
    }
}

// Binding a key that another action held says under the row what moved
// there, in the UI language; the line goes by itself, and its timer wakes
// the loop once instead of keeping it busy.
TEST(ControlsPage, SwapIsToldUnderTheRowUntilItsTimerWakesTheLoop) {
    struct Case {
        uint32_t lang;
        const char* text;
    } cases[] = {{LANG_EN, "E moved to X \u2014 jump"},
                 {LANG_RU, "E \u0442\u0435\u043f\u0435\u0440\u044c \u0443 \u0434\u0435\u0439\u0441\u0442\u0432\u0438\u044f \u00ab" }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        Launcher l;
        g_lang = c.lang;
        g_ctl_tab = 2;
        l.frames(2);
        l.click(700, 176);  // the box of a
        l.key(SDL_SCANCODE_SPACE);
        EXPECT_EQ(l.cfg(), "key_x=E\nkey_a=Space\n");
        EXPECT_EQ(g_ctl_notice.action, "a");
        EXPECT_EQ(g_ctl_notice.text.rfind(c.text, 0), 0u) << g_ctl_notice.text;
        EXPECT_NE(g_ctl_notice.text.find(T("act_x")), std::string::npos) << "names the displaced action";
        EXPECT_FALSE(ui_busy());
        g_lang = LANG_EN;
    }

    Launcher l;
    g_ctl_tab = 2;
    l.frames(2);
    // Frames leave a line that is not due yet, however slowly they come.
    ctl_notice(false, "a", "shown for a while", 600000);
    l.frames(2);
    EXPECT_EQ(g_ctl_notice.action, "a");
    // A line due soon: no frame is drawn until the timer's event wakes the
    // loop (an idle loop waits for events), then the frame takes it away.
    SDL_Event e;
    while (SDL_PollEvent(&e)) {}
    ctl_notice(false, "a", "shown briefly", 150);
    auto woken = [&e](Uint32 wait_ms) {
        for (Uint64 end = SDL_GetTicks() + wait_ms; SDL_GetTicks() < end;)
            if (SDL_WaitEventTimeout(&e, 50) && e.type >= SDL_EVENT_USER) return true;
        return false;
    };
    ASSERT_TRUE(woken(30000)) << "the timer woke the loop";
    EXPECT_GE(SDL_GetTicks(), g_ctl_notice.until) << "not before the line is due";
    l.frame();
    EXPECT_EQ(g_ctl_notice.action, "") << "the frame it woke took the line away";
    EXPECT_FALSE(woken(300)) << "and nothing wakes it again";
}

// On a Deck with no layout stored, Xbox is selected already; Nintendo is
// written; Xbox again, the Deck's default, removes the key.
TEST(ControlsPage, LayoutSelectorStoresOnlyWhatDiffersFromThePlatform) {
    Launcher l("", true);
    ImFont* f = g_media.control;
    float xbox_w = measure_text(f, T("layout_xbox")) + 24;
    float nintendo_w = measure_text(f, T("layout_nintendo")) + 24;
    float xbox_x = 748 - 2 - xbox_w / 2, nintendo_x = 748 - 2 - xbox_w - nintendo_w / 2;
    l.click(xbox_x, 176);
    EXPECT_FALSE(std::filesystem::exists(l.dir / "quillmarch.cfg")) << "nothing written";
    l.click(nintendo_x, 176);
    EXPECT_EQ(l.cfg(), "pad_layout=nintendo\n");
    l.click(xbox_x, 176);
    EXPECT_EQ(l.cfg(), "");
}

// The sticks page reads the first pad's axes and switches its gyro on;
// a still pad measured for three seconds gets its dead zones; unplugged,
// the measurement ends without a message.
TEST(SticksPage, ReadsAVirtualPadAndMeasuresIt) {
    Launcher l;
    g_ctl_tab = 1;
    if (!l.attach_pad(true)) GTEST_SKIP() << SDL_GetError();
    l.frames(2);
    EXPECT_TRUE(sticks_page_shown());
    SDL_Gamepad* g = SDL_GetGamepadFromID(l.pad_id);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(SDL_GamepadSensorEnabled(g, SDL_SENSOR_GYRO)) << "the page switched the gyro on";
    EXPECT_TRUE(ui_live()) << "the loop paces the live page to the display";
    EXPECT_FALSE(ui_busy()) << "but wakes for it only on the pad's events";

    SDL_SetJoystickVirtualAxis(l.pad, SDL_GAMEPAD_AXIS_LEFTX, 6553);  // 0.2
    const float rad[3] = {0.1f, 0, 0};
    SDL_SendJoystickVirtualSensorData(l.pad, SDL_SENSOR_GYRO, SDL_GetTicksNS(), rad, 3);
    l.frames(2);
    PadNow p = pad_read();
    EXPECT_TRUE(p.connected);
    EXPECT_NEAR(p.lx, 0.2f, 0.001f);
    ASSERT_TRUE(p.gyro);
    EXPECT_NEAR(p.gx, 5.7296f, 0.001f) << "radians per second become degrees";

    l.click(750, 98);  // the measure button's right end
    ASSERT_TRUE(g_calib.active);
    EXPECT_TRUE(ui_busy()) << "the measurement samples every frame";
    uint64_t started = g_calib.started;
    l.click(750, 98);
    EXPECT_EQ(g_calib.started, started) << "the button is disabled while measuring";
    g_calib.started = SDL_GetTicks() - 2990;
    l.frames(3);
    EXPECT_FALSE(g_calib.active);
    EXPECT_EQ(l.cfg(), "stick_deadzone_left=27\n");
    EXPECT_EQ(g_calib.message, "Done: left stick 27%, right stick 10%, gyro Auto.");

    g_calib = Calib{};
    g_calib.active = true;
    g_calib.started = SDL_GetTicks();
    l.frame();
    l.detach_pad();
    l.frames(2);
    EXPECT_FALSE(g_calib.active);
    EXPECT_EQ(g_calib.message, "");
}

namespace {

// Frames the main loop's wait (wait_for_frame) lets the real frame build in
// secs, events handed over as the loop does.
int frames_in(Launcher& l, double secs) {
    FramePace pace;
    pace.refresh_ns = refresh_ns(l.window);
    l.opt.frame_ms = 0;
    int n = 0;
    for (uint64_t end = SDL_GetTicks() + (uint64_t)(secs * 1000); SDL_GetTicks() < end; n++) {
        SDL_Event e;
        if (wait_for_frame(pace, &e, ui_busy(), ui_live()) && !ui_event(e)) ImGui_ImplSDL3_ProcessEvent(&e);
        l.frame();
    }
    return n;
}

}  // namespace

// Nothing changing, the sticks page sleeps like any other page: with no pad,
// and with a pad that lies still but reports its gyro 200 times a second.
// A moving stick gets frames, but no more than one per display refresh.
TEST(SticksPage, FramesFollowThePadAtMostAtTheDisplayRate) {
    struct Case {
        const char* what;
        bool pad;
        SDL_TimerCallback sends;  // what the pad does meanwhile, every 5 ms
        int most;                 // frames in 2 s; 0: one per display refresh
    } cases[] = {
        // Idle frames come 50 ms apart: 40 in 2 s.
        {"no pad", false, nullptr, 60},
        {"a pad lying still", true, pad_gyro_at_rest, 60},
        {"a stick moving", true, pad_stick_circling, 0},
    };
    int still = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l;
        g_ctl_tab = 1;
        if (c.pad && !l.attach_pad(true)) GTEST_SKIP() << SDL_GetError();
        l.frames(2);  // the page switches the gyro on
        if (c.pad) SDL_SendJoystickVirtualSensorData(l.pad, SDL_SENSOR_GYRO, SDL_GetTicksNS(), PAD_STILL, 3);
        l.frames(2);
        ASSERT_TRUE(sticks_page_shown());
        SDL_TimerID timer = c.sends ? SDL_AddTimer(5, c.sends, l.pad) : 0;
        int n = frames_in(l, 2.0);
        if (timer) SDL_RemoveTimer(timer);
        int most = c.most ? c.most : (int)(2e9 / refresh_ns(l.window)) + 3;
        EXPECT_LE(n, most);
        if (c.pad && c.sends == pad_gyro_at_rest) still = n;
        if (c.sends == pad_stick_circling) {
            EXPECT_GT(n, still) << "the moving stick wakes the loop";
        }
    }
}

// A stored dead zone out of range shows clamped with its reset button;
// moving the slider to 10 removes the key.
TEST(SticksPage, SliderAtTheDefaultRemovesTheKey) {
    Launcher l("stick_deadzone_left=70\n");
    g_ctl_tab = 1;
    l.frames(2);
    float from = 36 + 16 + measure_text(g_media.row, T("row_deadzone")) + 16;
    float width = 36 + 292 - from;
    l.click(from + width * 0.2f, 256);
    EXPECT_EQ(l.cfg(), "");
}

// "Reset all" asks nothing: it resets the page's bindings at once and, for a
// few seconds, shows a notice with "Undo" beside it, whose one press puts
// them back as they were. Once its time is up the offer is gone.
TEST(ControlsPage, ResetAllOffersUndoForAWhile) {
    const std::string before = "key_b=Q\npad_a=x\nkey_move_up=Up\nmouse_sens=2\n";
    const std::string reset = "pad_a=x\nmouse_sens=2\n";
    const struct {
        const char* what;
        bool expired;  // the offer's time is up before the press
        std::string cfg;
    } cases[] = {
        {"Undo within its time", false, before},
        {"Undo's place after its time", true, reset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l(before);
        g_ctl_tab = 2;  // the keyboard page
        l.frames(2);
        l.scroll_to_bottom();
        float reset_w = measure_text(g_media.body_medium, T("ctl_reset_all")) + 34;
        float undo_w = measure_text(g_media.body_medium, T("ctl_undo")) + 34;
        float y = 400 - 56 + 6 + 19;  // the footer's buttons at the body's bottom
        l.click(748 - reset_w / 2, y);
        EXPECT_EQ(l.cfg(), reset) << "reset at once, without a question";
        ASSERT_FALSE(g_reset_undo.was.empty()) << "Undo is offered";
        EXPECT_LE(g_reset_undo.until, SDL_GetTicks() + RESET_UNDO_MS);
        if (c.expired) {
            g_reset_undo.until = SDL_GetTicks();
            l.frames(2);
            EXPECT_TRUE(g_reset_undo.was.empty()) << "the offer went";
        }
        l.click(748 - reset_w - 8 - undo_w / 2, y);
        // The same settings, wherever their lines now stand.
        auto lines = [](const std::string& text) {
            std::vector<std::string> v;
            for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                v.push_back(text.substr(at, end - at));
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(lines(l.cfg()), lines(c.cfg));
        EXPECT_TRUE(g_reset_undo.was.empty());
        g_reset_undo = ResetUndo{};
    }
}
