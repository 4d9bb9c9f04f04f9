// The launcher's questions on the real frame, in process: the stop question,
// the hardware question, the full rebuild and the update offer, answered with
// the mouse, keys and a virtual gamepad, with a builder of the test's own (a
// shell script in the interpreter's place) that shows what it was asked to do
// and which answer it got.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "media/media.h"
#include "prepare/prepare.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "tests/ui/frame_launcher.h"

// Closing the window while the hardware question waits shows the stop
// question; "Go on" (a click, Escape or B) brings the hardware question back,
// and the builder, which waits on its input all along, gets the answer given
// there.
TEST(Questions, CloseAtTheHardwareQuestionThenGoOnReturnsToIt) {
    for (Input in : {Mouse, Keys, Pad}) {
        SCOPED_TRACE(name_of(in));
        Launcher l(ASKS);
        if (in == Pad && !l.attach_pad()) GTEST_SKIP() << SDL_GetError();
        U.dump_state = 3;
        U.screen = 0;
        l.frames(2);
        start_build();
        ASSERT_TRUE(l.until([] { return U.screen == 2; })) << "the builder asks";
        EXPECT_FALSE(ui_close_request());
        l.frames(2);
        EXPECT_EQ(U.screen, 1);
        EXPECT_TRUE(U.cancel_asked);
        l.calm();
        if (in == Mouse) l.click(740, 432);  // "Go on", at the right edge
        else if (in == Keys) l.press(ImGuiKey_Escape);
        else l.tap(SDL_GAMEPAD_BUTTON_EAST, 2);
        EXPECT_EQ(U.screen, 2) << "the hardware question again";
        EXPECT_FALSE(U.cancel_asked);
        EXPECT_FALSE(U.quit_after_stop) << "going on keeps the launcher open";
        l.calm();
        // "Cancel" has the focus; "Continue anyway" is left of it.
        if (in == Keys) {
            l.press(ImGuiKey_LeftArrow);
            l.press(ImGuiKey_Enter);
        } else if (in == Pad) {
            l.tap(SDL_GAMEPAD_BUTTON_DPAD_LEFT, 1);
            l.tap(SDL_GAMEPAD_BUTTON_SOUTH, 1);
        } else {
            l.press(ImGuiKey_LeftArrow);
            l.click_focused();
        }
        ASSERT_TRUE(l.until([] { return !U.setup_proc; })) << "the builder got its answer and ended";
        EXPECT_EQ(l.answer(), "yes\n");
        EXPECT_TRUE(U.done);
        EXPECT_EQ(U.screen, 1) << "the done page";
    }
}

// The press that opens the full-rebuild question never answers it: a double
// click on "Rebuild completely" (where "Rebuild" then lies), Enter twice, A
// twice. The question stays open with no builder started; once it has been
// shown for a moment, "Rebuild" starts the run with --full.
TEST(Questions, ThePressThatOpensTheRebuildQuestionNeverConfirmsIt) {
    for (Input in : {Mouse, Keys, Pad}) {
        SCOPED_TRACE(name_of(in));
        Launcher l(WORKS);
        if (in == Pad && !l.attach_pad()) GTEST_SKIP() << SDL_GetError();
        l.game(true);
        l.debug_tab();
        // The guard's clock stands still until calm(): the second press
        // always falls in the question's first half second, however slowly
        // the frames come.
        float x = 740;
        ASSERT_GT(x, l.rebuild_completely_left());
        ASSERT_GT(x, l.rebuild_x()) << "the double click lands where Rebuild appears";
        if (in == Mouse) {
            l.click(x, 354);  // a double click
            l.frames(3);
            l.click(x, 354);
        } else if (in == Keys) {
            l.press(ImGuiKey_UpArrow, 1);  // from Play up to "Rebuild completely"
            l.press(ImGuiKey_Enter, 3);
            l.press(ImGuiKey_Enter, 1);
        } else {
            l.tap(SDL_GAMEPAD_BUTTON_DPAD_UP);
            l.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
            l.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
            l.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
            l.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
        }
        l.frames(3);
        EXPECT_TRUE(g_full_q) << "the question is open";
        EXPECT_EQ(U.setup_proc, nullptr);
        EXPECT_FALSE(U.full_rebuild);
        EXPECT_EQ(l.args(), "");
        EXPECT_EQ(GImGui->NavId, Launcher::hit_id("full_no")) << "Cancel has the focus";
        l.calm();
        if (in == Mouse) {
            l.click(l.rebuild_x(), 354);
        } else if (in == Keys) {
            l.press(ImGuiKey_RightArrow);  // from "Cancel", which has the focus
            l.press(ImGuiKey_Enter);
        } else {
            l.tap(SDL_GAMEPAD_BUTTON_DPAD_RIGHT, 1);
            l.tap(SDL_GAMEPAD_BUTTON_SOUTH, 1);
        }
        ASSERT_TRUE(l.until([&] { return !l.args().empty(); })) << "Rebuild starts the builder";
        EXPECT_NE(l.args().find(" --full --platform linux"), std::string::npos) << l.args();
        EXPECT_EQ(U.screen, 1);
    }
}

