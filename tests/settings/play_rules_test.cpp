// The rules behind the play screen's controls, driven through the functions
// the controls call: which resolution list and entry a stored value shows,
// what choosing an aspect or an upscaler writes, the debug switch's removals
// and the full-rebuild estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "settings/settings.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

using Install = ScratchInstall;

using KV = std::map<std::string, std::string>;

std::string lines(const KV& kv) {
    std::string s;
    for (auto& [k, v] : kv) s += k + "=" + v + "\n";
    return s;
}

// The file's key=value lines; a key written twice fails the test.
KV stored(const std::string& path) {
    KV kv;
    std::string text = read_file(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        std::string line = text.substr(at, lf - at);
        size_t eq = line.find('=');
        EXPECT_TRUE(kv.emplace(line.substr(0, eq), line.substr(eq + 1)).second) << line;
        at = lf + 1;
    }
    return kv;
}

constexpr ResSize DISPLAY{2560, 1440};

}  // namespace

TEST(PlayRules, ResolutionPicksTheListOfItsAspectAndItsEntry) {
    const struct {
        const char* value;
        int aspect;         // 0 16:9, 1 16:10, 2 21:9, 3 32:9
        const char* entry;  // stored value of the selected entry; null: none selected
    } cases[] = {
        {"1920x1080", 0, "1920x1080"},
        {"2560x1080", 2, "2560x1080"},
        {"1024x768", 1, nullptr},      // 4:3 is nearest to 16:10, and no entry is 1024 x 768
        {"3840x1080", 3, "3840x1080"},
        {"1680x1050", 1, "1680x1050"},
        {"display", 0, "display"},     // the display's own 2560 x 1440
        {"garbage", 0, nullptr},       // unparseable counts as 1920 x 1080
        {"1920x0", 3, nullptr},        // height below 1 is taken as 1
        {"99999999999999999999x1", 3, nullptr},
        {"-1920x1080", 1, nullptr},
        {"1920X1080", 0, nullptr},     // the "x" is lower case only
        {"", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        int aspect = aspect_of(res_size(c.value, DISPLAY));
        EXPECT_EQ(aspect, c.aspect);
        int n = 0;
        const Opt* list = res_list(aspect, n);
        int at = opt_index(list, n, c.value);
        if (c.entry) {
            ASSERT_GE(at, 0);
            EXPECT_STREQ(list[at].value, c.entry);
        } else {
            EXPECT_EQ(at, -1);
        }
    }
    EXPECT_EQ(aspect_of(res_size("display", {3440, 1440})), 2);
}

TEST(PlayRules, ChoosingAnAspectWritesTheNearestHeight) {
    const struct {
        const char* stored;  // null: no "resolution" line
        int aspect;
        const char* written;
    } cases[] = {
        {"1920x1080", 2, "2560x1080"},
        {"1920x1080", 3, "3840x1080"},
        {"1920x1080", 1, "1680x1050"},  // 1050 is nearer to 1080 than 1200
        {"2560x1440", 1, "2560x1600"},  // 1440 lies between 1200 and 1600: 160 against 240
        {"1280x800", 0, "1280x720"},
        {"5120x2160", 3, "5120x1440"},
        {"display", 1, "display"},      // the list stays the display's own
        {"garbage", 2, "2560x1080"},    // as 1920 x 1080
        {nullptr, 1, "1680x1050"},      // the platform default, 1920 x 1080
        {"1000x1260", 0, "1920x1080"},  // equal distance to 1080 and 1440: the earlier entry
    };
    EnvVar deck("SteamDeck", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + " to aspect " + std::to_string(c.aspect));
        Install in;
        write_file(in.cfg_path(), c.stored ? std::string("a=1\nresolution=") + c.stored + "\nb=2\n" : "a=1\nb=2\n");
        choose_aspect(c.aspect, DISPLAY);
        EXPECT_EQ(cfg_get("resolution"), c.written);
        EXPECT_EQ(read_file(in.cfg_path()), c.stored ? std::string("a=1\nresolution=") + c.written + "\nb=2\n"
                                                 : std::string("a=1\nb=2\nresolution=") + c.written + "\n");
    }
}

TEST(PlayRules, UpscalerTransitions) {
    const struct {
        const char* what;
        KV before;
        int mode_before;
        int choose;  // 0 none, 1 FSR 1, 2 FSR 3.1
        KV after;
    } cases[] = {
        {"FSR 3.1 drops a supersampling scale", {{"scale", "200"}}, 1, 2, {{"antialias", "fsr3"}}},
        {"FSR 3.1 keeps a scale it offers", {{"scale", "59"}}, 1, 2, {{"antialias", "fsr3"}, {"scale", "59"}}},
        {"FSR 3.1 from none", {{"scale", "100"}, {"sharpness", "25"}}, 0, 2, {{"antialias", "fsr3"}, {"sharpness", "25"}}},
        {"none writes 100", {}, 1, 0, {{"scale", "100"}}},
        {"none from FSR 3.1 drops it", {{"antialias", "fsr3"}, {"scale", "67"}}, 2, 0, {{"scale", "100"}}},
        {"FSR 1 from none goes back to 83 %", {{"scale", "100"}}, 0, 1, {}},
        {"FSR 1 leaves SMAA alone", {{"antialias", "smaa"}, {"scale", "100"}}, 0, 1, {{"antialias", "smaa"}}},
        {"FSR 1 from FSR 3.1 keeps the scale", {{"antialias", "fsr3"}, {"scale", "67"}}, 2, 1, {{"scale", "67"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Install in;
        write_file(in.cfg_path(), lines(c.before));
        EXPECT_EQ(upscaler_mode(), c.mode_before);
        choose_upscaler(c.choose);
        EXPECT_EQ(stored(in.cfg_path()), c.after);
        EXPECT_EQ(upscaler_mode(), c.choose);
    }
}

TEST(PlayRules, DebugOffRemovesAllThreeSwitches) {
    Install in;
    write_file(in.cfg_path(), "debug=1\nfps=30\nsnapshots=1\ngpu_marks=1\n");
    set_debug(false);
    EXPECT_EQ(read_file(in.cfg_path()), "fps=30\n");
    set_debug(true);
    EXPECT_EQ(read_file(in.cfg_path()), "fps=30\ndebug=1\n");
}

TEST(PlayRules, FullRebuildEstimate) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double secs;
        int lo, hi;
    } cases[] = {
        {0, 30, 40},      // nothing recorded: 35 minutes
        {60, 5, 10},      // lo at its minimum, hi at lo + 5
        {3000, 45, 60},   // 50 minutes: 45, and 57.5 rounded up to 60
        {2100, 30, 40},   // 35 minutes recorded: as without a record
        {5400, 80, 105},  // 90 minutes: 81 down to 80, 103.5 up to 105
        {-5, 30, 40},
        {std::nan(""), 30, 40},
    };
    for (const auto& c : cases) {
        auto [lo, hi] = full_estimate(c.secs);
        EXPECT_EQ(lo, c.lo) << c.secs;
        EXPECT_EQ(hi, c.hi) << c.secs;
    }
    for (double huge : {1e308, inf}) {
        auto [lo, hi] = full_estimate(huge);
        EXPECT_GT(lo, 0);
        EXPECT_GE(hi, lo + 5);
    }
}
