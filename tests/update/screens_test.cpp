// The update screens as the player sees them: the real launcher pictures a
// sample under the offscreen driver, in English and Russian, and probes
// check the pixels that each step defines where the layout puts them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "tests/support.h"

namespace {

// Pictures sample demo in lang with extra settings lines and keys.
Shot shoot(const std::string& demo, const std::string& lang, const std::string& settings = "",
           const std::string& keys = "") {
    ShotFolder r(lang, settings);
    return take_shot(r, demo, {{"QMRCH_LAUNCHER_SHOT_KEYS", keys}});
}

void check(const Shot& s, const std::vector<Probe>& probes, const std::string& label) {
    ASSERT_TRUE(s.pic->surf) << label << "\n" << s.log;
    for (const Probe& p : probes)
        EXPECT_GE(probe_share(*s.pic, p), p.min_share) << label << ": " << p.what;
}

// An offer whose download cannot even connect: Update leads to the failure step.
const std::string OFFER =
    "update_version=0.3.0\nupdate_name=Quillmarch.AppImage\nupdate_url=http://127.0.0.1:1/x\n"
    "update_sha256=ab\nupdate_size=10\n";

const Probe TITLE{"title", 36, 88, 200, 110, 0xF2F2F2, 0.08, 40};
const Probe WHATS_NEW_LINE{"versions line", 36, 124, 200, 136, 0x969696, 0.04, 40};
// Accent in any of its states (the focused button is the hovered shade).
const Probe GO{"Update / Try again button", 606, 410, 620, 454, 0x207A60, 0.9, 24};
const Probe LATER_LEFT_OF_GO{"Not now button", 590 - 40, 410, 590, 454, 0x2E2E2E, 0.5};

}  // namespace

TEST(UpdateScreens, OfferFailureAndBannerInBothLanguages) {
    for (const char* lang : {"en", "ru"}) {
        check(shoot("update_ask", lang, OFFER),
              {TITLE, WHATS_NEW_LINE, GO, LATER_LEFT_OF_GO,
               {"what happens, grey", 36, 166, 500, 196, 0x969696, 0.03, 40},
               {"no bar in the offer", 36, 188, 764, 196, 0x343434, 0.0}},
              std::string("offer ") + lang);
        // Right from "Not now", which has the focus, then Return once the
        // offer takes answers presses Update: the download fails at once.
        Shot failed = shoot("update_ask", lang, OFFER, "Right,@calm,Return,@settled");
        check(failed,
              {TITLE, GO,
               {"error icon", 36, 164, 52, 180, 0xCD6D61, 0.1, 60},
               {"failure title", 60, 162, 160, 178, 0xF2F2F2, 0.04, 40},
               {"reason, grey", 60, 186, 200, 200, 0x969696, 0.04, 40}},
              std::string("failed ") + lang);
        EXPECT_EQ(failed.log.find("update check"), std::string::npos) << "pictures never start the release check";
        // Down shows the focus where it is, on "Not now" (nothing is below
        // it); Return once the offer takes answers: the game-folder screen
        // with the banner.
        Shot later = shoot("update_ask", lang, OFFER, "Down,@calm,Return,@settled");
        check(later, {{"banner button", 0, 26, 764, 54, 0x207A60, 0.04}}, std::string("banner ") + lang);
    }
}

// Without libcurl the play footer says, where an offer would be, that no
// update can be looked for: a grey line beside Play in each language, above
// the version note; the setup screen's header says it too.
TEST(UpdateScreens, PlayFooterWithoutLibcurl) {
    for (const char* lang : {"en", "ru"}) {
        check(shoot("play_nocurl", lang),
              {{"Play, the accent", 40, 412, 150, 452, 0x207A60, 0.5, 24},
               {"the line", 168, 410, 560, 426, 0x969696, 0.03, 40}},
              std::string("play_nocurl ") + lang);
        // The setup screen says it in its header, between the product name
        // and the language switch.
        check(shoot("dump_nocurl", lang), {{"the header's line", 300, 34, 620, 46, 0x969696, 0.03, 40}},
              std::string("dump_nocurl ") + lang);
        Shot plain = shoot("play", lang);
        ASSERT_TRUE(plain.pic->surf) << plain.log;
        EXPECT_LT(probe_share(*plain.pic, {"no line without the finding", 168, 406, 560, 422, 0x969696, 0, 40}), 0.002)
            << lang;
    }
}

// The play screen's footer with an offer: Play steps back to Dark and the
// offer's button takes the accent beside it.
TEST(UpdateScreens, PlayFooterOffer) {
    for (const char* lang : {"en", "ru"})
        check(shoot("play_upd", lang),
              {{"Play, dark", 40, 412, 150, 452, 0x2E2E2E, 0.5, 24},
               {"Update button", 164, 412, 292, 452, 0x207A60, 0.5, 24},
               {"offer text", 312, 410, 700, 430, 0xF2F2F2, 0.03, 40}},
              std::string("play_upd ") + lang);
}
