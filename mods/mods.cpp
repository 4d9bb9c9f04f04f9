// The mods model: listing runs of the mods tool, the intake of its listing
// line, and the choices written to the game config file.

#include "mods/mods.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_log.h>
#include <SDL3/SDL_mutex.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "app/app.h"
#include "prepare/prepare.h"
#include "settings/settings.h"
#include "ui/ui.h"

ModsState M;

namespace {

// A listing with everything the Mods tab needs of it before its first frame:
// made on the listing run's reader thread, so that the UI thread only swaps
// it in. The UI thread writing the order and card heights of 100,000 mods
// itself would cost that frame milliseconds: the run's fork left every page
// of the launcher copy-on-write, and each first write to one faults.
struct Listing {
    Json data;                   // the listing, an object
    std::vector<int32_t> order;  // its display order 0..n-1 over "mods"
    RowHeights cards;            // every card at the estimated height, with the running sums
};

// The listing a run's reader thread has parsed, waiting for the UI thread.
// Never destroyed: the reader of a run released at exit may still write here.
struct Handover {
    SDL_Mutex* mutex = SDL_CreateMutex();  // guards the fields below
    uintptr_t run = 0;                     // the run whose listing is wanted; 0 none (UI thread sets it)
    bool have = false;                     // listing holds the run's last read listing, not yet taken
    Listing listing;                       // that listing (reader thread writes, UI thread takes)
};
Handover& H = *new Handover;
uintptr_t g_last_run = 0;  // the id given to the latest listing run (UI thread)

// The order and card heights of a parsed listing.
void prepare(Listing& l) {
    const Json& mods = l.data["mods"];
    size_t n = mods.kind == 4 ? mods.items.size() : 0;
    l.order.resize(n);
    for (size_t i = 0; i < n; i++) l.order[i] = (int32_t)i;
    l.cards.gap = MOD_CARD_GAP;
    l.cards.resize(n, MOD_CARD_ESTIMATE);
    l.cards.sums();
}

// A listing line parsed into a JSON object; false (one log line) otherwise.
bool parse_listing(const char* line, size_t size, Json& out) {
    if (json_parse(std::string(line, size), out, MODS_LINE_MAX) && out.kind == 5) return true;
    SDL_Log("mods: a listing line that is no JSON object was dropped (%zu bytes)", size);
    return false;
}

// Frees a listing that is no longer shown. A listing of thousands of mods
// takes milliseconds to free: that is done on a thread of its own, so that
// the frame that swaps in the next one does not wait for it.
void dispose(Listing&& old) {
    if (old.data["mods"].items.size() < 1000 && old.cards.h.size() < 1000) return;
    Listing* gone = new Listing(std::move(old));
    try {
        std::thread([gone] { delete gone; }).detach();
    } catch (const std::system_error&) {
        delete gone;  // no thread: freed here, late but freed
    }
}

// The reader thread's hook of a listing run: a "{" line is parsed and
// prepared there and replaces whatever the run read before it (a broken one
// leaves nothing), so the UI thread only swaps in the run's last listing.
// The listing it replaces is freed here too.
void listing_hook(void* ctx, const char* line, size_t size) {
    if (size == 0 || line[0] != '{') return;
    Listing l;
    bool ok = parse_listing(line, size, l.data);
    if (ok) prepare(l);
    SDL_LockMutex(H.mutex);
    if (H.run == (uintptr_t)ctx) {
        H.have = ok;
        std::swap(H.listing, l);
    }
    SDL_UnlockMutex(H.mutex);
}

// Shows a prepared listing: M.data, order, the card heights, loaded. The
// cards' measured heights stay when the length is the same (a relist after a
// move or a switch), so that the cards above the view keep their places.
void install(Listing&& l) {
    std::swap(M.data, l.data);
    std::swap(M.order, l.order);
    if (M.cards.h.size() != M.order.size()) std::swap(M.cards, l.cards);
    M.loaded = true;
    M.failed = false;
    M.too_large = false;
    dispose(std::move(l));
}

// The player changed the order, a switch or a cheat while a listing run was
// going: that run read the game config before the change, and its listing
// would undo it on screen and be the base of the next change. Its listing is
// refused from now on, whether already handed over or still to come; the
// run asked for next reads the change.
void refuse_running_listing() {
    Listing old;
    SDL_LockMutex(H.mutex);
    H.run = 0;
    H.have = false;
    std::swap(old, H.listing);
    SDL_UnlockMutex(H.mutex);
    dispose(std::move(old));
}

// Swaps in the listing the running run's reader has handed over, if any.
void take_handover() {
    Listing l;
    SDL_LockMutex(H.mutex);
    bool have = H.have;
    if (have) std::swap(l, H.listing);
    H.have = false;
    SDL_UnlockMutex(H.mutex);
    if (have) install(std::move(l));
}

}  // namespace

