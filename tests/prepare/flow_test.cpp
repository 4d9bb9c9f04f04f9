// Decisions of the preparation flow on small folder trees: which builder is
// used, whether an install is finished, stale or half done, space and time
// estimates, the builder's command line and the install folder the user picks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "json/json.h"
#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

void touch(const std::string& path, const std::string& text = "x") {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, text);
}

// A launcher root with its builder and version, and a separate install folder.
struct Tree {
    TempDir dir;
    std::string root = dir / "root", install = dir / "install";
    EnvVar appimage{"APPIMAGE", dir / "x.AppImage"};  // settings land in dir
    EnvVar python{"QMRCH_PYTHON", nullptr};
    Tree(const char* root_version = "Quillmarch 0.2.0") {
        U = UiState();
        touch(root + "/tools/setup.py");
        touch(root + "/VERSION.txt", root_version);
        fs::create_directories(install);
        U.root = root;
    }
    ~Tree() { U = UiState(); }
    // An install that holds a builder of the given version.
    void package_install(const char* version) {
        touch(install + "/tools/setup.py");
        touch(install + "/VERSION.txt", version);
    }
    void game(const std::string& setup_json) {
        touch(install + "/linux/quillmarch");
        touch(install + "/quillmarch.cfg");
        touch(install + "/data/setup.json", setup_json);
    }
};

}  // namespace

TEST(Flow, GameExecutable) {
    Tree t;
    fs::create_directories(t.install + "/quillmarch");  // a folder is no game
    EXPECT_EQ(game_exe(t.install), "");
    fs::remove(t.install + "/quillmarch");
    touch(t.install + "/quillmarch");
    EXPECT_EQ(game_exe(t.install), t.install + "/quillmarch");
    touch(t.install + "/linux/quillmarch");
    EXPECT_EQ(game_exe(t.install), t.install + "/linux/quillmarch");
}