namespace {

// Every question: how it is asked (with the mouse, so that no key has shown
// the focus yet), its two answers (the safe one first, in the body or the
// footer), the arrow from the other answer to the safe one, and what its
// safe answer leaves.
struct Asked {
    const char* name;
    const char* builder;
    std::function<void(Launcher&)> ask;
    std::function<void(Launcher&)> cancelled;
    const char* safe;
    const char* other;
    bool in_body;
    ImGuiKey to_safe;
};

std::vector<Asked> every_question() {
    return {
        {"stop question", WORKS,
         [](Launcher& l) {
             start_build();
             l.frames(2);
             l.click(60, 436);  // Cancel on the progress page
             ASSERT_TRUE(U.cancel_asked);
         },
         [](Launcher&) {
             EXPECT_FALSE(U.cancel_asked);
             EXPECT_FALSE(U.stopped);
             EXPECT_NE(U.setup_proc, nullptr) << "the builder goes on";
             EXPECT_EQ(U.screen, 1);
         },
         "go_on", "stop", false, ImGuiKey_RightArrow},
        {"hardware question", ASKS,
         [](Launcher& l) {
             start_build();
             ASSERT_TRUE(l.until([] { return U.screen == 2; }));
         },
         [](Launcher& l) {
             EXPECT_TRUE(l.until([] { return !U.setup_proc; }));
             EXPECT_EQ(l.answer(), "no\n");
             EXPECT_FALSE(U.failed) << "declining is no failure";
             // Declined in its hardware check, the run changed nothing.
             EXPECT_EQ(U.screen, 3) << "back to the game, which stays playable";
             EXPECT_TRUE(installed());
         },
         "hw_no", "hw_go", true, ImGuiKey_RightArrow},
        {"full rebuild", WORKS,
         [](Launcher& l) {
             l.debug_tab();
             l.click(l.rebuild_completely_left() + 20, 354);
             ASSERT_TRUE(g_full_q);
         },
         [](Launcher& l) {
             EXPECT_FALSE(g_full_q);
             EXPECT_EQ(U.screen, 3);
             EXPECT_EQ(l.args(), "") << "no builder started";
         },
         "full_no", "full_go", true, ImGuiKey_LeftArrow},
        {"update offer", WORKS,
         [](Launcher& l) {
             U.upd_ready = true;
             U.upd_version = "9.0.0";
             U.screen = 3;
             l.frames(2);
             l.click(228, 432);  // the offer's button beside Play
             ASSERT_EQ(U.screen, 4);
         },
         [](Launcher&) {
             EXPECT_EQ(U.screen, 3) << "back on the play screen";
             EXPECT_EQ(U.upd_state, 0) << "no download";
             EXPECT_TRUE(U.upd_ready) << "the offer stays";
         },
         "upd_later", "upd_go", false, ImGuiKey_LeftArrow},
    };
}

// The identity of an answer of q.
ImGuiID answer_id(const Asked& q, const char* id) {
    if (q.in_body) return Launcher::hit_id(id);
    ImGuiWindow* main = ImGui::FindWindowByName("launcher");
    return main ? ImHashStr("hit", 0, ImHashStr(id, 0, main->ID)) : 0;
}

// The play screen of a prepared game, then c's question asked there.
void ask_on_the_play_screen(Launcher& l, const Asked& c) {
    l.game(true);
    U.screen = 3;
    l.frames(2);
    c.ask(l);
}

}  // namespace

