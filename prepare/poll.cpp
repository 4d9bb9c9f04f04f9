// Per-frame polling of every background job: the folder mailbox, the builder
// copy, the game-folder check and the builder. Never blocks. Lines are taken
// for at most g_poll_budget_ns (4 ms) per frame, shared with the Play stages that the
// frame steps right after (frame_line); a flood leaves the rest for the next
// frame (g_poll_more asks for it at once), so the window keeps drawing. A
// handle's end is only reported once all its lines are taken, so no line is
// lost.

#include <SDL3/SDL.h>

#include <algorithm>

#include "json/json.h"
#include "prepare/prepare.h"
#include "ui/texts.h"
#include "ui/ui.h"

bool g_poll_more = false;
uint64_t g_poll_budget_ns = 4000000;

namespace {

uint64_t g_poll_until = 0;  // this frame's end of line taking, SDL_GetTicksNS
size_t g_poll_work = 0;     // lines (and KiB of long ones) taken since the clock was last read

// Takes p's lines into f until none is queued or the frame's budget is spent.
template <class F>
void take_lines(SetupProc* p, F&& f) {
    static std::string line;  // keeps its storage from frame to frame
    while (frame_line(p, line)) f(line);
}

}  // namespace

// The clock is read about every 64 short lines or 64 KiB of long ones.
bool frame_line(SetupProc* p, std::string& line) {
    if (g_poll_work >= 64) {
        g_poll_work = 0;
        if (SDL_GetTicksNS() >= g_poll_until) {
            g_poll_more = true;
            return false;
        }
    }
    if (!setup_line(p, line)) return false;
    g_poll_work += 1 + line.size() / 1024;
    return true;
}

// An event line: not empty, starts with "{", parses.
static bool event_of(const std::string& line, Json& ev) { return !line.empty() && line[0] == '{' && json_parse(line, ev); }

// The release check's offer, the download's end and the swap (ui/update_screen.cpp).
void poll_update() { update_poll(); }

static void poll_mailbox() {
    std::string picked;
    int which = 0;
    if (U.mutex) SDL_LockMutex(U.mutex);
    picked.swap(U.picked);
    which = U.picked_which;
    U.picked_which = 0;
    if (U.mutex) SDL_UnlockMutex(U.mutex);
    // A folder is chosen on the setup screen; a system dialog that answers
    // after a run has started there (a wait for another launcher's run that
    // has ended) must not move the folders under that run.
    if (which && U.screen != 0) {
        SDL_Log("folder pick dropped: the setup screen is no longer shown");
        return;
    }
    if (which == 2) install_chosen(picked);
    else if (which == 1) check_dump(picked);
}

static void poll_copy() {
    if (!U.copy_proc) return;
    Json ev;
    take_lines(U.copy_proc, [&](const std::string& line) {
        if (!event_of(line, ev)) return;
        std::string kind = ev["ev"].str("");
        double f = progress_fraction(ev["done"], ev["total"]);
        if (kind == "progress" && f >= 0)
            U.step_progress[setup_index("tools")] = f;
        else if (kind == "error")
            on_event(ev);
    });
    int code = 0;
    if (setup_finished(U.copy_proc, &code)) {
        setup_free(U.copy_proc);
        U.copy_proc = nullptr;
        copy_ended(code);
    }
}

static void poll_check() {
    if (!U.check_proc) return;
    take_lines(U.check_proc, check_line);
    if (setup_finished(U.check_proc, nullptr)) {
        check_ended();
        setup_free(U.check_proc);
        U.check_proc = nullptr;
    }
}

static void poll_builder() {
    if (!U.setup_proc) return;
    Json ev;
    take_lines(U.setup_proc, [&](const std::string& line) {
        if (!event_of(line, ev)) return;
        on_event(ev);
        // The first failure is the one the marker keeps for later starts.
        if (U.failed && U.fail_event.empty() && ev["ev"].str("") == "error" && line.size() < RUN_MARK_MAX_BYTES)
            U.fail_event = line;
    });
    // A stopped run that had changed nothing, and so left the install as it
    // was, may still report a later step before it ends.
    if (U.stopped && run_mark_redo() && U.screen == 3) screen_after_stop();
    // The run reported success: the install is finished from here on, even
    // if "Done" is pressed before the builder has quite ended.
    if (U.done && !U.failed && run_mark_open()) {
        run_mark_clear();
        facts_dirty();
    }
    int code = 0;
    if (!setup_finished(U.setup_proc, &code)) return;
    // Ended without a verdict and not stopped by the player: a crash.
    if (!U.done && !U.failed && !U.stopped && U.screen != 0) {
        U.failed = true;
        U.fail_text = Tf("setup_crash", {{"code", std::to_string(code)}});
        U.fail_event = R"({"ev":"error","code":"setup_crash","args":{"code":")" + std::to_string(code) + "\"}}";
        for (StepRow& r : U.steps)
            if (r.state == 1) {
                r.state = 4;
                r.fail_text = T("error_generic");
            }
    }
    setup_free(U.setup_proc);
    U.setup_proc = nullptr;
    step_times_save();
    // Only a run that reported success made the install playable again (above).
    if (U.failed) run_mark_failed(U.fail_event);
    facts_dirty();
    lock_release();
}

void poll() {
    g_poll_more = false;
    g_poll_until = SDL_GetTicksNS() + g_poll_budget_ns;
    g_poll_work = 0;
    poll_update();
    poll_mailbox();
    poll_copy();
    poll_check();
    poll_builder();
    if (g_lock.then) lock_state();  // a wait for another preparation, or its stop
}
