// The Controls tab as the player sees it: the real launcher pictures the
// controls samples under the offscreen driver in English and Russian, and
// one capture runs end to end on keys sent to the window.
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

// The launcher in a folder that is its own install folder, with cfg as its
// quillmarch.cfg (empty: none).
Shot shoot(const std::string& demo, const std::string& lang, const std::string& cfg,
           const std::map<std::string, std::string>& extra = {}) {
    // Each call makes its own folder object, so a config written for one sample is not the one the
    // next sample starts from. It is local to this function and has to outlive take_shot, which
    // works on it.
    ShotFolder r(lang, "", false);
    // With an empty cfg no file is written at all, which is a different start from a file that
    // exists but is empty.
    if (!cfg.empty()) write_file(r.dir / "quillmarch.cfg", cfg);
    auto env = extra;
    // emplace leaves an existing key alone, so a QMRCH_ROOT given in extra would win over this
    // folder.
    env.emplace("QMRCH_ROOT", r.dir.path);
    return take_shot(r, demo, env);
}

// Gives "Key 0,Key 1," and so on up to "Key 99": the comma goes before each name but the first, so
// the list has no empty entry at either end.
std::string hundred_keys() {
    std::string s;
    for (int i = 0; i < 100; i++) s += (i ? "," : "") + std::string("Key ") + std::to_string(i);
    return s;
}

// One sample with its start state and expected pixels. cfg serves twice, as the file the launcher
// starts with and as the text that must still be there afterwards.
struct Case {
    const char* what;
    const char* demo;
    std::string cfg;
    std::map<std::string, std::string> env;
    std::vector<Probe> probes;
};

}  // namespace

