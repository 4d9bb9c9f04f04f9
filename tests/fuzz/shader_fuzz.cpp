// libFuzzer harness of the game's shader progress lines as the Play sequence
// reads them: the input is split into lines, each goes to shader_progress.
// A line it takes starts with "prepare-shaders:" and gives two whole counts
// from 0 to SHADER_COUNT_MAX; the same line with any text after it reads the
// same; a line it refuses changes neither count.
#include "prepare/prepare.h"
#include "tests/fuzz/fuzz_check.h"

#include <SDL3/SDL_log.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok, const char* what) { fuzz_check(ok, "shader_fuzz", what); }

bool whole_count(double x) { return x >= 0 && x <= SHADER_COUNT_MAX && std::floor(x) == x; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_lines(data, size, false, [](const std::string& line) {
        double done = -1, total = -1;
        if (!shader_progress(line, done, total)) {
            check(done == -1 && total == -1, "a refused line changed the counts");
            return;
        }
        check(line.compare(0, 16, "prepare-shaders:") == 0, "a line without the prefix was taken");
        check(whole_count(done) && whole_count(total), "a count is no whole number from 0 to the limit");
        double d2 = -1, t2 = -1;
        check(shader_progress(line + " - x", d2, t2), "trailing text made a taken line fail");
        check(d2 == done && t2 == total, "trailing text changed the counts");
    });
    return 0;
}
