// Sample screens for pictures and for work on the screens: QMRCH_LAUNCHER_DEMO
// names a sample, prepared once after ui_init; afterwards the launcher runs
// normally on the sample state ("run" really prepares, buttons really act).

#include <cstdlib>
#include <cstring>

#include "build_config.h"
#include "json/json.h"
#include "mods/mods.h"
#include "prepare/prepare.h"
#include "settings/controls.h"
#include "settings/settings.h"
#include "ui/ui.h"

namespace {

// Replayed in this order by sample_build. The last two lines leave the lift step running at 40 of
// 100, and both FAILURE and COMPLETION pick up from that point, so a change to the step left open
// here has to be carried over to them.
const char* const FIRST_SIX[] = {
    R"({"ev":"step","id":"tools","state":"done","secs":3})",
    R"({"ev":"hw","cases":[{"code":"no_shader_object","sev":"stop","args":{"gpu":"AMD Radeon RX 570","layer":false}},{"code":"ram_low","sev":"warn","args":{"gb":8}}]})",
    R"({"ev":"step","id":"check","state":"done","secs":2})",
    R"({"ev":"step","id":"romfs","state":"done","secs":220})",
    R"({"ev":"step","id":"lift","state":"run"})",
    R"({"ev":"progress","label":"lifting","done":40,"total":100,"eta":250})",
};
const char* const FAILURE = R"({"ev":"error","id":"lift","code":"failed","args":{},"message":"x"})";
// Closes the lift step first, then gives the end state of each later step before the final done
// event.
const char* const COMPLETION[] = {
    R"({"ev":"step","id":"lift","state":"done","secs":80})",
    R"({"ev":"step","id":"compile","state":"done","secs":940})",
    R"({"ev":"step","id":"shaders","state":"skip","secs":1})",
    R"({"ev":"step","id":"graphics","state":"skip","secs":1})",
    R"({"ev":"step","id":"textures","state":"done","secs":600})",
    R"({"ev":"done","secs":1900})",
};

// A line that does not parse is dropped without a message, so a typing error in a sample shows
// only as a missing step on the screen.
void apply(const char* line) {
    Json ev;
    if (json_parse(line, ev)) on_event(ev);
}

// The progress screen part way through the sample run.
void sample_build() {
    // Set ahead of start_build_state, so the build state is started with the chosen platform;
    // without the variable U.platform keeps its value.
    const char* platform = getenv("QMRCH_LAUNCHER_DEMO_PLATFORM");
    if (platform) U.platform = platform;
    start_build_state();
    U.screen = 1;
    for (const char* line : FIRST_SIX) apply(line);
}

bool is(const char* name, const char* sample) { return strcmp(name, sample) == 0; }

// The samples of the play screen; any other name leaves the setup screen.
bool play_sample(const char* name) {
    // A new play sample has to be listed here as well as tested in ui_demo: a name missing from
    // this list never reaches the play branch there.
    for (const char* s : {"play", "play_upd", "play_nocurl", "play_lang", "play_debug", "play_full", "play_pad", "play_keys",
                          "play_sticks", "play_mods"})
        if (is(name, s)) return true;
    return false;
}

}  // namespace

void ui_demo(const char* name) {
    if (U.check_proc) {
        setup_free(U.check_proc);
        U.check_proc = nullptr;
    }
    U.screen = 0;
    U.dump_state = 0;
    // The made-up folder fills in only for an empty U.dump. "run" is left out because it starts a
    // real build, and "update" also keeps U.dump as it is.
    if (U.dump.empty() && !is(name, "update") && !is(name, "run")) U.dump = "D:\\Games\\Original";

    if (is(name, "update_ask")) {
        U.upd_version = "0.3.0";
        U.upd_page = QM_RELEASES_URL;
        if (U.launcher_version.empty()) U.launcher_version = "0.2.0";
        U.upd_ready = true;
        U.upd_state = 0;
        U.screen = 4;
    } else if (is(name, "dump_bad")) {
        U.dump_state = 2;
        U.dump_error = "dump_version";
        U.check_path = "D:\\Games\\Original";
    } else if (is(name, "dump_ok") || is(name, "dump_nocurl")) {
        U.dump_state = 3;
        // Assigned for both names, so dump_ok also clears a flag set earlier.
        U.upd_no_curl = is(name, "dump_nocurl");  // the check found no libcurl
    } else if (is(name, "build") || is(name, "hw") || is(name, "failed") || is(name, "done")) {
        // All four share the same replay, and "build" stops there. "hw" only switches the screen,
        // since its cases already came with the second line of FIRST_SIX.
        sample_build();
        if (is(name, "hw")) U.screen = 2;
        if (is(name, "failed")) apply(FAILURE);
        if (is(name, "done"))
            for (const char* line : COMPLETION) apply(line);
    } else if (is(name, "run")) {
        U.dump_state = 3;
        start_build();
    } else if (play_sample(name)) {
        U.screen = 3;
        // Tab 0 stays for play, play_upd and play_nocurl; the tests below move the other samples.
        g_tab = 0;
        if (is(name, "play_lang")) g_tab = 1;
        if (is(name, "play_pad") || is(name, "play_keys") || is(name, "play_sticks")) g_tab = 2;
        if (is(name, "play_mods")) g_tab = 3;
        if (is(name, "play_debug") || is(name, "play_full")) g_tab = 4;
        g_full_q = is(name, "play_full");
        controls_demo(name);
        if (g_full_q) g_full_platform = "linux";
        if (is(name, "play_lang")) {
            const char* open = getenv("QMRCH_LAUNCHER_DEMO_OPEN");
            g_demo_open = open ? open : "";
        }
        if (is(name, "play_mods")) mods_demo(getenv("QMRCH_LAUNCHER_DEMO_OPEN"));
        if (is(name, "play_nocurl")) U.upd_no_curl = true;  // the check found no libcurl
        // play_lang gets the pending update too, so its picture shows the language tab with a
        // release waiting.
        if (is(name, "play_upd") || is(name, "play_lang")) {
            U.upd_version = "0.3.0";
            U.upd_page = QM_RELEASES_URL;
            U.upd_ready = true;
        }
    }
}
