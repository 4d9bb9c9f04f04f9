// libFuzzer harness of the mods listing as the Mods tab takes it: the input
// is the listing run's output, split into lines as the child's output is;
// the last line that starts with "{" is taken in. Then everything the tab
// derives without drawing is built: each mod's details line, the stored
// keys, and every cheat switched on and off again. Checked: the display
// order is 0 .. n-1 of the listing's mods, and no stored key holds a line
// break (it would split the game config file).
#include "json/json.h"
#include "mods/mods.h"
#include "tests/fuzz/fuzz_check.h"

#include <SDL3/SDL_log.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {


void check(bool ok, const char* what) { fuzz_check(ok, "listing_fuzz", what); }

bool clean(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

void check_keys() {
    ModsKeys k = mods_keys();
    check(clean(k.order) && clean(k.off) && clean(k.cheats), "a stored key holds a line break");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);  // dropped lines and left-out names are logged
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    M = ModsState();
    std::string last;
    fuzz_lines(data, size, true, [&](std::string& line) {
        if (!line.empty() && line[0] == '{') last.swap(line);
    });
    if (last.empty() || !mods_take(last)) return 0;

    const Json& mods = M.data["mods"];
    size_t n = mods.kind == 4 ? mods.items.size() : 0;
    check(M.order.size() == n, "the order does not cover the listing's mods");
    for (size_t i = 0; i < n; i++) {
        check(M.order[i] == (int32_t)i, "the order is not 0 .. n-1");
        g_sink = mod_details(mods[M.order[i]]).size();
    }
    check_keys();
    for (size_t i = 0; i < n; i++) {
        const Json& cheats = M.data["mods"][M.order[i]]["cheats"];
        for (size_t c = 0; cheats.kind == 4 && c < cheats.items.size(); c++) {
            // cheat_set changes M.data, which holds cheats: take the id first.
            std::string id = M.data["mods"][M.order[i]]["cheats"][c]["id"].str("");
            cheat_set(id, true);
            cheat_set(id, false);
        }
    }
    check_keys();
    return 0;
}