// Escape and the pad's B give the safe answer of every question: the stop
// question goes on, the hardware question and the full rebuild are
// cancelled, the update offer is put off.
TEST(Questions, EscapeAndBCancelEveryQuestion) {
    for (bool pad : {false, true}) {
        for (const Asked& c : every_question()) {
            SCOPED_TRACE(std::string(c.name) + (pad ? ", B" : ", Escape"));
            Launcher l(c.builder);
            if (pad && !l.attach_pad()) GTEST_SKIP() << SDL_GetError();
            ask_on_the_play_screen(l, c);
            if (HasFatalFailure()) return;
            l.calm();
            if (pad) l.tap(SDL_GAMEPAD_BUTTON_EAST, 2);
            else l.press(ImGuiKey_Escape, 2);
            c.cancelled(l);
        }
    }
}

// A question is modal for the keyboard and the pad: it opens with the focus
// drawn on its safe answer, arrows and the d-pad in every direction move
// only between its answers (never to Play, the tabs or the page's switches
// behind it), Return or A in its first half second do nothing, and after it
// they give the answer that has the focus.
TEST(Questions, KeysAndThePadStayInsideTheQuestion) {
    const ImGuiKey WANDER[] = {ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_LeftArrow,
                               ImGuiKey_UpArrow,   ImGuiKey_UpArrow,   ImGuiKey_RightArrow, ImGuiKey_RightArrow,
                               ImGuiKey_DownArrow};
    auto dpad = [](ImGuiKey k) {
        return k == ImGuiKey_DownArrow   ? SDL_GAMEPAD_BUTTON_DPAD_DOWN
               : k == ImGuiKey_UpArrow   ? SDL_GAMEPAD_BUTTON_DPAD_UP
               : k == ImGuiKey_LeftArrow ? SDL_GAMEPAD_BUTTON_DPAD_LEFT
                                         : SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
    };
    for (bool pad : {false, true}) {
        for (const Asked& c : every_question()) {
            SCOPED_TRACE(std::string(c.name) + (pad ? ", pad" : ", keys"));
            Launcher l(c.builder);
            if (pad && !l.attach_pad()) GTEST_SKIP() << SDL_GetError();
            ask_on_the_play_screen(l, c);
            if (HasFatalFailure()) return;
            l.frames(2);
            EXPECT_EQ(GImGui->NavId, answer_id(c, c.safe)) << "the safe answer has the focus";
            EXPECT_TRUE(GImGui->NavCursorVisible) << "and it is drawn";
            auto move = [&](ImGuiKey k) {
                if (pad) l.tap(dpad(k), 1);
                else l.press(k);
            };
            auto activate = [&] {
                if (pad) l.tap(SDL_GAMEPAD_BUTTON_SOUTH, 1);
                else l.press(ImGuiKey_Enter);
            };
            activate();  // in the question's first half second
            EXPECT_EQ(GImGui->NavId, answer_id(c, c.safe)) << "an early press answered nothing";
            for (ImGuiKey k : WANDER) {
                move(k);
                ImGuiID at = GImGui->NavId;
                EXPECT_TRUE(at == answer_id(c, c.safe) || at == answer_id(c, c.other))
                    << "the focus left the question with " << ImGui::GetKeyName(k);
            }
            if (GImGui->NavId != answer_id(c, c.safe)) move(c.to_safe);
            ASSERT_EQ(GImGui->NavId, answer_id(c, c.safe));
            l.calm();
            activate();
            c.cancelled(l);
        }
    }
}

