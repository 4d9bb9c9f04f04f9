// libFuzzer harness of the launcher settings file: any bytes are read as a
// settings file, written back with settings_text and read again. The round
// trip must give back every pair without a line break, in order, and the
// written text must read back to itself.
#include "app/app.h"
#include "tests/fuzz/fuzz_check.h"

#include <SDL3/SDL_log.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok, const char* what) { fuzz_check(ok, "settings_fuzz", what); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);  // pairs left out are logged
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Settings read = settings_parse(std::string((const char*)data, size));
    Settings kept;
    for (const auto& kv : read.items)
        if (!has_line_break(kv.first) && !has_line_break(kv.second)) kept.items.push_back(kv);
    const std::string written = settings_text(read);
    const Settings again = settings_parse(written);
    check(again.items == kept.items, "the round trip lost or changed a pair without a line break");
    check(settings_text(again) == written, "written settings read back to another text");
    for (const auto& kv : again.items) check(again.get(kv.first) == kv.second, "get misses a stored key");
    return 0;
}
