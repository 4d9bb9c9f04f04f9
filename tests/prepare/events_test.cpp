// The builder's events applied to the progress model, and the texts derived
// from it, on the sample run the progress screen is designed around.
#include <gtest/gtest.h>

#include <cmath>

#include "json/json.h"
#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace {

// A fresh model whose install folder has no measured run.
struct Model {
    // Gives each Model its own install folder for as long as it lives, so no run measured
    // elsewhere can enter the estimates a test compares.
    TempDir dir;
    Model() {
        // The reset has to come first: assigning a fresh UiState wipes every field, including the
        // ones set below. Screen 1 is set so that a test can see an event move the model away from
        // it, to 0 or 2.
        U = UiState();
        U.install = dir.path;
        U.screen = 1;
        g_lang = LANG_EN;
        start_build_state();
    }
    // U is global and outlives the test, so it is put back to defaults for whichever test runs
    // next.
    ~Model() { U = UiState(); }
};

// Parses and applies the lines in order, as if the builder had just printed them. A line that does
// not parse ends only this helper: ASSERT_TRUE returns from apply, the remaining lines are
// skipped, and the calling test carries on with a failure recorded.
void apply(std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
        Json ev;
        ASSERT_TRUE(json_parse(line, ev)) << line;
        on_event(ev);
    }
}

int percent() { return (int)(overall_fraction() * 100); }

// A run stopped in the middle of lift. The tools and check steps share row 0, romfs is row 1 and
// lift is row 2. The finished steps add up to 3 + 2 + 220 = 225 s, the elapsed time behind the
// estimates for the rows still to come.
const std::initializer_list<const char*> SAMPLE = {
    R"({"ev":"step","id":"tools","state":"done","secs":3})",
    R"({"ev":"hw","cases":[{"code":"no_shader_object","sev":"stop","args":{"gpu":"AMD Radeon RX 570","layer":false}},{"code":"ram_low","sev":"warn","args":{"gb":8}}]})",
    R"({"ev":"step","id":"check","state":"done","secs":2})",
    R"({"ev":"step","id":"romfs","state":"done","secs":220})",
    R"({"ev":"step","id":"lift","state":"run"})",
    R"({"ev":"progress","label":"lifting","done":40,"total":100,"eta":250})",
};

}  // namespace

// Checks the rows halfway through the run, then applies the remaining events to the same model and
// checks the end state.
TEST(Events, SampleRunAndItsCompletion) {
    Model m;
    apply(SAMPLE);
    // State 3 is done with warnings, against 2 for a plain done. The findings arrive before check
    // ends, and its later done event must not turn the row back to 2.
    EXPECT_EQ(U.steps[0].state, 3);
    EXPECT_EQ(row_detail(0), "below the recommended hardware");
    EXPECT_EQ(U.steps[1].state, 2);
    EXPECT_EQ(row_detail(1), "took 3m 40s");
    EXPECT_EQ(U.steps[2].state, 1);
    EXPECT_DOUBLE_EQ(U.step_progress[setup_index("lift")], 0.4);
    // The builder's own estimate is used for the running step: 250 s is 4.2 min, shown as 4.
    EXPECT_EQ(row_detail(2), "about 4 min left");
    // At this run's pace, as the time left beside the percent: 225 s for
    // the first 10 % of the weights, so 47 % take about 1058 s.
    EXPECT_EQ(row_detail(3), "may take about 18 min");
    // Same pace for the textures weight of 30: 225 s / 10 * 30 = 675 s, or 11.25 min.
    EXPECT_EQ(row_detail(5), "may take about 11 min");
    EXPECT_EQ(percent(), 11);
    EXPECT_EQ(U.hw.items.size(), 2u);

    apply({R"({"ev":"step","id":"lift","state":"done","secs":80})",
           R"({"ev":"step","id":"compile","state":"done","secs":940})",
           R"({"ev":"step","id":"shaders","state":"skip","secs":1})",
           R"({"ev":"step","id":"graphics","state":"skip","secs":1})",
           R"({"ev":"step","id":"textures","state":"done","secs":600})", R"({"ev":"done","secs":1900})"});
    EXPECT_TRUE(U.done);
    // Starts at row 1 because row 0 keeps its warning state, checked next.
    for (int r = 1; r < STEP_ROWS; r++) EXPECT_EQ(U.steps[r].state, 2) << ROW_IDS[r];
    EXPECT_EQ(U.steps[0].state, 3) << "warnings survive the end of the run";
    EXPECT_EQ(row_detail(4), "already done");
    EXPECT_EQ(row_detail(3), "took 15m 40s");
    EXPECT_EQ(percent(), 100);
}

