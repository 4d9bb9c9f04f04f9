// The Steam card at the end of the General tab, as the player sees it: the
// real launcher in a home with a Steam account, walked to the card with keys
// (Up from Play, then Down to the card's button), in English and Russian;
// pressing the button adds our entry to the account's shortcuts file, the
// card then says the game is in Steam, the focus stays on the card's button
// row and the outcome is shown under it, above the footer.
#include <gtest/gtest.h>

#include <filesystem>

#include "steam/steam.h"
#include "tests/support.h"

namespace fs = std::filesystem;

TEST(SteamCard, AddsTheGameWithKeysInBothLanguages) {
    struct Case {
        const char* name;
        const char* keys;
        bool added;  // the file holds our entry afterwards
    };
    const Case cases[] = {
        {"walked to the card", "Up,Down", false},
        {"Add to Steam pressed", "Up,Down,Return", true},
    };
    for (const Case& c : cases) {
        for (const char* lang : {"en", "ru"}) {
            SCOPED_TRACE(std::string(c.name) + " " + lang);
            ShotFolder r(lang);
            TempDir home;
            fs::create_directories(home / ".local/share/Steam/userdata/1234/config");
            const std::string vdf = fs::canonical(home / ".local/share/Steam").string() + "/userdata/1234/config/shortcuts.vdf";
            Shot s = take_shot(r, "play", {{"HOME", home.path}, {"QMRCH_LAUNCHER_SHOT_KEYS", c.keys}});
            ASSERT_EQ(s.run.code, 0) << s.run.out_err;
            ASSERT_NE(s.pic->surf, nullptr);
            // The focus ring (drawn once keys are used) marks the row: its
            // right edge runs down the card's right side at x 751.
            float ring_top = 0, ring_bottom = 0;
            for (float y = 100; y < 400; y += 0.5f)
                if (near(0x76C4AA, 20)(s.pic->at(751, y))) {
                    if (!ring_top) ring_top = y;
                    ring_bottom = y;
                }
            ASSERT_GT(ring_top, 0) << "the focus is on the card's right-hand button";
            const float row = (ring_top + ring_bottom) / 2;
            // The card's bottom, where its colour ends at its left edge.
            float bottom = 0;
            for (float y = row; y < 420; y += 0.5f)
                if (near(0x1C1C1C)(s.pic->at(44, y))) bottom = y;
            EXPECT_LT(bottom, 400) << "the card ends above the footer";
            // A button's grey (lighter while focused) at the right edge, and
            // the mint of the tick and of "In Steam" left of it (not the
            // paler mint of the focus ring).
            double dark = s.pic->share(720, row - 10, 740, row + 10, [](unsigned c) {
                return red(c) == green(c) && green(c) == blue(c) && red(c) >= 0x2A && red(c) <= 0x42;
            });
            double tick = s.pic->share(450, row - 8, 650, row + 8, near(0x3DD68C, 24));
            EXPECT_GT(dark, 0.5) << "a button at the card's right edge";
            if (!c.added) {
                EXPECT_FALSE(fs::exists(vdf)) << "walking to the card changes nothing";
                EXPECT_EQ(tick, 0) << "no tick before";
                continue;
            }
            EXPECT_GT(tick, 0.005) << "the tick of In Steam";
            // The pressed button gave way to Remove, which has the focus now,
            // and the outcome stands under the row, in view.
            EXPECT_GT(bottom, row + 40) << "room for the outcome under the row";
            double outcome = s.pic->share(52, row + 24, 400, bottom - 4, [](unsigned c) { return red(c) > 0x60; });
            EXPECT_GT(outcome, 0.01) << "the outcome's text";
            VdfNode root;
            std::string why;
            ASSERT_TRUE(vdf_read(read_file(vdf), root, why)) << why;
            const VdfNode* list = root.find("shortcuts");
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->kids.size(), 1u);
            EXPECT_EQ(list->kids[0].text("Exe"), steam_quote(r.dir / "quillmarch-launcher"));
            EXPECT_EQ(list->kids[0].text("LaunchOptions"), "--play");
            EXPECT_NE(s.log.find("steam: added: 1 of 1 accounts changed"), std::string::npos) << s.log;
        }
    }
}
