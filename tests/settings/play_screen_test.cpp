// The play screen as the player sees it: the real launcher pictures the play
// samples under the offscreen driver in English and Russian with a game
// config file of the test's choosing, and one walk with keys only goes from
// the done page of a real preparation to the Debug tab and switches it on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

// A colour's share of a rectangle between two bounds.
struct Bounds {
    const char* what;
    float x0, y0, x1, y1;  // logical rectangle
    unsigned color;
    double min_share;      // at least this share in the colour...
    double max_share = 1;  // ...and at most this one (0: the colour is absent)
};

// A release folder that is its own install folder: the launcher, a builder
// interpreter (so the full rebuild can be offered), a version, and cfg as
// its quillmarch.cfg (null: none).
Shot shoot(const std::string& demo, const std::string& lang, const char* cfg,
           const std::map<std::string, std::string>& extra = {}) {
    ShotFolder r(lang);
    if (cfg) write_file(r.dir / "quillmarch.cfg", cfg);
    return take_shot(r, demo, extra);
}

// A release folder as the build makes it, with the stand-in builder, that
// prepares for real: the launcher (its path returned), tools, the source's
// version, the builder's interpreter and settings as its settings file.
std::string real_release(const TempDir& dir, const std::string& settings) {
    std::string exe = install_launcher(dir.path);
    fs::copy(std::string(QM_SOURCE_DIR) + "/tools", dir / "tools", fs::copy_options::recursive);
    fs::copy_file(std::string(QM_SOURCE_DIR) + "/VERSION.txt", dir / "VERSION.txt");
    fs::create_directories(dir / "deps/python/bin");
    fs::create_symlink("/usr/bin/python3", dir / "deps/python/bin/python3");
    write_file(dir / "quillmarch-launcher.ini", settings);
    return exe;
}

struct PlayCase {
    const char* demo;
    const char* cfg;
    std::map<std::string, std::string> env;
    std::vector<Bounds> probes;
};

void check(const Shot& s, const std::vector<Bounds>& probes) {
    for (const Bounds& p : probes) {
        double share = s.pic->share(p.x0, p.y0, p.x1, p.y1, near(p.color));
        EXPECT_GE(share, p.min_share) << p.what;
        EXPECT_LE(share, p.max_share) << p.what;
    }
}

}  // namespace

TEST(PlayScreen, SamplesShowTheirControlsInBothLanguages) {
    const PlayCase cases[] = {
        {"play",
         "# the player's own note\nresolution=2560x1080\nvsync=0\nfps_overlay=1\n",
         {},
         {{"display card", 40, 84, 48, 396, 0x1C1C1C, 0.95},
          {"window mode: the stored default, the last segment", 738, 120, 744, 144, 0x3A3A3A, 0.9},
          {"vertical sync off: dark pill right of the knob", 731, 352, 746, 368, 0x2B2B2B, 0.8},
          {"vertical sync off: no green", 700, 345, 760, 375, 0x207A60, 0, 0},
          {"Play button", 40, 412, 60, 452, 0x207A60, 0.9}}},
        {"play",  // FSR 3.1: the anti-aliasing row is gone, sharpness moves up to 246
         "antialias=fsr3\nscale=150\n",
         {},
         {{"sharpness box where anti-aliasing was", 735, 236, 745, 256, 0x2B2B2B, 0.5},
          {"vertical sync on at 322", 712, 316, 726, 328, 0x207A60, 0.7},
          {"counter off at 360", 731, 354, 746, 366, 0x2B2B2B, 0.8}}},
        {"play",  // no upscaler: the grey 100 % box instead of a scale list
         "scale=100\nwindow=\xff\xfe garbage\nresolution=99999999999x-3\nfps=1e308\nsharpness=\n",
         {},
         {{"disabled scale box", 735, 198, 745, 218, 0x242424, 0.9},
          {"window mode: nothing selected", 480, 120, 744, 144, 0x3A3A3A, 0, 0.1},
          {"display card", 40, 84, 48, 396, 0x1C1C1C, 0.95}}},
        {"play_lang",
         nullptr,
         {{"QMRCH_LAUNCHER_DEMO_OPEN", "lang"}},
         {{"launcher language card", 40, 84, 48, 156, 0x1C1C1C, 0.95},
          {"game language card", 40, 172, 48, 244, 0x1C1C1C, 0.95},
          {"open list: its current row, As in the system", 720, 248, 738, 270, 0x3A3A3A, 0.9},
          {"open list: the rows below it", 720, 280, 738, 380, 0x2B2B2B, 0.9},
          {"Play in the dark style beside an update offer", 40, 412, 60, 452, 0x2E2E2E, 0.9}}},
        {"play_debug",
         "debug=1\nsnapshots=1\n",
         {},
         {{"debug on", 712, 102, 726, 114, 0x207A60, 0.7},
          {"snapshots on", 712, 146, 726, 158, 0x207A60, 0.7},
          {"GPU markers off", 731, 210, 746, 222, 0x2B2B2B, 0.8},
          {"debug card down to 266", 40, 250, 48, 262, 0x1C1C1C, 0.95},
          {"gap between the cards", 40, 272, 48, 316, 0x1C1C1C, 0, 0.5},
          {"rebuild card", 40, 324, 48, 384, 0x1C1C1C, 0.95},
          {"Rebuild completely button", 735, 340, 745, 368, 0x2E2E2E, 0.9}}},
        {"play_full",
         nullptr,
         {},
         {{"debug off: the card ends at 136", 40, 142, 48, 316, 0x1C1C1C, 0, 0.5},
          {"debug off: no switch on", 700, 97, 760, 119, 0x207A60, 0, 0},
          {"Rebuild at the right edge", 735, 340, 745, 368, 0x207A60, 0.9},
          {"Cancel left of it, above its label", 580, 337, 600, 343, 0x2E2E2E, 0.9},
          {"rebuild card", 40, 324, 48, 384, 0x1C1C1C, 0.95}}},
    };
    for (const PlayCase& c : cases) {
        for (const char* lang : {"en", "ru"}) {
            SCOPED_TRACE(std::string(c.demo) + " " + lang + " " + (c.cfg ? c.cfg : "(no file)"));
            Shot s = shoot(c.demo, lang, c.cfg, c.env);
            ASSERT_EQ(s.run.code, 0) << s.run.out_err;
            ASSERT_NE(s.pic->surf, nullptr);
            check(s, c.probes);
            EXPECT_EQ(s.cfg, c.cfg ? c.cfg : "") << "showing a value never rewrites it";
        }
    }
}

