// The update as the frame drives it: a pending offer is downloaded, verified,
// put in place of the launcher's AppImage and started; a failure lands in
// the failure step with its text.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <sys/wait.h>

#include <set>
#include <string>

#include "app/app.h"
#include "prepare/prepare.h"
#include "tests/support.h"
#include "tests/update/loopback.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "update/update.h"

namespace {

// The stand-in launchers pass the trial start as the real one does.
const std::string TRIAL = "if [ \"$1\" = --self-test ]; then echo 'self-test ok 0.3.0'; exit 0; fi\n";

class UpdateFlow : public testing::Test {
  protected:
    TempDir served, package;
    LoopbackServer server{served.path};
    UiState saved = U;
    EnvVar appdir{"APPDIR", nullptr};  // the update folder is then the package
    // The launcher's own settings beside the AppImage it runs from, in the package.
    EnvVar image{"APPIMAGE", package / "Quillmarch.AppImage"};
    EnvVar run_dir{"XDG_RUNTIME_DIR", package.path};
    void SetUp() override {
        ASSERT_GT(server.port, 0);
        U.package = U.install = U.root = package.path;
        U.upd_version = "0.3.0";
        U.upd_name = "Quillmarch.AppImage";
        U.upd_url = server.url("/files/Quillmarch.AppImage");
        U.upd_ready = true;
    }
    // The release's file and its signature on the server.
    void serve(const std::string& body) {
        write_file(served / "Quillmarch.AppImage", body);
        ASSERT_TRUE(minisign_sign(served / "Quillmarch.AppImage"));
    }
    void TearDown() override {
        U = saved;
        update_watch_wait_for_tests(0);
        update_watch_reset();
        single_instance_release();
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    // Starts the download as the Update button does and polls as the frame does.
    void run() {
        U.upd_state = 1;
        update_download_start(UpdateInfo{U.upd_version, U.upd_name, U.upd_url, U.upd_sha256, U.upd_page, U.upd_size},
                              path_join(package.path, "update"));
        for (int i = 0; i < 2000 && U.upd_state == 1; i++) {
            update_poll();
            SDL_Delay(5);
        }
    }
    // Polls as the frame does while the new launcher starts; true when this
    // launcher was told to quit.
    bool quits() {
        SDL_InitSubSystem(SDL_INIT_EVENTS);
        SDL_FlushEvent(SDL_EVENT_QUIT);
        for (int i = 0; i < 2000 && U.upd_state == 2 && !SDL_HasEvent(SDL_EVENT_QUIT); i++) {
            update_poll();
            SDL_Delay(5);
        }
        bool quit = SDL_HasEvent(SDL_EVENT_QUIT);
        SDL_FlushEvent(SDL_EVENT_QUIT);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        return quit;
    }
};

// The new launcher reports its first frame: this one quits, and its
// settings record the new AppImage, which the old file and ./AppRun hand
// over to from now on.
TEST_F(UpdateFlow, VerifiedDownloadReplacesAndStartsTheLauncher) {
    const std::string launcher = "#!/bin/bash\n" + TRIAL + "echo \"$(pwd) $#\" > started.tmp && mv started.tmp started\n"
                                 "echo \"running 0.3.0\" >&\"$QMRCH_UPDATE_REPORT\"\n";
    serve(launcher);
    write_file(package / "Quillmarch.AppImage", "the old launcher");
    U.upd_sha256 = sha(launcher);
    U.upd_size = launcher.size();
    run();
    EXPECT_EQ(U.upd_state, 2) << U.upd_error;
    // The window stays through the trial start, and goes once the new file is
    // put in place and started.
    for (int i = 0; i < 1000 && update_watch_trying(); i++) SDL_Delay(5);
    EXPECT_TRUE(ui_window_away()) << "the window stays while the new launcher starts";
    EXPECT_TRUE(quits()) << U.upd_error;
    EXPECT_EQ(read_file(package / "Quillmarch.AppImage"), launcher);
    for (Uint64 end = SDL_GetTicks() + 30000; !path_is_file(package / "started") && SDL_GetTicks() < end;) SDL_Delay(10);
    EXPECT_EQ(read_file(package / "started"), package.path + " 0\n");
    EXPECT_FALSE(path_is_file(package / "update/Quillmarch.AppImage.part"));
    Settings s = settings_load();
    EXPECT_EQ(s.get("handover"), package / "Quillmarch.AppImage");
    EXPECT_EQ(s.get("handover_version"), "0.3.0");
}

// A verified launcher that starts and ends at once: the previous one is back,
// the window comes back with the reason on the update page, this launcher
// holds the lock again, and nothing hands over to the file that failed.
TEST_F(UpdateFlow, NewLauncherThatEndsAtOnceLeavesThisOne) {
    const std::string launcher = "#!/bin/sh\n" + TRIAL + "exit 1\n";
    serve(launcher);
    write_file(package / "Quillmarch.AppImage", "the old launcher");
    U.upd_sha256 = sha(launcher);
    U.upd_size = launcher.size();
    U.settings.set("handover", "");
    run();
    EXPECT_FALSE(quits());
    EXPECT_EQ(U.upd_state, 3);
    EXPECT_EQ(update_why_text(U.upd_why, U.upd_why_value), Tf("upd_back_ended", TextArgs{{"code", "1"}}));
    EXPECT_FALSE(ui_window_away());
    EXPECT_EQ(read_file(package / "Quillmarch.AppImage"), "the old launcher");
    EXPECT_GE(g_instance_fd, 0) << "the lock was not taken back";
    EXPECT_EQ(settings_load().get("handover"), "");
}

TEST_F(UpdateFlow, FailureKeepsTheOldLauncher) {
    serve("not what the offer says");
    write_file(package / "Quillmarch.AppImage", "the old launcher");
    U.upd_sha256 = sha("something else");
    U.upd_size = 23;
    run();
    EXPECT_EQ(U.upd_state, 3);
    EXPECT_EQ(U.upd_error, "the SHA-256 is wrong: " + sha("not what the offer says"));
    EXPECT_EQ(read_file(package / "Quillmarch.AppImage"), "the old launcher");
}

}  // namespace

// A --play start whose shader step the player cancelled goes on as the
// launcher: the release check that --play leaves out runs then, and its
// offer shows. While play mode lasts, no check starts.
TEST(PlayModeCancelled, TheReleaseCheckStartsThen) {
    TempDir served, package;
    LoopbackServer server{served.path};
    ASSERT_GT(server.port, 0);
    write_file(served / "releases.json",
               R"([{"tag_name":"v0.4.0","html_url":"https://example.invalid/r","assets":[)"
               R"({"name":"Quillmarch.AppImage","digest":"sha256:beef","browser_download_url":"https://dl.invalid/q","size":42},)"
               R"({"name":"Quillmarch.AppImage.minisig","browser_download_url":"https://dl.invalid/q.minisig"}]}])");
    update_api_root_for_tests(server.url(""));
    EnvVar shot{"QMRCH_LAUNCHER_SHOT", nullptr}, python{"QMRCH_PYTHON", "/usr/bin/python3"};
    UiState saved = U;
    U.package = U.install = U.root = package.path;
    U.launcher_version = "0.2.0";
    {
        UiHarness h({"play-cancel"});
        update_check_program_for_tests(QM_LAUNCHER_BIN);
        L.play_mode = true;
        ui_presented();  // the window of the shader progress is on screen
        h.frames(30);
        EXPECT_FALSE(U.upd_ready) << "a check ran during --play";
        L.play_mode = false;  // what a cancelled stage does in play mode
        for (Uint64 end = SDL_GetTicks() + 30000; !U.upd_ready && SDL_GetTicks() < end;) h.frame();
        EXPECT_TRUE(U.upd_ready) << "no release check after the cancel";
        EXPECT_EQ(U.upd_version, "0.4.0");
    }
    update_check_stop();
    update_api_root_for_tests("");
    update_check_program_for_tests("");
    L.play_mode = false;
    U = saved;
}

// Every kind of failure has words of its own in both languages (none falls
// back to the catch-all text, none shows a raw English reason in Russian),
// and the kind's value lands in its place.
TEST(UpdateWhyText, EveryKindHasItsOwnWordsInBothLanguages) {
    uint32_t saved = g_lang;
    for (uint32_t lang : {LANG_EN, LANG_RU}) {
        g_lang = lang;
        std::set<std::string> seen;
        for (int why = WHY_OTHER; why <= WHY_SIG_BAD; why++) {
            std::string text = update_why_text(why, 404);
            SCOPED_TRACE(why);
            EXPECT_TRUE(seen.insert(text).second) << "the same words as another kind: " << text;
            EXPECT_EQ(text.find('{'), std::string::npos) << text;
            if (why == WHY_OTHER) continue;
            EXPECT_NE(text, update_why_text(WHY_OTHER, 0));
        }
        EXPECT_NE(update_why_text(WHY_HTTP, 404).find("404"), std::string::npos);
        EXPECT_NE(update_why_text(WHY_TRIAL_ENDED, 3).find("3"), std::string::npos);
    }
    g_lang = LANG_EN;
    std::string en = update_why_text(WHY_SIG_KEY, 0);
    g_lang = LANG_RU;
    EXPECT_NE(update_why_text(WHY_SIG_KEY, 0), en);
    g_lang = saved;
}

// Two versions: the launcher's own (its folder) and the prepared game's
// builder copy in the install folder, older until the game is prepared again.
// Offers are compared with, and the release check is sent, the launcher's.
TEST(UpdateVersions, TheLaunchersOwnVersionIsTheOneUpdatesUse) {
    TempDir root, install;
    write_file(root / "VERSION.txt", "Quillmarch 0.3.0 build 7\n");
    write_file(install / "VERSION.txt", "Quillmarch 0.2.0\n");
    SDL_CreateDirectory((install / "tools").c_str());
    write_file(install / "tools/setup.py", "");
    UiState saved = U;
    EnvVar shot{"QMRCH_LAUNCHER_SHOT", nullptr};
    const struct {
        const char* what;
        const char* stored;  // update_version in the settings
        bool offered;
    } cases[] = {
        {"the version the launcher is: no offer", "0.3.0", false},
        {"the prepared game's version: no offer either", "0.2.0", false},
        {"newer than the launcher", "0.3.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        U = UiState();
        U.root = root.path;
        use_install(install.path);
        U.settings.set("updates", "off");
        U.settings.set("update_version", c.stored);
        U.settings.set("update_url", "https://dl.invalid/q");
        U.settings.set("update_sha256", "ab");
        update_init(false);
        EXPECT_EQ(U.launcher_version, "0.3.0");
        EXPECT_EQ(U.launcher_line, "0.3.0 build 7");
        EXPECT_EQ(U.package_version, "0.2.0");
        EXPECT_EQ(U.upd_ready, c.offered);
    }
    U = saved;
}
