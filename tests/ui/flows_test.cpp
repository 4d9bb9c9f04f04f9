// The flows a player walks through, on the real frame in process with a
// builder of the test's own: questions that hold the page behind them, the
// focus after "Done", what a run that changed nothing leaves, continuing a
// full rebuild, the setup log while the builder waits, the words of each
// state, the estimates learned from interrupted runs, and the small things
// of the failed, done and keyboard pages.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/ui/frame_launcher.h"

namespace {

// The hardware question asked in the check step, after the steps a builder
// reports before it; a "no" ends the run as the builder does.
const char* const ASKS_IN_CHECK = R"(echo '{"ev":"plan","steps":[]}'
echo '{"ev":"step","id":"tools","state":"run"}'
echo '{"ev":"step","id":"tools","state":"done","secs":1}'
echo '{"ev":"step","id":"check","state":"run"}'
echo '{"ev":"hw","cases":[{"code":"no_vulkan","sev":"stop","args":{}}]}'
echo '{"ev":"ask","id":"hw"}'
read answer
echo "$answer" > "$here/answer"
if [ "$answer" = yes ]; then exec sleep 30; fi
echo '{"ev":"error","id":"check","code":"hw_declined","args":{}}'
exit 1
)";

// Works on the game data (a step past the check) until it is stopped; as
// the game folder's check, it finds the folder good at once.
const char* const IN_ROMFS = R"(case "$*" in *--check-dump*) echo '{"ev":"dump","ok":true,"path":"'"$here"'/game"}'; exit 0;; esac
echo '{"ev":"step","id":"tools","state":"done","secs":1}'
echo '{"ev":"step","id":"check","state":"done","secs":1}'
echo '{"ev":"step","id":"romfs","state":"run"}'
exec sleep 30
)";

// Prepares the game (its files, as a builder leaves them) and reports success.
const char* const PREPARES = R"(mkdir -p "$here/linux" "$here/data"
printf '#!/bin/sh\nexec sleep 30\n' > "$here/linux/quillmarch"
chmod +x "$here/linux/quillmarch"
touch "$here/quillmarch.cfg"
echo '{"ev":"step","id":"check","state":"done","secs":1}'
echo '{"ev":"done","secs":1}'
)";

ImGuiID main_id(const char* id) {
    ImGuiWindow* main = ImGui::FindWindowByName("launcher");
    return main ? ImHashStr("hit", 0, ImHashStr(id, 0, main->ID)) : 0;
}

const int ANY_POPUP = ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel;

// The builder script replaced (the next run runs this one).
void builder_is(Launcher& l, const char* script) {
    write_file(l.dir / "builder.sh", "#!/bin/sh\nhere='" + l.dir.path + "'\necho \"$@\" > \"$here/args\"\n" + script);
}

// The left edge of tab i of the play screen's strip (no pad attached).
float tab_x(int i) {
    static const char* const TABS[] = {"tab_main", "tab_lang", "tab_controls", "tab_mods", "tab_debug"};
    float x = 36;
    for (int k = 0; k < i; k++) x += measure_text(g_media.control, T(TABS[k])) + 24 + 2;
    return x;
}

// The middle of the "Change" button of the page shown while another
// launcher's preparation holds the install folder: below its title and the
// subtitle's lines.
float busy_change_y() {
    Run run{T("busy_sub"), 0, nullptr};
    Measure m = [](const void* f, const char* b, const char* e) { return measure_text((ImFont*)f, b, e); };
    std::vector<RichWord> words = rich_layout(&run, 1, 650, measure_text(g_media.body, " "), m, g_media.body);
    int lines = words.empty() ? 1 : words.back().line + 1;
    return 82 + 40 + lines * font_line(g_media.body) + 24 + 12 + 20;
}

// Everything a control behind a question could change.
struct Behind {
    int screen, tab;
    std::string cfg, install, args;
    bool stage, popup, picker, full_q, lock_asked;
    float scroll;
    bool operator==(const Behind& o) const {
        return screen == o.screen && tab == o.tab && cfg == o.cfg && install == o.install && args == o.args &&
               stage == o.stage && popup == o.popup && picker == o.picker && full_q == o.full_q &&
               lock_asked == o.lock_asked && scroll == o.scroll;
    }
};
Behind behind(Launcher& l) {
    ImGuiWindow* b = UiHarness::body();
    return {U.screen,      g_tab,          read_file(l.dir / "quillmarch.cfg"), U.install, l.args(), play_stage(),
            ImGui::IsPopupOpen("", ANY_POPUP), FP.open, g_full_q, g_lock.asked, b ? b->Scroll.y : 0};
}