// A stopped run leaves the install unfinished even where the game was
// playable before it (a full rebuild may have begun to rewrite it; the
// builder here reports no step that would tell): the setup screen offers
// "Continue preparing", and
// the remembered game folder is checked again rather than forgotten. Stop
// pressed twice quickly stops once: the second press does not start the
// next run with the button that the setup screen has under it.
TEST(Questions, StoppedRunGoesToTheSetupScreenToContinue) {
    struct Case {
        const char* name;
        const char* builder;
        bool from_play;  // the run began with a full rebuild, else with the setup screen's button
        bool playable;   // the game was playable before the run
    } cases[] = {
        {"Stop, game playable", WORKS, true, true},
        {"Stop, game left by another package", WORKS, true, false},
        {"Stop of a run begun on the setup screen", WORKS, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launcher l(c.builder);
        l.game(c.playable);
        if (c.from_play) {
            l.full_rebuild();
        } else {
            U.dump_state = 3;
            U.screen = 0;
            l.frames(2);
            l.click(700, 432);  // "Update the game"
        }
        ASSERT_NE(U.setup_proc, nullptr) << "the run began";
        if (c.builder == WORKS) {
            l.click(60, 436);  // Cancel
            l.calm();
            l.press(ImGuiKey_LeftArrow);  // from "Go on" to "Stop"
            ImGuiWindow* w = GImGui->NavWindow;
            ImVec2 stop = ImGui::WindowRectRelToAbs(w, w->NavRectRel[GImGui->NavLayer]).GetCenter();
            // A double click: the second press lands on what the next page
            // has there ("Update the game" on the setup screen).
            l.click(stop.x, stop.y);
            l.frames(5);
            l.click(stop.x, stop.y);
        } else {
            ASSERT_TRUE(l.until([] { return U.screen == 2; }));
            l.calm();
            l.click_focused();  // "Cancel", which has the focus
        }
        EXPECT_EQ(U.screen, 0);
        EXPECT_TRUE(l.until([] { return !U.setup_proc; })) << "the builder ends, and no other starts";
        l.frames(2);
        EXPECT_EQ(U.screen, 0) << "its end changes nothing";
        EXPECT_FALSE(U.failed);
        EXPECT_FALSE(installed()) << "the unfinished run is playable";
        EXPECT_TRUE(started_before()) << "no offer to continue";
        EXPECT_FALSE(U.full_rebuild) << "continuing would start the rebuild over";
        EXPECT_EQ(U.dump, l.dir / "game");
        EXPECT_NE(U.dump_state, 0) << "the game folder is not forgotten";
    }
}

// While the game started from the play screen runs, or its Play stages run
// before it, nothing on the play screen prepares the game again under it:
// "Rebuild completely" is refused, and a folder dropped on the window leaves
// the play screen alone.
// Once the game has ended the rebuild can be asked for again.
TEST(Questions, NoRebuildWhileTheGameRuns) {
    struct Case {
        const char* name;
        bool game;  // the game runs, else its shader preparation
    } cases[] = {
        {"the game runs", true},
        {"the shaders are being prepared", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launcher l(WORKS);
        l.game(true);
        write_file(l.dir / "linux/quillmarch", "#!/bin/sh\nexec sleep 30\n");
        chmod((l.dir / "linux/quillmarch").c_str(), 0755);
        l.debug_tab();
        if (c.game) {
            ASSERT_TRUE(start_game(U.install, &L.game));
            ASSERT_TRUE(game_running());
        } else {
            play_start();
            ASSERT_TRUE(play_stage());
        }
        l.frames(2);
        EXPECT_FALSE(g_full_q) << "no rebuild question while the game runs";
        l.click(l.rebuild_completely_left() + 20, 354);
        l.calm();
        l.click(l.rebuild_x(), 354);  // where "Rebuild" would be
        l.frames(3);
        EXPECT_FALSE(g_full_q);
        EXPECT_EQ(U.setup_proc, nullptr);
        EXPECT_EQ(l.args(), "") << "a builder started under the game";
        ui_drop((l.dir / "game").c_str());
        EXPECT_EQ(U.screen, 3) << "a dropped folder left the play screen";

        // The game ends (or the stage is cancelled): the rebuild is there again.
        if (c.game) {
            kill(L.game.pid, SIGKILL);
            L.game_checked_at = 0;
            EXPECT_TRUE(l.until([] {
                L.game_checked_at = 0;  // look at once rather than once a second
                return !game_running();
            }));
        } else {
            play_cancel();
            EXPECT_TRUE(l.until([] { return !play_stage(); }));
        }
        l.frames(2);
        l.click(l.rebuild_completely_left() + 20, 354);
        EXPECT_TRUE(g_full_q) << "the rebuild can be asked for again";
    }
}

// A failed preparation's page leads back, with the mouse, keys or the pad,
// or with Escape or B as the button does: to the setup screen with the game
// folder remembered (a failed run is never played, even where the game was
// playable before it); nothing starts on the way.
TEST(Questions, TheFailedPageLeadsBack) {
    // A builder that fails at its first step.
    const char* const FAILS = R"(echo '{"ev":"step","id":"check","state":"run"}'
echo '{"ev":"error","id":"check","code":"","args":{}}'
exit 1
)";
    struct Case {
        const char* name;
        Input in;
        bool from_play;  // a full rebuild from the play screen, else Prepare on the setup screen
        bool back_key;   // Escape (keys) or B (pad) instead of the Back button
    } cases[] = {
        {"full rebuild, mouse", Mouse, true, false},
        {"setup screen, keys", Keys, false, false},
        {"setup screen, pad", Pad, false, false},
        {"full rebuild, Escape", Keys, true, true},
        {"setup screen, B", Pad, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launcher l(FAILS);
        if (c.in == Pad && !l.attach_pad()) GTEST_SKIP() << SDL_GetError();
        if (c.from_play) {
            l.game(true);
            l.full_rebuild();
        } else {
            U.dump_state = 3;
            U.screen = 0;
            l.frames(2);
            start_build();
        }
        ASSERT_TRUE(l.until([] { return U.failed && !U.setup_proc; })) << "the run fails";
        l.frames(2);
        ASSERT_EQ(U.screen, 1);
        if (c.back_key) {
            if (c.in == Keys) l.press(ImGuiKey_Escape);
            else l.tap(SDL_GAMEPAD_BUTTON_EAST, 2);
        } else if (c.in == Mouse) {
            float open_w = measure_text(g_media.body_medium, T("open_log")) + 70;
            float back_w = measure_text(g_media.body_medium, T("back")) + 40;
            l.click(764 - open_w - 12 - back_w / 2, 432);
        } else {
            // The first arrow lands on the page's first control, "Open the
            // log folder"; Back is left of it.
            for (int i = 0; i < 2; i++) {
                if (c.in == Keys) l.press(ImGuiKey_LeftArrow);
                else l.tap(SDL_GAMEPAD_BUTTON_DPAD_LEFT, 1);
            }
            ImGuiWindow* main = ImGui::FindWindowByName("launcher");
            ASSERT_TRUE(main);
            EXPECT_EQ(GImGui->NavId, ImHashStr("hit", 0, ImHashStr("failed_back", 0, main->ID))) << "Back has the focus";
            if (c.in == Keys) l.press(ImGuiKey_Enter);
            else l.tap(SDL_GAMEPAD_BUTTON_SOUTH, 2);
        }
        EXPECT_EQ(U.screen, 0) << "Back leads nowhere";
        l.frames(5);
        EXPECT_EQ(U.setup_proc, nullptr) << "going back started a run";
        EXPECT_EQ(U.dump, l.dir / "game");
        EXPECT_NE(U.dump_state, 0) << "the game folder is not forgotten";
    }
}

namespace {

// Whether a tooltip was drawn in the last frame.
bool tooltip_shown() {
    for (ImGuiWindow* w : GImGui->Windows)
        if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) return true;
    return false;
}

}  // namespace

// "Continue anyway" given with keys while the pointer rests where the
// progress page's hardware row appears (y 242): the row's tooltip waits until
// the pointer moves there, and closes when the pointer leaves the window.
TEST(Questions, TheFindingsTooltipFollowsThePointer) {
    // Asks, and once answered works until it is stopped.
    const char* const ASKS_THEN_WORKS = R"(echo '{"ev":"hw","cases":[{"code":"no_vulkan","sev":"warn","args":{}}]}'
echo '{"ev":"ask","id":"hw"}'
read answer
exec sleep 30
)";
    Launcher l(ASKS_THEN_WORKS);
    U.dump_state = 3;
    U.screen = 0;
    l.frames(2);
    start_build();
    ASSERT_TRUE(l.until([] { return U.screen == 2; }));
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = SDL_GetWindowID(l.window);
    e.motion.x = 120, e.motion.y = 242;
    SDL_PushEvent(&e);
    l.calm();
    l.press(ImGuiKey_LeftArrow);  // from "Cancel" to "Continue anyway"
    l.press(ImGuiKey_Enter);
    ASSERT_EQ(U.screen, 1) << "the run goes on";
    l.frames(3);
    EXPECT_FALSE(tooltip_shown()) << "a tooltip the pointer never moved to";
    // The pointer moves a little along the hardware row.
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = SDL_GetWindowID(l.window);
    e.motion.x = 123;
    SDL_PushEvent(&e);
    l.frames(2);
    EXPECT_TRUE(tooltip_shown()) << "the row under the pointer shows its findings";
    e = SDL_Event{};
    e.type = SDL_EVENT_WINDOW_MOUSE_LEAVE;
    e.window.windowID = SDL_GetWindowID(l.window);
    SDL_PushEvent(&e);
    l.frames(3);
    EXPECT_FALSE(tooltip_shown()) << "the pointer left the window";
}

