// The Mods tab as the player sees it: the real launcher pictures the
// play_mods sample offscreen, from its built-in listing in English and
// Russian (also from a release folder, which has the mods tool but no mods),
// from the stand-in tool on the sample mods, from listings of a scripted
// tool, and after a failed listing; probes find the cards, switches and
// texts where the layout puts them.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/mods.h"
#include "settings/controls.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

const std::string SRC = QM_SOURCE_DIR;

enum Listing { BUILT_IN, RELEASE_FOLDER, SAMPLE_MODS, TOOL_FAILS, SCRIPTED };

// The play_mods sample from the listing given; a SCRIPTED tool is script,
// run on an empty mods folder; env goes to the launcher.
Shot shoot(const std::string& lang, Listing listing, const std::string& script = "",
           std::map<std::string, std::string> env = {}) {
    ShotFolder r(lang);
    const TempDir& dir = r.dir;
    fs::create_directories(dir / "tools");
    if (listing == RELEASE_FOLDER) fs::copy_file(SRC + "/tools/mods_code.py", dir / "tools/mods_code.py");
    if (listing == SCRIPTED) {
        write_file(dir / "tools/mods_code.py", script);
        fs::create_directories(dir / "mods");
    }
    if (listing == SAMPLE_MODS) {
        fs::copy_file(SRC + "/tools/mods_code.py", dir / "tools/mods_code.py");
        fs::copy(SRC + "/tests/mods/sample_mods", dir / "mods", fs::copy_options::recursive);
        fs::create_directories(dir / "data/exefs");
        fs::copy_file(SRC + "/tests/prepare/sample_game/exefs/main", dir / "data/exefs/main");
    }
    if (listing == TOOL_FAILS) {
        write_file(dir / "tools/mods_code.py", "raise SystemExit(1)\n");
        fs::create_directories(dir / "mods");
    }
    // The picture waits until the listing run has ended and the tab shows
    // its result, however slowly the machine runs.
    if (listing != BUILT_IN && listing != RELEASE_FOLDER && !env.count("QMRCH_LAUNCHER_SHOT_KEYS"))
        env["QMRCH_LAUNCHER_SHOT_KEYS"] = "@listed";
    return take_shot(r, "play_mods", env);
}

bool bright(unsigned c) { return red(c) > 200 && green(c) > 200 && blue(c) > 200; }

// Centre lines of the mod cards' first rows, top to bottom: where the green
// or grey track of a switch starts in the column x 714.
std::vector<float> switch_rows(const Picture& p) {
    std::vector<float> rows;
    for (float y = 130; y < 400; y++) {
        unsigned c = p.at(714, y);
        if (near(0x207A60)(c) || near(0x2B2B2B, 2)(c)) {
            float top = y;
            while (y < 400 && (near(0x207A60)(p.at(714, y)) || near(0x2B2B2B, 2)(p.at(714, y)))) y++;
            if (y - top >= 10) rows.push_back((top + y) / 2);
        }
    }
    return rows;
}

}  // namespace

TEST(ModsScreen, BuiltInSampleInBothLanguages) {
    for (const char* lang : {"en", "ru"}) {
        SCOPED_TRACE(lang);
        Shot s = shoot(lang, BUILT_IN);
        ASSERT_TRUE(s.pic->surf);
        // Below the header note (two lines in English, three in Russian).
        float path_y = *lang == 'e' ? 126 : 143;
        EXPECT_GT(s.pic->share(52, path_y, 120, path_y + 17, near(0x969696, 40)), 0.05) << "grey label of the path";
        // The path is a scratch folder whose letters vary from run to run:
        // some text, however thin its letters.
        EXPECT_GT(s.pic->share(140, path_y, 300, path_y + 17, near(0xF2F2F2, 60)), 0.02) << "the mods folder's path";
        EXPECT_LT(s.pic->share(52, path_y - 8, 300, path_y, near(0xF2F2F2, 60)), 0.01) << "clear of the note";
        ASSERT_EQ(s.run.code, 0) << s.run.out_err;
        ASSERT_TRUE(s.pic->surf);
        std::vector<float> rows = switch_rows(*s.pic);
        ASSERT_GE(rows.size(), 3u) << "three cards fit above the footer";
        // Cards 81 units apart: two one-line cards plus the gap between them.
        EXPECT_NEAR(rows[1] - rows[0], 81, 2);
        EXPECT_GT(rows[0], 84 + 17 * 2 + 14) << "below the header note and the stale note";
        for (float y : rows) {
            if (y + 30 > 400) break;  // under the footer
            EXPECT_GT(s.pic->share(712, y - 4, 724, y + 4, near(0x207A60)), 0.8)
                << "switched on at " << y;
            EXPECT_GT(s.pic->share(733, y - 3, 741, y + 3, bright), 0.8) << "knob on the right at " << y;
            EXPECT_GT(s.pic->share(40, y + 24, 48, y + 30, near(0x1C1C1C)), 0.9)
                << "card under the details line";
        }
        auto label = [&](float y) { return s.pic->share(580, y - 8, 620, y + 8, bright); };
        EXPECT_LT(label(rows[0]), 0.01) << "the first mod's Up is disabled";
        EXPECT_GT(label(rows[1]), 0.03) << "the second mod's Up is not";
        EXPECT_GT(s.pic->share(52, rows[0] + 22, 400, rows[0] + 34,
                               [](unsigned c) { return near(0x969696, 40)(c) && !near(0x1C1C1C, 20)(c); }),
                  0.02)
            << "grey details line";
        EXPECT_GT(s.pic->share(430, rows[2] - 10, 560, rows[2] + 10, bright), 0.03)
            << "the cheats pack has its Hide cheats button (it is unfolded)";
    }
}

