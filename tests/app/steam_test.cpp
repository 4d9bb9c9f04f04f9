// The game in the Steam library: the shortcut id against values computed by
// an independent CRC-32 (Python's zlib), our entry added, updated and removed
// in documents other programs wrote, Steam's folders found in a fake home of
// each layout, the files of one account changed (and refused untouched), the
// running Steam seen through a process list, and the terminal command.
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/steam.h"
#include "tests/app/vdf_bytes.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {


// Two entries of the player's, as another program wrote them.
std::string their_entry(int n) {
    // Entry 0 gets the id 0x90000000, which the account test uses again to name a picture of the
    // player's own. The entries carry no icon or start folder, so a writer that filled in missing
    // fields would fail the byte comparisons below.
    return i32("appid", 0x90000000u + n) + str("AppName", "Game " + std::to_string(n)) +
           str("Exe", "\"/games/g" + std::to_string(n) + "\"") + str("LaunchOptions", "-fast") +
           map("tags", str("0", "Favourites"));
}
// The last byte closes the root map; each nested map is closed by its own helper call.
std::string theirs() { return map("shortcuts", map("0", their_entry(0)) + map("1", their_entry(1))) + "\x08"; }

// The check is an EXPECT because ASSERT needs a function that returns void. After a failed read
// the test goes on with whatever root holds.
VdfNode parse(const std::string& bytes) {
    VdfNode root;
    std::string why;
    EXPECT_TRUE(vdf_read(bytes, root, why)) << why;
    return root;
}
// Serialising a node gives the tests one value to compare that covers keys, types, order and
// nested entries together.
std::string bytes_of(const VdfNode& n) {
    std::string out, why;
    EXPECT_TRUE(vdf_write(n, out, why)) << why;
    return out;
}
// The root must have a "shortcuts" node, since the result of find is dereferenced unchecked. The
// reference points into root: given a temporary, it may be used only within the same full
// expression.
const VdfNode& list_of(const VdfNode& root) { return *root.find("shortcuts"); }

// The two paths differ in their folder alone, so a move changes Exe, StartDir and the id, while
// the file name stays the same.
const std::string PROGRAM = "/home/deck/Applications/Quillmarch.AppImage";
const std::string MOVED = "/home/deck/Games/Quillmarch.AppImage";

}  // namespace

TEST(Steam, ShortcutIdMatchesKnownValues) {
    struct Case {
        std::string bytes;
        uint32_t crc;
    };
    // 0xCBF43926 is the standard check value of CRC-32 for the digits 1 to 9. Empty input gives 0
    // because the initial and the final inversion cancel out.
    const Case crcs[] = {{"", 0}, {"123456789", 0xCBF43926u}, {"The quick brown fox jumps over the lazy dog", 0x414FA339u}};
    for (const Case& c : crcs) EXPECT_EQ(steam_crc32(c.bytes), c.crc) << c.bytes;

    struct IdCase {
        std::string program;
        uint32_t id;
    };
    // The paths cover a space and letters outside ASCII. All three ids lie above 2147483647, the
    // largest signed 32-bit number, so they have to be kept and compared as unsigned.
    const IdCase ids[] = {
        {"/tmp/My Games/Quillmarch.AppImage", 2191931859u},
        {"/home/deck/Applications/Quillmarch.AppImage", 2665913767u},
        {"/home/deck/Игры/quillmarch/AppRun", 3875832770u},
    };
    for (const IdCase& c : ids) {
        // The quotes are part of what is hashed: an id is computed from the quoted path, and a
        // caller passing the bare path would get another id.
        EXPECT_EQ(steam_quote(c.program), "\"" + c.program + "\"");
        EXPECT_EQ(steam_shortcut_id(steam_quote(c.program), "Quillmarch"), c.id) << c.program;
    }
}

