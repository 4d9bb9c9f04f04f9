// The Mods tab as the player sees it: the real launcher pictures the
// play_mods sample offscreen, from its built-in listing in English and
// Russian, from the stand-in tool on the sample mods, and after a failed
// listing; probes find the cards, switches and texts where the layout puts them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

const std::string SRC = QM_SOURCE_DIR;

enum Listing { BUILT_IN, SAMPLE_MODS, TOOL_FAILS };

Shot shoot(const std::string& lang, Listing listing) {
    ShotFolder r(lang);
    const TempDir& dir = r.dir;
    fs::create_directories(dir / "tools");
    if (listing == SAMPLE_MODS) {
        fs::copy_file(SRC + "/tools/mods_code.py", dir / "tools/mods_code.py");
        fs::copy(SRC + "/tests/mods/sample_mods", dir / "mods", fs::copy_options::recursive);
        fs::create_directories(dir / "data/exefs");
        fs::copy_file(SRC + "/tests/prepare/sample_game/exefs/main", dir / "data/exefs/main");
    }
    if (listing == TOOL_FAILS) write_file(dir / "tools/mods_code.py", "raise SystemExit(1)\n");
    std::map<std::string, std::string> env;
    // The listing run's Python start-up takes a while on a busy machine.
    if (listing != BUILT_IN) env["QMRCH_LAUNCHER_SHOT_SECS"] = "6";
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
        ASSERT_EQ(s.run.code, 0) << s.run.out_err;
        ASSERT_TRUE(s.pic->surf);
        std::vector<float> rows = switch_rows(*s.pic);
        ASSERT_GE(rows.size(), 3u) << "three cards fit above the footer";
        // Cards 81 units apart: two one-line cards plus the gap between them.
        EXPECT_NEAR(rows[1] - rows[0], 81, 2);
        EXPECT_GT(rows[0], 84 + 17 * 2 + 14) << "below the header note and the stale note";
        for (float y : rows) {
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

TEST(ModsScreen, FailedListingShowsTheReasonInRed) {
    Shot s = shoot("en", TOOL_FAILS);
    ASSERT_EQ(s.run.code, 0) << s.run.out_err;
    EXPECT_TRUE(switch_rows(*s.pic).empty());
    EXPECT_GT(s.pic->share(52, 148, 500, 166, near(0xCD6D61, 30)), 0.03);
    EXPECT_GT(s.pic->share(440, 84, 560, 112, bright), 0.03) << "Refresh stays available";
}