// The builder asks the hardware question while the stop question is on show:
// the stop question stays under the player's hand, and its "Go on" leads to
// the hardware question.
TEST(Questions, AHardwareQuestionWaitsBehindTheStopQuestion) {
    // Asks once the test creates "go" beside it, then waits for the answer.
    const char* const ASKS_LATER = R"(while [ ! -f "$here/go" ]; do sleep 0.02; done
echo '{"ev":"hw","cases":[{"code":"no_vulkan","sev":"stop","args":{}}]}'
echo '{"ev":"ask","id":"hw"}'
read answer
echo "$answer" > "$here/answer"
exec sleep 30
)";
    Launcher l(ASKS_LATER);
    U.dump_state = 3;
    U.screen = 0;
    l.frames(2);
    start_build();
    l.frames(2);
    l.click(60, 436);  // Cancel on the progress page
    ASSERT_TRUE(U.cancel_asked);
    write_file(l.dir / "go", "");
    ASSERT_TRUE(l.until([] { return U.stop_return == 2; })) << "the question arrives";
    l.frames(2);
    EXPECT_EQ(U.screen, 1) << "the stop question stays";
    EXPECT_TRUE(U.cancel_asked);
    l.calm();
    l.press(ImGuiKey_Escape, 2);  // "Go on"
    EXPECT_EQ(U.screen, 2) << "the hardware question, which waited behind it";
    l.calm();
    l.press(ImGuiKey_Enter, 2);  // "Cancel", its safe answer, has the focus
    EXPECT_TRUE(l.until([&] { return !l.answer().empty(); }));
    EXPECT_EQ(l.answer(), "no\n");
}