// Enabled once the frame driver draws play_tabs in place of the header on
// the play screen.
TEST(PlayScreen, TabStripReplacesTheHeader) {
    for (const char* lang : {"en", "ru"}) {
        SCOPED_TRACE(lang);
        Shot general = shoot("play", lang, nullptr);
        ASSERT_EQ(general.run.code, 0) << general.run.out_err;
        check(general, {{"the selected first tab", 38, 22, 44, 50, 0x2E2E2E, 0.9},
                        {"the line under the strip", 100, 59.5f, 700, 61, 0x282828, 0.4},
                        {"no emblem", 36, 20, 76, 56, 0x207A60, 0, 0.01}});
        Shot debug = shoot("play_debug", lang, nullptr);
        check(debug, {{"the first tab unselected", 38, 22, 44, 50, 0x2E2E2E, 0, 0.05}});
    }
}

// "Rebuild" in the open question: the builder runs once with --full for
// Linux, the platform is remembered, and the progress screen shows.
TEST(PlayScreen, RebuildStartsAFullRunAndShowsItsProgress) {
    TempDir dir;
    std::string exe = real_release(dir, "# Quillmarch Launcher\nlang=en\n");
    auto env = launcher_env(dir);
    env["QMRCH_LAUNCHER_DEMO"] = "play_full";
    // The open question has the focus on "Cancel": right to "Rebuild" once
    // the question takes answers; then the progress screen.
    env["QMRCH_LAUNCHER_SHOT_KEYS"] = "Right,@calm,Return,@screen1";
    env["QMRCH_STANDIN_PACE"] = "1";
    env["QMRCH_STANDIN_HW"] = "none";
    RunResult run = run_process(exe, {}, env, 60);
    ASSERT_EQ(run.code, 0) << run.out_err;
    std::string log = read_file(dir / "quillmarch-launcher.log");
    EXPECT_NE(log.find("--full --platform linux"), std::string::npos) << log;
    EXPECT_NE(read_file(dir / "quillmarch-launcher.ini").find("\nplatform=linux\n"), std::string::npos);
    Picture pic(dir / "shot.bmp");
    ASSERT_NE(pic.surf, nullptr);
    EXPECT_GT(pic.share(600, 200, 760, 206, near(0x343434)), 0.9) << "the progress page's bar";
}

// From the done page of a real preparation to the Debug tab, with keys only:
// Done, up to the tab strip, right to Debug, Enter; down to the debug
// switch, Enter.
TEST(PlayScreen, WalkToDebugAndSwitchItOnWithKeysOnly) {
    TempDir dir;
    std::string exe =
        real_release(dir, "# Quillmarch Launcher\nlang=en\ndump=" + std::string(QM_SOURCE_DIR) + "/tests/prepare/sample_game\n");
    auto pause = [](int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += "F15,";
        return s;
    };
    // The folder checked, Prepare; the done page; Done to the play screen.
    std::string keys = "@checked,Down,Down,Down,Down,Return,@done,Down,Return,@screen3,";
    for (int i = 0; i < 14; i++) keys += "Up,";
    keys += "Right,Right,Right,Right,Right,Return,Down,Return," + pause(3);
    auto env = launcher_env(dir);
    env["QMRCH_LAUNCHER_SHOT_KEYS"] = keys;
    env["QMRCH_STANDIN_PACE"] = "0";
    env["QMRCH_STANDIN_HW"] = "none";
    RunResult run = run_process(exe, {}, env, 120);
    ASSERT_EQ(run.code, 0) << run.out_err;
    std::string cfg = read_file(dir / "quillmarch.cfg");
    EXPECT_NE(cfg.find("\ndebug=1\n"), std::string::npos) << cfg << "\n" << read_file(dir / "quillmarch-launcher.log");
    Picture pic(dir / "shot.bmp");
    ASSERT_NE(pic.surf, nullptr);
    // Green, in its hovered shade: the focused control shows as hovered.
    auto on = [](unsigned c) { return near(0x207A60)(c) || near(0x269171)(c); };
    EXPECT_GT(pic.share(712, 102, 726, 114, on), 0.7) << "the debug switch shows on";
    EXPECT_GT(pic.share(40, 250, 48, 262, near(0x1C1C1C)), 0.95) << "with its two further rows";
}