TEST(ModsScreen, SampleModsThroughTheTool) {
    Shot s = shoot("en", SAMPLE_MODS);
    ASSERT_EQ(s.run.code, 0) << s.run.out_err;
    EXPECT_NE(s.log.find("mods_code.py list"), std::string::npos);
    std::vector<float> rows = switch_rows(*s.pic);
    ASSERT_GE(rows.size(), 2u) << s.log;
    // Balance Patch comes first (by name): a code patch and a replaced file,
    // so its details line is one line; Cheats Pack follows with its button.
    EXPECT_NEAR(rows[1] - rows[0], 81, 2);
    EXPECT_GT(s.pic->share(430, rows[1] - 10, 560, rows[1] + 10, bright), 0.03) << "Cheats (10)";
    EXPECT_LT(s.pic->share(430, rows[0] - 10, 560, rows[0] + 10, bright), 0.005) << "no cheats button";
}

// "Open mods folder" pressed with the keyboard where no opener exists: one
// red line under the folder's path says so, and the cards move down by it.
TEST(ModsScreen, FailedOpenIsSaidOnTheTab) {
    TempDir empty;
    for (const char* lang : {"en", "ru"}) {
        SCOPED_TRACE(lang);
        // Up to the tab strip, down to Refresh, right to the folder button.
        Shot s = shoot(lang, BUILT_IN, "",
                       {{"PATH", empty.path}, {"QMRCH_LAUNCHER_SHOT_KEYS", "Up,Up,Up,Up,Up,Up,Up,Up,Down,Right,Return"}});
        ASSERT_EQ(s.run.code, 0) << s.run.out_err;
        EXPECT_NE(s.log.find("mods: cannot open"), std::string::npos) << s.log;
        // The focused button may scroll the body a little: the red line is
        // looked for near its place, and the first card measured from it.
        float line = *lang == 'e' ? 143 : 160, red_top = -1;
        for (float y = line - 8; y < line + 17 && red_top < 0; y++)
            if (s.pic->share(52, y, 500, y + 1, near(0xCD6D61, 40)) > 0.01) red_top = y;
        ASSERT_GT(red_top, 0) << "the red line";
        EXPECT_GT(s.pic->share(52, red_top, 500, red_top + 12, near(0xCD6D61, 40)), 0.015);
        std::vector<float> rows = switch_rows(*s.pic);
        ASSERT_GE(rows.size(), 2u);
        // Line (17) + gap (10) + the stale note (17 + 12) + half the card's first row (26).
        EXPECT_NEAR(rows[0] - red_top, 82 - 3, 4) << "the first card below the line";
    }
}

// A release folder has the stand-in tool but no mods folder: the sample
// shows its built-in listing, not an empty tab.
TEST(ModsScreen, SampleFromAReleaseFolder) {
    Shot s = shoot("en", RELEASE_FOLDER);
    ASSERT_EQ(s.run.code, 0) << s.run.out_err;
    EXPECT_GE(switch_rows(*s.pic).size(), 3u);
    EXPECT_EQ(s.log.find("mods_code.py list"), std::string::npos) << "nothing to list";
}

