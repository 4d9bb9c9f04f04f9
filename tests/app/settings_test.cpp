#include "app/app.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// APPIMAGE in a temporary folder points own_dir, and with it
// settings_path, there.
struct AppImageIn : EnvVar {
    explicit AppImageIn(const std::string& dir) : EnvVar("APPIMAGE", dir + "/Quillmarch.AppImage") {}
};

}  // namespace

struct ReadCase {
    const char* name;
    std::string file;
    Pairs pairs;
};

TEST(SettingsParse, LenientReader) {
    const ReadCase cases[] = {
        {"written form", "# Quillmarch Launcher\nlang=ru\ndump=/g\n", {{"lang", "ru"}, {"dump", "/g"}}},
        {"last line without newline", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"further = in the value", "install=/x=y\n", {{"install", "/x=y"}}},
        {"spaces around =", "lang = ru\n", {{"lang ", " ru"}}},
        {"CRLF endings", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"trailing spaces and CRs", "a=1  \r \r\n", {{"a", "1"}}},
        {"tab at the end stays", "a=1\t\n", {{"a", "1\t"}}},
        {"value of only spaces", "a=   \n", {{"a", ""}}},
        {"leading spaces stay", "a=  b\n", {{"a", "  b"}}},
        {"empty value", "a=\n", {{"a", ""}}},
        {"empty key", "=v\n", {{"", "v"}}},
        {"duplicate keeps later value at first place", "a=1\nb=2\na=3\n", {{"a", "3"}, {"b", "2"}}},
        {"comments and lines without =", "# c=1\nstray\n\n\r\n#\nk=v\n", {{"k", "v"}}},
        {"only the first byte marks a comment", " #x=1\n", {{" #x", "1"}}},
        {"empty file", "", {}},
        {"header only", "# Quillmarch Launcher\n", {}},
        {"NUL byte inside a value", std::string("a=x\0y\n", 6), {{"a", std::string("x\0y", 3)}}},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_parse(c.file).items, c.pairs) << c.name;
}

TEST(SettingsParse, SpacedKeyLeavesRealKeyEmpty) {
    Settings s = settings_parse("lang = ru\n");
    EXPECT_EQ(s.get("lang"), "");
    EXPECT_EQ(s.get("lang "), " ru");
}

TEST(Settings, GetAndSet) {
    Settings s;
    EXPECT_EQ(s.get("missing"), "");
    s.set("a", "1");
    s.set("b", "2");
    s.set("a", "3");
    s.set("c", "");
    EXPECT_EQ(s.items, (Pairs{{"a", "3"}, {"b", "2"}, {"c", ""}}));
    EXPECT_EQ(s.get("a"), "3");
    EXPECT_EQ(s.get("c"), "");
}

TEST(Settings, ExactWriterAndRoundTrip) {
    EXPECT_EQ(settings_text(Settings()), "# Quillmarch Launcher\n");

    Settings s;
    s.set("lang", "ru");
    s.set("install", "/x=y");
    s.set("dump", "  /folder with spaces");
    s.set("update_name", "#1 release");
    s.set("updates", "");
    EXPECT_EQ(settings_text(s),
              "# Quillmarch Launcher\nlang=ru\ninstall=/x=y\ndump=  /folder with spaces\n"
              "update_name=#1 release\nupdates=\n");
    EXPECT_EQ(settings_parse(settings_text(s)).items, s.items);
}

TEST(Settings, LoadAndSaveBesideTheLauncher) {
    TempDir dir;
    AppImageIn app(dir.path);
    EXPECT_EQ(settings_path(), dir / "quillmarch-launcher.ini");

    EXPECT_TRUE(settings_load().items.empty());

    write_file(settings_path(), "stray line\r\nplatform=windows\r\nlang=ru");
    Settings s = settings_load();
    EXPECT_EQ(s.items, (Pairs{{"platform", "windows"}, {"lang", "ru"}}));

    s.set("dump", "/g");
    settings_save(s);
    EXPECT_EQ(read_file(settings_path()),
              "# Quillmarch Launcher\nplatform=windows\nlang=ru\ndump=/g\n");

    settings_save(Settings());
    EXPECT_EQ(read_file(settings_path()), "# Quillmarch Launcher\n");
}

// A value with a line break would become a second line and inject a key of
// its own: such pairs are left out, everything else is written.
TEST(Settings, LineBreaksNeverReachTheFile) {
    Settings s;
    s.set("dump", "/games/x\ninstall=/evil");
    s.set("install", "/ok");
    s.set("lang", "ru\r");
    s.set("a=b", "1");
    EXPECT_EQ(settings_text(s), "# Quillmarch Launcher\ninstall=/ok\n");
    Settings back = settings_parse(settings_text(s));
    EXPECT_EQ(back.get("install"), "/ok");
}

// Many keys, and many repeats of one key, read to the right pairs (the reader
// once scanned its whole list for every line: 80,000 keys took seconds).
TEST(Settings, ManyKeysAndRepeats) {
    std::string text;
    for (int i = 0; i < 80000; i++) text += "k" + std::to_string(i % 40000) + "=" + std::to_string(i) + "\n";
    Settings s = settings_parse(text);
    ASSERT_EQ(s.items.size(), 40000u);
    EXPECT_EQ(s.items[0], (std::pair<std::string, std::string>("k0", "40000")));
    EXPECT_EQ(s.items[39999], (std::pair<std::string, std::string>("k39999", "79999")));
}

// The file is replaced whole or not at all: a write that fails half-way (here
// a file size limit standing in for a full disk) or a folder in its place
// keeps the old file and leaves no temporary file behind.
TEST(Settings, SaveIsAtomic) {
    TempDir dir;
    AppImageIn app(dir.path);
    Settings old;
    old.set("lang", "ru");
    ASSERT_TRUE(settings_save(old));
    std::string before = read_file(settings_path());

    Settings big;
    big.set("dump", std::string(4096, 'x'));
    struct rlimit was;
    getrlimit(RLIMIT_FSIZE, &was);
    struct rlimit small = was;
    small.rlim_cur = 100;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    bool saved = settings_save(big);
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_file(settings_path()), before);

    std::filesystem::remove(settings_path());
    std::filesystem::create_directories(settings_path() + "/inside");
    EXPECT_FALSE(settings_save(old));
    EXPECT_TRUE(std::filesystem::is_directory(settings_path() + "/inside"));

    std::filesystem::remove_all(settings_path());
    EXPECT_TRUE(settings_save(old));
    EXPECT_EQ(read_file(settings_path()), before);
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
}

// A settings file far larger than settings can be is not read into memory.
TEST(Settings, HugeFileIsIgnored) {
    TempDir dir;
    AppImageIn app(dir.path);
    std::string text = "lang=ru\n" + std::string(5 << 20, '#');
    write_file(settings_path(), text);
    EXPECT_TRUE(settings_load().items.empty());
}
