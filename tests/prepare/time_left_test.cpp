// The whole preparation's time left, as the progress page shows it beside
// the percent: from the step weights, this run's measured seconds, the last
// measured run and the running step's own estimate, whatever numbers the
// builder sends.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/json.h"
#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace {

// A fresh run in an install folder whose last full run took full_secs (0: none).
struct Preparation {
    TempDir dir;
    explicit Preparation(int full_secs) {
        U = UiState();
        U.root = U.install = U.package = dir.path;
        U.screen = 1;
        g_lang = LANG_EN;
        if (full_secs > 0) {
            SDL_CreateDirectory((dir / "data").c_str());
            EXPECT_TRUE(write_file(dir / "data/setup.json", "{\"full_secs\":" + std::to_string(full_secs) + "}"));
        }
        facts_dirty();
        start_build_state();
    }
    ~Preparation() {
        U = UiState();
        facts_dirty();
    }
    void apply(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            Json ev;
            ASSERT_TRUE(json_parse(line, ev)) << line;
            on_event(ev);
        }
    }
};

// Every step before textures done at 1 s per weight percent (a 100 s run), textures running.
const std::vector<std::string> UP_TO_TEXTURES = {
    R"({"ev":"step","id":"tools","state":"done","secs":2})",    R"({"ev":"step","id":"check","state":"done","secs":1})",
    R"({"ev":"step","id":"romfs","state":"done","secs":7})",    R"({"ev":"step","id":"lift","state":"done","secs":4})",
    R"({"ev":"step","id":"compile","state":"done","secs":47})", R"({"ev":"step","id":"shaders","state":"done","secs":9})",
    R"({"ev":"step","id":"graphics","state":"done","secs":4})", R"({"ev":"step","id":"textures","state":"run"})",
};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(TimeLeft, Table) {
    struct Case {
        const char* name;
        int full_secs;
        std::vector<std::string> events;
        const char* text;
    } cases[] = {
        {"nothing measured: 35 minutes", 0, {}, "about 35 min left"},
        {"the last full run", 600, {}, "about 10 min left"},
        // Check and romfs took 225 s for 10 % of the weights: 2250 s a run;
        // lift's own 250 s plus 90 % of 2250 s.
        {"this run's pace and the running step's estimate", 600,
         {R"({"ev":"step","id":"tools","state":"done","secs":3})", R"({"ev":"step","id":"check","state":"done","secs":2})",
          R"({"ev":"step","id":"romfs","state":"done","secs":220})", R"({"ev":"step","id":"lift","state":"run"})",
          R"({"ev":"progress","done":40,"total":100,"eta":250})"},
         "about 38 min left"},
        {"skipped steps tell nothing of the pace", 600,
         {R"({"ev":"step","id":"romfs","state":"skip","secs":0})", R"({"ev":"step","id":"lift","state":"skip","secs":0})",
          R"({"ev":"step","id":"compile","state":"run"})"},
         "about 9 min left"},
        {"without an estimate the running step counts by its weight", 0,
         plus(UP_TO_TEXTURES, {R"({"ev":"progress","done":50,"total":100})"}), "about 15 s left"},
        {"under a minute in seconds", 0, plus(UP_TO_TEXTURES, {R"({"ev":"progress","done":90,"total":100,"eta":20})"}),
         "about 20 s left"},
        {"59.6 s reads as a minute", 0, plus(UP_TO_TEXTURES, {R"({"ev":"progress","done":1,"total":100,"eta":59.6})"}),
         "about 1 min left"},
        {"a last fraction of a second", 0, plus(UP_TO_TEXTURES, {R"({"ev":"progress","done":99,"total":100,"eta":0.3})"}),
         "about 1 s left"},
        {"a huge estimate is held", 0, plus(UP_TO_TEXTURES, {R"({"ev":"progress","done":1,"total":100,"eta":1e308})"}),
         "about 166667 min left"},
        {"a negative estimate is none", 0, plus(UP_TO_TEXTURES, {R"({"ev":"progress","done":50,"total":100,"eta":-5})"}),
         "about 15 s left"},
        {"huge seconds and wrong weights are held", 0,
         {R"({"ev":"plan","steps":[{"id":"compile","weight":"x"},{"id":"deck","weight":-7}]})",
          R"({"ev":"step","id":"tools","state":"done","secs":1e308})", R"({"ev":"step","id":"check","state":"done","secs":1e308})",
          R"({"ev":"step","id":"romfs","state":"done","secs":1e308})"},
         "about 166667 min left"},
        {"done", 0, plus(UP_TO_TEXTURES, {R"({"ev":"done"})"}), ""},
        {"failed", 0, {R"({"ev":"error","id":"lift","code":"failed","args":{}})"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preparation run(c.full_secs);
        run.apply(c.events);
        EXPECT_EQ(time_left_text(), c.text);
        double left = time_left();
        EXPECT_TRUE(left == -1 || (left >= 0 && left <= SECS_MAX)) << left;
    }
}

// Whatever the model holds (NaN, infinities, negatives), the time left is a
// bounded number, or none when the weights are no numbers, and its text a
// short one.
TEST(TimeLeft, HostileModel) {
    const double values[] = {NAN, INFINITY, -INFINITY, -1, 1e308, -1e308, 0};
    for (double v : values) {
        SCOPED_TRACE(v);
        Preparation run(0);
        U.steps[2].state = 1;
        for (int i = 0; i < PLAN_STEPS; i++) {
            U.weights[i] = v;
            U.step_progress[i] = v;
        }
        U.eta = v;
        for (StepRow& r : U.steps) r.secs = v;
        double left = time_left();
        EXPECT_TRUE(left == -1 || (left >= 0 && left <= SECS_MAX)) << left;
        std::string text = time_left_text();
        EXPECT_LT(text.size(), 40u) << text;
    }
}

// The running row's own estimate counts seconds below a minute as well.
TEST(TimeLeft, RunningRow) {
    struct Case {
        const char* eta;
        const char* text;
    } cases[] = {
        {"17.6", "about 18 s left"}, {"59.6", "about 1 min left"}, {"250", "about 4 min left"},
        {"0.2", "about 1 s left"},   {"-3", ""},                   {"\"soon\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eta);
        Preparation run(0);
        run.apply({R"({"ev":"step","id":"lift","state":"run"})",
                   std::string(R"({"ev":"progress","done":1,"total":2,"eta":)") + c.eta + "}"});
        EXPECT_EQ(row_detail(2), c.text);
    }
}


// A pending row's "may take" agrees with the time left beside the percent:
// at this run's own pace once that is known, though the last measured run
// was far slower; before that, its share of the last measured run.
TEST(TimeLeft, PendingRowsFollowThisRunsPace) {
    const std::vector<std::string> BEFORE_COMPILE = {
        R"({"ev":"step","id":"tools","state":"done","secs":2})", R"({"ev":"step","id":"check","state":"done","secs":1})",
        R"({"ev":"step","id":"romfs","state":"done","secs":7})", R"({"ev":"step","id":"lift","state":"done","secs":4})",
        R"({"ev":"step","id":"compile","state":"run"})"};
    struct Case {
        const char* name;
        std::vector<std::string> events;
        const char* textures;  // the pending textures row (30 % of a run)
        const char* left;      // beside the percent
    } cases[] = {
        {"the pace is not known yet: the last run's share", {R"({"ev":"step","id":"tools","state":"done","secs":2})"},
         "may take about 30 min", "about 98 min left"},
        {"1 s per weight percent: seconds", BEFORE_COMPILE, "may take about 30 s", "about 2 min left"},
        {"the same pace, a step's own estimate beside it",
         plus(BEFORE_COMPILE, {R"({"ev":"progress","done":1,"total":2,"eta":10})"}), "may take about 30 s",
         "about 53 s left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preparation run(6000);  // the last full run took 100 minutes
        run.apply(c.events);
        EXPECT_EQ(row_detail(5), c.textures);
        EXPECT_EQ(time_left_text(), c.left);
    }
}
