// Per-frame polling of every background job: the folder mailbox, the builder
// copy, the game-folder check and the builder. Never blocks; each handle is
// drained completely before its end is tested, so no line is lost.

#include <SDL3/SDL.h>

#include <algorithm>

#include "json/json.h"
#include "prepare/prepare.h"
#include "ui/texts.h"
#include "ui/ui.h"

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
    if (which == 2) install_chosen(picked);
    else if (which == 1) check_dump(picked);
}

static void poll_copy() {
    if (!U.copy_proc) return;
    std::string line;
    Json ev;
    while (setup_line(U.copy_proc, line)) {
        if (!event_of(line, ev)) continue;
        std::string kind = ev["ev"].str("");
        double total = ev["total"].num(0);
        if (kind == "progress" && total > 0)
            U.step_progress[setup_index("tools")] = std::min(ev["done"].num(0) / total, 0.999);
        else if (kind == "error")
            on_event(ev);
    }
    int code = 0;
    if (setup_finished(U.copy_proc, &code)) {
        setup_free(U.copy_proc);
        U.copy_proc = nullptr;
        copy_ended(code);
    }
}

static void poll_check() {
    if (!U.check_proc) return;
    std::string line;
    while (setup_line(U.check_proc, line)) check_line(line);
    if (setup_finished(U.check_proc, nullptr)) {
        check_ended();
        setup_free(U.check_proc);
        U.check_proc = nullptr;
    }
}

static void poll_builder() {
    if (!U.setup_proc) return;
    std::string line;
    Json ev;
    while (setup_line(U.setup_proc, line))
        if (event_of(line, ev)) on_event(ev);
    int code = 0;
    if (!setup_finished(U.setup_proc, &code)) return;
    // Ended without a verdict while the user still watches: a crash.
    if (!U.done && !U.failed && U.screen != 0) {
        U.failed = true;
        U.fail_text = Tf("setup_crash", {{"code", std::to_string(code)}});
        for (StepRow& r : U.steps)
            if (r.state == 1) {
                r.state = 4;
                r.fail_text = T("error_generic");
            }
    }
    setup_free(U.setup_proc);
    U.setup_proc = nullptr;
}

void poll() {
    poll_update();
    poll_mailbox();
    poll_copy();
    poll_check();
    poll_builder();
}
