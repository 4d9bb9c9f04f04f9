// Cached facts of the install folder: free space, need, installed, stale,
// half done, measured time. Each of them costs file-system calls (statvfs,
// stat, reading VERSION.txt and data/setup.json); on a sleeping USB or
// network drive one call can take seconds, so the screens read this record
// instead of asking the disk in every frame.

#include <SDL3/SDL_timer.h>

#include <string>

#include "json/json.h"
#include "prepare/prepare.h"
#include "ui/texts.h"
#include "ui/ui.h"

static Facts g_facts;
static bool g_dirty = true;
static long g_refreshes = 0;
static Uint64 g_read_at = 0;     // SDL ticks of the last refresh
static std::string g_key;        // what the facts were read for

// A cheap summary of the UI state that the facts depend on: when it changes
// (a pick, a verdict, a step begun or ended, a child started or reaped) the
// facts are read again at once instead of up to a second later.
static std::string state_key() {
    std::string k = U.install;
    k += '\n';
    k += U.root;
    k += '\n';
    k += U.package;
    k += '\n';
    k += (char)('0' + U.dump_state);
    k += (char)('0' + U.screen);
    k += (char)('0' + g_lang);  // the failure's text is kept in the language shown
    k += U.setup_proc ? 'b' : '-';
    k += U.copy_proc ? 'c' : '-';
    k += U.done ? 'd' : '-';
    k += U.failed ? 'f' : '-';
    for (const StepRow& r : U.steps) k += (char)('0' + r.state);
    return k;
}

static void refresh() {
    Facts f;
    f.free_gb = disk_free_gb(U.install);
    f.need_gb = need_gb().second;
    f.installed = installed();
    f.started_before = started_before();
    f.game_files = !game_exe(U.install).empty() && path_is_file(path_join(U.install, "quillmarch.cfg"));
    if (f.started_before) f.last_failure = failure_text(run_mark_failure());
    f.stale = stale();
    f.enough_space = f.free_gb < 0 || f.need_gb <= f.free_gb || f.installed || f.started_before;
    // The step times are read once for the estimate, the rows and the wait.
    step_times_load(f.step_secs);
    f.measured_secs = expected_secs(f.step_secs, bounded(setup_state()["full_secs"].num(0), 0, SECS_MAX));
    auto [lo, hi] = wait_minutes(f.measured_secs);
    f.wait_lo = lo;
    f.wait_hi = hi;
    f.drive = drive_of(U.install);
    g_facts = f;
    g_refreshes++;
}

const Facts& facts() {
    Uint64 now = SDL_GetTicks();
    std::string key = state_key();
    if (g_dirty || key != g_key || now - g_read_at >= 1000) {
        refresh();
        g_dirty = false;
        g_key.swap(key);
        g_read_at = now;
    }
    return g_facts;
}

void facts_dirty() { g_dirty = true; }

long facts_refreshes() { return g_refreshes; }
