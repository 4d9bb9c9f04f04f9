// The builder's events applied to the progress model, and the texts derived
// from it, on the sample run the progress screen is designed around.
#include <gtest/gtest.h>

#include "json/json.h"
#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace {

// A fresh model whose install folder has no measured run.
struct Model {
    TempDir dir;
    Model() {
        U = UiState();
        U.install = dir.path;
        U.screen = 1;
        g_lang = LANG_EN;
        start_build_state();
    }
    ~Model() { U = UiState(); }
};

void apply(std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
        Json ev;
        ASSERT_TRUE(json_parse(line, ev)) << line;
        on_event(ev);
    }
}

int percent() { return (int)(overall_fraction() * 100); }

const std::initializer_list<const char*> SAMPLE = {
    R"({"ev":"step","id":"tools","state":"done","secs":3})",
    R"({"ev":"hw","cases":[{"code":"no_shader_object","sev":"stop","args":{"gpu":"AMD Radeon RX 570","layer":false}},{"code":"ram_low","sev":"warn","args":{"gb":8}}]})",
    R"({"ev":"step","id":"check","state":"done","secs":2})",
    R"({"ev":"step","id":"romfs","state":"done","secs":220})",
    R"({"ev":"step","id":"lift","state":"run"})",
    R"({"ev":"progress","label":"lifting","done":40,"total":100,"eta":250})",
};

}  // namespace

TEST(Events, SampleRunAndItsCompletion) {
    Model m;
    apply(SAMPLE);
    EXPECT_EQ(U.steps[0].state, 3);
    EXPECT_EQ(row_detail(0), "below the recommended hardware");
    EXPECT_EQ(U.steps[1].state, 2);
    EXPECT_EQ(row_detail(1), "took 3m 40s");
    EXPECT_EQ(U.steps[2].state, 1);
    EXPECT_DOUBLE_EQ(U.step_progress[setup_index("lift")], 0.4);
    EXPECT_EQ(row_detail(2), "about 4 min left");
    EXPECT_EQ(row_detail(3), "may take about 16 min");  // 47 % of the 2100 s default
    EXPECT_EQ(row_detail(5), "may take about 11 min");
    EXPECT_EQ(percent(), 11);
    EXPECT_EQ(U.hw.items.size(), 2u);

    apply({R"({"ev":"step","id":"lift","state":"done","secs":80})",
           R"({"ev":"step","id":"compile","state":"done","secs":940})",
           R"({"ev":"step","id":"shaders","state":"skip","secs":1})",
           R"({"ev":"step","id":"graphics","state":"skip","secs":1})",
           R"({"ev":"step","id":"textures","state":"done","secs":600})", R"({"ev":"done","secs":1900})"});
    EXPECT_TRUE(U.done);
    for (int r = 1; r < STEP_ROWS; r++) EXPECT_EQ(U.steps[r].state, 2) << ROW_IDS[r];
    EXPECT_EQ(U.steps[0].state, 3) << "warnings survive the end of the run";
    EXPECT_EQ(row_detail(4), "already done");
    EXPECT_EQ(row_detail(3), "took 15m 40s");
    EXPECT_EQ(percent(), 100);
}

// The shaders row is "already done" only when both of its steps were skipped,
// and it turns done only when "graphics" ends.
TEST(Events, ShadersRowJoinsTwoSteps) {
    struct Case {
        const char *shaders, *graphics;
        bool was_done;
    } cases[] = {{"skip", "skip", true}, {"skip", "done", false}, {"done", "skip", false}, {"done", "done", false}};
    for (const Case& c : cases) {
        Model m;
        Json ev;
        json_parse(std::string(R"({"ev":"step","id":"shaders","state":")") + c.shaders + R"(","secs":1})", ev);
        on_event(ev);
        EXPECT_EQ(U.steps[4].state, 0) << "shaders alone leaves the row";
        json_parse(std::string(R"({"ev":"step","id":"graphics","state":")") + c.graphics + R"(","secs":1})", ev);
        on_event(ev);
        EXPECT_EQ(U.steps[4].state, 2);
        EXPECT_EQ(U.steps[4].was_done, c.was_done) << c.shaders << " " << c.graphics;
        EXPECT_DOUBLE_EQ(U.steps[4].secs, 2);
    }
}

TEST(Events, ProgressPlanAndOddInput) {
    Model m;
    apply({R"({"ev":"progress","done":5,"total":10})"});
    EXPECT_EQ(percent(), 0) << "progress with no running step is dropped";
    apply({R"({"ev":"step","id":"romfs","state":"run"})", R"({"ev":"progress","done":500,"total":100,"eta":"x"})"});
    EXPECT_DOUBLE_EQ(U.step_progress[setup_index("romfs")], 0.999) << "only the step event completes a step";
    EXPECT_EQ(U.eta, -1) << "a non-number eta is no estimate";
    apply({R"({"ev":"progress","done":5,"total":0,"eta":9})"});
    EXPECT_DOUBLE_EQ(U.step_progress[setup_index("romfs")], 0.999);

    apply({R"({"ev":"plan","steps":[{"id":"lift","weight":10},{"id":"compile","weight":50},{"id":"nope","weight":99},{"weight":5}]})"});
    EXPECT_EQ(U.weights[setup_index("lift")], 10);
    EXPECT_EQ(U.weights[setup_index("compile")], 50);
    EXPECT_EQ(U.weights[setup_index("textures")], 30) << "unnamed steps keep their weights";

    // Unknown kinds, ids outside the plan and malformed members change nothing.
    Json before_hw = U.hw;
    apply({R"({"ev":"weird"})", R"({"ev":"step","id":"nope","state":"done","secs":5})", R"({"ev":"hw","cases":7})",
           R"({"ev":"step","id":7,"state":[]})", R"({"ev":"ask","id":"other"})", R"({"ev":"done","secs":"x"})"});
    EXPECT_EQ(U.screen, 1);
    EXPECT_TRUE(U.done);
}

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
        if (c.row >= 0 && *c.text) {
            EXPECT_EQ(U.steps[c.row].state, 4) << c.line;
            EXPECT_EQ(U.steps[c.row].fail_text, c.text);
        }
    }
}

TEST(Events, HardwareQuestionAndInfoOnlyFindings) {
    Model m;
    apply({R"({"ev":"step","id":"check","state":"run"})", R"({"ev":"hw","cases":[{"code":"cpu_no_avx2","sev":"info","args":{}}]})"});
    EXPECT_EQ(U.steps[0].state, 1) << "info findings are no warning";
    apply({R"({"ev":"ask","id":"hw"})"});
    EXPECT_EQ(U.screen, 2);
}