// ---------------------------------------------------------------------------
// The footers while something ends or runs: what they say and what they
// take, through the frame.
// ---------------------------------------------------------------------------

namespace {

// A child that ignores SIGTERM: it lasts until the SIGKILL that follows.
const char* const IGNORES_TERM = "trap '' TERM\nwhile :; do sleep 0.05; done\n";

// The game of the install folder is script.
void game_is(Launcher& l, const std::string& script) {
    l.game(true);
    write_file(l.dir / "linux/quillmarch", "#!/bin/sh\n" + script);
    chmod((l.dir / "linux/quillmarch").c_str(), 0755);
}

}  // namespace

// Cancel in the Play stage: the button says "Stopping…" and takes no second
// press while the shader preparation ends; then Play is back and no game
// started.
TEST(Footers, PlayStageCancelSaysStoppingUntilTheStageEnds) {
    Launcher l(WORKS);
    TextWatch said;
    game_is(l, IGNORES_TERM);
    U.screen = 3;
    l.frames(2);
    l.click(90, 432);  // Play
    ASSERT_NE(L.shader_proc, nullptr) << "the shader preparation runs";
    float cancel_w = measure_text(g_media.body_medium, T("cancel")) + 40;
    l.click(764 - cancel_w / 2, 461);
    EXPECT_TRUE(L.cancelled);
    said.clear();
    l.frames(2);
    EXPECT_TRUE(said.has(T("stopping"))) << said.all();
    EXPECT_FALSE(said.has(T("play")));
    ASSERT_TRUE(l.until([] { return !play_stage(); }, 20)) << "SIGKILL follows the ignored SIGTERM";
    said.clear();
    l.frames(2);
    EXPECT_TRUE(said.has(T("play") + std::string(" "))) << said.all();
    EXPECT_FALSE(said.has(T("stopping")));
    EXPECT_FALSE(game_running()) << "a cancelled stage starts no game";
}

