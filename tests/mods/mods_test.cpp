// The mods model: where the mods folder is, the intake of listing runs, the
// keys stored for order and switches, cheat switches, and the stand-in mods
// tool run on the sample mods folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "mods/mods.h"
#include "prepare/prepare.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

const std::string SRC = QM_SOURCE_DIR;

// An install folder with the interpreter link and a mods tool: the real
// stand-in, or a script given as text.
struct Install {
    TempDir dir;
    std::string path = dir / "install";
    EnvVar python{"QMRCH_PYTHON", nullptr};
    explicit Install(const std::string& tool = "") {
        fs::create_directories(path + "/tools");
        fs::create_directories(path + "/deps/python/bin");
        fs::create_symlink("/usr/bin/python3", path + "/deps/python/bin/python3");
        if (tool.empty()) fs::copy_file(SRC + "/tools/mods_code.py", path + "/tools/mods_code.py");
        else write_file(path + "/tools/mods_code.py", tool);
        U = UiState();
        U.install = path;
        M = ModsState();
        g_cfg_at = 0;
    }
    ~Install() {
        setup_free(M.proc);
        M.proc = nullptr;
        setup_wait_released(5000);  // no reaper thread outlives the test
        M = ModsState();
        U = UiState();
        g_cfg_at = 0;
    }
    void cfg(const std::string& text) {
        write_file(path + "/quillmarch.cfg", text);
        g_cfg_at = 0;
    }
    std::string cfg_text() const { return read_file(path + "/quillmarch.cfg"); }
    // The prepared game data that the tool compares mods against.
    void game_data() {
        fs::create_directories(path + "/data/exefs");
        fs::create_directories(path + "/data/romfs");
        fs::copy_file(SRC + "/tests/prepare/sample_game/exefs/main", path + "/data/exefs/main");
        std::string index = "QMRIDX 1\n";
        for (const char* f : {"Data/items.tbl", "Data/quests.tbl", "Map/ashfall.map", "Map/emberkeep.map",
                              "System/version.txt", "Text/en/story.msg", "Text/en/ui.msg"})
            index += std::string("0 1 0 ") + f + "\n";
        write_file(path + "/data/romfs/runtime-index.bin", index);
    }
};

// Frames of the Mods tab (intake only) until cond holds.
bool frames_until(const std::function<bool()>& cond, double secs = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        mods_intake();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs one listing to its end with all of its output taken in one frame: the
// tool touches "ended" as its last act, and intake runs only after that.
void list_in_one_frame(const Install& in) {
    mods_list();
    ASSERT_NE(M.proc, nullptr);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(in.path + "/ended") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(frames_until([] { return !M.proc; }));
}

// A tool that prints lines (Python literal list) and exits with code.
std::string script(const std::string& lines, int code) {
    return "import sys\nfor l in " + lines + ":\n    sys.stdout.write(l + '\\n')\nsys.stdout.flush()\n"
           "open('ended', 'w').close()\nsys.exit(" + std::to_string(code) + ")\n";
}

Json parse(const std::string& text) {
    Json j;
    EXPECT_TRUE(json_parse(text, j)) << text;
    return j;
}

}  // namespace

TEST(ModsDir, ValuesOfTheConfigKey) {
    Install in;
    struct Case {
        const char* value;
        std::string want;
    } cases[] = {
        {"", in.path + "/mods"},     {"x", in.path + "/x"},           {"/srv/mods", "/srv/mods"},
        {"D:\\mods", "D:\\mods"},    {"sub/mods", in.path + "/sub/mods"}, {"/", in.path + "//"},
    };
    for (const Case& c : cases) {
        in.cfg(std::string("fps=30\nmods_dir=") + c.value + "\n");
        EXPECT_EQ(mods_dir(), c.want) << c.value;
    }
}