// The shaders row is "already done" only when both of its steps were skipped,
// and it turns done only when "graphics" ends.
TEST(Events, ShadersRowJoinsTwoSteps) {
    // The states the two steps end with, and whether the joined row should then count as already
    // done.
    struct Case {
        const char *shaders, *graphics;
        bool was_done;
    } cases[] = {{"skip", "skip", true}, {"skip", "done", false}, {"done", "skip", false}, {"done", "done", false}};
    for (const Case& c : cases) {
        // A new model for each pair, so neither the row's state nor its summed seconds carry over
        // from the previous one.
        Model m;
        Json ev;
        json_parse(std::string(R"({"ev":"step","id":"shaders","state":")") + c.shaders + R"(","secs":1})", ev);
        on_event(ev);
        EXPECT_EQ(U.steps[4].state, 0) << "shaders alone leaves the row";
        json_parse(std::string(R"({"ev":"step","id":"graphics","state":")") + c.graphics + R"(","secs":1})", ev);
        on_event(ev);
        EXPECT_EQ(U.steps[4].state, 2);
        EXPECT_EQ(U.steps[4].was_done, c.was_done) << c.shaders << " " << c.graphics;
        // The row adds up both steps: 1 s + 1 s, skipped or not.
        EXPECT_DOUBLE_EQ(U.steps[4].secs, 2);
    }
}

// One model is kept throughout, so each check also depends on the events before it.
TEST(Events, ProgressPlanAndOddInput) {
    Model m;
    apply({R"({"ev":"progress","done":5,"total":10})"});
    EXPECT_EQ(percent(), 0) << "progress with no running step is dropped";
    // 500 of 100 would be a fraction of 5; it is capped just below 1.
    apply({R"({"ev":"step","id":"romfs","state":"run"})", R"({"ev":"progress","done":500,"total":100,"eta":"x"})"});
    EXPECT_DOUBLE_EQ(U.step_progress[setup_index("romfs")], 0.999) << "only the step event completes a step";
    EXPECT_EQ(U.eta, -1) << "a non-number eta is no estimate";
    // A zero total gives no fraction, so the previous value stays.
    apply({R"({"ev":"progress","done":5,"total":0,"eta":9})"});
    EXPECT_DOUBLE_EQ(U.step_progress[setup_index("romfs")], 0.999);

    // The entry with an unknown id and the one without an id are passed over, and the valid
    // entries beside them still count.
    apply({R"({"ev":"plan","steps":[{"id":"lift","weight":10},{"id":"compile","weight":50},{"id":"nope","weight":99},{"weight":5}]})"});
    EXPECT_EQ(U.weights[setup_index("lift")], 10);
    EXPECT_EQ(U.weights[setup_index("compile")], 50);
    EXPECT_EQ(U.weights[setup_index("textures")], 30) << "unnamed steps keep their weights";

    // Unknown kinds, ids outside the plan and malformed members change nothing.
    Json before_hw = U.hw;
    apply({R"({"ev":"weird"})", R"({"ev":"step","id":"nope","state":"done","secs":5})", R"({"ev":"hw","cases":7})",
           R"({"ev":"step","id":7,"state":[]})", R"({"ev":"ask","id":"other"})", R"({"ev":"done","secs":"x"})"});
    // Only an ask whose id is "hw" opens screen 2, so the one for "other" leaves the screen alone.
    EXPECT_EQ(U.screen, 1);
    // The final done event counts even though its secs is not a number.
    EXPECT_TRUE(U.done);
}

// Shows which errors fail the run, which screen follows and which row carries the text. A declined
// hardware question is no failure and goes back to screen 0; an error with an unknown or absent id
// still fails the run, but has no row to mark.
TEST(Events, Errors) {
    struct Case {
        const char* line;
        bool failed;
        int screen;
        int row;
        const char* text;
    } cases[] = {
        {R"({"ev":"error","id":"lift","code":"failed","args":{},"message":"x"})", true, 1, 2,
         "error: the details are in the log"},
        {R"({"ev":"error","id":"romfs","code":"disk_space","args":{"need_gb":40,"drive":"/home","free_gb":12.5}})", true,
         1, 1, "not enough disk space: 40 GB needed on /home, 12.5 GB free"},
        {R"({"ev":"error","id":"check","code":"hw_declined","args":{}})", false, 0, 0, ""},
        {R"({"ev":"error","id":"elsewhere","code":"tools"})", true, 1, -1, ""},
        {R"({"ev":"error"})", true, 1, -1, ""},
    };
    for (const Case& c : cases) {
        Model m;
        apply({c.line});
        EXPECT_EQ(U.failed, c.failed) << c.line;
        EXPECT_EQ(U.screen, c.screen) << c.line;
        // Cases with row -1 or an empty text have no row text to compare.
        if (c.row >= 0 && *c.text) {
            EXPECT_EQ(U.steps[c.row].state, 4) << c.line;
            EXPECT_EQ(U.steps[c.row].fail_text, c.text);
        }
    }
}

// An info finding leaves row 0 running instead of marking it with a warning, yet the question
// still opens its screen when the builder asks.
TEST(Events, HardwareQuestionAndInfoOnlyFindings) {
    Model m;
    apply({R"({"ev":"step","id":"check","state":"run"})", R"({"ev":"hw","cases":[{"code":"cpu_no_avx2","sev":"info","args":{}}]})"});
    EXPECT_EQ(U.steps[0].state, 1) << "info findings are no warning";
    apply({R"({"ev":"ask","id":"hw"})"});
    EXPECT_EQ(U.screen, 2);
}

// Hostile numbers from the builder (NaN, infinities, huge and negative values,
// zero totals, strings where numbers go) leave the model in range: weights
// 0..WEIGHT_MAX, fractions 0..1, durations 0..SECS_MAX or unknown, and texts
// built from them short and without signs. Each case starts with lift running.
TEST(Events, HostileNumbersStayInRange) {
    const struct {
        const char* line;
        double lift;         // lift's fraction afterwards
        int row;             // a row whose text is checked, -1 none
        const char* detail;  // its text
    } cases[] = {
        {R"({"ev":"progress","done":NaN,"total":100,"eta":5})", 0, 2, ""},
        {R"({"ev":"progress","done":50,"total":NaN})", 0, -1, ""},
        {R"({"ev":"progress","done":50,"total":Infinity})", 0, -1, ""},
        {R"({"ev":"progress","done":-Infinity,"total":100})", 0, -1, ""},
        {R"({"ev":"progress","done":-1e308,"total":100})", 0, -1, ""},
        {R"({"ev":"progress","done":1e308,"total":1e-308})", 0.999, -1, ""},
        {R"({"ev":"progress","done":5,"total":0,"eta":9})", 0, 2, ""},
        {R"({"ev":"progress","done":"nan","total":"10"})", 0, -1, ""},  // strings read by their numeric prefix
        {R"({"ev":"progress","done":"5","total":"10"})", 0.5, -1, ""},
        {R"({"ev":"progress","done":50,"total":100,"eta":NaN})", 0.5, 2, ""},
        {R"({"ev":"progress","done":50,"total":100,"eta":Infinity})", 0.5, 2, ""},
        {R"({"ev":"progress","done":50,"total":100,"eta":-1e308})", 0.5, 2, ""},
        {R"({"ev":"progress","done":50,"total":100,"eta":1e308})", 0.5, 2, "about 166667 min left"},
        {R"({"ev":"step","id":"romfs","state":"done","secs":NaN})", 0, 1, ""},
        {R"({"ev":"step","id":"romfs","state":"done","secs":-1e308})", 0, 1, ""},
        {R"({"ev":"step","id":"romfs","state":"done","secs":"x"})", 0, 1, ""},
        {R"({"ev":"step","id":"romfs","state":"done","secs":1e308})", 0, 1, "took 2777h 46m"},
        {R"({"ev":"step","id":"romfs","state":"done","secs":Infinity})", 0, 1, "took 2777h 46m"},
        {R"({"ev":"plan","steps":[{"id":"compile","weight":1e308},{"id":"textures","weight":Infinity}]})", 0, 3,
         "may take about 350 min"},
        {R"({"ev":"plan","steps":[{"id":"compile","weight":NaN},{"id":"textures","weight":-5}]})", 0, 3,
         "may take about 1 min"},
        {R"({"ev":"plan","steps":[{"id":"tools","weight":-5},{"id":"check","weight":-5},{"id":"romfs","weight":-5},{"id":"lift","weight":-5},{"id":"compile","weight":-5},{"id":"shaders","weight":-5},{"id":"graphics","weight":-5},{"id":"textures","weight":-5}]})",
         0, -1, ""},
    };
    // The large durations in the table come from a cap of 10,000,000 s: divided by 60 that rounds
    // to 166667 min, and split into hours it is 2777 h with 2800 s over, shown as 46m.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Model m;
        // Progress events go to the running step, so without this they would be dropped and the
        // cases would prove nothing about their numbers.
        apply({R"({"ev":"step","id":"lift","state":"run"})"});
        Json ev;
        // The parser has to accept bare NaN and Infinity, otherwise these values would never reach
        // on_event.
        ASSERT_TRUE(json_parse(c.line, ev));
        on_event(ev);
        // Twice: sums stay bounded too.
        on_event(ev);
        EXPECT_DOUBLE_EQ(U.step_progress[setup_index("lift")], c.lift);
        if (c.row >= 0) {
            EXPECT_EQ(row_detail(c.row), c.detail);
        }
        for (int i = 0; i < PLAN_STEPS; i++) {
            // Written as comparisons that must hold, so a NaN fails as well: every comparison with
            // it is false.
            EXPECT_TRUE(U.weights[i] >= 0 && U.weights[i] <= WEIGHT_MAX) << PLAN_IDS[i] << " " << U.weights[i];
            EXPECT_TRUE(U.step_progress[i] >= 0 && U.step_progress[i] <= 1) << PLAN_IDS[i];
        }
        // -1 is the mark for an unknown time and the only negative value allowed, here and in the
        // row seconds below.
        EXPECT_TRUE(U.eta == -1 || (U.eta >= 0 && U.eta <= SECS_MAX)) << U.eta;
        // The last case gives every step a negative weight, so the fraction must stay in range
        // even with no usable weight to divide by.
        double f = overall_fraction();
        EXPECT_TRUE(f >= 0 && f <= 1) << f;
        // Goes over all rows, not just the one named in the case, since a bad weight or time can
        // also reach the estimates of other rows.
        for (int r = 0; r < STEP_ROWS; r++) {
            const StepRow& row = U.steps[r];
            EXPECT_TRUE(row.secs == -1 || (row.secs >= 0 && row.secs <= SECS_MAX)) << ROW_IDS[r] << " " << row.secs;
            std::string text = row_detail(r);
            EXPECT_LT(text.size(), 40u) << text;
            // Looks for a minus sign anywhere in the text, so a row text containing a hyphen would
            // fail here too.
            EXPECT_EQ(text.find('-'), std::string::npos) << text;
            EXPECT_EQ(text.find("nan"), std::string::npos) << text;
            EXPECT_EQ(text.find("inf"), std::string::npos) << text;
        }
    }
}