// While the game started from here runs, Play says so and starts no second
// game; once it has ended Play is back.
TEST(Footers, PlaySaysTheGameRunsAndStartsNoSecond) {
    Launcher l(WORKS);
    TextWatch said;
    game_is(l, "exec sleep 30\n");
    U.screen = 3;
    l.frames(2);
    ASSERT_TRUE(start_game(U.install, &L.game));
    said.clear();
    l.frames(2);
    EXPECT_TRUE(said.has(T("play_running"))) << said.all();
    pid_t first = L.game.pid;
    l.click(90, 432);
    l.frames(2);
    EXPECT_FALSE(play_stage()) << "Play started its stages under the running game";
    EXPECT_EQ(L.game.pid, first);
    kill(L.game.pid, SIGKILL);
    EXPECT_TRUE(l.until([] {
        L.game_checked_at = 0;  // look at once rather than once a second
        return !game_running();
    }));
    said.clear();
    l.frames(2);
    EXPECT_FALSE(said.has(T("play_running"))) << said.all();
}

// Stop on the progress page returns to the setup screen, whose button says
// "Stopping…" and starts nothing while the builder still ends.
TEST(Footers, SetupScreenSaysStoppingUntilTheBuilderIsGone) {
    Launcher l(IGNORES_TERM);
    TextWatch said;
    U.dump_state = 3;
    U.screen = 0;
    l.frames(2);
    start_build();
    l.frames(2);
    l.click(60, 436);  // Cancel
    ASSERT_TRUE(U.cancel_asked);
    l.calm();
    l.press(ImGuiKey_LeftArrow);  // from "Go on" to "Stop"
    l.press(ImGuiKey_Enter);
    ASSERT_EQ(U.screen, 0);
    said.clear();
    l.frames(2);
    EXPECT_TRUE(said.has(T("stopping"))) << said.all();
    write_file(l.dir / "args", "");
    l.calm();
    l.click(700, 432);  // the setup screen's button
    EXPECT_EQ(l.args(), "") << "a run started while the stopped one still ends";
    // The builder is reaped, and what it left behind has let the folder's
    // lock go (looked at once a second).
    ASSERT_TRUE(l.until([] { return !preparation_running() && lock_state() == 0; }, 20));
    said.clear();
    l.frames(3);
    EXPECT_FALSE(said.has(T("stopping"))) << said.all();
}
