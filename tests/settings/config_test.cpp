// The game config file: how lines are read and rewritten, the one-second
// copy, comma lists, and files that are no settings file at all.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

using Install = ScratchInstall;

struct Get {
    const char* key;
    const char* value;
    bool platform = false;  // through cfg_or_platform
};

struct FileCase {
    const char* what;
    const char* before;  // file content; null: no file
    std::vector<Get> gets;
    const char* set_key;  // null: no write
    const char* set_value;
    const char* after;    // file content after the write
};

}  // namespace

TEST(GameConfig, ReadsAndRewritesLinesAsTheGameExpects) {
    const FileCase cases[] = {
        {"CRLF endings are read without CR and rewritten with LF", "fps=30\r\nvsync=off\r\n",
         {{"fps", "30"}, {"vsync", "off"}}, "lang", "de", "fps=30\nvsync=off\nlang=de\n"},
        {"a last line without LF is read and then ended", "a=1\nfps=45", {{"fps", "45"}}, "a", "2",
         "a=2\nfps=45\n"},
        {"a CR at the very end goes too", "fps=30\r", {{"fps", "30"}}, nullptr, nullptr, nullptr},
        {"the first of two lines wins; a write keeps its place and drops the other", "fps=30\nx=1\nfps=60\n",
         {{"fps", "30"}}, "fps", "45", "fps=45\nx=1\n"},
        {"an empty value is the default and is filled in place", "a=1\nfps=\nb=2\n",
         {{"fps", ""}, {"fps", "60", true}}, "fps", "45", "a=1\nfps=45\nb=2\n"},
        {"removing an absent key rewrites the same lines", "a=1\n# note\n\n;x\n", {}, "vsync", "",
         "a=1\n# note\n\n;x\n"},
        {"removing a present key drops all its lines", "vsync=off\nk=v\nvsync=0\n", {}, "vsync", "", "k=v\n"},
        {"a value keeps every = after the first", "mods_order=a=b|c\n", {{"mods_order", "a=b|c"}}, nullptr, nullptr,
         nullptr},
        {"other letter case or blanks belong to no key; a new line is appended", "FPS=30\n fps=40\nfps =50\n",
         {{"fps", ""}, {"fps", "60", true}, {"FPS", "30"}}, "fps", "45", "FPS=30\n fps=40\nfps =50\nfps=45\n"},
        {"unknown lines stay in place", "; x\n#y\nfoo bar\nfps=30\nzz=1\n", {{"foo bar", ""}}, "fps", "60",
         "; x\n#y\nfoo bar\nfps=60\nzz=1\n"},
        {"a missing file reads empty and a write creates it", nullptr,
         {{"fps", ""}, {"window", "window", true}, {"resolution", "1920x1080", true}, {"scale", "", true}}, "fps",
         "30", "fps=30\n"},
        {"an empty file stays empty when nothing is set", "", {}, "a", "", ""},
        {"blank lines in the middle survive", "a=1\n\n\nb=2\n", {{"b", "2"}}, "c", "3", "a=1\n\n\nb=2\nc=3\n"},
        {"a value with a line break is refused", "a=1\n", {}, "a", "x\nfps=999", "a=1\n"},
    };
    EnvVar deck("SteamDeck", nullptr);
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        Install in;
        if (c.before) {
            ASSERT_TRUE(write_file(in.cfg_path(), c.before));
        }
        for (const Get& g : c.gets) EXPECT_EQ(g.platform ? cfg_or_platform(g.key) : cfg_get(g.key), g.value) << g.key;
        if (!c.set_key) continue;
        cfg_set(c.set_key, c.set_value);
        EXPECT_EQ(read_file(in.cfg_path()), c.after);
        // The next read sees the written file at once.
        if (*c.set_value && !strchr(c.set_value, '\n')) {
            EXPECT_EQ(cfg_get(c.set_key), c.set_value);
        }
    }
}