// Takes a picture for each case and language and holds it against the case's probes. The same
// coordinates serve English and Russian, so a new probe has to sit where the length of a
// translated text does not matter.
TEST(ControlsScreens, SamplesShowTheirDefiningPixelsInBothLanguages) {
    const Case cases[] = {
        {"gamepad page with a stored binding",
         "play_pad",
         "pad_a=lefttrigger\n",
         {},
         {{"selected page segment", 39, 88, 47, 108, 0x3A3A3A, 0.9},
          {"layout card", 40, 128, 48, 240, 0x1C1C1C, 0.9},
          {"Nintendo selected", 510, 165, 518, 187, 0x3A3A3A, 0.9},
          {"box of a", 618, 296, 628, 320, 0x2B2B2B, 0.9},
          {"reset button beside it", 582, 296, 606, 320, 0x969696, 0.03, 40},
          {"no reset button beside b", 582, 334, 606, 358, 0x969696, 0.0, 0}}},
        {"keyboard page waiting for x",
         "play_keys",
         "",
         {{"QMRCH_LAUNCHER_DEMO_WAIT", "x"}},
         {{"first segment not selected", 39, 88, 47, 108, 0x242424, 0.9},
          {"box of a, not waiting", 618, 164, 626, 188, 0x2B2B2B, 0.9},
          {"waiting box", 738, 244, 745, 260, 0x2E2E2E, 0.9},
          {"its green outline over the card", 650, 235, 740, 237, 0x357060, 0.9, 12},
          {"its green text", 630, 244, 740, 260, 0x40B396, 0.03, 40}}},
        {"keyboard page with bindings the launcher never writes",
         "play_keys",
         "key_a=" + hundred_keys() + "\nkey_b=none,Q\nkey_x=No Such Key\nmouse_sens=nan\nmouse_aim=1e40\n",
         {},
         {{"a hundred names stop at the widest box", 410, 164, 418, 188, 0x2B2B2B, 0.9},
          {"and no wider", 401, 164, 406, 188, 0x1C1C1C, 0.9},
          {"unknown names are shown", 630, 240, 740, 264, 0xF2F2F2, 0.03, 40}}},
        {"sticks page with the demo pad",
         "play_sticks",
         "",
         {},
         {{"left stick card", 40, 128, 48, 270, 0x1C1C1C, 0.9},
          {"right stick card", 408, 128, 416, 270, 0x1C1C1C, 0.9},
          {"left dot outside the dead zone", 219, 198, 223, 201, 0x3DD68C, 0.5, 12},
          {"right dot", 603, 212, 607, 216, 0x3DD68C, 0.5, 12},
          {"gyro dead zone", 60, 330, 95, 334, 0x585858, 0.9},
          {"gyro bar beyond it", 140, 330, 340, 334, 0x343434, 0.9},
          {"rate marker inside the dead zone", 99.5f, 325, 100.5f, 339, 0xF2F2F2, 0.6, 20},
          {"measure button enabled", 750, 86, 760, 110, 0x2E2E2E, 0.9}}},
        {"sticks page with zones out of range",
         "play_sticks",
         "stick_deadzone_left=70\ngyro_deadzone=9\n",
         {},
         {{"left dead zone clamped to 50 %", 204, 207, 212, 214, 0x585858, 0.9},
          {"but no wider", 194.5f, 195.5f, 196.5f, 197.5f, 0x2B2B2B, 0.9},
          {"left dot inside it", 219, 198, 223, 201, 0xF2F2F2, 0.5, 20},
          {"reset button of the left stick", 354, 132, 378, 156, 0x969696, 0.03, 40},
          {"gyro dead zone clamped to 5", 200, 330, 340, 334, 0x585858, 0.9}}},
    };
    for (const Case& c : cases) {
        for (const char* lang : {"en", "ru"}) {
            SCOPED_TRACE(std::string(c.what) + " " + lang);
            Shot s = shoot(c.demo, lang, c.cfg, c.env);
            // The exit code comes first so that a failed run reports its own output. A failed
            // ASSERT leaves the whole test, so the remaining cases are not tried.
            ASSERT_EQ(s.run.code, 0) << s.run.out_err;
            // The probes below read this surface.
            ASSERT_NE(s.pic->surf, nullptr);
            for (const Probe& p : c.probes) {
                double share = probe_share(*s.pic, p);
                // A min_share of 0 turns the probe round: not one pixel may match, as for the
                // missing reset button beside b. "At least 0" would hold for any picture.
                if (p.min_share > 0) EXPECT_GE(share, p.min_share) << p.what;
                else EXPECT_EQ(share, 0) << p.what;
            }
            // This covers the odd values too: stick_deadzone_left=70 is drawn as 50 % but must
            // stay 70 in the file.
            EXPECT_EQ(s.cfg, c.cfg) << "looking writes nothing";
        }
    }
}

// Keys sent to the window while the keyboard page waits for "a": F10 is
// passed over, Q binds, and "l", which held Q, gets the E that "a" gave up,
// which a line under the row of "a" says.
TEST(ControlsScreens, KeyCaptureEndToEnd) {
    Shot s = shoot("play_keys", "en", "# kept as it is\n",
                   {{"QMRCH_LAUNCHER_DEMO_WAIT", "a"}, {"QMRCH_LAUNCHER_SHOT_KEYS", "F10,Q"}});
    ASSERT_EQ(s.run.code, 0) << s.run.out_err;
    // The comment line stays first, and the displaced action's line comes before that of the
    // action just bound.
    EXPECT_EQ(s.cfg, "# kept as it is\nkey_l=E\nkey_a=Q\n");
    ASSERT_NE(s.pic->surf, nullptr);
    EXPECT_GE(s.pic->share(618, 164, 626, 188, near(0x2B2B2B, 6)), 0.9) << "a no longer waits";
    EXPECT_GE(s.pic->share(582, 164, 606, 188, near(0x969696, 40)), 0.03) << "a has a reset button now";
    EXPECT_GE(s.pic->share(52, 198, 250, 210, near(0x40B396, 40)), 0.03) << "a line under a says what moved";
    // Rows on this page are 38 apart, so with a's box at 164 to 188 the box of b would span 202 to
    // 226. The line under a pushes it down by 20, to 222 to 246.
    EXPECT_GE(s.pic->share(618, 222, 626, 246, near(0x2B2B2B, 6)), 0.9) << "the box of b a line lower";
}