std::string mods_dir() {
    std::string v = cfg_get("mods_dir");
    if (v.empty()) return path_join(U.install, "mods");
    bool absolute = v.size() > 1 && (v[0] == '/' || v[1] == ':');
    return absolute ? v : path_join(U.install, v);
}

void mods_list() {
    if (M.proc) {
        M.again = true;
        return;
    }
    std::string python = python_path(U.install);
    if (python.empty()) {
        SDL_Log("mods: no Python interpreter for the mods tool");
        M.failed = true;
        return;
    }
    SDL_LockMutex(H.mutex);
    uintptr_t run = H.run = ++g_last_run;
    H.have = false;
    SDL_UnlockMutex(H.mutex);
    M.proc = setup_start({python, path_join(U.install, "tools/mods_code.py"), "list"}, U.install,
                         path_join(U.install, "quillmarch-mods.log"), -1, MODS_LINE_MAX, listing_hook, (void*)run);
    M.deadline = SDL_GetTicks() + MODS_LIST_LIMIT_MS;
}

bool mods_take(const std::string& line) {
    Listing l;
    if (!parse_listing(line.data(), line.size(), l.data)) return false;
    prepare(l);
    install(std::move(l));
    return true;
}

void mods_intake() {
    if (!M.proc) return;
    // The reader thread parses the listing; only a finished one is swapped in.
    take_handover();
    static const std::string why =
        "mods: the mods tool gave no answer within " + std::to_string(MODS_LIST_LIMIT_MS / 1000) + " s; stopped";
    StepEnd end = setup_step(M.proc, M.deadline, why.c_str());
    if (!end.ended) return;
    take_handover();  // handed over between the first look and the end
    int code = end.code;
    bool cut = end.cut;
    // An end without a listing is a failure whatever the exit code: the tab
    // would otherwise start the next run at once, forever. A run whose
    // listing was refused is judged by the one that follows it.
    if (!M.loaded && !M.again) {
        if (code == 0) SDL_Log("mods: the mods tool ended without a listing");
        M.failed = true;
        M.too_large = cut;
    }
    if (M.again) {
        M.again = false;
        mods_list();
    }
}

// A name or id with a line break would start a new line of the config file,
// and cfg_set would refuse the whole value: only that item is left out, with
// one log line the first time it is seen.
static bool storable(const char* what, const std::string& item) {
    if (!has_line_break(item)) return true;
    static std::set<std::string> logged;  // bounded: a hostile listing cannot grow it for ever
    if (logged.size() < 1000 && logged.insert(item).second) {
        int head = (int)std::min<size_t>(item.find_first_of("\r\n"), 60);
        SDL_Log("mods: the %s \"%.*s...\" holds a line break: left out of the game config", what, head, item.c_str());
    }
    return false;
}

ModsKeys mods_keys() {
    ModsKeys k;
    const Json& mods = M.data["mods"];
    for (int32_t i : M.order) {
        const Json& mod = mods[i];
        std::string name = mod["name"].str("");
        if (!storable("mod name", name)) continue;
        k.order += (k.order.empty() ? "" : "|") + name;
        if (!truthy(mod["enabled"])) k.off += (k.off.empty() ? "" : "|") + name;
    }
    for (const Json& e : M.data["cheats_on"].items) {
        std::string id = e.str("");
        if (storable("cheat id", id)) k.cheats += (k.cheats.empty() ? "" : ",") + id;
    }
    return k;
}

void mods_save() {
    ModsKeys k = mods_keys();
    cfg_set("mods_order", k.order);
    cfg_set("mods_off", k.off);
    cfg_set("cheats_on", k.cheats);
    if (M.proc) refuse_running_listing();
    mods_list();
}

static std::vector<int> g_older_openers;  // openers of earlier presses still running (UI thread)

void mods_open_folder() {
    std::string dir = mods_dir();
    if (!SDL_CreateDirectory(dir.c_str())) SDL_Log("mods: cannot create %s: %s", dir.c_str(), SDL_GetError());
    // An earlier opener still running keeps its window; mods_open_poll
    // collects it once it ends.
    if (M.opener > 0 && waitpid(M.opener, nullptr, WNOHANG) == 0) g_older_openers.push_back(M.opener);
    M.opener = -1;
    // What SDL_OpenURL runs, started here so that its exit code can be read:
    // xdg-open without a file manager fails only after it has started. It
    // starts as every child of the launcher does (app/platform.cpp).
    std::string url = "file://" + dir;
    extern char** environ;
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);  // a game overlay's library is no file manager's
    M.opener = start_program({"xdg-open", url}, env);
    M.open_failed = M.opener < 0;
    if (M.opener < 0) SDL_Log("mods: cannot open %s: %s", dir.c_str(), std::strerror(errno));
}

