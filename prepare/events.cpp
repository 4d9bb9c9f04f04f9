// The builder's event stream turned into the progress model of U: plan
// weights, step rows, progress fractions, the time estimate, hardware
// findings, the hardware question, errors and the end of a run.

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "json/json.h"
#include "prepare/prepare.h"
#include "ui/texts.h"
#include "ui/ui.h"

const char* const PLAN_IDS[PLAN_STEPS] = {"tools",   "check",    "romfs",    "lift",   "compile",
                                          "shaders", "graphics", "textures", "finish", "deck"};
const double DEFAULT_WEIGHTS[PLAN_STEPS] = {2, 1, 7, 4, 47, 9, 4, 30, 0, 0};
const char* const ROW_IDS[STEP_ROWS] = {"check", "romfs", "lift", "compile", "shaders", "textures", "deck"};
// The display row of each plan step.
static const int PLAN_ROW[PLAN_STEPS] = {0, 0, 1, 2, 3, 4, 4, 5, 5, 6};
// Seconds of the steps this run finished (not skipped), by plan index; -1
// none. Saved into the install folder's step times when the run ends.
static double g_run_secs[PLAN_STEPS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The text of a string member without copying it; "" for any other kind.
static const std::string& text_of(const Json& j) {
    static const std::string empty;
    return j.kind == 3 ? j.text : empty;
}

double bounded(double x, double lo, double hi) {
    if (std::isnan(x)) return lo;
    return x < lo ? lo : x > hi ? hi : x;
}

double progress_fraction(const Json& done, const Json& total) {
    double d = done.num(0), t = total.num(0);
    if (!std::isfinite(d) || !std::isfinite(t) || t <= 0) return -1;
    return bounded(d / t, 0, 0.999);  // a step reaches 1 only through its "step" event
}

int setup_index(const char* id) {
    for (int i = 0; i < PLAN_STEPS; i++)
        if (strcmp(PLAN_IDS[i], id) == 0) return i;
    return -1;
}

int row_of(const char* id) {
    int i = setup_index(id);
    return i < 0 ? -1 : PLAN_ROW[i];
}

void start_build_state() {
    for (StepRow& r : U.steps) {
        r.state = 0;
        r.secs = -1;
        r.was_done = false;
        r.fail_text.clear();
    }
    std::copy(DEFAULT_WEIGHTS, DEFAULT_WEIGHTS + PLAN_STEPS, U.weights);
    std::fill(U.step_progress, U.step_progress + PLAN_STEPS, 0.0);
    U.eta = -1;
    U.run_reached = -1;
    U.hw_waiting = false;
    std::fill(g_run_secs, g_run_secs + PLAN_STEPS, -1.0);
    U.stopped = U.cancel_asked = U.failed = U.done = false;
    U.fail_text.clear();
    U.hw = Json();
}

static void on_step(const Json& ev) {
    const std::string& id = text_of(ev["id"]);
    const std::string& state = text_of(ev["state"]);
    int row = row_of(id.c_str());
    U.run_reached = std::max(U.run_reached, setup_index(id.c_str()));
    if (state == "run") {
        U.eta = -1;
        if (row >= 0 && U.steps[row].state == 0) U.steps[row].state = 1;
        return;
    }
    int step = setup_index(id.c_str());
    if (step >= 0) U.step_progress[step] = 1;
    if (row < 0) return;
    StepRow& r = U.steps[row];
    r.secs = std::min(std::max(r.secs, 0.0) + bounded(ev["secs"].num(0), 0, SECS_MAX), SECS_MAX);
    bool skip = state == "skip";
    // A step this run did (not skipped) tells how long it takes here.
    if (step >= 0 && !skip) g_run_secs[step] = bounded(ev["secs"].num(0), 0, SECS_MAX);
    if (id == "shaders") {
        r.was_done = skip;
    } else if (id == "tools" || id == "finish") {
        // Only their time counts towards the row.
    } else {
        if (r.state != 3) r.state = 2;
        // The shaders row is already done only when both its steps were skipped.
        if (id != "graphics" || !skip) r.was_done = skip;
    }
}

// The plan step that progress events move: the first, in plan order, whose
// row runs and whose fraction is below 1 (-1 none). U.eta belongs to it.
static int current_step() {
    for (int i = 0; i < PLAN_STEPS; i++)
        if (U.steps[PLAN_ROW[i]].state == 1 && U.step_progress[i] < 1) return i;
    return -1;
}

static void on_progress(const Json& ev) {
    int step = current_step();
    if (step < 0) return;
    double f = progress_fraction(ev["done"], ev["total"]);
    if (f < 0) return;
    U.step_progress[step] = f;
    const Json& eta = ev["eta"];
    U.eta = eta.kind == 2 && eta.number >= 0 && std::isfinite(eta.number) ? std::min(eta.number, SECS_MAX) : -1;
}

static void on_error(const Json& ev) {
    U.failed = true;
    const std::string& code = text_of(ev["code"]);
    std::string msg = has_text(code.c_str()) ? Tf(code.c_str(), ev["args"]) : std::string(T("error_generic"));
    int row = row_of(text_of(ev["id"]).c_str());
    if (row >= 0) {
        U.steps[row].state = 4;
        U.steps[row].fail_text = msg;
    }
    if (code == "hw_declined") {  // the player's answer, no failure
        U.failed = false;
        U.stopped = true;
        run_mark_undo();  // a run declined in its hardware check changed nothing
        if (U.screen == 1 || U.screen == 2) screen_after_stop();
    }
}

void on_event(const Json& ev) {
    const std::string& kind = text_of(ev["ev"]);
    if (kind == "plan") {
        const Json& steps = ev["steps"];
        for (size_t i = 0; i < steps.items.size() && steps.kind == 4; i++) {
            int step = setup_index(text_of(steps[i]["id"]).c_str());
            if (step >= 0) U.weights[step] = bounded(steps[i]["weight"].num(0), 0, WEIGHT_MAX);
        }
    } else if (kind == "step") {
        on_step(ev);
    } else if (kind == "progress") {
        on_progress(ev);
    } else if (kind == "hw") {
        U.hw = ev["cases"];
        for (size_t i = 0; i < U.hw.items.size() && U.hw.kind == 4; i++)
            if (text_of(U.hw[i]["sev"]) != "info") U.steps[0].state = 3;
    } else if (kind == "ask") {
        // A stop question on show stays where the player is about to answer
        // it; its "Go on" leads to the hardware question.
        if (text_of(ev["id"]) == "hw") {
            U.run_reached = std::max(U.run_reached, setup_index("check"));
            U.hw_waiting = true;
            if (U.screen == 1 && U.cancel_asked) U.stop_return = 2;
            else U.screen = 2;
        }
    } else if (kind == "error") {
        on_error(ev);
    } else if (kind == "done") {
        U.done = true;
        for (StepRow& r : U.steps)
            if (r.state <= 1) r.state = 2;
        std::fill(U.step_progress, U.step_progress + PLAN_STEPS, 1.0);
    }
}

//-----------------------------------------------------------------------------
// Step times learned from runs
//-----------------------------------------------------------------------------

void step_times_load(double out[PLAN_STEPS]) {
    std::fill(out, out + PLAN_STEPS, -1.0);
    std::string text;
    Json j;
    if (read_file_capped(path_join(U.install, STEP_TIMES_FILE), SETUP_JSON_MAX_BYTES, text) != FILE_READ ||
        !json_parse(text, j, SETUP_JSON_MAX_BYTES) || j.kind != 5)
        return;
    for (int i = 0; i < PLAN_STEPS; i++) {
        const Json& v = j[PLAN_IDS[i]];
        if (v.kind == 2 && std::isfinite(v.number) && v.number >= 0) out[i] = bounded(v.number, 0, SECS_MAX);
    }
}

void step_times_save() {
    bool any = false;
    for (double t : g_run_secs) any = any || t >= 0;
    if (!any) return;
    double times[PLAN_STEPS];
    step_times_load(times);
    std::string text = "{";
    for (int i = 0; i < PLAN_STEPS; i++) {
        double t = g_run_secs[i] >= 0 ? g_run_secs[i] : times[i];
        if (t < 0) continue;
        char item[64];
        SDL_snprintf(item, sizeof item, "%s\"%s\": %.3f", text.size() > 1 ? ", " : "", PLAN_IDS[i], t);
        text += item;
    }
    text += "}\n";
    std::fill(g_run_secs, g_run_secs + PLAN_STEPS, -1.0);
    if (!write_file_atomic(path_join(U.install, STEP_TIMES_FILE), text)) return;
    facts_dirty();
}

double expected_secs(const double step_secs[PLAN_STEPS], double full_secs) {
    double known = 0, known_weight = 0, unknown_weight = 0;
    for (int i = 0; i < PLAN_STEPS; i++) {
        if (step_secs[i] >= 0) {
            known += bounded(step_secs[i], 0, SECS_MAX);
            known_weight += DEFAULT_WEIGHTS[i];
        } else {
            unknown_weight += DEFAULT_WEIGHTS[i];
        }
    }
    // A few seconds of the first small steps say little about the whole
    // run: a whole run measured by the builder counts for more until the
    // steps learned weigh a twelfth of the plan.
    double plan = known_weight + unknown_weight;
    bool enough = known_weight > 0 && known_weight >= plan / 12;
    if (!enough && full_secs > 0) return bounded(full_secs, 0, SECS_MAX);
    if (!(known_weight > 0)) return bounded(full_secs, 0, SECS_MAX);
    return bounded(known + known / known_weight * unknown_weight, 0, SECS_MAX);
}

double measured_secs() {
    double times[PLAN_STEPS];
    step_times_load(times);
    return expected_secs(times, bounded(setup_state()["full_secs"].num(0), 0, SECS_MAX));
}

double overall_fraction() {
    if (U.done) return 1;
    double sum = 0, part = 0;
    for (int i = 0; i < PLAN_STEPS; i++) {
        sum += U.weights[i];
        part += U.weights[i] * U.step_progress[i];
    }
    return sum > 0 ? bounded(part / sum, 0, 1) : 0;
}

// Seconds per unit of weight at this run's own pace: the measured seconds
// of the rows whose steps all ended (skipped ones took no time and tell
// nothing) over those steps' weights; -1 until they weigh a twelfth of the
// plan (in the default plan: up to the game data's copy), as the first
// small steps are mostly start-up.
static double pace_per_weight(double plan_weight) {
    double secs = 0, weight = 0;
    for (int row = 0; row < STEP_ROWS; row++) {
        const StepRow& r = U.steps[row];
        if ((r.state != 2 && r.state != 3) || r.was_done || !(r.secs > 0)) continue;
        double w = 0;
        bool ended = true;
        for (int i = 0; i < PLAN_STEPS; i++)
            if (PLAN_ROW[i] == row) {
                w += bounded(U.weights[i], 0, WEIGHT_MAX);
                ended = ended && U.step_progress[i] >= 1;
            }
        if (!ended) continue;
        secs += bounded(r.secs, 0, SECS_MAX);
        weight += w;
    }
    return weight > 0 && weight >= plan_weight / 12 ? secs / weight : -1;
}

// The weight of the whole plan: the steps' weights, each bounded.
static double plan_weight_sum() {
    double sum = 0;
    for (double w : U.weights) sum += bounded(w, 0, WEIGHT_MAX);
    return sum;
}

double time_left() {
    if (U.done || U.failed) return -1;
    double plan_weight = plan_weight_sum();
    if (!(plan_weight > 0)) return -1;
    // Each unfinished step takes its weight's share of a full run: at this
    // run's pace once known, else as long as the last measured run, else the
    // 35 minutes the pending rows' "may take" assumes.
    double per_weight = pace_per_weight(plan_weight);
    if (!(per_weight > 0)) {
        double total = facts().measured_secs;
        per_weight = (total > 0 ? total : 2100) / plan_weight;
    }
    int running = current_step();
    const double* learned = facts().step_secs;
    double left = 0;
    for (int i = 0; i < PLAN_STEPS; i++) {
        double rest = 1 - bounded(U.step_progress[i], 0, 1);
        if (i == running && U.eta > 0) left += bounded(U.eta, 0, SECS_MAX);  // the builder's own estimate
        else if (learned[i] >= 0) left += learned[i] * rest;  // as long as it took here before
        else left += bounded(U.weights[i], 0, WEIGHT_MAX) * rest * per_weight;
    }
    return bounded(left, 0, SECS_MAX);
}

std::string time_left_text() {
    double left = time_left();
    return left > 0 ? Tf("left", {{"t", fmt_time_left(left)}}) : std::string();
}

std::string row_detail(int row) {
    const StepRow& r = U.steps[row];
    // Nothing is answered yet: the findings' verdict waits for the player.
    if (row == 0 && U.hw_waiting && !U.failed) return T("hw_waiting");
    switch (r.state) {
    case 2:
        if (r.was_done) return T("was_done");
        if (r.secs >= 1) return Tf("took", {{"t", fmt_duration(r.secs)}});
        // A quick step still shows that it was done here, not skipped.
        if (r.secs > 0) return T("took_moment");
        return "";
    case 1:
        // Seconds below a minute, as the whole run's time left: "about 1 min" for 18 s reads wrong.
        return U.eta > 0 ? Tf("left", {{"t", fmt_time_left(U.eta)}}) : "";
    case 3:
        return row == 0 ? T("hw_note") : "";
    case 4:
        return r.fail_text;
    case 0:
        if (row == 3 || row == 5) {
            // As long as the row's steps took here before, when every one of
            // them was learned from a run that finished it.
            const double* learned = facts().step_secs;
            double secs = 0;
            bool all = true;
            for (int i = 0; i < PLAN_STEPS; i++)
                if (PLAN_ROW[i] == row && U.weights[i] > 0) {
                    all = all && learned[i] >= 0;
                    secs += std::max(learned[i], 0.0);
                }
            if (all && secs > 0) return Tf("may_take", {{"t", fmt_time_left(secs)}});
            // At this run's own pace once it is known, as the whole run's time
            // left beside the percent reckons it; before that, the last
            // measured run's share.
            double plan_weight = plan_weight_sum();
            double per_weight = plan_weight > 0 ? pace_per_weight(plan_weight) : -1;
            if (per_weight > 0) {
                double w = bounded(U.weights[setup_index(r.id)], 0, WEIGHT_MAX);
                return Tf("may_take", {{"t", fmt_time_left(w * per_weight)}});
            }
            double total = facts().measured_secs;
            if (total <= 0) total = 2100;
            double w = U.weights[setup_index(r.id)];
            return Tf("may_take", {{"t", fmt_minutes(w * total / 100)}});
        }
        return "";
    }
    return "";
}
