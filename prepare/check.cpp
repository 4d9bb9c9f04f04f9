// The game-folder check: the builder examines the folder the player chose
// and answers with one "dump" event; the launcher keeps the verdict.

#include <SDL3/SDL_log.h>

#include "json/json.h"
#include "prepare/prepare.h"
#include "ui/ui.h"

void check_dump(const std::string& folder) {
    setup_free(U.check_proc);  // a newer choice replaces a running check
    U.check_proc = nullptr;
    U.check_path = folder;
    if (has_line_break(folder)) {
        // Such a name cannot be stored in the settings, and the builder's
        // line-based answer could not name it either.
        SDL_Log("game folder refused: its name holds a line break");
        U.dump_state = 2;
        U.dump_error = "path_newline";
        U.dump_args = Json();
        return;
    }
    U.dump_state = 1;
    std::string python = python_path(U.package);
    if (python.empty()) {
        SDL_Log("game folder check: no_python (no interpreter for %s)", U.package.c_str());
        U.dump_state = 2;
        U.dump_error = "no_python";
        U.dump_args = Json();
        return;
    }
    U.check_proc = setup_start({python, path_join(U.package, "tools/setup.py"), "--check-dump", folder, "--json"},
                               U.package, "");
}

void check_line(const std::string& line) {
    Json ev;
    if (!json_parse(line, ev) || ev["ev"].str("") != "dump") return;
    if (truthy(ev["ok"])) {
        U.dump_state = 3;
        U.dump = ev["path"].str("");
        SDL_Log("game folder check: ok, %s", U.dump.c_str());
        save();  // remembered at once
        facts_dirty();
    } else {
        U.dump_state = 2;
        U.dump_error = ev["code"].str("");
        U.dump_args = ev["args"];
        const Json& path = ev["path"];
        if (path.kind != 0) U.check_path = path.str("");
        SDL_Log("game folder check: %s, %s", U.dump_error.empty() ? "(no code)" : U.dump_error.c_str(),
                U.check_path.c_str());
    }
}

// A check that ends without a verdict means the builder could not run.
void check_ended() {
    if (U.dump_state == 1) {
        SDL_Log("game folder check: no_python (the check ended without a verdict)");
        U.dump_state = 2;
        U.dump_error = "no_python";
        U.dump_args = Json();
    }
}