TEST(GameConfig, OneReadPerSecondAndAFreshOneAfterAWrite) {
    Install in;
    write_file(in.cfg_path(), "fps=30\n");
    uint64_t reads = g_cfg_reads;
    EXPECT_EQ(cfg_get("fps"), "30");
    write_file(in.cfg_path(), "fps=40\n");  // another program changes the file
    for (int i = 0; i < 100; i++) EXPECT_EQ(cfg_get("fps"), "30");
    EXPECT_EQ(g_cfg_reads - reads, 1u) << "thirty keys a frame must not mean thirty reads";

    // Older than 1001 ms: read again.
    uint64_t now = SDL_GetTicks();
    if (now < 1100) SDL_Delay((Uint32)(1100 - now));
    g_cfg_at = SDL_GetTicks() - 1001;
    EXPECT_EQ(cfg_get("fps"), "40");
    // Half a second old, so that a loaded machine's pause before the next
    // look does not age it past the second.
    g_cfg_at = SDL_GetTicks() - 500;
    write_file(in.cfg_path(), "fps=45\n");
    EXPECT_EQ(cfg_get("fps"), "40") << "a copy 500 ms old is still used";

    // A write starts from the file as it is now, not from the copy.
    write_file(in.cfg_path(), "fps=50\nlang=de\n");
    cfg_set("vsync", "off");
    EXPECT_EQ(read_file(in.cfg_path()), "fps=50\nlang=de\nvsync=off\n");
    EXPECT_EQ(cfg_get("fps"), "50");

    // Another install folder is another file.
    Install other;
    EXPECT_EQ(cfg_get("fps"), "");
}

