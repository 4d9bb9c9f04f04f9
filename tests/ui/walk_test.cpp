// The whole setup flow walked with keys only, as a keyboard or gamepad player
// would: the real launcher in a release folder with the stand-in builder,
// driven by the screenshot key list.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

// A release folder (launcher, tools, interpreter link, version) that
// remembers the sample game as its game folder.
struct ReleaseDir {
    TempDir dir;
    std::string exe;
    ReleaseDir() {
        exe = install_launcher(dir.path);
        fs::copy(std::string(QM_SOURCE_DIR) + "/tools", dir / "tools", fs::copy_options::recursive);
        fs::copy_file(std::string(QM_SOURCE_DIR) + "/VERSION.txt", dir / "VERSION.txt");
        fs::create_directories(dir / "deps/python/bin");
        fs::create_symlink("/usr/bin/python3", dir / "deps/python/bin/python3");
        write_file(dir / "quillmarch-launcher.ini", "# Quillmarch Launcher\nlang=en\ndump=" + std::string(QM_SOURCE_DIR) +
                                                        "/tests/prepare/sample_game\n");
    }
    // The key list may wait for states ("@calm", "@screen1", …): the walk
    // keeps its order on a machine of any speed.
    RunResult walk(const std::string& keys, const char* pace, bool hw_question = true) {
        auto env = launcher_env(dir);
        env["QMRCH_LAUNCHER_SHOT_KEYS"] = keys;
        env["QMRCH_STANDIN_PACE"] = pace;
        env["QMRCH_STANDIN_HW"] = hw_question ? R"([{"code":"no_vulkan","sev":"stop","args":{}}])" : "none";
        return run_process(exe, {}, env, 120);
    }
};

bool near_color(unsigned c, unsigned want) {
    return std::abs(red(c) - red(want)) <= 6 && std::abs(green(c) - green(want)) <= 6 &&
           std::abs(blue(c) - blue(want)) <= 6;
}

}  // namespace

// Remembered folder checked at start, Prepare, the hardware question
// answered, the done page, and Done into the play screen.
TEST(Walk, PrepareAnswerAndFinishWithKeysOnly) {
    ReleaseDir r;
    // Down from anywhere ends on the bottom-most button; Left on the leftmost.
    std::string keys = "@checked,Down,Down,Down,Down,Return,@screen2,@calm,Left,Left,Return,@done,Down,Return";
    RunResult run = r.walk(keys, "0");
    ASSERT_EQ(run.code, 0) << run.out_err;
    EXPECT_TRUE(fs::exists(r.dir / "linux/quillmarch")) << run.out_err;
    EXPECT_TRUE(fs::exists(r.dir / "quillmarch.cfg"));
    std::string log = read_file(r.dir / "quillmarch-launcher.log");
    EXPECT_NE(log.find("builder ended: exit 0"), std::string::npos) << log;
    Picture pic(r.dir / "shot.bmp");
    ASSERT_NE(pic.surf, nullptr);
    auto accent = [](unsigned c) { return near_color(c, 0x207A60); };
    EXPECT_EQ(pic.share(652, 411, 760, 452, accent), 0.0) << "still on the done page";
    EXPECT_EQ(pic.share(650, 26, 760, 54, [](unsigned c) { return near_color(c, 0x2E2E2E); }), 0.0)
        << "the language switch belongs to the setup screens";
}

// Cancel, then Stop: back on the setup screen, the builder gone.
TEST(Walk, CancelThenStopReturnsWithTheBuilderGone) {
    ReleaseDir r;
    // The stop question takes no answer in its first half second (@calm).
    std::string keys = "@checked,Down,Down,Down,Down,Return,@screen1,Down,Return,@calm,Left,Left,Return,@no_builder,@screen0";
    RunResult run = r.walk(keys, "1", false);
    ASSERT_EQ(run.code, 0) << run.out_err;
    std::string log = read_file(r.dir / "quillmarch-launcher.log");
    EXPECT_NE(log.find("builder ended: exit"), std::string::npos) << "the stopped builder was reaped\n" << log;
    EXPECT_FALSE(fs::exists(r.dir / "linux/quillmarch"));
    // The bracket keeps the shell that runs pgrep from matching itself.
    int left = system(("pgrep -f '" + r.dir / "tool[s]/setup.py' >/dev/null").c_str());
    EXPECT_NE(left, 0) << "a builder still runs";
    Picture pic(r.dir / "shot.bmp");
    ASSERT_NE(pic.surf, nullptr);
    // The setup screen again: its folder card and the accent button offering to continue.
    EXPECT_GT(pic.share(40, 190, 48, 250, [](unsigned c) { return near_color(c, 0x1C1C1C); }), 0.9);
    EXPECT_GT(pic.share(570, 412, 590, 452, [](unsigned c) { return near_color(c, 0x207A60); }), 0.5);
}
