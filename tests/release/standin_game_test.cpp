// The stand-in game's window: everything it read from the game config and
// the mods folder shows, however many settings and mods there are, until the
// text no longer fits even at the small scale (then it scrolls).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

struct WindowCase {
    const char* name;
    int settings, mods;
    size_t name_len;  // length of each mod's name
    bool all_shown;
};

// "window: SHOWN of TOTAL lines shown ..." from the game's output; {-1, -1} when absent.
std::pair<long, long> shown_of(const std::string& out) {
    size_t at = out.find("window: ");
    long shown = -1, total = -1;
    if (at == std::string::npos || std::sscanf(out.c_str() + at, "window: %ld of %ld", &shown, &total) != 2)
        return {-1, -1};
    return {shown, total};
}

}  // namespace

TEST(StandinGameWindow, ShowsEverythingItRead) {
    const WindowCase cases[] = {
        {"one setting, four mods", 1, 4, 12, true},
        {"a full config and four mods", 60, 4, 20, true},
        {"names longer than a column", 3, 4, 200, true},
        {"many mods in columns", 10, 120, 16, true},
        {"more than the window holds", 40, 900, 40, false},
    };
    for (const WindowCase& c : cases) {
        TempDir dir;
        fs::create_directories(dir / "linux");
        fs::copy_file(QM_STANDIN_GAME, dir / "linux/quillmarch");
        std::string cfg;
        for (int i = 0; i < c.settings; i++) cfg += "setting_" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
        write_file(dir / "quillmarch.cfg", cfg);
        for (int i = 0; i < c.mods; i++) {
            std::string name = "mod " + std::to_string(i) + " ";
            name += std::string(c.name_len > name.size() ? c.name_len - name.size() : 0, 'x');
            fs::create_directories(dir / ("mods/" + name));
        }
        RunResult r = run_process(dir / "linux/quillmarch", {},
                                  {{"SDL_VIDEO_DRIVER", "offscreen"}, {"SDL_RENDER_DRIVER", "software"},
                                   {"QMRCH_STANDIN_GAME_SECS", "0.2"}});
        ASSERT_EQ(r.code, 0) << c.name << "\n" << r.out_err;
        auto [shown, total] = shown_of(r.out_err);
        // Title, blank, "Play worked.", the two headings with a blank between
        // them, and one line or more for each setting and mod.
        EXPECT_GE(total, 6 + c.settings + c.mods) << c.name << "\n" << r.out_err;
        if (c.all_shown) EXPECT_EQ(shown, total) << c.name << "\n" << r.out_err;
        else EXPECT_TRUE(shown > 0 && shown < total) << c.name << "\n" << r.out_err;
    }
}