void mods_open_poll() {
    for (size_t i = 0; i < g_older_openers.size();)
        if (waitpid(g_older_openers[i], nullptr, WNOHANG) != 0) g_older_openers.erase(g_older_openers.begin() + (long)i);
        else i++;
    int status = 0;
    if (M.opener <= 0 || waitpid(M.opener, &status, WNOHANG) != M.opener) return;
    M.opener = -1;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 0) return;
    SDL_Log("mods: the opener of the mods folder ended with %d", code);
    M.open_failed = true;
}

// The member name of obj, added (null) when missing; obj becomes an object
// when it is none.
static Json& member(Json& obj, const char* name) {
    if (obj.kind != 5) obj = Json(), obj.kind = 5;
    for (size_t i = 0; i < obj.keys.size(); i++)
        if (obj.keys[i] == name) return obj.items[i];
    obj.keys.push_back(name);
    obj.items.emplace_back();
    return obj.items.back();
}

void cheat_set(const std::string& id, bool on) {
    Json& list = member(M.data, "cheats_on");
    if (list.kind != 4) list = Json(), list.kind = 4;  // the tool always sends an array; anything else reads as empty
    for (size_t i = 0; i < list.items.size(); i++) {
        if (list.items[i].str("") == id) {
            if (!on) list.items.erase(list.items.begin() + (long)i);
            return;
        }
    }
    if (!on) return;
    Json s;
    s.kind = 3;
    s.text = id;
    list.items.push_back(std::move(s));
}

void mod_move(size_t i, int dir) {
    size_t j = dir < 0 ? i - 1 : i + 1;
    if ((dir < 0 && i == 0) || i >= M.order.size() || j >= M.order.size()) return;
    std::swap(M.order[i], M.order[j]);
    mods_save();
}

void mod_switch(int32_t k) {
    Json& mods = member(M.data, "mods");
    if (mods.kind != 4 || k < 0 || (size_t)k >= mods.items.size()) return;
    Json& mod = mods.items[(size_t)k];
    if (mod.kind != 5) return;
    Json& enabled = member(mod, "enabled");
    bool was = truthy(enabled);
    enabled = Json();
    enabled.kind = 1;
    enabled.boolean = !was;
    mods_save();
}

// A listing of every kind of mod and cheat the tab can show.
static const char* const DEMO_LISTING = R"listing({"mods":[
{"name":"HD Textures","enabled":true,"romfs":true,"replaced":124,"added":12,"other_version":2,"overridden":0,"overridden_by":"","patch_files":0,"other_build":0,"cheats":[],"problem":""},
{"name":"Balance Patch","enabled":true,"romfs":true,"replaced":3,"added":0,"other_version":0,"overridden":1,"overridden_by":"HD Textures","patch_files":1,"other_build":1,"cheats":[],"problem":""},
{"name":"Cheats Pack","enabled":true,"romfs":false,"replaced":0,"added":0,"other_version":0,"overridden":0,"overridden_by":"","patch_files":0,"other_build":0,"problem":"","cheats":[
 {"kind":"code","id":"c0","name":"Master code","master":true},
 {"kind":"heading","id":"c1","name":"--- Player ---"},
 {"kind":"data","id":"c2","name":"Infinite health"},
 {"kind":"data","id":"c3","name":"Moon jump (hold ZL)","keys":1},
 {"kind":"code","id":"c4","name":"Skip intro"},
 {"kind":"restore","id":"c5","name":"Original intro"},
 {"kind":"unsupported","id":"c6","name":"Speed hack","why":"opcode"}]},
{"name":"Old Shaders","enabled":false,"romfs":true,"replaced":8,"added":0,"other_version":0,"overridden":0,"overridden_by":"","patch_files":0,"other_build":2,"cheats":[],"problem":""},
{"name":"Loose Files","enabled":true,"romfs":false,"cheats":[],"problem":"empty"}],
"code":"stale","cheats_on":["c2","c4"]})listing";

void mods_demo(const char* open) {
    if (open && *open) M.unfolded.push_back(open);
    // The tool lists a real mods folder; a release folder has the tool but
    // no mods, and its picture would be an empty tab.
    if (path_is_file(path_join(U.install, "tools/mods_code.py")) && path_is_dir(mods_dir())) return;
    Listing l;
    if (!json_parse(DEMO_LISTING, l.data)) return;
    prepare(l);
    install(std::move(l));
}
