// libFuzzer harness of one builder run as the launcher takes it: the input
// is split into lines as the child's output is (a "\r" before "\n" dropped),
// each line that starts with "{" and parses goes to on_event, and afterwards
// every value the progress screen shows is derived. The progress model's own
// bounds are checked: row states 0 to 4, step fractions 0 to 1, an overall
// fraction that is a number from 0 to 1. Each input starts a new run with
// start_build_state.
#include "json/json.h"
#include "prepare/prepare.h"
#include "ui/ui.h"
#include "tests/fuzz/fuzz_check.h"

#include <SDL3/SDL_log.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {


void check(bool ok, const char* what) { fuzz_check(ok, "event_fuzz", what); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start_build_state();
    U.screen = 1;
    Json ev;
    fuzz_lines(data, size, true, [&](const std::string& line) {
        if (line.empty() || line[0] != '{' || !json_parse(line, ev)) return;
        on_event(ev);
        for (const StepRow& r : U.steps) check(r.state >= 0 && r.state <= 4, "row state out of range");
        for (double p : U.step_progress) check(p >= 0 && p <= 1, "step fraction outside 0 to 1");
    });
    double f = overall_fraction();
    check(f >= 0 && f <= 1, "overall fraction outside 0 to 1");
    for (int row = 0; row < STEP_ROWS; row++) g_sink = row_detail(row).size();
    return 0;
}
