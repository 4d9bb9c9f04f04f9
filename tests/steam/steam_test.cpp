// The game in the Steam library: the shortcut id against values computed by
// an independent CRC-32 (Python's zlib), our entry recognised by its mark
// only, added, updated and removed in documents other programs wrote;
// libraries of players (their own "Quillmarch" entry, ours moved or renamed,
// customised artwork, two accounts with one refused) through add, add again
// and remove, checked by an independent reader (python3-vdf) where the
// machine has it; files refused untouched with their reason; Steam's
// folders found in a fake home; a running (and a dead) Steam in a process
// folder the test gives; the outcome in both languages; the terminal command.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app.h"
#include "steam/steam.h"
#include "tests/steam/vdf_bytes.h"
#include "tests/support.h"
#include "ui/texts.h"

namespace fs = std::filesystem;

namespace {

const std::string PROGRAM = "/home/deck/Applications/Quillmarch.AppImage";
const std::string OLD_PLACE = "/home/deck/Old/Quillmarch.AppImage";
const uint32_t HERE_ID = steam_shortcut_id("\"" + PROGRAM + "\"", "Quillmarch");
const uint32_t OLD_ID = steam_shortcut_id("\"" + OLD_PLACE + "\"", "Quillmarch");

// A player's entry, as another program wrote it.
std::string their_entry(int n) {
    return i32("appid", 0x90000000u + n) + str("AppName", "Game " + std::to_string(n)) +
           str("Exe", "\"/games/g" + std::to_string(n) + "\"") + str("LaunchOptions", "-fast") +
           map("tags", str("0", "Favourites"));
}
std::string theirs() { return doc(map("shortcuts", map("0", their_entry(0)) + map("1", their_entry(1)))); }

// The player's own Windows game of the same name, added by hand through Proton.
const uint32_t PROTON_ID = 0x9ABCDEF0u;
std::string proton_entry() {
    return i32("appid", PROTON_ID) + str("AppName", "Quillmarch") + str("Exe", "\"/games/Quillmarch/Quillmarch.exe\"") +
           str("StartDir", "\"/games/Quillmarch/\"") + str("LaunchOptions", "PROTON_LOG=1 %command%") +
           map("tags", str("0", "Windows"));
}
// An entry of ours (carrying the mark) as an earlier press left it.
std::string our_entry(uint32_t id, const std::string& name, const std::string& program) {
    return i32("appid", id) + str("AppName", name) + str("Exe", "\"" + program + "\"") +
           str("StartDir", "\"" + fs::path(program).parent_path().string() + "/\"") +
           str("icon", "/grid/" + std::to_string(id) + "_icon.png") + str("LaunchOptions", "--play") +
           map("tags", str("0", STEAM_MARK));
}

VdfNode parse(const std::string& bytes) {
    VdfNode root;
    std::string why;
    EXPECT_TRUE(vdf_read(bytes, root, why)) << why;
    return root;
}
std::string bytes_of(const VdfNode& n) {
    std::string out, why;
    EXPECT_TRUE(vdf_write(n, out, why)) << why;
    return out;
}
// The bytes of entry i of the "shortcuts" list of a document ("" with a
// failure when there is none).
std::string entry_bytes(const std::string& document, size_t i) {
    VdfNode root = parse(document);
    const VdfNode* list = root.find("shortcuts");
    if (!list || i >= list->kids.size()) {
        ADD_FAILURE() << "no entry " << i;
        return "";
    }
    return bytes_of(list->kids[i]);
}

// The python3 that has python3-vdf, or "" when none has.
const std::string& vdf_python() {
    static std::string py = [] {
        for (const char* p : {"python3", "/usr/bin/python3"}) {
            RunResult r = run_process("/usr/bin/env", {p, "-c", "import vdf"}, {}, 30);
            if (r.code == 0) return std::string(p);
        }
        return std::string();
    }();
    return py;
}

// One entry of a shortcuts file as the independent reader sees it.
struct Entry {
    std::string key;
    bool ours = false;
    std::string content;  // the whole entry (python3-vdf's JSON, else our reader's bytes)
};
// The entries of path by python3-vdf when the machine has it, else by our
// reader (which then only checks itself).
std::vector<Entry> entries_of(const std::string& path) {
    std::vector<Entry> out;
    if (!fs::exists(path)) return out;
    if (!vdf_python().empty()) {
        RunResult r = run_process("/usr/bin/env",
                                  {vdf_python(), std::string(QM_SOURCE_DIR) + "/tests/steam/shortcuts_view.py", path,
                                   STEAM_MARK},
                                  {{"PYTHONDONTWRITEBYTECODE", "1"}}, 30);
        EXPECT_EQ(r.code, 0) << "python3-vdf cannot read " << path << ": " << r.out_err;
        size_t at = 0;
        while (at < r.out_err.size()) {
            size_t nl = r.out_err.find('\n', at);
            std::string line = r.out_err.substr(at, nl - at);
            at = nl == std::string::npos ? r.out_err.size() : nl + 1;
            size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
            if (t1 == std::string::npos || t2 == std::string::npos) continue;
            out.push_back({line.substr(0, t1), line[t1 + 1] == '1', line.substr(t2 + 1)});
        }
        return out;
    }
    VdfNode root = parse(read_file(path));
    const VdfNode* list = root.find("shortcuts");
    if (!list) return out;
    for (const VdfNode& e : list->kids) {
        const VdfNode* tags = e.find("tags");
        bool ours = false;
        for (size_t i = 0; tags && i < tags->kids.size(); i++) ours = ours || tags->kids[i].value == STEAM_MARK;
        out.push_back({e.key, ours, bytes_of(e)});
    }
    return out;
}
std::vector<std::string> not_ours(const std::vector<Entry>& es) {
    std::vector<std::string> r;
    for (const Entry& e : es)
        if (!e.ours) r.push_back(e.content);
    return r;
}

// Every file under a folder with its bytes, by path.
std::map<std::string, std::string> files_under(const std::string& dir) {
    std::map<std::string, std::string> m;
    if (!fs::exists(dir)) return m;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() || e.is_symlink()) m[e.path().string()] = fs::is_regular_file(e.path()) ? read_file(e.path()) : "";
    return m;
}

}  // namespace