TEST(Flow, CopyAndStaleDecisions) {
    struct Case {
        const char* name;
        const char* install_version;  // null: no builder in the install folder
        const char* setup_json;       // null: no game installed
        bool same_folder;
        bool needs_copy, stale;
    } cases[] = {
        {"install is the root", nullptr, nullptr, true, false, false},
        {"fresh folder", nullptr, nullptr, false, true, false},
        {"same package", "Quillmarch 0.2.0", nullptr, false, false, false},
        {"older package", "Quillmarch 0.1.9", nullptr, false, true, false},
        {"newer package stays", "Quillmarch 0.3.0", nullptr, false, false, false},
        {"installed, current", "Quillmarch 0.2.0", R"({"package":"Quillmarch 0.2.0","romfs":"r"})", false, false, false},
        {"installed by another line", "Quillmarch 0.2.0", R"({"package":"Quillmarch 0.1.0"})", false, false, true},
        {"installed, older package", "Quillmarch 0.1.9", R"({"package":"Quillmarch 0.1.9"})", false, true, true},
        {"damaged state file", "Quillmarch 0.2.0", "{\"package\":\"Quillmarch 0.2.0\",", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        if (c.install_version) t.package_install(c.install_version);
        if (c.setup_json) t.game(c.setup_json);
        use_install(c.same_folder ? t.root : t.install);
        EXPECT_EQ(needs_copy(), c.needs_copy);
        EXPECT_EQ(stale(), c.stale);
        EXPECT_EQ(installed(), c.setup_json != nullptr);
        EXPECT_EQ(U.package, c.install_version || c.same_folder ? U.install : t.root);
    }
}

TEST(Flow, HalfDoneAndReadyData) {
    Tree t;
    use_install(t.install);
    EXPECT_FALSE(started_before());
    touch(t.install + "/data/setup.json", R"({"romfs":"x"})");
    EXPECT_TRUE(started_before());
    EXPECT_FALSE(data_ready()) << "the data files are missing";
    for (const char* f : {"data/romfs/romfs.bin", "data/romfs/runtime-index.bin", "data/exefs/main"})
        touch(t.install + "/" + f);
    EXPECT_TRUE(data_ready());
    touch(t.install + "/Quillmarch-SteamDeck.tar");
    EXPECT_FALSE(started_before()) << "the Deck package means the run finished";
    touch(t.install + "/data/setup.json", R"({"romfs":""})");
    EXPECT_FALSE(data_ready());
}

TEST(Flow, SpaceAndTimeEstimates) {
    Tree t;
    use_install(t.root);
    EXPECT_EQ(need_gb(), std::make_pair(false, 40.0));
    use_install(t.install);
    EXPECT_EQ(need_gb(), std::make_pair(true, 41.0));
    EXPECT_EQ(gb(40.5), "41");
    EXPECT_EQ(gb(12.49), "12");
    EXPECT_EQ(gb(NAN), "0");
    EXPECT_EQ(gb(-3), "0");
    EXPECT_EQ(gb(1e300), "1000000000000");

    struct Case {
        const char* setup_json;
        int lo, hi;
    } cases[] = {{nullptr, 30, 40}, {R"({"full_secs":600})", 5, 15}, {R"({"full_secs":3600})", 50, 70},
                 {R"({"full_secs":-5})", 30, 40},
                 // Hostile figures: no measurement, or the largest one kept (SECS_MAX).
                 {R"({"full_secs":NaN})", 30, 40}, {R"({"full_secs":-Infinity})", 30, 40},
                 {R"({"full_secs":"x"})", 30, 40}, {R"({"full_secs":"inf"})", 150000, 191670},
                 {R"({"full_secs":1e308})", 150000, 191670},
                 {R"({"full_secs":Infinity})", 150000, 191670}};
    for (const Case& c : cases) {
        if (c.setup_json) touch(t.install + "/data/setup.json", c.setup_json);
        EXPECT_EQ(wait_minutes(), std::make_pair(c.lo, c.hi)) << (c.setup_json ? c.setup_json : "none");
    }
}

TEST(Flow, BuilderCommandLine) {
    Tree t;
    use_install(t.root);
    U.dump = "/games/Embervale copy";
    U.dump_state = 3;
    auto args = [] {
        EnvVar cpus("QMRCH_LAUNCHER_CPUS", "4");
        return setup_args();
    }();
    std::vector<std::string> want = {python_path(t.root), t.root + "/tools/setup.py", "--json", "--cpus", "4",
                                     "--dump", "/games/Embervale copy", "--platform", "linux"};
    EXPECT_EQ(args, want);

    U.dump_state = 4;  // data ready: no game folder even though one is remembered
    U.full_rebuild = true;
    EnvVar cpus("QMRCH_LAUNCHER_CPUS", nullptr);
    args = setup_args();
    want = {python_path(t.root), t.root + "/tools/setup.py", "--json", "--cpus", std::to_string(logical_cpus()),
            "--full", "--platform", "linux"};
    EXPECT_EQ(args, want);
}

TEST(Flow, InstallFolderPickedByTheUser) {
    Tree t;
    touch(t.dir / "full/some.file");
    fs::create_directories(t.dir / "empty");
    struct Case {
        std::string picked, install, setting;
    } cases[] = {
        {t.dir / "full", t.dir / "full/Quillmarch", t.dir / "full/Quillmarch"},
        {t.dir / "empty", t.dir / "empty", t.dir / "empty"},
        {t.root + "/", t.root, ""},
    };
    for (const Case& c : cases) {
        install_chosen(c.picked);
        EXPECT_EQ(U.install, c.install) << c.picked;
        EXPECT_EQ(settings_load().get("install"), c.setting) << c.picked;
    }
}

TEST(Flow, FirstScreen) {
    struct Case {
        const char* name;
        bool python, game, dump;
        bool busy;  // another launcher's builder holds the install folder's lock
        int screen, dump_state;
    } cases[] = {
        {"no interpreter, nothing installed", false, false, false, false, 5, 0},
        {"no interpreter, game installed", false, true, false, false, 3, 0},
        {"installed and folder known", true, true, true, false, 3, 0},
        {"installed, folder unknown, no data", true, true, false, false, 0, 0},
        {"nothing yet", true, false, false, false, 0, 0},
        {"installed, but a builder still runs there", true, true, true, true, 0, 1},  // the folder being checked
        {"nothing yet, a builder runs there", true, false, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        if (c.python) {
            fs::create_directories(t.root + "/deps/python/bin");
            fs::create_symlink("/usr/bin/python3", t.root + "/deps/python/bin/python3");
        }
        if (c.game) t.game(R"({"package":"Quillmarch 0.2.0"})");
        use_install(t.install);
        int other = -1;
        if (c.busy) {
            other = open((t.install + "/" + LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        }
        g_lock = FolderLock();
        if (c.dump) U.dump = "/somewhere";
        choose_first_screen();
        EXPECT_EQ(U.screen, c.screen);
        EXPECT_EQ(U.dump_state, c.dump_state);
        EXPECT_EQ(U.can_build, c.python);
        EXPECT_EQ(g_lock.asked, c.busy) << "the question about the other preparation";
        g_lock = FolderLock();
        if (other >= 0) close(other);
    }
}

// A stopped run leaves for the play screen while the game is installed and
// not stale; otherwise for the setup screen, where a good game folder stays
// as it was and a forgotten one is looked at again.
TEST(Flow, ScreenAfterAStoppedRun) {
    struct Case {
        const char* name;
        const char* setup_json;  // null: no game installed
        int dump_state_before;
        int screen, dump_state;
    } cases[] = {
        {"installed, this package", R"({"package":"Quillmarch 0.2.0"})", 0, 3, 0},
        {"installed by another package", R"({"package":"Quillmarch 0.1.0"})", 0, 0, 2},
        {"not installed, good folder kept", nullptr, 3, 0, 3},
        {"not installed, folder state lost", nullptr, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        if (c.setup_json) t.game(c.setup_json);
        use_install(t.install);
        U.dump = t.dir / "game";
        U.dump_state = c.dump_state_before;
        U.screen = 1;
        screen_after_stop();
        EXPECT_EQ(U.screen, c.screen);
        // No interpreter here: a new check of the remembered folder ends at
        // once (2), which shows that it was started.
        EXPECT_EQ(U.dump_state, c.dump_state);
        EXPECT_EQ(U.dump, t.dir / "game");
    }
}

// A folder whose name holds a line break is refused, for the game and for the
// install, with a message, and never reaches the settings file.
TEST(Flow, FolderNamesWithLineBreaksAreRefused) {
    for (const char* brk : {"\n", "\r"}) {
        Tree t;
        std::string odd = t.dir / (std::string("games") + brk + "install=x");
        fs::create_directories(odd);
        install_chosen(odd);
        EXPECT_EQ(U.install, "");
        EXPECT_EQ(U.install_error, "path_newline");
        EXPECT_TRUE(has_text(U.install_error.c_str()));
        check_dump(odd);
        EXPECT_EQ(U.dump_state, 2);
        EXPECT_EQ(U.dump_error, "path_newline");
        EXPECT_EQ(U.check_proc, nullptr) << "no check started";
        save();
        EXPECT_EQ(read_file(settings_path()).find("install=x"), std::string::npos);

        install_chosen(t.install);  // a sound pick clears the message
        EXPECT_EQ(U.install, t.install);
        EXPECT_EQ(U.install_error, "");
    }
}