// The mouse wheel turned at logical (x, y).
void wheel(Launcher& l, float x, float y) {
    l.mouse_event(x, y, false);
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_WHEEL;
    e.wheel.windowID = SDL_GetWindowID(l.window);
    e.wheel.y = -3;
    e.wheel.mouse_x = x, e.wheel.mouse_y = y;
    SDL_PushEvent(&e);
    l.frames(2);
}

}  // namespace

// While a question shows, nothing behind it reacts: a click or the wheel on
// every control of the page, the header and the footer changes nothing (Play
// starts no game, a switch stays off, a tab stays, the language list and the
// folder picker stay shut, the page does not scroll), the pad's shoulders
// change no tab, and the safe answer keeps the keyboard and pad focus.
TEST(Flows, NothingBehindAQuestionReacts) {
    struct Control {
        const char* name;
        float x, y;
    };
    struct Question {
        const char* name;
        const char* safe;  // its safe answer, in the body or the footer
        bool in_body;
        std::function<void(Launcher&)> ask;
        std::vector<Control> behind;
    };
    const float mods_tab = tab_x(3) + 20, general_tab = tab_x(0) + 20, change_y = busy_change_y();
    const std::vector<Question> questions = {
        {"full rebuild", "full_no", true,
         [](Launcher& l) {
             l.game(true);
             write_file(l.dir / "linux/quillmarch", "#!/bin/sh\nexec sleep 30\n");
             chmod((l.dir / "linux/quillmarch").c_str(), 0755);
             l.debug_tab();
             l.click(l.rebuild_completely_left() + 20, 354);
         },
         {{"Play", 90, 432}, {"the debug switch", 729, 108}, {"the Mods tab", mods_tab, 36},
          {"the General tab", general_tab, 36}}},
        {"another launcher's preparation", "lock_wait", false,
         [](Launcher& l) {
             int fd = open((l.dir / LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // held until the launcher's folder goes
             U.dump_state = 3;
             U.screen = 0;
             l.frames(2);
             start_build();  // Prepare: the question
             l.frames(2);
             ASSERT_TRUE(g_lock.asked);
         },
         {{"the language switch", 740, 40}, {"the install folder's Change", 700, change_y}}},
    };
    EnvVar own_picker("QMRCH_OWN_PICKER", "1");
    for (const Question& q : questions) {
        for (const Control& c : q.behind) {
            SCOPED_TRACE(std::string(q.name) + ": " + c.name);
            Launcher l(WORKS);
            q.ask(l);
            if (HasFatalFailure()) return;
            l.calm();
            ASSERT_STREQ(question_shown(), q.in_body ? "full_rebuild" : "lock");
            ImGuiID safe = q.in_body ? Launcher::hit_id(q.safe) : main_id(q.safe);
            ASSERT_EQ(GImGui->NavId, safe);
            const Behind before = behind(l);
            l.click(c.x, c.y);
            l.frames(2);
            EXPECT_TRUE(behind(l) == before) << "a click changed the page";
            wheel(l, c.x, c.y);
            EXPECT_TRUE(behind(l) == before) << "the wheel changed the page";
            EXPECT_NE(question_shown(), nullptr) << "the question went away";
            EXPECT_EQ(GImGui->NavId, safe) << "the safe answer lost the focus";
            EXPECT_FALSE(game_running());
            // Once the question is answered (its safe answer, Escape), the
            // same click does reach the control.
            l.press(ImGuiKey_Escape);
            ASSERT_TRUE(l.until([] { return !question_shown(); }));
            l.calm();
            const Behind answered = behind(l);
            l.click(c.x, c.y);
            l.frames(2);
            EXPECT_FALSE(behind(l) == answered) << "nothing is there to click";
            play_cancel();
        }
    }
    // The pad's shoulders would change the tab under the full rebuild's question.
    Launcher l(WORKS);
    if (!l.attach_pad()) GTEST_SKIP() << SDL_GetError();
    questions[0].ask(l);
    l.calm();
    for (SDL_GamepadButton b : {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER}) {
        l.tap(b, 2);
        EXPECT_EQ(g_tab, 4) << "a shoulder changed the tab";
        EXPECT_TRUE(g_full_q);
    }
}

// "Done" pressed with Return or A leads to the play screen with Play focused
// and its ring drawn, so the next Return or A starts the game; a click on
// "Done" focuses Play without the ring (no key was used yet).
TEST(Flows, PlayIsFocusedAfterDone) {
    for (Input in : {Keys, Pad, Mouse}) {
        SCOPED_TRACE(name_of(in));
        Launcher l(PREPARES);
        if (in == Pad && !l.attach_pad()) GTEST_SKIP() << SDL_GetError();
        U.dump_state = 3;
        U.screen = 0;
        l.frames(2);
        start_build();
        ASSERT_TRUE(l.until([] { return U.done && !U.setup_proc && GImGui->NavId == main_id("done"); }))
            << "the run finishes, Done has the focus";
        if (in == Keys) l.press(ImGuiKey_Enter);
        else if (in == Pad) l.tap(SDL_GAMEPAD_BUTTON_SOUTH, 2);
        else l.click(700, 432);
        EXPECT_TRUE(l.until([] { return U.screen == 3 && GImGui->NavId == main_id("play"); })) << "Play has the focus";
        EXPECT_EQ(GImGui->NavCursorVisible, in != Mouse) << "its ring";
        if (in == Mouse) continue;
        if (in == Keys) l.press(ImGuiKey_Enter);
        else l.tap(SDL_GAMEPAD_BUTTON_SOUTH, 2);
        EXPECT_TRUE(play_stage()) << "Play was pressed";
    }
}

// A run that ends in its hardware check (the question cancelled, or the
// window closed and "Stop" given while it waits) has changed nothing: a
// playable game stays playable, and the marker of an earlier unfinished run
// comes back as it was. A run stopped once it worked past the check leaves
// the install unfinished.
TEST(Flows, ARunThatChangedNothingLeavesTheInstallAsItWas) {
    const std::string EARLIER = "{\"full\":true}\n";
    struct Case {
        const char* name;
        const char* builder;
        bool playable;    // the game was playable before the run (a full rebuild), else an earlier run was stopped
        bool close_stop;  // the window closed and "Stop" given, else the hardware question's Cancel
        bool kept;        // the install is as it was
    } cases[] = {
        {"full rebuild, Cancel", ASKS_IN_CHECK, true, false, true},
        {"full rebuild, closed and stopped", ASKS_IN_CHECK, true, true, true},
        {"continued run, Cancel", ASKS_IN_CHECK, false, false, true},
        {"full rebuild stopped in the game data", IN_ROMFS, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launcher l(c.builder);
        l.game(true);
        if (c.playable) {
            l.debug_tab();
            l.click(l.rebuild_completely_left() + 20, 354);
            l.calm();
            l.click(l.rebuild_x(), 354);
        } else {
            write_file(l.dir / RUN_MARK_FILE, EARLIER);
            facts_dirty();
            U.dump_state = 3;
            U.screen = 0;
            l.frames(2);
            l.click(700, 432);  // "Continue preparing"
        }
        ASSERT_NE(U.setup_proc, nullptr) << "the run began";
        if (c.builder == ASKS_IN_CHECK) ASSERT_TRUE(l.until([] { return U.screen == 2; }));
        else ASSERT_TRUE(l.until([] { return U.steps[1].state == 1; })) << "the game data's step runs";
        l.calm();
        if (c.close_stop) {
            EXPECT_FALSE(ui_close_request());
            ASSERT_TRUE(l.until([] { return question_shown() && std::string(question_shown()) == "stop"; }));
            l.calm();
            l.press(ImGuiKey_LeftArrow);  // from "Go on" to "Stop"
            ASSERT_EQ(GImGui->NavId, main_id("stop"));
            l.press(ImGuiKey_Enter);
        } else {
            l.press(ImGuiKey_Enter);  // "Cancel", which has the focus
        }
        ASSERT_TRUE(l.until([] { return !U.setup_proc; }));
        l.frames(2);
        bool was = c.playable;
        EXPECT_EQ(installed(), c.kept && was) << "playable";
        EXPECT_EQ(U.screen, c.kept && was ? 3 : 0);
        if (!c.playable) EXPECT_EQ(read_file(l.dir / RUN_MARK_FILE), EARLIER) << "the earlier run's marker";
        else EXPECT_EQ(run_marked(), !c.kept);
    }
}

// "Continue preparing" repeats the interrupted run: --full after a full
// rebuild (stopped, or failed), not after a plain run or a marker left by an
// earlier launcher.
TEST(Flows, ContinueRepeatsAFullRebuild) {
    struct Case {
        const char* name;
        const char* marker;  // left by the interrupted run ("" : a full rebuild stopped here)
        bool full;
    } cases[] = {
        {"a full rebuild stopped here", "", true},
        {"a full rebuild that failed", "{\"full\":true,\"error\":{\"ev\":\"error\",\"id\":\"lift\",\"code\":\"tools\",\"args\":{}}}\n", true},
        {"a plain run", "{\"full\":false}\n", false},
        {"an earlier launcher's marker", "{}\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launcher l(IN_ROMFS);
        l.game(true);
        if (*c.marker) {
            write_file(l.dir / RUN_MARK_FILE, c.marker);
            facts_dirty();
            U.dump_state = 3;
        } else {
            l.full_rebuild();
            ASSERT_TRUE(l.until([] { return U.steps[1].state == 1; }));
            l.click(60, 436);  // Cancel
            l.calm();
            l.press(ImGuiKey_LeftArrow);  // from "Go on" to "Stop"
            l.press(ImGuiKey_Enter);
        }
        // The game folder's check that a stop on the play screen starts ends
        // (this builder gives no verdict); the folder counts as good.
        ASSERT_TRUE(l.until([] { return !U.setup_proc && !U.check_proc; }));
        U.dump_state = 3;
        U.screen = 0;
        l.frames(2);
        write_file(l.dir / "args", "");
        l.calm();
        l.click(700, 432);  // "Continue preparing"
        ASSERT_TRUE(l.until([&] { return !l.args().empty(); })) << "the run began";
        EXPECT_EQ(l.args().find(" --full ") != std::string::npos, c.full) << l.args();
        EXPECT_EQ(run_mark_full(), c.full) << "the new run records it again";
    }
}

// Every line the builder printed is in quillmarch-setup.log once the frame
// has read it, while the builder still runs (waiting at the hardware
// question): what a kill -9 of the launcher leaves.
TEST(Flows, TheSetupLogHoldsEveryLineAsItIsRead) {
    Launcher l(ASKS_IN_CHECK);
    U.dump_state = 3;
    U.screen = 0;
    l.frames(2);
    start_build();
    ASSERT_TRUE(l.until([] { return U.screen == 2; })) << "the builder asks";
    std::string log = read_file(l.dir / "quillmarch-setup.log");
    for (const char* line : {R"({"ev":"plan","steps":[]})", R"({"ev":"step","id":"tools","state":"done","secs":1})",
                             R"({"ev":"ask","id":"hw"})"})
        EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << line << " is missing from:\n" << log;
}

// The words match the state: prepared data of a first preparation that never
// finished say that a preparation began here, not that the game was prepared
// before; and the progress page behind the stop question, while the hardware
// question waits, shows the check running and waiting for an answer, not
// answered.
TEST(Flows, WordsMatchTheState) {
    {
        SCOPED_TRACE("setup screen");
        for (bool finished_once : {false, true}) {
            Launcher l(WORKS);
            TextWatch said;
            if (finished_once) l.game(true);
            std::filesystem::create_directories(l.dir / "data/romfs");
            std::filesystem::create_directories(l.dir / "data/exefs");
            for (const char* f : {"data/romfs/romfs.bin", "data/romfs/runtime-index.bin", "data/exefs/main"})
                write_file(l.dir / f, "x");
            write_file(l.dir / "data/setup.json", "{\"romfs\": \"sha256:1\"}");
            write_file(l.dir / RUN_MARK_FILE, "{\"full\":false}\n");
            facts_dirty();
            U.dump_state = 4;
            U.screen = 0;
            said.clear();
            l.frames(2);
            std::string first = T("data_sub_unfinished"), before = T("data_sub");
            EXPECT_EQ(said.has(first.substr(0, first.find(' ', 20))), !finished_once) << said.all();
            EXPECT_EQ(said.has(before.substr(0, before.find(' ', 20))), finished_once) << said.all();
        }
    }
    SCOPED_TRACE("the stop question over the waiting hardware question");
    const char* const WARNS_AND_ASKS = R"(echo '{"ev":"step","id":"check","state":"run"}'
echo '{"ev":"hw","cases":[{"code":"ram_low","sev":"warn","args":{"gb":8}},{"code":"no_vulkan","sev":"stop","args":{}}]}'
echo '{"ev":"ask","id":"hw"}'
exec sleep 30
)";
    Launcher l(WARNS_AND_ASKS);
    TextWatch said;
    U.dump_state = 3;
    U.screen = 0;
    l.frames(2);
    start_build();
    ASSERT_TRUE(l.until([] { return U.screen == 2; }));
    EXPECT_FALSE(ui_close_request());
    said.clear();
    l.frames(2);
    ASSERT_EQ(U.screen, 1);
    EXPECT_TRUE(said.has(T("hw_waiting"))) << said.all();
    EXPECT_FALSE(said.has(T("hw_note"))) << "answered before the player answered";
    EXPECT_TRUE(said.has(std::string(T("step_check")) + " ")) << "the headline names the check";
}

// Step times are learned from every run that finished them, interrupted or
// not: after a run stopped midway and a continued one, neither of which
// measured a whole run, the setup screen, the rebuild card and the next run's
// rows estimate from the steps instead of the 30-40 minute defaults.
TEST(Flows, EstimatesFromTheStepsOfInterruptedRuns) {
    const char* const FIRST_HALF = R"(echo '{"ev":"step","id":"tools","state":"done","secs":2}'
echo '{"ev":"step","id":"check","state":"done","secs":1}'
echo '{"ev":"step","id":"romfs","state":"run"}'
echo '{"ev":"step","id":"romfs","state":"done","secs":60}'
echo '{"ev":"step","id":"lift","state":"run"}'
echo '{"ev":"step","id":"lift","state":"done","secs":30}'
echo '{"ev":"step","id":"compile","state":"run"}'
exec sleep 30
)";
    const char* const SECOND_HALF = R"(for s in tools romfs lift; do echo "{\"ev\":\"step\",\"id\":\"$s\",\"state\":\"skip\",\"secs\":0}"; done
echo '{"ev":"step","id":"check","state":"done","secs":1}'
echo '{"ev":"step","id":"compile","state":"done","secs":900}'
echo '{"ev":"step","id":"shaders","state":"done","secs":100}'
echo '{"ev":"step","id":"graphics","state":"done","secs":50}'
echo '{"ev":"step","id":"textures","state":"done","secs":600}'
echo '{"ev":"step","id":"finish","state":"done","secs":2}'
echo '{"ev":"done","secs":1653}'
)";
    const char* const THIRD = "echo '{\"ev\":\"step\",\"id\":\"tools\",\"state\":\"run\"}'\nexec sleep 30\n";
    Launcher l(FIRST_HALF);
    TextWatch said;
    U.dump_state = 3;
    U.screen = 0;
    l.frames(2);
    start_build();
    ASSERT_TRUE(l.until([] { return U.steps[3].state == 1; })) << "the first run reaches compile";
    l.click(60, 436);  // Cancel
    l.calm();
    l.press(ImGuiKey_LeftArrow);  // from "Go on" to "Stop"
    l.press(ImGuiKey_Enter);
    ASSERT_TRUE(l.until([] { return !U.setup_proc; }));
    builder_is(l, SECOND_HALF);
    l.frames(2);
    start_build();  // continued
    ASSERT_TRUE(l.until([] { return U.done && !U.setup_proc; }));
    EXPECT_FALSE(path_is_file(l.dir / "data/setup.json")) << "no whole run was measured by the builder";
    // 2 + 1 + 60 + 30 + 900 + 100 + 50 + 600 + 2 seconds: about 29 minutes.
    U.screen = 0;
    U.dump_state = 3;
    facts_dirty();
    said.clear();
    l.frames(2);
    EXPECT_TRUE(said.has(Tf("wait_time", {{"lo", "25"}, {"hi", "35"}}))) << said.all();
    builder_is(l, THIRD);
    start_build();
    ASSERT_TRUE(l.until([] { return U.steps[0].state == 1; }));
    said.clear();
    l.frames(2);
    EXPECT_TRUE(said.has(Tf("may_take", {{"t", fmt_time_left(900)}}))) << "compile, as it took: " << said.all();
    EXPECT_TRUE(said.has(Tf("may_take", {{"t", fmt_time_left(602)}}))) << "textures and finish: " << said.all();
}

// The small things: figures with a fraction in a Russian failure take the
// decimal comma; the failed page has a title of its own; a step done in
// under a second still says it was done; the Russian keyboard page names
// its keys in Russian; and after "Undo" the focus ring is on "Reset all".
TEST(Flows, SmallThings) {
    {
        SCOPED_TRACE("failed page, Russian");
        const char* const NO_SPACE = R"(echo '{"ev":"step","id":"lift","state":"run"}'
echo '{"ev":"step","id":"lift","state":"done","secs":0.3}'
echo '{"ev":"error","id":"romfs","code":"disk_space","args":{"need_gb":71.5,"drive":"/mnt","free_gb":3.25}}'
exit 1
)";
        Launcher l(NO_SPACE);
        TextWatch said;
        g_lang = LANG_RU;
        U.dump_state = 3;
        U.screen = 0;
        l.frames(2);
        start_build();
        ASSERT_TRUE(l.until([] { return U.failed && !U.setup_proc; }));
        said.clear();
        l.frames(2);
        EXPECT_TRUE(said.has("71,5")) << said.all();
        EXPECT_TRUE(said.has("3,25")) << said.all();
        EXPECT_FALSE(said.has("71.5")) << said.all();
        EXPECT_TRUE(said.has(std::string(T("failed_page_title")) + " ")) << said.all();
        EXPECT_FALSE(said.has(std::string(T("prep_sub")) + " ")) << "the running page's subtitle";
        EXPECT_TRUE(said.has(T("took_moment"))) << "the quick step's time: " << said.all();
    }
    {
        SCOPED_TRACE("keyboard page, Russian");
        Launcher l(WORKS);
        TextWatch said;
        l.game(true);
        g_lang = LANG_RU;
        g_ctl_tab = 2;
        g_tab = 2;
        U.screen = 3;
        said.clear();
        l.frames(2);
        // The movement rows lie further down the page: it is scrolled there too.
        ImGuiWindow* body = UiHarness::body();
        ASSERT_NE(body, nullptr);
        for (float part : {0.25f, 0.5f, 0.75f, 1.0f}) {
            ImGui::SetScrollY(body, body->ScrollMax.y * part);
            l.frames(2);
        }
        for (const char* key : {"key_lshift", "key_space", "key_up", "key_down", "key_left", "key_right"})
            EXPECT_TRUE(said.has(T(key))) << key << ": " << said.all();
        EXPECT_FALSE(said.has("Left Shift")) << said.all();
    }
    SCOPED_TRACE("Undo after Reset all, with keys");
    Launcher l(WORKS);
    l.game(true);
    write_file(l.dir / "quillmarch.cfg", "key_a=Q\n");
    g_cfg_at = 0;
    g_ctl_tab = 2;
    g_tab = 2;
    U.screen = 3;
    l.frames(3);
    ImGuiWindow* body = UiHarness::body();
    ASSERT_NE(body, nullptr);
    ImGui::SetFocusID(Launcher::hit_id("ctl_reset_all"), body);
    ImGui::SetNavCursorVisible(true);
    l.press(ImGuiKey_Enter);  // Reset all
    ASSERT_EQ(read_file(l.dir / "quillmarch.cfg").find("key_a=Q"), std::string::npos) << "the binding was reset";
    l.press(ImGuiKey_LeftArrow);  // to "Undo", left of it
    ASSERT_EQ(GImGui->NavId, Launcher::hit_id("ctl_undo"));
    l.press(ImGuiKey_Enter);  // Undo
    l.frames(2);
    EXPECT_NE(read_file(l.dir / "quillmarch.cfg").find("key_a=Q"), std::string::npos) << "the binding is back";
    EXPECT_EQ(GImGui->NavId, Launcher::hit_id("ctl_reset_all")) << "the focus is on Reset all";
    EXPECT_TRUE(GImGui->NavCursorVisible) << "its ring drawn";
}