TEST(Steam, ShortcutIdMatchesKnownValues) {
    struct Case {
        std::string bytes;
        uint32_t crc;
    };
    const Case crcs[] = {{"", 0}, {"123456789", 0xCBF43926u}, {"The quick brown fox jumps over the lazy dog", 0x414FA339u}};
    for (const Case& c : crcs) EXPECT_EQ(steam_crc32(c.bytes), c.crc) << c.bytes;

    struct IdCase {
        std::string program;
        uint32_t id;
    };
    const IdCase ids[] = {
        {"/tmp/My Games/Quillmarch.AppImage", 2191931859u},
        {"/home/deck/Applications/Quillmarch.AppImage", 2665913767u},
        {"/home/deck/Игры/quillmarch/AppRun", 3875832770u},
    };
    for (const IdCase& c : ids) {
        EXPECT_EQ(steam_quote(c.program), "\"" + c.program + "\"");
        EXPECT_EQ(steam_shortcut_id(steam_quote(c.program), "Quillmarch"), c.id) << c.program;
    }
}

// Our entry through its life in a document: added after the player's own
// with our mark, a second addition that changes nothing, a moved program
// (the player's name, id and options stay), removal.
TEST(Steam, OurEntryAddedUpdatedAndRemoved) {
    struct Case {
        const char* name;
        std::string before;
        int their_count;  // entries of the player's in before
    };
    const Case cases[] = {
        {"empty file", "", 0},
        {"no shortcuts list yet", "\x08", 0},
        {"another program's file", theirs(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VdfNode root = parse(c.before);
        uint32_t id = 0;
        SteamWhy why = STEAM_WHY_NONE;
        ASSERT_EQ(shortcuts_put(root, OLD_PLACE, "/grid", id, why), STEAM_ADDED);
        EXPECT_EQ(id, OLD_ID);
        const VdfNode* list = root.find("shortcuts");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ((int)list->kids.size(), c.their_count + 1);
        const VdfNode& ours = list->kids.back();
        EXPECT_EQ(ours.key, std::to_string(c.their_count));
        EXPECT_EQ(ours.text("AppName"), "Quillmarch");
        EXPECT_EQ(ours.text("Exe"), "\"" + OLD_PLACE + "\"");
        EXPECT_EQ(ours.text("StartDir"), "\"/home/deck/Old/\"");
        EXPECT_EQ(ours.text("LaunchOptions"), "--play");
        EXPECT_EQ(ours.text("icon"), "/grid/" + std::to_string(OLD_ID) + "_icon.png");
        ASSERT_NE(ours.find("tags"), nullptr);
        EXPECT_EQ(ours.find("tags")->text("0"), STEAM_MARK);
        for (int i = 0; i < c.their_count; i++)
            EXPECT_EQ(bytes_of(list->kids[i]), entry_bytes(theirs(), i))
                << "the player's entry " << i << " is kept byte for byte";

        // Pressed again: nothing changes, no second entry.
        std::string once = bytes_of(root);
        EXPECT_EQ(shortcuts_put(root, OLD_PLACE, "/grid", id, why), STEAM_SAME);
        EXPECT_EQ(bytes_of(root), once);

        // The player renamed it and set options of their own; then the AppImage moved.
        ASSERT_NE(root.find("shortcuts"), nullptr);
        VdfNode& mine = root.find("shortcuts")->kids.back();
        mine.set_text("LaunchOptions", "--play %command%");
        mine.set_text("AppName", "Embervale");
        ASSERT_EQ(shortcuts_put(root, PROGRAM, "/grid", id, why), STEAM_UPDATED);
        EXPECT_EQ(id, OLD_ID) << "the id Steam knows it (and its artwork) by stays";
        list = root.find("shortcuts");
        ASSERT_EQ((int)list->kids.size(), c.their_count + 1) << "still one entry of ours";
        const VdfNode& moved = list->kids.back();
        EXPECT_EQ(moved.text("Exe"), "\"" + PROGRAM + "\"");
        EXPECT_EQ(moved.text("StartDir"), "\"/home/deck/Applications/\"");
        EXPECT_EQ(moved.text("LaunchOptions"), "--play %command%") << "the player's options stay";
        EXPECT_EQ(moved.text("AppName"), "Embervale") << "the player's name stays";
        EXPECT_EQ((uint32_t)moved.int_of("appid"), OLD_ID);

        std::vector<uint32_t> gone;
        EXPECT_EQ(shortcuts_drop(root, PROGRAM, gone, why), STEAM_REMOVED);
        EXPECT_EQ(gone, std::vector<uint32_t>{OLD_ID});
        EXPECT_EQ(bytes_of(root), c.their_count ? c.before : bytes_of(parse(doc(map("shortcuts", "")))))
            << "removal gives back the player's file";
        EXPECT_EQ(shortcuts_drop(root, PROGRAM, gone, why), STEAM_ABSENT);
    }
}

// Ours only by our mark (or, from before the mark, our very program and id):
// never by the name, which Steam gives a hand-added game after its program.
TEST(Steam, OurEntryRecognisedByItsMarkNeverByName) {
    struct Case {
        const char* name;
        std::string entry;
        bool ours;
    };
    const Case cases[] = {
        {"the player's own Quillmarch.exe", proton_entry(), false},
        {"the player's entry of our program under its own name",
         i32("appid", 0x91111111u) + str("AppName", "Quillmarch.AppImage") + str("Exe", steam_quote(PROGRAM)), false},
        {"ours after the launcher moved", our_entry(OLD_ID, "Quillmarch", OLD_PLACE), true},
        {"ours renamed by the player", our_entry(HERE_ID, "My RPG", PROGRAM), true},
        {"ours from before the mark, here", i32("appid", HERE_ID) + str("AppName", "Quillmarch") + str("Exe", steam_quote(PROGRAM)),
         true},
        {"ours from before the mark, elsewhere (the path alone no longer tells)",
         i32("appid", OLD_ID) + str("AppName", "Quillmarch") + str("Exe", steam_quote(OLD_PLACE)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = doc(map("shortcuts", map("0", their_entry(0)) + map("1", c.entry) + map("2", their_entry(2))));
        VdfNode root = parse(before);
        const VdfNode* list = root.find("shortcuts");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(steam_is_ours(list->kids[1], PROGRAM), c.ours);
        EXPECT_EQ(shortcuts_ours(*list, PROGRAM), c.ours ? 1 : -1);

        uint32_t id = 0;
        SteamWhy why = STEAM_WHY_NONE;
        SteamChange put = shortcuts_put(root, PROGRAM, "/grid", id, why);
        list = root.find("shortcuts");
        ASSERT_NE(list, nullptr);
        if (!c.ours) {
            EXPECT_EQ(put, STEAM_ADDED);
            ASSERT_EQ(list->kids.size(), 4u);
            EXPECT_EQ(bytes_of(list->kids[1]), entry_bytes(before, 1)) << "left alone";
        } else {
            EXPECT_EQ(list->kids.size(), 3u) << "updated in place, not added";
        }
        std::vector<uint32_t> gone;
        EXPECT_EQ(shortcuts_drop(root, PROGRAM, gone, why), STEAM_REMOVED);
        list = root.find("shortcuts");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->kids.size(), c.ours ? 2u : 3u);
        // The later entries' keys move up, as Steam numbers them.
        for (size_t i = 0; i < list->kids.size(); i++) EXPECT_EQ(list->kids[i].key, std::to_string(i));
        EXPECT_EQ(list->kids.back().text("AppName"), "Game 2");
        if (!c.ours) {
            EXPECT_EQ(bytes_of(root), before) << "the player's entry survives add and remove";
        }
    }
    VdfNode odd = parse(str("shortcuts", "not a list") + "\x08");
    uint32_t id = 0;
    SteamWhy why = STEAM_WHY_NONE;
    EXPECT_EQ(shortcuts_put(odd, PROGRAM, "/grid", id, why), STEAM_REFUSED);
    EXPECT_EQ(why, STEAM_WHY_NOT_LIST);
}

// The three places Steam lives in, alone and linked to each other.
TEST(Steam, FindsTheSteamFoldersAndAccountsOfEachLayout) {
    struct Case {
        const char* name;
        std::vector<const char*> dirs;                                // made under home
        std::vector<std::pair<const char*, const char*>> links;       // link, target under home
        std::vector<std::string> roots;                               // expected, under home
    };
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
        for (const char* d : c.dirs) fs::create_directories(home / d);
        for (auto& [link, target] : c.links) fs::create_symlink(home / target, home / link);
        std::vector<std::string> want;
        for (const std::string& r : c.roots) want.push_back(fs::canonical(home / r).string());
        std::vector<std::string> roots = steam_roots(home.path);
        EXPECT_EQ(roots, want);
        for (const std::string& root : roots) {
            for (const char* id : {"0", "1234", "777", "notanumber"}) fs::create_directories(root + "/userdata/" + id + "/config");
            fs::create_directories(root + "/userdata/55");  // no config: never logged in here
        }
        std::vector<SteamUser> users = steam_users(roots);
        ASSERT_EQ(users.size(), 2 * roots.size());
        for (size_t i = 0; i < roots.size(); i++) {
            EXPECT_EQ(users[2 * i].id, "1234");
            EXPECT_EQ(users[2 * i + 1].id, "777");
            EXPECT_EQ(users[2 * i].root, roots[i]);
        }
    }
    EXPECT_TRUE(steam_roots("").empty());
    EXPECT_TRUE(steam_roots("relative/home").empty());
}

// The names accounts show in Steam, from its loginusers.vdf (text form,
// keyed by the 64-bit id: the account number plus 76561197960265728).
TEST(Steam, AccountNamesFromLoginUsers) {
    const std::string two = "\"users\"\n{\n"
                            "\t\"76561197960266962\"\n\t{\n\t\t\"AccountName\"\t\t\"alice_1\"\n"
                            "\t\t\"PersonaName\"\t\t\"Alice \\\"Ace\\\" Smith\"\n\t\t\"Timestamp\"\t\t\"1700000000\"\n\t}\n"
                            "\t\"76561197960271406\"\n\t{\n\t\t\"sub\"\n\t\t{\n\t\t\t\"PersonaName\"\t\"not here\"\n\t\t}\n"
                            "\t\t\"PersonaName\"\t\t\"Борис\"\n\t}\n}\n";
    struct Case {
        const char* name;
        std::string text, id, want;
    };
    const Case cases[] = {
        {"the first account, with escaped quotes", two, "1234", "Alice \"Ace\" Smith"},
        {"the second, past a nested block", two, "5678", "Борис"},
        {"an account that is not listed", two, "999", ""},
        {"no file", "", "1234", ""},
        {"a name with control characters", "\"users\"{\"76561197960266962\"{\"PersonaName\" \"a\tb\x01" "c\"}}", "1234", "abc"},
        {"a long name, cut at a whole letter",
         "\"users\"{\"76561197960266962\"{\"PersonaName\" \"" + std::string(63, 'x') + "жж\"}}", "1234",
         std::string(63, 'x')},
        {"unbalanced braces", "}}}\"users\"{{{{", "1234", ""},
        {"a quote never closed", "\"users\" { \"76561197960266962\" { \"PersonaName\" \"Al", "1234", "Al"},
        {"an id that is no number", two, "12a4", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(steam_account_name(c.text, c.id), c.want) << c.name;

    TempDir home;
    fs::create_directories(home / ".local/share/Steam/userdata/1234/config");
    fs::create_directories(home / ".local/share/Steam/userdata/777/config");
    fs::create_directories(home / ".local/share/Steam/config");
    write_file(home / ".local/share/Steam/config/loginusers.vdf", two);
    std::vector<SteamUser> users = steam_users(steam_roots(home.path));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name, "Alice \"Ace\" Smith");
    EXPECT_EQ(users[1].name, "");
}

namespace {

// A home with Steam accounts, the artwork of a release folder, and a process
// folder of the test's own (no Steam in it unless a test puts one there).
struct Home {
    TempDir home, art, proc;
    std::string root;
    explicit Home(std::vector<std::string> ids = {"1234"}) {
        root = home / ".local/share/Steam";
        for (const std::string& id : ids) fs::create_directories(root + "/userdata/" + id + "/config");
        root = fs::canonical(root).string();
        for (const char* f : {"portrait.png", "wide.png", "hero.png", "logo.png"}) write_file(art / f, std::string("picture ") + f);
    }
    SteamUser user(const std::string& id = "1234") const { return {root, id, ""}; }
    std::string vdf(const std::string& id = "1234") const { return user(id).config() + "/shortcuts.vdf"; }
    std::string grid(uint32_t pic_id, const char* suffix, const std::string& id = "1234") const {
        return user(id).config() + "/grid/" + std::to_string(pic_id) + suffix;
    }
    SteamPlaces places(const std::string& program = PROGRAM) const { return {home.path, proc.path, program, "", art.path}; }
    // Our pictures of an id, as a press would have written them.
    void our_pictures(uint32_t pic_id, const std::string& id = "1234") const {
        fs::create_directories(user(id).config() + "/grid");
        for (const SteamArt& a : STEAM_ART) {
            std::string bytes;
            if (*a.source) bytes = read_file(art / a.source);
            else bytes = std::string((const char*)asset_find("icon.png")->data, asset_find("icon.png")->size);
            write_file(grid(pic_id, a.suffix, id), bytes);
        }
    }
};

}  // namespace

// Libraries of players through add, add again and remove: every entry and
// picture that is not ours stays as it was, ours is there once with the
// player's choices kept, and nothing is written where nothing changes.
TEST(Steam, LibrariesThroughAddAgainAndRemove) {
    if (vdf_python().empty()) std::printf("python3-vdf is not installed: the files are checked with our own reader\n");
    struct Case {
        const char* name;
        std::vector<std::string> accounts;
        std::function<void(const Home&)> make;
        std::vector<SteamChange> add, again, remove;  // per account
        uint32_t id;                                  // our entry's id afterwards
        std::function<void(const Home&)> check;       // after the first add
    };
    const Case cases[] = {
        {"the player's own Quillmarch entry with its pictures",
         {"1234"},
         [](const Home& h) {
             write_file(h.vdf(), doc(map("shortcuts", map("0", their_entry(0)) + map("1", proton_entry()))));
             fs::create_directories(h.user().config() + "/grid");
             for (const SteamArt& a : STEAM_ART) write_file(h.grid(PROTON_ID, a.suffix), std::string("mine ") + a.suffix);
         },
         {STEAM_ADDED}, {STEAM_SAME}, {STEAM_REMOVED}, HERE_ID,
         [](const Home& h) {
             std::vector<Entry> es = entries_of(h.vdf());
             ASSERT_EQ(es.size(), 3u);
             EXPECT_TRUE(es[2].ours);
         }},
        {"ours, after the launcher moved, between the player's entries",
         {"1234"},
         [](const Home& h) {
             write_file(h.vdf(), doc(map("shortcuts", map("0", their_entry(0)) + map("1", our_entry(OLD_ID, "Quillmarch", OLD_PLACE)) +
                                                       map("2", their_entry(2)))));
             h.our_pictures(OLD_ID);
         },
         {STEAM_UPDATED}, {STEAM_SAME}, {STEAM_REMOVED}, OLD_ID,
         [](const Home& h) {
             VdfNode root = parse(read_file(h.vdf()));
             const VdfNode* list = root.find("shortcuts");
             ASSERT_NE(list, nullptr);
             ASSERT_EQ(list->kids.size(), 3u);
             EXPECT_EQ(list->kids[1].text("Exe"), steam_quote(PROGRAM));
             EXPECT_EQ((uint32_t)list->kids[1].int_of("appid"), OLD_ID) << "its pictures keep their names";
             for (const SteamArt& a : STEAM_ART) EXPECT_TRUE(fs::exists(h.grid(OLD_ID, a.suffix))) << a.suffix;
             EXPECT_FALSE(fs::exists(h.grid(HERE_ID, ".png")));
         }},
        {"ours, renamed by the player",
         {"1234"},
         [](const Home& h) {
             write_file(h.vdf(), doc(map("shortcuts", map("0", our_entry(HERE_ID, "Embervale (Linux)", PROGRAM)) + map("1", their_entry(1)))));
             h.our_pictures(HERE_ID);
         },
         {STEAM_SAME}, {STEAM_SAME}, {STEAM_REMOVED}, HERE_ID,
         [](const Home& h) {
             VdfNode root = parse(read_file(h.vdf()));
             ASSERT_NE(root.find("shortcuts"), nullptr);
             EXPECT_EQ(root.find("shortcuts")->kids.at(0).text("AppName"), "Embervale (Linux)");
         }},
        {"ours with artwork the player customised",
         {"1234"},
         [](const Home& h) {
             write_file(h.vdf(), doc(map("shortcuts", map("0", their_entry(0)) + map("1", our_entry(HERE_ID, "Quillmarch", PROGRAM)))));
             h.our_pictures(HERE_ID);
             write_file(h.grid(HERE_ID, "_hero.png"), "the player's hero");
             write_file(h.grid(HERE_ID, "p.png"), "the player's portrait");
             fs::remove(h.grid(HERE_ID, "_logo.png"));  // missing: ours comes back
         },
         {STEAM_UPDATED}, {STEAM_SAME}, {STEAM_REMOVED}, HERE_ID,
         [](const Home& h) {
             EXPECT_EQ(read_file(h.grid(HERE_ID, "_hero.png")), "the player's hero");
             EXPECT_EQ(read_file(h.grid(HERE_ID, "p.png")), "the player's portrait");
             EXPECT_EQ(read_file(h.grid(HERE_ID, "_logo.png")), "picture logo.png");
         }},
        {"two accounts, one of them with a damaged file",
         {"1234", "5678"},
         [](const Home& h) {
             write_file(h.vdf("1234"), theirs());
             write_file(h.vdf("5678"), theirs().substr(0, 30));
         },
         {STEAM_ADDED, STEAM_REFUSED}, {STEAM_SAME, STEAM_REFUSED}, {STEAM_REMOVED, STEAM_REFUSED}, HERE_ID,
         [](const Home& h) {
             EXPECT_FALSE(fs::exists(h.vdf("5678") + ".bak"));
             EXPECT_FALSE(fs::exists(h.user("5678").config() + "/grid"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home h(c.accounts);
        c.make(h);
        const std::map<std::string, std::string> original = files_under(h.root);
        // The accounts whose file is refused are compared byte for byte below.
        std::vector<std::vector<std::string>> theirs_before;
        for (size_t i = 0; i < c.accounts.size(); i++)
            theirs_before.push_back(c.add[i] == STEAM_REFUSED ? std::vector<std::string>() : not_ours(entries_of(h.vdf(c.accounts[i]))));

        // Whatever is not ours is as it was: the player's entries (by the
        // independent reader) and every file but shortcuts.vdf and ours.
        auto others_unchanged = [&](const char* step) {
            SCOPED_TRACE(step);
            for (size_t i = 0; i < c.accounts.size(); i++) {
                if (c.add[i] == STEAM_REFUSED) EXPECT_EQ(read_file(h.vdf(c.accounts[i])), original.at(h.vdf(c.accounts[i])));
                else EXPECT_EQ(not_ours(entries_of(h.vdf(c.accounts[i]))), theirs_before[i]) << c.accounts[i];
            }
            for (const auto& [path, bytes] : original) {
                bool ours_pic = path.find("/grid/" + std::to_string(c.id)) != std::string::npos;
                bool list = path.size() > 14 && path.compare(path.size() - 14, 14, "/shortcuts.vdf") == 0;
                if (ours_pic || list) continue;
                ASSERT_TRUE(fs::exists(path)) << path;
                EXPECT_EQ(read_file(path), bytes) << path;
            }
        };
        struct Step {
            const char* name;
            bool add;
            const std::vector<SteamChange>& want;
        };
        for (const Step& s : {Step{"add", true, c.add}, Step{"add again", true, c.again}, Step{"remove", false, c.remove}}) {
            SCOPED_TRACE(s.name);
            const std::map<std::string, std::string> before = files_under(h.root);
            SteamJob job = steam_run(s.add, h.places());
            ASSERT_EQ(job.refused, "");
            ASSERT_EQ(job.accounts.size(), c.accounts.size());
            bool any_change = false;
            for (size_t i = 0; i < c.accounts.size(); i++) {
                EXPECT_EQ(job.accounts[i].id, c.accounts[i]);
                EXPECT_EQ(job.accounts[i].outcome.change, s.want[i]) << c.accounts[i] << " " << steam_why_key(job.accounts[i].outcome.why);
                any_change = any_change || s.want[i] == STEAM_ADDED || s.want[i] == STEAM_UPDATED || s.want[i] == STEAM_REMOVED;
            }
            others_unchanged(s.name);
            if (!any_change) {
                EXPECT_EQ(files_under(h.root), before) << "nothing is written when nothing changes";
            }
            for (size_t i = 0; i < c.accounts.size(); i++) {
                if (s.want[i] == STEAM_REFUSED) continue;
                std::vector<Entry> es = entries_of(h.vdf(c.accounts[i]));
                int ours = 0;
                for (size_t k = 0; k < es.size(); k++) {
                    ours += es[k].ours;
                    EXPECT_EQ(es[k].key, std::to_string(k)) << "numbered from 0 without gaps";
                }
                EXPECT_EQ(ours, s.add ? 1 : 0) << "our entry, once";
                if (s.add) {
                    EXPECT_EQ(steam_state_user(h.user(c.accounts[i]), PROGRAM), STEAM_HERE);
                }
            }
            if (s.add && std::string(s.name) == "add") c.check(h);
        }
        // After removal: the pictures of our id that the player chose are
        // left, none of ours is.
        for (const std::string& account : c.accounts) {
            for (const SteamArt& a : STEAM_ART) {
                const std::string p = h.grid(c.id, a.suffix, account);
                std::string ours = *a.source ? read_file(h.art / a.source)
                                             : std::string((const char*)asset_find("icon.png")->data, asset_find("icon.png")->size);
                auto was = original.find(p);
                bool players = was != original.end() && was->second != ours;
                EXPECT_EQ(fs::exists(p), players) << p;
                if (players) {
                    EXPECT_EQ(read_file(p), was->second);
                }
            }
        }
    }
}

// A file that cannot be read whole, or cannot be written, is left exactly as
// it was, with its reason; no backup or picture is written.
TEST(Steam, FileThatCannotBeReadOrWrittenIsRefusedUntouched) {
    struct Case {
        const char* name;
        std::function<void(const Home&)> make;
        SteamWhy why;
        bool remove_too;  // the removal is refused as well (it would change the file)
    };
    const Case cases[] = {
        {"cut short", [](const Home& h) { write_file(h.vdf(), theirs().substr(0, 40)); }, STEAM_WHY_DAMAGED, true},
        {"hostile nesting",
         [](const Home& h) {
             std::string b;
             for (int i = 0; i < 5000; i++) b += std::string(1, '\0') + "x" + std::string(1, '\0');
             write_file(h.vdf(), b);
         },
         STEAM_WHY_DAMAGED, true},
        {"a folder in its place", [](const Home& h) { fs::create_directories(h.vdf()); }, STEAM_WHY_NOT_FILE, true},
        {"too large", [](const Home& h) { fs::resize_file((write_file(h.vdf(), ""), h.vdf()), VDF_MAX_BYTES + 1); },
         STEAM_WHY_TOO_BIG, true},
        {"\"shortcuts\" is not a list", [](const Home& h) { write_file(h.vdf(), doc(str("shortcuts", "x"))); },
         STEAM_WHY_NOT_LIST, true},
        {"read-only",
         [](const Home& h) {
             write_file(h.vdf(), doc(map("shortcuts", map("0", their_entry(0)) + map("1", our_entry(HERE_ID, "Quillmarch", OLD_PLACE)))));
             fs::permissions(h.vdf(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         STEAM_WHY_READ_ONLY, true},
        {"a broken link", [](const Home& h) { fs::create_symlink(h.home / "gone/shortcuts.vdf", h.vdf()); },
         STEAM_WHY_BROKEN_LINK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home h;
        c.make(h);
        const std::map<std::string, std::string> before = files_under(h.root);
        for (bool add : {true, false}) {
            SCOPED_TRACE(add ? "add" : "remove");
            SteamOutcome o = add ? steam_add_user(h.user(), PROGRAM, h.art.path) : steam_remove_user(h.user(), PROGRAM, h.art.path);
            if (!add && !c.remove_too) continue;
            EXPECT_EQ(o.change, STEAM_REFUSED);
            EXPECT_EQ(o.why, c.why) << steam_why_key(o.why);
            EXPECT_EQ(o.file, h.vdf()) << "the reason names the file";
            EXPECT_TRUE(o.files.empty());
            EXPECT_EQ(files_under(h.root), before) << "nothing written, no backup";
            EXPECT_FALSE(fs::exists(h.user().config() + "/grid"));
            EXPECT_FALSE(fs::exists(h.home / "gone"));
        }
    }
}

TEST(Steam, RunningSteamSeenInTheProcessList) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> procs;  // folder, stat
        bool running;
    };
    const Case cases[] = {
        {"steam among others", {{"1", "1 (systemd) S 0 1"}, {"4242", "4242 (steam) S 1 4242"}}, true},
        {"steam that has ended (a zombie)", {{"4242", "4242 (steam) Z 1 4242"}}, false},
        {"only its helpers", {{"10", "10 (steamwebhelper) S 1"}, {"11", "11 (steam.sh) S 1"}, {"12", "12 (steam) S) R 1"}}, false},
        {"folders that are no processes", {{"steam", "1 (steam) S 1"}, {"self", "1 (steam) S 1"}, {"0", "0 (steam) S"}}, false},
        {"a stat cut short", {{"5", "5 (steam"}, {"6", "6 (steam)"}}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir proc;
        for (auto& [pid, stat] : c.procs) {
            fs::create_directories(proc / pid);
            write_file(proc / pid + "/stat", stat);
        }
        fs::create_directories(proc / "77");  // a process that ended while the list was read
        EXPECT_EQ(steam_running(proc.path), c.running);
    }
    EXPECT_FALSE(steam_running("/nonexistent/proc"));

    // A real process named steam through the kernel's own stat file: alive,
    // then dead and not yet reaped.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_NAME, "steam");
        char b;
        close(go[1]);
        if (read(go[0], &b, 1) < 0) _exit(1);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(go[0]);
    TempDir proc;
    fs::create_symlink("/proc/" + std::to_string(child), proc / std::to_string(child));
    std::string name;
    char state = 0;
    // The child names itself right after the fork: wait for that state.
    for (int i = 0; i < 2000 && !(proc_name_state(proc / std::to_string(child), name, state) && name == "steam"); i++)
        usleep(5000);
    EXPECT_TRUE(steam_running(proc.path)) << name;
    close(go[1]);  // the child ends; it stays a zombie until waited for
    for (int i = 0; i < 2000 && !(proc_name_state(proc / std::to_string(child), name, state) && state == 'Z'); i++)
        usleep(5000);
    EXPECT_EQ(state, 'Z');
    EXPECT_FALSE(steam_running(proc.path)) << "a zombie is not a running Steam";
    waitpid(child, nullptr, 0);
}

// The outcome says per account what happened, with the reason, in the
// player's language; Remove while Steam runs has its own words.
TEST(Steam, OutcomePerAccountInBothLanguages) {
    SteamJob job;
    job.add = true;
    SteamOutcome added, same, refused;
    added.change = STEAM_ADDED;
    same.change = STEAM_SAME;
    refused.change = STEAM_REFUSED;
    refused.why = STEAM_WHY_READ_ONLY;
    refused.file = "/home/p/.steam/steam/userdata/2/config/shortcuts.vdf";
    job.accounts = {{"1", "", added}, {"2", "", refused}, {"3", "Борис", same}};
    SteamJob running;
    running.add = false;
    running.refused = "steam_close_first_remove";

    struct Case {
        const char* lang;
        std::vector<std::string> want;
        std::string running;
    };
    const Case cases[] = {
        {"en",
         {"Steam account 1: added.",
          "Steam account 2: left untouched, /home/p/.steam/steam/userdata/2/config/shortcuts.vdf is read-only.",
          "Steam account Борис (3): already there, nothing changed.", "The game appears in the library once Steam starts."},
         "Nothing removed"},
        {"ru",
         {"Аккаунт Steam 1: добавлено.",
          "Аккаунт Steam 2: оставлено как было, /home/p/.steam/steam/userdata/2/config/shortcuts.vdf доступен только для "
          "чтения.",
          "Аккаунт Steam Борис (3): уже добавлено, ничего не изменено.", "Игра появится в библиотеке после запуска Steam."},
         "Ничего не убрано"},
    };
    uint32_t saved = g_lang;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        g_lang = lang_from_code(c.lang);
        EXPECT_EQ(steam_job_text(job), c.want);
        std::vector<std::string> r = steam_job_text(running);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].rfind(c.running, 0), 0u) << r[0];
    }
    g_lang = saved;
    // Nothing changed anywhere: no "appears in the library".
    job.accounts = {{"3", "", same}};
    EXPECT_EQ(steam_job_text(job).size(), 1u);
}

// The terminal command in the test's own home and process folder: every
// file it writes is printed, Steam running refuses with nothing written,
// and removal undoes the addition.
TEST(Steam, TerminalCommandAddsRemovesAndWaitsForSteamToClose) {
    Home h;
    write_file(h.vdf(), theirs());
    const std::string appimage = h.home / "Quillmarch Launcher.AppImage";
    auto terminal = [&](bool add) {
        TempDir out;
        FILE* f = fopen((out / "out.txt").c_str(), "w+");
        EXPECT_NE(f, nullptr);
        if (!f) return std::make_pair(-1, std::string());
        int code = steam_terminal(add, h.places(appimage), f);
        fclose(f);
        return std::make_pair(code, read_file(out / "out.txt"));
    };
    auto [code, out] = terminal(true);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find(appimage + " --play"), std::string::npos) << out;
    EXPECT_NE(out.find("+ " + h.vdf() + ".bak"), std::string::npos) << out;
    EXPECT_NE(out.find("+ " + h.vdf() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Steam account 1234: added."), std::string::npos) << out;
    const uint32_t id = steam_shortcut_id(steam_quote(appimage), "Quillmarch");
    for (const SteamArt& art : STEAM_ART) EXPECT_NE(out.find("+ " + h.grid(id, art.suffix)), std::string::npos) << art.suffix;

    // Steam runs (in the test's process folder): nothing is written.
    fs::create_directories(h.proc / "4242");
    write_file(h.proc / "4242/stat", "4242 (steam) S 1 4242");
    const std::map<std::string, std::string> before = files_under(h.root);
    std::tie(code, out) = terminal(false);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("Steam is running and would put the entry back"), std::string::npos) << out;
    EXPECT_EQ(files_under(h.root), before);

    fs::remove_all(h.proc / "4242");
    std::tie(code, out) = terminal(false);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Steam account 1234: removed."), std::string::npos) << out;
    EXPECT_EQ(read_file(h.vdf()), theirs());
    for (const SteamArt& art : STEAM_ART) EXPECT_FALSE(fs::exists(h.grid(id, art.suffix))) << art.suffix;
}

// The launcher's own --add-to-steam: a terminal command that ends without a
// window or a log of its own, in the language of its settings. A home
// without Steam decides the outcome before any process is looked at.
TEST(Steam, LauncherRunsTheTerminalCommand) {
    TempDir dir, home;
    std::string exe = install_launcher(dir.path);
    write_file(dir / "quillmarch-launcher.ini", "lang=ru\n");
    RunResult r = run_process(exe, {"--add-to-steam"}, {{"HOME", home.path}, {"APPDIR", ""}}, 30);
    EXPECT_EQ(r.code, 1) << r.out_err;
    EXPECT_NE(r.out_err.find("В этой домашней папке не найден ни один аккаунт Steam."), std::string::npos) << r.out_err;
    EXPECT_FALSE(fs::exists(dir / "quillmarch-launcher.log")) << "a terminal command keeps the log of a running launcher";
}