TEST(GameConfig, SplitList) {
    const struct {
        const char* text;
        std::vector<std::string> items;
    } cases[] = {
        {"Mouse Left,T", {"Mouse Left", "T"}},
        {"  a , b ,", {"a", "b"}},
        {"a,,b", {"a", "b"}},
        {"", {}},
        {",,,", {}},
        {"   ", {}},
        {"\ta ,none", {"\ta", "none"}},  // only the space is a blank
        {"x", {"x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_list(c.text), c.items) << "\"" << c.text << "\"";
}

// Files that are no settings file: each shows defaults, is never rewritten,
// and costs no more than one bounded read a second.
TEST(GameConfig, HostileFilesShowDefaultsAndStayAsTheyAre) {
    {
        SCOPED_TRACE("a folder in the file's place");
        Install in;
        fs::create_directory(in.cfg_path());
        EXPECT_EQ(cfg_get("fps"), "");
        EXPECT_EQ(cfg_or_platform("fps"), "60");
        cfg_set("fps", "30");
        EXPECT_TRUE(fs::is_directory(in.cfg_path()));
        EXPECT_EQ(cfg_get("fps"), "");
    }
    {
        SCOPED_TRACE("10 MB: not read, not rewritten");
        Install in;
        std::string big = "fps=30\n" + std::string(10 << 20, 'x');
        write_file(in.cfg_path(), big);
        uint64_t t0 = SDL_GetTicks();
        EXPECT_EQ(cfg_get("fps"), "");
        cfg_set("fps", "45");
        EXPECT_EQ(fs::file_size(in.cfg_path()), big.size());
        EXPECT_LT(SDL_GetTicks() - t0, 2000u);
    }
    {
        SCOPED_TRACE("binary bytes and non-UTF-8 values are carried through unchanged");
        Install in;
        std::string bin = "fps=30\n" + std::string("\0\xff\xfe\x01\n", 5) + "lang=\xff\xfe\nsharpness=99999999999999999999\n";
        write_file(in.cfg_path(), bin);
        EXPECT_EQ(cfg_get("lang"), "\xff\xfe");
        cfg_set("fps", "45");
        std::string want = bin;
        want.replace(0, 6, "fps=45");
        EXPECT_EQ(read_file(in.cfg_path()), want);
    }
    {
        SCOPED_TRACE("a pipe in the file's place is never opened (it would block)");
        Install in;
        ASSERT_EQ(mkfifo(in.cfg_path().c_str(), 0600), 0);
        EXPECT_EQ(cfg_get("fps"), "");
        cfg_set("fps", "30");
    }
}

// A folder the launcher may not write: the change is lost without a word and
// the control shows the stored value again.
TEST(GameConfig, ReadOnlyInstallLosesTheChangeQuietly) {
    Install in;
    write_file(in.cfg_path(), "fps=30\n");
    if (geteuid() == 0) {
        // root writes anywhere on a normal file system; /proc takes no new files.
        U.install = "/proc/self";
        g_cfg_at = 0;
        cfg_set("fps", "45");
        EXPECT_EQ(cfg_get("fps"), "");
        EXPECT_FALSE(fs::exists("/proc/self/quillmarch.cfg"));
        return;
    }
    chmod(in.dir.path.c_str(), 0555);
    cfg_set("fps", "45");
    EXPECT_EQ(cfg_get("fps"), "30");
    EXPECT_EQ(read_file(in.cfg_path()), "fps=30\n");
    chmod(in.dir.path.c_str(), 0755);
}

// How a write treats what the file's name stands for: a read-only file stays
// as it is (the change is lost, as with a read-only folder), and a symbolic
// link stays a link whose target gets the new content, in the target's folder.
TEST(GameConfig, WritesKeepReadOnlyFilesAndLinks) {
    const struct {
        const char* what;
        const char* link;  // what quillmarch.cfg links to ("@" is the scratch folder); null: a plain file
        mode_t mode;       // of the file with the content
        bool written;
    } cases[] = {
        {"a plain file", nullptr, 0644, true},
        {"a read-only file", nullptr, 0444, false},
        {"a file writable by its owner only", nullptr, 0600, true},
        {"an absolute link into another folder", "@/dotfiles/quillmarch.cfg", 0644, true},
        {"a relative link", "../dotfiles/quillmarch.cfg", 0644, true},
        {"a link to a link", "@/dotfiles/link.cfg", 0644, true},
        {"a link to a read-only file", "@/dotfiles/quillmarch.cfg", 0444, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir outside;
        fs::create_directory(outside / "dotfiles");
        Install in;
        std::string real = c.link ? outside / "dotfiles/quillmarch.cfg" : in.cfg_path();
        ASSERT_TRUE(write_file(real, "fps=30\nx=1\n"));
        chmod(real.c_str(), c.mode);
        std::string link_text;
        if (c.link) {
            fs::create_symlink("quillmarch.cfg", outside / "dotfiles/link.cfg");
            link_text = c.link;
            if (link_text[0] == '@') link_text = outside.path + link_text.substr(1);
            // The relative case needs the install folder beside dotfiles/.
            if (link_text[0] == '.') {
                fs::create_directory(outside / "install");
                U.install = outside / "install";
            }
            fs::create_symlink(link_text, cfg_path());
        }
        EXPECT_EQ(cfg_get("fps"), "30");
        cfg_set("fps", "45");
        EXPECT_EQ(read_file(real), c.written ? "fps=45\nx=1\n" : "fps=30\nx=1\n");
        EXPECT_EQ(cfg_get("fps"), c.written ? "45" : "30") << "the control shows what the file holds";
        struct stat st;
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << "permissions kept";
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(cfg_path())) << "the link was replaced by a file";
            EXPECT_EQ(fs::read_symlink(cfg_path()).string(), link_text);
        }
        // Nothing left beside either name.
        for (const std::string& d : {in.dir.path, outside / "dotfiles", outside / "install"}) {
            if (!fs::exists(d)) continue;
            for (const auto& e : fs::directory_iterator(d))
                EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        }
    }
}

// A file that is not taken is said on the play screen: the state is set
// while such a file is there and cleared once it is fine again.
TEST(GameConfig, UntouchedStateFollowsTheFile) {
    Install in;
    const struct {
        const char* what;
        std::function<void()> make;
        bool untouched;
    } cases[] = {
        {"no file", [] {}, false},
        {"a small file", [&] { write_file(in.cfg_path(), "fps=30\n"); }, false},
        {"one byte over the cap", [&] { write_file(in.cfg_path(), std::string(CFG_MAX_BYTES + 1, '#')); }, true},
        {"exactly the cap", [&] { write_file(in.cfg_path(), "fps=30\n" + std::string(CFG_MAX_BYTES - 7, '#')); }, false},
        {"a folder", [&] { fs::create_directory(in.cfg_path()); }, true},
        {"a pipe", [&] { mkfifo(in.cfg_path().c_str(), 0600); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(in.cfg_path());
        c.make();
        g_cfg_at = 0;
        EXPECT_EQ(cfg_untouched(), c.untouched);
        if (!c.untouched) continue;
        uintmax_t size = fs::is_regular_file(in.cfg_path()) ? fs::file_size(in.cfg_path()) : 0;
        cfg_set("vsync", "off");
        EXPECT_EQ(cfg_get("vsync"), "");
        EXPECT_TRUE(cfg_untouched());
        if (size) {
            EXPECT_EQ(fs::file_size(in.cfg_path()), size) << "rewritten";
        }
    }
    fs::remove_all(in.cfg_path());
    g_cfg_at = 0;
    EXPECT_FALSE(cfg_untouched()) << "the state outlived the file";
}