// Our entry through its life in a document: added after the player's own,
// a second addition that changes nothing, a moved program, removal.
TEST(Steam, OurEntryAddedUpdatedAndRemoved) {
    struct Case {
        const char* name;
        std::string before;
        int their_count;  // entries of the player's in before
    };
    // An input of no bytes and a root map that is closed at once both count as readable documents
    // without entries. Only the third case has entries that could be damaged.
    const Case cases[] = {
        {"empty file", "", 0},
        {"no shortcuts list yet", "\x08", 0},
        {"another program's file", theirs(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VdfNode root = parse(c.before);
        SteamChange change;
        // Starts at 1 so that the 0 expected after an addition shows that shortcuts_put itself set
        // it.
        uint32_t old_id = 1;
        std::string why;
        ASSERT_TRUE(shortcuts_put(root, PROGRAM, "/grid/icon.png", change, old_id, why)) << why;
        EXPECT_EQ(change, STEAM_ADDED);
        EXPECT_EQ(old_id, 0u);
        const VdfNode& list = list_of(root);
        ASSERT_EQ((int)list.kids.size(), c.their_count + 1);
        const VdfNode& ours = list.kids.back();
        // Entries are keyed by their position in decimal: after the player's "0" and "1" ours
        // becomes "2", and in an empty list it is "0".
        EXPECT_EQ(ours.key, std::to_string(c.their_count));
        EXPECT_EQ(ours.text("AppName"), "Quillmarch");
        EXPECT_EQ(ours.text("Exe"), "\"" + PROGRAM + "\"");
        EXPECT_EQ(ours.text("StartDir"), "\"/home/deck/Applications/\"");
        EXPECT_EQ(ours.text("LaunchOptions"), "--play");
        EXPECT_EQ(ours.text("icon"), "/grid/icon.png");
        EXPECT_EQ((uint32_t)ours.int_of("appid"), 2665913767u);
        for (int i = 0; i < c.their_count; i++)
            EXPECT_EQ(bytes_of(list.kids[i]), bytes_of(parse(theirs()).find("shortcuts")->kids[i]))
                << "the player's entry " << i << " is kept byte for byte";

        // Pressed again: nothing changes, no second entry.
        std::string once = bytes_of(root);
        // The same program and icon are passed again, so the document must come out identical to
        // the byte, not merely with the same number of entries.
        ASSERT_TRUE(shortcuts_put(root, PROGRAM, "/grid/icon.png", change, old_id, why));
        EXPECT_EQ(change, STEAM_SAME);
        EXPECT_EQ(bytes_of(root), once);

        // The player set options of their own in Steam, then the AppImage moved.
        root.find("shortcuts")->kids.back().set_text("LaunchOptions", "--play %command%");
        // The entry still holds the id of PROGRAM, which differs from the id of MOVED, so it is
        // its name that identifies it here.
        ASSERT_TRUE(shortcuts_put(root, MOVED, "/grid/moved.png", change, old_id, why));
        EXPECT_EQ(change, STEAM_UPDATED);
        // On an update old_id is the id the entry had before. Pictures are filed under the id, so
        // this is what is needed to find the ones that have gone stale.
        EXPECT_EQ(old_id, 2665913767u);
        ASSERT_EQ((int)list_of(root).kids.size(), c.their_count + 1) << "still one entry of ours";
        const VdfNode& moved = list_of(root).kids.back();
        EXPECT_EQ(moved.text("Exe"), "\"" + MOVED + "\"");
        EXPECT_EQ(moved.text("StartDir"), "\"/home/deck/Games/\"");
        EXPECT_EQ(moved.text("LaunchOptions"), "--play %command%") << "the player's options stay";
        EXPECT_EQ((uint32_t)moved.int_of("appid"), steam_shortcut_id("\"" + MOVED + "\"", "Quillmarch"));

        std::vector<uint32_t> gone;
        EXPECT_EQ(shortcuts_drop(root, MOVED, gone), STEAM_REMOVED);
        // The ids of removed entries are handed back because the document no longer holds them,
        // and the picture names depend on them.
        EXPECT_EQ(gone, std::vector<uint32_t>{steam_shortcut_id("\"" + MOVED + "\"", "Quillmarch")});
        // Where the list did not exist before, shortcuts_put created it and removal leaves it
        // there empty, so the expected bytes are those of an empty list. The player's file, which
        // had a list, must return to its exact bytes.
        EXPECT_EQ(bytes_of(root), c.before.empty() || c.before == "\x08" ? bytes_of(parse(map("shortcuts", "") + "\x08"))
                                                                         : c.before)
            << "removal gives back the player's file";
        // Removing what is not there is reported as absent, not as an error.
        EXPECT_EQ(shortcuts_drop(root, MOVED, gone), STEAM_ABSENT);
    }
}

// Our entry is found by its name when the program moved, and by its id when
// the player renamed it; removal numbers the remaining entries without gaps.
TEST(Steam, FindsOurEntryByNameOrIdAndRenumbers) {
    const uint32_t id = steam_shortcut_id(steam_quote(PROGRAM), "Quillmarch");
    // The id 5 and the old path match nothing, which leaves the name as the only clue. Its keys
    // are in lower case, so the lookup must not depend on the case of a key.
    std::string by_name = i32("appid", 5) + str("appname", "Quillmarch") + str("exe", "\"/old/place/AppRun\"");
    std::string by_id = i32("appid", id) + str("AppName", "My RPG") + str("Exe", steam_quote(PROGRAM));
    for (const std::string& ours : {by_name, by_id}) {
        // Ours stands between two of the player's entries, so that its removal leaves a gap in the
        // keys 0, 1, 2.
        VdfNode root = parse(map("shortcuts", map("0", their_entry(0)) + map("1", ours) + map("2", their_entry(2))) + "\x08");
        // The result is a position in the list, here the middle one.
        EXPECT_EQ(shortcuts_ours(list_of(root), id), 1);
        SteamChange change;
        uint32_t old_id;
        std::string why;
        ASSERT_TRUE(shortcuts_put(root, PROGRAM, "", change, old_id, why));
        EXPECT_EQ(list_of(root).kids.size(), 3u) << "updated in place, not added";
        std::vector<uint32_t> gone;
        EXPECT_EQ(shortcuts_drop(root, PROGRAM, gone), STEAM_REMOVED);
        ASSERT_EQ(list_of(root).kids.size(), 2u);
        // "Game 2" was stored under key "2" and moves down to "1" once the entry before it is
        // gone.
        EXPECT_EQ(list_of(root).kids[1].key, "1");
        EXPECT_EQ(list_of(root).kids[1].text("AppName"), "Game 2");
    }
    // A "shortcuts" node of the wrong type is refused with a reason; it is not replaced by a list.
    VdfNode odd = parse(str("shortcuts", "not a list") + "\x08");
    SteamChange change;
    uint32_t old_id;
    std::string why;
    EXPECT_FALSE(shortcuts_put(odd, PROGRAM, "", change, old_id, why));
    EXPECT_NE(why.find("not a list"), std::string::npos);
}

// The three places Steam lives in, alone and linked to each other.
TEST(Steam, FindsTheSteamFoldersAndAccountsOfEachLayout) {
    struct Case {
        const char* name;
        std::vector<const char*> dirs;                                // made under home
        std::vector<std::pair<const char*, const char*>> links;       // link, target under home
        std::vector<std::string> roots;                               // expected, under home
    };
    // When one place links to another, both resolve to the same folder and it must be listed once,
    // or its accounts would be handled twice. With two separate installs the native one comes
    // first.
    const Case cases[] = {
        {"~/.local/share/Steam", {".local/share/Steam/userdata"}, {}, {".local/share/Steam"}},
        {"~/.steam/steam", {".steam/steam/userdata"}, {}, {".steam/steam"}},
        {"Flatpak", {".var/app/com.valvesoftware.Steam/.local/share/Steam/userdata"}, {},
         {".var/app/com.valvesoftware.Steam/.local/share/Steam"}},
        {"~/.steam/steam a link to ~/.local/share/Steam", {".local/share/Steam/userdata", ".steam"},
         {{".steam/steam", ".local/share/Steam"}}, {".local/share/Steam"}},
        {"a native and a Flatpak Steam",
         {".local/share/Steam/userdata", ".var/app/com.valvesoftware.Steam/.local/share/Steam/userdata"}, {},
         {".local/share/Steam", ".var/app/com.valvesoftware.Steam/.local/share/Steam"}},
        {"a Steam folder without userdata", {".local/share/Steam"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        // Folders are made before links, because a link needs its parent: the linked case lists
        // ".steam" for that reason.
        for (const char* d : c.dirs) fs::create_directories(home / d);
        for (auto& [link, target] : c.links) fs::create_symlink(home / target, home / link);
        std::vector<std::string> want;
        // The roots are reported with links resolved, so the expected paths are resolved too; the
        // temporary folder may itself lie behind a link.
        for (const std::string& r : c.roots) want.push_back(fs::canonical(home / r).string());
        std::vector<std::string> roots = steam_roots(home.path);
        EXPECT_EQ(roots, want);
        for (const std::string& root : roots) {
            // "0" and "notanumber" have a config folder like the real accounts and must still be
            // left out, so the name has to be checked as well as the folder.
            for (const char* id : {"0", "1234", "777", "notanumber"}) fs::create_directories(root + "/userdata/" + id + "/config");
            fs::create_directories(root + "/userdata/55");  // no config: never logged in here
        }
        std::vector<SteamUser> users = steam_users(roots);
        // Two accounts per root, grouped by root: with two roots, users 0 and 1 belong to the
        // first, 2 and 3 to the second. It is an ASSERT because the loop below indexes by that
        // count.
        ASSERT_EQ(users.size(), 2 * roots.size());
        for (size_t i = 0; i < roots.size(); i++) {
            // "1234" comes before "777" because the ids are ordered as text. Some fixed order is
            // needed, as a directory listing has none.
            EXPECT_EQ(users[2 * i].id, "1234");
            EXPECT_EQ(users[2 * i + 1].id, "777");
            EXPECT_EQ(users[2 * i].root, roots[i]);
        }
    }
    // Without an absolute home nothing is searched, so a relative path cannot lead to folders
    // under the current directory.
    EXPECT_TRUE(steam_roots("").empty());
    EXPECT_TRUE(steam_roots("relative/home").empty());
}

namespace {

// One Steam account in a scratch home, with the artwork pictures of a
// release folder.
struct Account {
    TempDir home, art;
    SteamUser user;
    Account() {
        user = {home / ".local/share/Steam", "1234"};
        fs::create_directories(user.config());
        // Each picture's content names its own file, so a picture copied under the wrong suffix
        // shows up. There is no icon among them.
        for (const char* f : {"portrait.png", "wide.png", "hero.png", "logo.png"}) write_file(art / f, std::string("picture ") + f);
    }
    std::string vdf() const { return user.config() + "/shortcuts.vdf"; }
    // For id 123 and suffix "p.png" this gives config/grid/123p.png.
    std::string grid(uint32_t id, const char* suffix) const { return user.config() + "/grid/" + std::to_string(id) + suffix; }
};

}  // namespace

TEST(Steam, AccountFilesWrittenWithBackupAndArtwork) {
    Account a;
    write_file(a.vdf(), theirs());
    const uint32_t id = steam_shortcut_id(steam_quote(PROGRAM), "Quillmarch");
    fs::create_directories(a.user.config() + "/grid");
    // This picture belongs to the player's entry 0. It has to survive the addition, the move and
    // the removal below.
    write_file(a.grid(0x90000000u, "p.png"), "the player's own picture");

    SteamOutcome o = steam_add_user(a.user, PROGRAM, a.art.path);
    ASSERT_TRUE(o.ok) << o.why;
    EXPECT_EQ(o.change, STEAM_ADDED);
    EXPECT_EQ(read_file(a.vdf() + ".bak"), theirs()) << "the old file is kept beside the new one";
    VdfNode root = parse(read_file(a.vdf()));
    EXPECT_EQ(list_of(root).kids.size(), 3u);
    // Ours is third, after the player's two. Its icon path points into the account's grid folder,
    // not into the artwork folder the pictures came from.
    EXPECT_EQ(list_of(root).kids[2].text("icon"), a.grid(id, "_icon.png"));
    EXPECT_EQ(read_file(a.grid(id, "p.png")), "picture portrait.png");
    EXPECT_EQ(read_file(a.grid(id, ".png")), "picture wide.png");
    EXPECT_EQ(read_file(a.grid(id, "_hero.png")), "picture hero.png");
    EXPECT_EQ(read_file(a.grid(id, "_logo.png")), "picture logo.png");
    // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(read_file(a.grid(id, "_icon.png")).substr(1, 3), "PNG") << "the launcher's own icon";
    // The state is 2 when our entry starts this very program, 1 when it is there for another path,
    // and 0 when there is none, as checked after the removal.
    EXPECT_EQ(steam_state_user(a.user, PROGRAM), 2);
    EXPECT_EQ(steam_state_user(a.user, MOVED), 1);

    // A second press writes nothing.
    std::string first = read_file(a.vdf());
    o = steam_add_user(a.user, PROGRAM, a.art.path);
    ASSERT_TRUE(o.ok) << o.why;
    EXPECT_EQ(o.change, STEAM_SAME);
    // The call to front() is evaluated only when the check fails, and then the list has an
    // element; with an empty list the message is not built.
    EXPECT_TRUE(o.files.empty()) << o.files.front();
    EXPECT_EQ(read_file(a.vdf()), first);

    // Moved: the entry follows, the pictures take the new id's names.
    const uint32_t moved = steam_shortcut_id(steam_quote(MOVED), "Quillmarch");
    o = steam_add_user(a.user, MOVED, a.art.path);
    ASSERT_TRUE(o.ok) << o.why;
    EXPECT_EQ(o.change, STEAM_UPDATED);
    EXPECT_FALSE(fs::exists(a.grid(id, "p.png")));
    EXPECT_EQ(read_file(a.grid(moved, "_hero.png")), "picture hero.png");
    EXPECT_EQ(list_of(parse(read_file(a.vdf()))).kids.size(), 3u);

    // Removed: our entry and our pictures only.
    o = steam_remove_user(a.user, MOVED);
    ASSERT_TRUE(o.ok) << o.why;
    EXPECT_EQ(o.change, STEAM_REMOVED);
    // The file went through an addition, an update and a removal, and still has to equal the
    // original bytes.
    EXPECT_EQ(read_file(a.vdf()), theirs());
    for (const SteamArt& art : STEAM_ART) EXPECT_FALSE(fs::exists(a.grid(moved, art.suffix))) << art.suffix;
    EXPECT_EQ(read_file(a.grid(0x90000000u, "p.png")), "the player's own picture");
    EXPECT_EQ(steam_state_user(a.user, MOVED), 0);
}

// A file that cannot be read whole is left exactly as it was, and says why.
TEST(Steam, UnreadableFileIsRefusedUntouched) {
    struct Case {
        const char* name;
        std::function<void(const Account&)> make;
        // An empty text is found in any reason, so the "too large" case asks only for a refusal
        // that names the file.
        const char* why;
    };
    // The first 40 bytes end inside the player's first entry, before any map is closed. In the
    // last case the comma expression writes an empty file and then yields its path, which
    // resize_file grows to one byte over the limit.
    const Case cases[] = {
        {"cut short", [](const Account& a) { write_file(a.vdf(), theirs().substr(0, 40)); }, "cannot be read"},
        {"hostile nesting",
         [](const Account& a) {
             std::string b;
             // Each round opens a map with the key "x" and does not close it, so three bytes buy
             // one more level. The reader must stop at its depth limit instead of recursing 5000
             // levels deep. The zero bytes are built with a count because a literal "\0" would be
             // taken as an empty string.
             for (int i = 0; i < 5000; i++) b += std::string(1, '\0') + "x" + std::string(1, '\0');
             write_file(a.vdf(), b);
         },
         "nesting deeper"},
        {"a folder in its place", [](const Account& a) { fs::create_directories(a.vdf()); }, "not a regular file"},
        {"too large", [](const Account& a) { fs::resize_file((write_file(a.vdf(), ""), a.vdf()), VDF_MAX_BYTES + 1); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Account a;
        c.make(a);
        std::string before = fs::is_regular_file(a.vdf()) ? read_file(a.vdf()) : "";
        // Adding and removing both begin by reading the file, so both must refuse it.
        for (bool add : {true, false}) {
            SteamOutcome o = add ? steam_add_user(a.user, PROGRAM, a.art.path) : steam_remove_user(a.user, PROGRAM);
            EXPECT_FALSE(o.ok);
            EXPECT_NE(o.why.find(c.why), std::string::npos) << o.why;
            EXPECT_NE(o.why.find(a.vdf()), std::string::npos) << "the reason names the file";
            EXPECT_TRUE(o.files.empty());
        }
        if (fs::is_regular_file(a.vdf())) {
            EXPECT_EQ(read_file(a.vdf()), before);
        }
        // No backup and no picture folder may appear either: the file has to be read successfully
        // before anything is written.
        EXPECT_FALSE(fs::exists(a.vdf() + ".bak"));
        EXPECT_FALSE(fs::exists(a.user.config() + "/grid"));
    }
}

TEST(Steam, RunningSteamSeenInTheProcessList) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> procs;  // pid, comm
        bool running;
    };
    // The name in comm ends with a newline and must match as a whole: "steamwebhelper" and
    // "steam.sh" begin with it and do not count. Entries whose folder name is not a number are no
    // processes.
    const Case cases[] = {
        {"steam among others", {{"1", "systemd\n"}, {"4242", "steam\n"}, {"self", "steam\n"}}, true},
        {"only its helpers", {{"10", "steamwebhelper\n"}, {"11", "steam.sh\n"}}, false},
        {"a non-numeric entry named steam", {{"steam", "steam\n"}}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir proc;
        for (auto& [pid, comm] : c.procs) {
            fs::create_directories(proc / pid);
            write_file(proc / pid + "/comm", comm);
        }
        // It has no comm file, which must be passed over without ending the search or raising an
        // error.
        fs::create_directories(proc / "77");  // a process that ended while the list was read
        EXPECT_EQ(steam_running(proc.path), c.running);
    }
    EXPECT_FALSE(steam_running("/nonexistent/proc"));
}

// The terminal command, with a real process named steam for the refusal.
TEST(Steam, TerminalCommandAddsRemovesAndWaitsForSteamToClose) {
    TempDir dir, home;
    std::string exe = install_launcher(dir.path);
    fs::copy(std::string(QM_SOURCE_DIR) + "/media/steam", dir / "steam");  // as the release folder has it
    fs::create_directories(home / ".steam/steam/userdata/4321/config");
    // The command prints and uses the resolved path, so the expected path is resolved in the same
    // way.
    const std::string vdf = fs::canonical(home / ".steam/steam").string() + "/userdata/4321/config/shortcuts.vdf";
    // The name has a space to exercise the quoting. The test creates no file here; the launcher
    // takes the path from APPIMAGE and enters it instead of its own executable.
    const std::string appimage = dir / "Quillmarch Launcher.AppImage";
    std::map<std::string, std::string> env = {{"HOME", home.path}, {"APPIMAGE", appimage}, {"APPDIR", ""}};

    RunResult add = run_process(exe, {"--add-to-steam"}, env, 30);
    EXPECT_EQ(add.code, 0) << add.out_err;
    EXPECT_NE(add.out_err.find(appimage + " --play"), std::string::npos) << add.out_err;
    EXPECT_NE(add.out_err.find("+ " + vdf), std::string::npos) << add.out_err;
    EXPECT_EQ(list_of(parse(read_file(vdf))).kids.at(0).text("Exe"), steam_quote(appimage));
    const std::string grid = fs::path(vdf).parent_path().string() + "/grid/" +
                             std::to_string(steam_shortcut_id(steam_quote(appimage), "Quillmarch"));
    for (const SteamArt& art : STEAM_ART) {
        // An artwork entry with an empty source has no file in the release folder to compare with,
        // so for it only the printed line is checked.
        if (*art.source) {
            EXPECT_EQ(read_file(grid + art.suffix), read_file(dir / "steam/" + art.source)) << art.source;
        }
        EXPECT_NE(add.out_err.find("+ " + grid + art.suffix), std::string::npos) << "printed: " << art.suffix;
    }
    EXPECT_FALSE(fs::exists(dir / "quillmarch-launcher.log")) << "a terminal command keeps the log of a running launcher";

    // A process named steam: nothing is written, and the output says to close it.
    fs::create_directories(dir / "bin");
    // The kernel takes a process's comm from the file name it executes, not from argv[0], so sleep
    // has to be copied under the name steam.
    fs::copy_file("/bin/sleep", dir / "bin/steam");
    pid_t steam = fork();
    if (steam == 0) {
        // The 30 seconds outlast the command under test, yet the process ends by itself if the
        // test stops before killing it.
        execl((dir / "bin/steam").c_str(), "steam", "30", (char*)nullptr);
        // If exec fails, the child must leave at once, or it would carry on running the tests as a
        // second copy.
        _exit(127);
    }
    ASSERT_GT(steam, 0);
    std::string before = read_file(vdf);
    // Until exec has happened the child still bears the test program's name. The wait is limited
    // to 200 rounds of 10 ms, about 2 seconds.
    for (int i = 0; i < 200 && read_file("/proc/" + std::to_string(steam) + "/comm") != "steam\n"; i++) usleep(10000);
    RunResult busy = run_process(exe, {"--remove-from-steam"}, env, 30);
    kill(steam, SIGKILL);
    // Without this the killed child would stay as a zombie whose comm still reads steam, and the
    // removal below would be refused as well.
    waitpid(steam, nullptr, 0);
    EXPECT_EQ(busy.code, 1) << busy.out_err;
    EXPECT_NE(busy.out_err.find("Steam is running"), std::string::npos) << busy.out_err;
    EXPECT_EQ(read_file(vdf), before);

    // The same command that was just refused now succeeds, so the running process was the only
    // obstacle.
    RunResult rm = run_process(exe, {"--remove-from-steam"}, env, 30);
    EXPECT_EQ(rm.code, 0) << rm.out_err;
    EXPECT_TRUE(list_of(parse(read_file(vdf))).kids.empty());
    for (const SteamArt& art : STEAM_ART) EXPECT_FALSE(fs::exists(grid + art.suffix)) << art.suffix;
}