// A failed listing: the reason in red below the mods folder's line, Refresh
// still available; a listing over its cap is named as too large (a line of
// its own, of another length).
TEST(ModsScreen, FailedListingShowsTheReasonInRed) {
    auto red_width = [](const Picture& p) {
        float right = 0;
        for (float x = 52; x < 760; x++)
            if (p.share(x, 165, x + 1, 183, near(0xCD6D61, 40)) > 0) right = x;
        return right;
    };
    Shot s = shoot("en", TOOL_FAILS);
    ASSERT_EQ(s.run.code, 0) << s.run.out_err;
    EXPECT_TRUE(switch_rows(*s.pic).empty());
    EXPECT_GT(s.pic->share(52, 165, 500, 183, near(0xCD6D61, 30)), 0.03);
    EXPECT_GT(s.pic->share(440, 84, 560, 112, bright), 0.03) << "Refresh stays available";

    Shot big = shoot("en", SCRIPTED,
                     "import sys\nsys.stdout.write('{\"mods\":[' + ' ' * " + std::to_string(MODS_LINE_MAX) +
                         " + ']}\\n')\n");
    ASSERT_EQ(big.run.code, 0) << big.run.out_err;
    EXPECT_NE(big.log.find("was cut (more than " + std::to_string(MODS_LINE_MAX) + ")"), std::string::npos) << big.log;
    float plain = red_width(*s.pic), named = red_width(*big.pic);
    EXPECT_GT(named, 200);
    EXPECT_GT(std::abs(named - plain), 10) << "another text than the plain failure";
}

// Cheat reasons are shown whole: a long one wraps to a second line beside
// its switchless row, and the rows below move down by that line.
TEST(ModsScreen, LongCheatReasonsWrap) {
    const std::string tool =
        "import json\n"
        "print(json.dumps({'mods': [{'name': 'Pack', 'enabled': True, 'cheats': [\n"
        "    {'kind': 'data', 'id': 'a', 'name': 'One'},\n"
        "    {'kind': 'restore', 'id': 'b', 'name': 'Two'},\n"
        "    {'kind': 'data', 'id': 'c', 'name': 'Three'}]}], 'code': '', 'cheats_on': ['a', 'c']}))\n";
    for (const char* lang : {"en", "ru"}) {
        SCOPED_TRACE(lang);
        Shot s = shoot(lang, SCRIPTED, tool, {{"QMRCH_LAUNCHER_DEMO_OPEN", "Pack"}});
        ASSERT_EQ(s.run.code, 0) << s.run.out_err;
        std::vector<float> rows = switch_rows(*s.pic);
        ASSERT_EQ(rows.size(), 3u) << "the mod and its two switchable cheats";
        EXPECT_NEAR(rows[2] - rows[1], 32 + 32 + 17, 2) << "the restore row is one line taller";
        float two = rows[1] + 32;
        auto grey = [](unsigned c) { return near(0x969696, 50)(c) && !near(0x1C1C1C, 20)(c); };
        EXPECT_GT(s.pic->share(440, two - 6, 690, two + 6, grey), 0.03) << "first line of the reason";
        EXPECT_GT(s.pic->share(440, two + 11, 690, two + 23, grey), 0.02) << "its second line";
        EXPECT_LT(s.pic->share(200, two + 11, 430, two + 23, grey), 0.001) << "nothing under the name";
    }
}

// Only the play screen's own samples open it; another name, even one that
// starts like them, leaves the setup screen with the sample game folder.
TEST(ModsScreen, DemoNames) {
    struct Case {
        const char* name;
        int screen, tab;
    } cases[] = {
        {"play_mods", 3, 3}, {"play", 3, 0}, {"play_lang", 3, 1}, {"play_sticks", 3, 2},
        {"play_typo", 0, -1}, {"play_", 0, -1}, {"playground", 0, -1}, {"no_such", 0, -1},
    };
    ScratchInstall scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        U.screen = 0;
        g_tab = -1;
        ui_demo(c.name);
        EXPECT_EQ(U.screen, c.screen);
        EXPECT_EQ(g_tab, c.tab);
        EXPECT_EQ(U.dump, "D:\\Games\\Original");
    }
    g_tab = 0;
    g_ctl_tab = 0;
    g_demo_sticks = false;
    U = UiState();  // the samples set the sample folder and an update offer
    M = ModsState();
}