// Each case: the tool's output lines and exit code, and what the tab then has.
TEST(ModsListing, IntakeOfOneRun) {
    struct Case {
        const char* name;
        const char* lines;
        int code;
        bool loaded, failed;
        size_t mods;       // entries of order when loaded
        const char* first; // name of the first mod shown
    } cases[] = {
        {"one listing", R"(['{"mods":[{"name":"A"},{"name":"B"}],"code":"","cheats_on":[]}'])", 0, true, false, 2, "A"},
        {"chatter around it", R"(['mods: scanning', '{"mods":[{"name":"A"}]}', 'done'])", 0, true, false, 1, "A"},
        {"the last of two wins", R"(['{"mods":[{"name":"A"}]}', '{"mods":[{"name":"B"},{"name":"C"}]}'])", 0, true, false, 2, "B"},
        {"a broken last line is dropped", R"(['{"mods":[{"name":"A"}]}', '{"mods":[oops'])", 0, false, true, 0, ""},
        {"not an object", R"(['{', '[1,2]'])", 0, false, true, 0, ""},
        {"no listing at all", R"(['nothing to say'])", 0, false, true, 0, ""},
        {"failed before a listing", R"(['Traceback: boom'])", 1, false, true, 0, ""},
        {"failed after a listing", R"(['{"mods":[{"name":"A"}]}', 'boom'])", 3, true, false, 1, "A"},
        {"mods of the wrong type", R"(['{"mods":{"name":"A"},"code":7,"cheats_on":"x"}'])", 0, true, false, 0, ""},
        {"garbage", R"(['\x00\xff{{{', '}', '{"mods":[1,"x",null,{"name":12345678901234567890}]}'])", 0, true, false, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install in(script(c.lines, c.code));
        list_in_one_frame(in);
        EXPECT_EQ(M.loaded, c.loaded);
        EXPECT_EQ(M.failed, c.failed);
        EXPECT_EQ(M.order.size(), c.mods);
        if (c.loaded && c.mods) {
            EXPECT_EQ(M.data["mods"][M.order[0]]["name"].str(""), c.first);
        }
        for (size_t i = 0; i < M.order.size(); i++) EXPECT_EQ(M.order[i], (int32_t)i);
    }
}

TEST(ModsListing, NoInterpreterFailsAndRefreshRetries) {
    Install in;
    fs::remove(in.path + "/deps/python/bin/python3");
    mods_list();
    EXPECT_EQ(M.proc, nullptr);
    EXPECT_TRUE(M.failed);
    fs::create_symlink("/usr/bin/python3", in.path + "/deps/python/bin/python3");
    mods_list();  // Refresh
    ASSERT_NE(M.proc, nullptr);
    ASSERT_TRUE(frames_until([] { return !M.proc; }));
    EXPECT_TRUE(M.loaded);
    EXPECT_FALSE(M.failed) << "a listing clears the failure";
}

// The listing is one line whatever its size: 100,000 mods with every member
// are taken in; a line over the listing's own cap is dropped and the tab
// knows why.
TEST(ModsListing, LongListingLines) {
    struct Case {
        const char* name;
        std::string tool;
        bool loaded, too_large;
        size_t mods;
    } cases[] = {
        {"100,000 mods",
         "import json, sys\n"
         "mod = {'enabled': True, 'romfs': True, 'replaced': 0, 'added': 1, 'other_version': 0, 'overridden': 0,\n"
         "       'overridden_by': '', 'patch_files': 0, 'other_build': 0, 'cheats': [], 'problem': ''}\n"
         "mods = [dict(mod, name='Mod %d' % i) for i in range(100000)]\n"
         "sys.stdout.write(json.dumps({'mods': mods, 'code': '', 'cheats_on': []}) + '\\n')\n",
         true, false, 100000},
        {"over the cap",
         "import sys\nsys.stdout.write('{\"mods\":[' + ' ' * " + std::to_string(MODS_LINE_MAX) + " + ']}\\n')\n",
         false, true, 0},
        {"no listing for another reason", "raise SystemExit(1)\n", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install in(c.tool);
        mods_list();
        ASSERT_TRUE(frames_until([] { return !M.proc; }, 60));
        EXPECT_EQ(M.loaded, c.loaded);
        EXPECT_EQ(M.failed, !c.loaded);
        EXPECT_EQ(M.too_large, c.too_large);
        EXPECT_EQ(M.order.size(), c.mods);
        if (c.mods) {
            EXPECT_EQ(M.data["mods"][c.mods - 1]["name"].str(""), "Mod " + std::to_string(c.mods - 1));
        }
    }
}

// The reader thread parses each listing line and hands over the last one it
// read: a long listing followed by a short one shows the short one, whatever
// the frames in between, and a listing that arrives after the tab took an
// earlier one replaces it.
TEST(ModsListing, TheListingShownIsTheLastRead) {
    const std::string many =
        "mods = [{'name': 'Mod %d' % i, 'enabled': True, 'cheats': []} for i in range(20000)]\n"
        "print(json.dumps({'mods': mods}), flush=True)\n";
    const std::string one = "print(json.dumps({'mods': [{'name': 'Last'}]}), flush=True)\n";
    struct Case {
        const char* name;
        std::string tool;
        size_t mods;
        const char* last;
    } cases[] = {
        {"long then short", "import json\n" + many + one, 1, "Last"},
        {"short then long", "import json\n" + one + many, 20000, "Mod 19999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install in(c.tool);
        mods_list();
        ASSERT_TRUE(frames_until([] { return !M.proc; }, 60));
        EXPECT_TRUE(M.loaded);
        ASSERT_EQ(M.order.size(), c.mods);
        EXPECT_EQ(M.data["mods"][c.mods - 1]["name"].str(""), c.last);
    }
    // Two listings of one run with a frame between them that takes the first.
    Install in("import json, os, time\n"
               "print(json.dumps({'mods': [{'name': 'First'}]}), flush=True)\n"
               "while not os.path.exists('go'): time.sleep(0.01)\n"
               "print(json.dumps({'mods': [{'name': 'Second'}, {'name': 'Third'}]}), flush=True)\n");
    mods_list();
    ASSERT_TRUE(frames_until([] { return M.loaded; }));
    EXPECT_EQ(M.data["mods"][0]["name"].str(""), "First");
    write_file(in.path + "/go", "");
    ASSERT_TRUE(frames_until([] { return !M.proc; }));
    ASSERT_EQ(M.order.size(), 2u);
    EXPECT_EQ(M.data["mods"][0]["name"].str(""), "Second");
}

// A tool that never answers is stopped at its deadline; the tab can list again.
TEST(ModsListing, HangingToolIsStopped) {
    Install in("import time\nprint('{\"mods\":[{\"name\":\"A\"}]', flush=True)\ntime.sleep(600)\n");
    mods_list();
    M.deadline = 1;  // long past
    ASSERT_TRUE(frames_until([] { return !M.proc; }, 20));
    EXPECT_TRUE(M.failed);
    EXPECT_FALSE(M.loaded);
}

// A listing asked for while one runs starts once, right after it.
TEST(ModsListing, AgainFlagStartsOneMoreRun) {
    Install in("import os, sys, time\n"
               "n = len(os.listdir('.'))\n"
               "open('run%d' % n, 'w').close()\n"
               "time.sleep(0.3)\n"
               "print('{\"mods\":[{\"name\":\"A\"},{\"name\":\"B\"}]}')\n");
    mods_list();
    mods_list();
    mods_list();
    EXPECT_TRUE(M.again);
    ASSERT_TRUE(frames_until([] { return !M.again && M.proc; }));
    ASSERT_TRUE(frames_until([] { return !M.proc; }));
    int runs = 0;
    for (auto& e : fs::directory_iterator(in.path)) runs += e.path().filename().string().rfind("run", 0) == 0;
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(M.loaded);
}

// The three keys after each kind of change, read back from the file.
TEST(ModsSave, StoredKeys) {
    const char* listing =
        R"({"mods":[{"name":"A","enabled":true},{"name":"B|C","enabled":false},{"name":"D"},)"
        R"({"name":"E","enabled":1}],"cheats_on":["x1","y2",3]})";
    struct Case {
        const char* name;
        std::function<void()> change;
        const char *order, *off, *cheats;
    } cases[] = {
        {"as listed", [] { mods_save(); }, "A|B|C|D|E", "B|C|D", "x1,y2,3"},
        {"first moved down", [] { mod_move(0, 1); }, "B|C|A|D|E", "B|C|D", "x1,y2,3"},
        {"last moved up", [] { mod_move(3, -1); }, "A|B|C|E|D", "B|C|D", "x1,y2,3"},
        {"top cannot move up", [] { mod_move(0, -1); }, "", "", ""},
        {"bottom cannot move down", [] { mod_move(3, 1); }, "", "", ""},
        {"switch on a mod without enabled", [] { mod_switch(2); }, "A|B|C|D|E", "B|C", "x1,y2,3"},
        {"switch off", [] { mod_switch(0); }, "A|B|C|D|E", "A|B|C|D", "x1,y2,3"},
        {"cheat off", [] { cheat_set("y2", false), mods_save(); }, "A|B|C|D|E", "B|C|D", "x1,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install in("print('{}')\n");
        in.cfg("# mine\nfps=30\n");
        M.data = parse(listing);
        M.loaded = true;
        M.order = {0, 1, 2, 3};
        c.change();
        EXPECT_EQ(cfg_get("mods_order"), c.order);
        EXPECT_EQ(cfg_get("mods_off"), c.off);
        EXPECT_EQ(cfg_get("cheats_on"), c.cheats);
        if (*c.order) {
            EXPECT_NE(M.proc, nullptr) << "a save lists again";
            EXPECT_EQ(in.cfg_text().rfind("# mine\nfps=30\n", 0), 0u) << "other lines stay";
        } else {
            EXPECT_EQ(M.proc, nullptr) << "nothing changed, nothing saved";
        }
    }
}

TEST(ModsSave, EmptyListingRemovesTheKeys) {
    Install in("print('{}')\n");
    in.cfg("mods_order=A|B\nfps=30\nmods_off=B\ncheats_on=x\n");
    M.data = parse(R"({"mods":[],"cheats_on":[]})");
    M.loaded = true;
    mods_save();
    EXPECT_EQ(in.cfg_text(), "fps=30\n");
}

// Two quick moves while a listing runs: both apply and write at once, and
// exactly one more listing follows the running one.
TEST(ModsSave, TwoMovesDuringARun) {
    Install in("import os, time\nopen('run%d' % len(os.listdir('.')), 'w').close()\ntime.sleep(0.3)\n"
               "print('{\"mods\":[{\"name\":\"A\"},{\"name\":\"B\"},{\"name\":\"C\"}]}')\n");
    M.data = parse(R"({"mods":[{"name":"A","enabled":true},{"name":"B","enabled":true},{"name":"C","enabled":true}]})");
    M.loaded = true;
    M.order = {0, 1, 2};
    mods_list();
    SetupProc* running = M.proc;
    mod_move(2, -1);
    EXPECT_EQ(cfg_get("mods_order"), "A|C|B");
    mod_move(1, -1);
    EXPECT_EQ(cfg_get("mods_order"), "C|A|B");
    EXPECT_EQ(M.proc, running);
    EXPECT_TRUE(M.again);
    EXPECT_EQ(M.order, (std::vector<int32_t>{2, 0, 1})) << "visible before the listing confirms it";
    ASSERT_TRUE(frames_until([] { return !M.proc && !M.again; }));
    int runs = 0;
    for (auto& e : fs::directory_iterator(in.path)) runs += e.path().filename().string().rfind("run", 0) == 0;
    EXPECT_EQ(runs, 2);
}

// Quick moves and switches while the tool takes longer than the presses: a
// listing that the tool began before the player's last change never comes
// back over it, so no change is lost and the next one starts from the order
// stored. The tool lists what the config holds, as the real one does, and
// counts its runs; the test waits for those states, not for time.
TEST(ModsSave, QuickChangesWhileListingsAreSlow) {
    Install in("import json, time\n"
               "cfg = dict(l.split('=', 1) for l in open('quillmarch.cfg').read().splitlines() if '=' in l)\n"
               "open('runs', 'a').write('run\\n')\n"
               "time.sleep(0.4)\n"
               "names = ['A', 'B', 'C', 'D', 'E']\n"
               "order = [n for n in cfg.get('mods_order', '').split('|') if n in names]\n"
               "order += [n for n in names if n not in order]\n"
               "off = cfg.get('mods_off', '').split('|')\n"
               "print(json.dumps({'mods': [{'name': n, 'enabled': n not in off} for n in order]}))\n");
    in.cfg("fps=30\n");
    ASSERT_TRUE(mods_take(R"({"mods":[{"name":"A","enabled":true},{"name":"B","enabled":true},)"
                          R"({"name":"C","enabled":true},{"name":"D","enabled":true},{"name":"E","enabled":true}]})"));
    auto at = [](const char* name) {
        for (size_t i = 0; i < M.order.size(); i++)
            if (M.data["mods"][M.order[i]]["name"].str("") == name) return i;
        return SIZE_MAX;
    };
    auto shown = [] {
        std::string order, off;
        for (int32_t k : M.order) {
            const Json& mod = M.data["mods"][k];
            order += (order.empty() ? "" : "|") + mod["name"].str("");
            if (!truthy(mod["enabled"])) off += (off.empty() ? "" : "|") + mod["name"].str("");
        }
        return order + " off " + off;
    };
    auto runs = [&in] {
        std::string text = fs::exists(in.path + "/runs") ? read_file(in.path + "/runs") : "";
        return std::count(text.begin(), text.end(), '\n');
    };
    auto switch_off = [&at](const char* name) { mod_switch(M.order[at(name)]); };

    // The first change starts a run; two more come once it has read the
    // config and while it sleeps.
    mod_move(at("A"), 1);
    ASSERT_TRUE(frames_until([&] { return runs() >= 1; }));
    mod_move(at("A"), 1);
    switch_off("C");
    EXPECT_EQ(shown(), "B|C|A|D|E off C");
    // That run ends and the next one has read the config: the first run's
    // listing had its chance to come in and must not have.
    ASSERT_TRUE(frames_until([&] { return runs() >= 2; }));
    EXPECT_EQ(shown(), "B|C|A|D|E off C") << "an older listing came back over the changes";
    // Two more changes, computed from what is stored, while that run sleeps.
    mod_move(at("A"), 1);
    switch_off("B");
    EXPECT_EQ(shown(), "B|C|D|A|E off B|C");
    ASSERT_TRUE(frames_until([&] { return runs() >= 3; }));
    EXPECT_EQ(shown(), "B|C|D|A|E off B|C") << "an older listing came back over the changes";
    ASSERT_TRUE(frames_until([] { return !M.proc && !M.again; }));
    g_cfg_at = 0;
    EXPECT_EQ(cfg_get("mods_order"), "B|C|D|A|E");
    EXPECT_EQ(cfg_get("mods_off"), "B|C");
    EXPECT_EQ(shown(), "B|C|D|A|E off B|C") << "the last listing is the tool's word on the last change";
    EXPECT_EQ(M.order, (std::vector<int32_t>{0, 1, 2, 3, 4})) << "the tool's own order is shown";
    EXPECT_EQ(runs(), 3);
    EXPECT_TRUE(M.loaded);
    EXPECT_FALSE(M.failed) << "a refused listing is no failure";
}

TEST(ModsSave, CheatSet) {
    struct Case {
        const char* before;  // the listing's cheats_on, or "" for none
        const char* id;
        bool on;
        const char* after;
    } cases[] = {
        {R"(["a","b"])", "c", true, "a,b,c"},     {R"(["a","b"])", "a", true, "a,b"},
        {R"(["a","b","a"])", "a", false, "b,a"},  {R"(["a","b"])", "z", false, "a,b"},
        {"", "a", true, "a"},                     {R"("a,b")", "c", true, "c"},
        {R"([1,"b"])", "1", false, "b"},          {"[]", "ab", false, ""},
        {R"(["a","b\nc","d"])", "e", true, "a,d,e"}, {R"(["x\r"])", "y", true, "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " " + c.id);
        M = ModsState();
        M.data = parse(*c.before ? std::string(R"({"mods":[],"cheats_on":)") + c.before + "}" : R"({"mods":[]})");
        cheat_set(c.id, c.on);
        EXPECT_EQ(mods_keys().cheats, c.after);
    }
    M = ModsState();
}

// A mod name or a cheat id with a line break cannot go into the config file:
// only that item is left out, every other choice is stored, and each is
// logged once however often the choices are saved.
TEST(ModsSave, LineBreaksLeaveOutOnlyTheirItem) {
    Install in("print('{}')\n");
    static int logged;
    logged = 0;
    SDL_LogOutputFunction old_fn;
    void* old_data;
    SDL_GetLogOutputFunction(&old_fn, &old_data);
    SDL_SetLogOutputFunction(
        [](void*, int, SDL_LogPriority, const char* msg) { logged += std::strstr(msg, "line break") != nullptr; },
        nullptr);
    M.data = parse(R"({"mods":[{"name":"A"},{"name":"Two\nlines"},{"name":"C","enabled":true}],)"
                   R"("cheats_on":["c1","c2\r\nc3","c4"]})");
    M.loaded = true;
    M.order = {0, 1, 2};
    mods_save();
    mod_move(1, 1);
    SDL_SetLogOutputFunction(old_fn, old_data);
    EXPECT_EQ(cfg_get("mods_order"), "A|C");
    EXPECT_EQ(cfg_get("mods_off"), "A");
    EXPECT_EQ(cfg_get("cheats_on"), "c1,c4");
    EXPECT_EQ(logged, 2);
}

// The details line under a mod's name; counts the listing leaves out read as 0.
TEST(ModsDetails, LineOfEachMod) {
    struct Case {
        const char* mod;
        const char *en, *ru;
    } cases[] = {
        {R"({"romfs":true,"added":1})", "replaces 0 game files, adds 1", "заменяет файлов игры: 0, добавляет: 1"},
        {R"({"romfs":true,"replaced":"","added":null})", "replaces 0 game files, adds 0",
         "заменяет файлов игры: 0, добавляет: 0"},
        {R"({"romfs":true,"replaced":3,"added":0,"other_version":2,"overridden":1,"overridden_by":"B","patch_files":1})",
         "replaces 3 game files, adds 0 \u00b7 2 named for another game version \u00b7 1 of its files taken by B above "
         "\u00b7 code patch",
         "заменяет файлов игры: 3, добавляет: 0 \u00b7 для другой версии игры: 2 \u00b7 B выше перекрывает его файлы: 1 "
         "\u00b7 патч кода"},
        {R"({"romfs":false,"replaced":5,"other_build":1,"cheats":[{},{}]})",
         "code patch for another game version: not used \u00b7 cheats: 2",
         "патч кода для другой версии игры: не используется \u00b7 читы: 2"},
        {R"({"romfs":true,"problem":"empty","cheats":[{}]})", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mod);
        Json mod = parse(c.mod);
        g_lang = LANG_EN;
        EXPECT_EQ(mod_details(mod), c.en ? c.en : T("mod_empty"));
        g_lang = LANG_RU;
        EXPECT_EQ(mod_details(mod), c.ru ? c.ru : T("mod_empty"));
    }
    g_lang = LANG_EN;
}

// Bad listings: whatever the members hold, the keys are built without a
// crash, names stay as they are and 10,000 mods are taken in.
TEST(ModsSave, HostileListings) {
    Install in("print('{}')\n");
    std::string big = R"({"mods":[)";
    for (int i = 0; i < 10000; i++) big += (i ? "," : "") + std::string(R"({"name":"m)") + std::to_string(i) + R"("})";
    big += "]}";
    struct Case {
        std::string listing;
        size_t mods;
        const char* order;
    } cases[] = {
        {R"({"mods":[{"name":"a|b","enabled":"yes"},{"name":"\u00ff\ud800x","enabled":1e308}]})", 2, "a|b|\xc3\xbf"},
        {R"({"mods":[{},{"name":null},{"name":1e300,"replaced":-1e308,"cheats":"x"}]})", 3, "1e+300"},
        {big, 10000, nullptr},
    };
    for (const Case& c : cases) {
        M = ModsState();
        M.data = parse(c.listing);
        M.loaded = true;
        for (size_t i = 0; i < M.data["mods"].items.size(); i++) M.order.push_back((int32_t)i);
        ModsKeys k = mods_keys();
        EXPECT_EQ(M.order.size(), c.mods);
        if (c.order) {
            EXPECT_EQ(k.order.substr(0, std::strlen(c.order)), c.order);
        } else {
            EXPECT_EQ(k.off.size(), k.order.size()) << "no enabled member: all are off";
        }
    }
}

// The stand-in tool on the sample mods folder, stored order first.
TEST(ModsTool, ListsTheSampleMods) {
    Install in;
    in.game_data();
    fs::copy(SRC + "/tests/mods/sample_mods", in.path + "/mods", fs::copy_options::recursive);
    in.cfg("mods_order=Cheats Pack|Gone|Balance Patch\nmods_off=Balance Patch\n");
    mods_list();
    ASSERT_TRUE(frames_until([] { return !M.proc; }));
    ASSERT_TRUE(M.loaded);
    const Json& mods = M.data["mods"];
    ASSERT_EQ(mods.items.size(), 5u);
    struct Want {
        const char* name;
        bool enabled;
        int replaced, added, other_version, overridden;
        const char* by;
        int patches, other_build, cheats;
        const char* problem;
    } want[] = {
        {"Cheats Pack", true, 0, 0, 0, 0, "", 0, 0, 10, ""},
        {"Balance Patch", false, 1, 0, 0, 0, "", 1, 1, 0, ""},
        {"HD Textures", true, 2, 1, 1, 0, "", 0, 0, 0, ""},
        {"Loose Files", true, 0, 0, 0, 0, "", 0, 0, 0, "empty"},
        {"Old|Version", true, 1, 0, 0, 0, "", 0, 0, 0, "bad_name"},
    };
    for (size_t i = 0; i < 5; i++) {
        const Json& m = mods[i];
        const Want& w = want[i];
        SCOPED_TRACE(w.name);
        // Every member, zero counts and empty texts too.
        std::string keys;
        for (const std::string& k : m.keys) keys += k + " ";
        EXPECT_EQ(keys, "name enabled romfs replaced added other_version overridden overridden_by patch_files "
                        "other_build cheats problem ");
        EXPECT_EQ(m["name"].str(""), w.name);
        EXPECT_EQ(truthy(m["enabled"]), w.enabled);
        EXPECT_EQ(m["replaced"].num(0), w.replaced);
        EXPECT_EQ(m["added"].num(0), w.added);
        EXPECT_EQ(m["other_version"].num(0), w.other_version);
        EXPECT_EQ(m["overridden"].num(0), w.overridden);
        EXPECT_EQ(m["overridden_by"].str(""), w.by);
        EXPECT_EQ(m["patch_files"].num(0), w.patches);
        EXPECT_EQ(m["other_build"].num(0), w.other_build);
        EXPECT_EQ(m["cheats"].items.size(), (size_t)w.cheats);
        EXPECT_EQ(m["problem"].str(""), w.problem);
    }
    // Cheat kinds, in file order.
    std::string kinds;
    for (const Json& c : mods[0]["cheats"].items)
        kinds += c["kind"].str("") + (truthy(c["master"]) ? "*" : "") + (c["keys"].num(0) > 0 ? "+keys" : "") +
                 (c["why"].str("").empty() ? "" : ":" + c["why"].str("")) + " ";
    EXPECT_EQ(kinds, "code* heading data data data+keys heading code restore unsupported:opcode unsupported:unreadable ");
    EXPECT_EQ(M.data["code"].str(""), "stale") << "the master cheat and the patch wait for a build";

    // Switching Balance Patch on makes its item file win over HD Textures'.
    mod_switch(1);
    ASSERT_TRUE(frames_until([] { return !M.proc; }));
    EXPECT_EQ(M.data["mods"][2]["overridden"].num(0), 1);
    EXPECT_EQ(M.data["mods"][2]["overridden_by"].str(""), "Balance Patch");

    // Cheat ids are stable across listings.
    std::string id = M.data["mods"][0]["cheats"][2]["id"].str("");
    EXPECT_EQ(id.find(','), std::string::npos);
    M.loaded = false;
    mods_list();
    ASSERT_TRUE(frames_until([] { return !M.proc; }));
    EXPECT_EQ(M.data["mods"][0]["cheats"][2]["id"].str(""), id);
}

// "build" clears the stale mark; switching a cheat on makes it stale again.
TEST(ModsTool, BuildClearsStale) {
    Install in;
    in.game_data();
    fs::copy(SRC + "/tests/mods/sample_mods", in.path + "/mods", fs::copy_options::recursive);
    auto listing = [&] {
        RunResult r = run_process("/bin/sh", {"-c", "cd '" + in.path + "' && python3 tools/mods_code.py list"}, {});
        Json j;
        EXPECT_TRUE(json_parse(r.out_err.substr(r.out_err.rfind("\n{") + 1), j)) << r.out_err;
        return j;
    };
    EXPECT_EQ(listing()["code"].str(""), "stale");
    RunResult b = run_process("/bin/sh", {"-c", "cd '" + in.path + "' && python3 tools/mods_code.py build"}, {});
    EXPECT_EQ(b.code, 0) << b.out_err;
    Json j = listing();
    EXPECT_EQ(j["code"].str(""), "");
    const Json& pack = j["mods"][1];
    ASSERT_EQ(pack["name"].str(""), "Cheats Pack") << "the other mods by name";
    in.cfg("cheats_on=" + pack["cheats"][2]["id"].str("") + "\n");
    EXPECT_EQ(listing()["code"].str(""), "stale");
}

// Folder names the tool cannot store as they are: not UTF-8, or a line break.
TEST(ModsTool, AwkwardFolderNames) {
    Install in;
    fs::create_directories(in.path + "/mods/caf\xe9/romfs");
    fs::create_directories(in.path + "/mods/two\nlines/cheats");
    mods_list();
    ASSERT_TRUE(frames_until([] { return !M.proc; }));
    ASSERT_TRUE(M.loaded);
    ASSERT_EQ(M.data["mods"].items.size(), 2u);
    EXPECT_EQ(M.data["mods"][0]["name"].str(""), "caf\xef\xbf\xbd");
    EXPECT_EQ(M.data["mods"][0]["problem"].str(""), "name_encoding");
    EXPECT_EQ(M.data["mods"][1]["problem"].str(""), "line_break");
    mods_save();
    EXPECT_EQ(cfg_get("mods_order"), "caf\xef\xbf\xbd") << "a name with a line break is never written";
}
