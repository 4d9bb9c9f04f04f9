// The install folder's facts behind the setup screens: read once, then
// served from the cache until a second has passed, the state they depend on
// changes, or facts_dirty() says the disk changed.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

// Points U at a temporary folder for the length of one test; facts_dirty() keeps facts cached by
// an earlier test from being served here.
struct Install {
    TempDir dir;
    Install() {
        U = UiState();
        U.root = U.install = U.package = dir.path;
        facts_dirty();
    }
    // Runs before dir is destroyed, so U stops naming the folder first.
    ~Install() { U = UiState(); }
    // Returns void because ASSERT_TRUE needs it; a failed write leaves only this helper, and the
    // test goes on.
    void measured(int secs) {
        SDL_CreateDirectory((dir / "data").c_str());
        ASSERT_TRUE(write_file(dir / "data/setup.json", "{\"full_secs\":" + std::to_string(secs) + "}"));
    }
};

}  // namespace

TEST(Facts, ReadOnceThenOnChangeOrAfterASecond) {
    Install in;
    in.measured(600);
    // A baseline, since only the difference in reads matters.
    long n = facts_refreshes();
    EXPECT_EQ(facts().measured_secs, 600);
    // 600 seconds are 10 minutes, given as 5 to 15; the 3600 further down are 60, with 50 as the
    // low end.
    EXPECT_EQ(facts().wait_lo, 5);
    EXPECT_EQ(facts().wait_hi, 15);
    EXPECT_TRUE(facts().started_before) << "data/setup.json without a game: a run began here";
    for (int i = 0; i < 100; i++) facts();
    EXPECT_EQ(facts_refreshes(), n + 1) << "a hundred frames, one read";

    in.measured(3600);
    EXPECT_EQ(facts().measured_secs, 600) << "the disk is not asked again within the second";
    facts_dirty();
    EXPECT_EQ(facts().measured_secs, 3600);
    EXPECT_EQ(facts().wait_lo, 50);
    EXPECT_EQ(facts_refreshes(), n + 2);

    // State the facts depend on: each change reads them again at once.
    struct Change {
        const char* what;
        void (*apply)();
    } changes[] = {
        {"a step begins", [] { U.steps[3].state = 1; }},
        {"the game-folder verdict", [] { U.dump_state = 3; }},
        {"another screen", [] { U.screen = 1; }},
        {"the run is over", [] { U.done = true; }},
    };
    // The changes pile up in the same U. The second facts() call proves that the new state is
    // cached too, so each change costs one read.
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        long before = facts_refreshes();
        c.apply();
        facts();
        facts();
        EXPECT_EQ(facts_refreshes(), before + 1);
    }

    in.measured(1200);
    // No facts_dirty() here: only the 1050 ms, just over the second, can bring the 1200 in.
    SDL_Delay(1050);
    EXPECT_EQ(facts().measured_secs, 1200) << "read again once a second has passed";
}

TEST(Facts, AnotherInstallFolderIsReadAtOnce) {
    Install a;
    a.measured(600);
    EXPECT_EQ(facts().measured_secs, 600);
    TempDir other;
    // Only the path changes, so a cached 600 would show that the folder is not compared.
    U.install = other.path;
    EXPECT_EQ(facts().measured_secs, 0) << "no measured run in the new folder";
    EXPECT_FALSE(facts().started_before);
    EXPECT_GE(facts().free_gb, 0) << "a temporary folder's drive has a free figure";
    EXPECT_EQ(facts().drive, other.path);
}
