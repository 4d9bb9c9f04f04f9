// The whole self-update with the real launcher: an old launcher started from
// an "AppImage" (a script that sets APPIMAGE and APPDIR as the runtime does
// and runs a launcher folder of version 0.2.0) presses Update on a stored
// offer; the loopback server hands it a new "AppImage" that runs a launcher
// folder of version 0.3.0. The old one's install folder is elsewhere, so the
// new AppImage lands there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/app.h"
#include "tests/support.h"
#include "tests/update/loopback.h"

namespace {

// An "AppImage" whose mount is the launcher folder dist.
std::string appimage_script(const std::string& dist) {
    return "#!/bin/sh\nAPPIMAGE=\"$0\" APPDIR='" + dist + "' exec '" + dist + "/quillmarch-launcher' \"$@\"\n";
}

// Right to Update on the offer, pressed once the offer takes answers; then
// the download and the swap, however long they take.
const char* const UPDATE_KEYS = "Right,@calm,Return,@settled";

struct SelfUpdate : testing::Test {
    TempDir t, served;
    LoopbackServer server{served.path};
    std::string apps = t / "apps", install = t / "apps/Quillmarch";
    std::string old_image = apps + "/Quillmarch.AppImage", new_image = install + "/Quillmarch.AppImage";

    void SetUp() override {
        ASSERT_GT(server.port, 0);
        for (const char* v : {"old", "new"}) {
            std::string dist = t / v;
            std::filesystem::create_directories(dist);
            install_launcher(dist);
            write_file(dist + "/VERSION.txt", std::string("Quillmarch ") + (v[0] == 'o' ? "0.2.0" : "0.3.0") + "\n");
        }
        std::filesystem::create_directories(apps);
        write_file(old_image, appimage_script(t / "old"));
        std::filesystem::permissions(old_image, std::filesystem::perms::owner_all);
    }
    // The new AppImage on the server, offered in the settings of the old
    // launcher in folder (the old AppImage's by default).
    void offer(const std::string& image, const std::string& folder = "", const char* lang = "ru") {
        write_file(served / "Quillmarch.AppImage", image);
        ASSERT_TRUE(minisign_sign(served / "Quillmarch.AppImage"));
        write_file((folder.empty() ? apps : folder) + "/quillmarch-launcher.ini",
                   std::string("# Quillmarch Launcher\nlang=") + lang +
                       "\nupdates=off\nupdate_version=0.3.0\nupdate_name=Quillmarch.AppImage\n"
                       "update_url=" + server.url("/files/Quillmarch.AppImage") + "\nupdate_sha256=" + sha(image) +
                       "\nupdate_size=" + std::to_string(image.size()) + "\n");
    }
    // The environment of a launcher that presses Update on the offer once
    // it takes answers, and takes its picture once the update has settled
    // (a launcher that hands over ends before).
    std::map<std::string, std::string> pressing_update() {
        auto env = launcher_env(t);
        env["QMRCH_LAUNCHER_DEMO"] = "update_ask";
        env["QMRCH_LAUNCHER_SHOT_KEYS"] = UPDATE_KEYS;
        return env;
    }
    // Starts the old AppImage; with update, pressing Update.
    RunResult start(bool update) { return run_process(old_image, {}, update ? pressing_update() : launcher_env(t), 90); }
};

TEST_F(SelfUpdate, TheNewLauncherTakesOverWithTheSettings) {
    offer(appimage_script(t / "new"));
    RunResult r = start(true);
    EXPECT_EQ(r.code, 0) << r.out_err;
    std::string old_log = read_file(apps + "/quillmarch-launcher.log");
    EXPECT_NE(old_log.find("the new launcher runs (0.3.0)"), std::string::npos) << old_log;
    // Its window went when the new one started and did not come back.
    size_t hidden = old_log.find("window hidden");
    EXPECT_NE(hidden, std::string::npos) << old_log;
    EXPECT_EQ(old_log.find("window shown", hidden), std::string::npos) << old_log;
    EXPECT_EQ(read_file(new_image), appimage_script(t / "new"));
    EXPECT_NE(read_file(install + "/quillmarch-launcher.log").find("Quillmarch Launcher, 0.3.0"), std::string::npos);
    // Settings: the new launcher got the old one's, with the install folder
    // named; the old one's record sends its next start to the new one.
    Settings mine = settings_parse(read_file(install + "/quillmarch-launcher.ini"));
    EXPECT_EQ(mine.get("lang"), "ru");
    EXPECT_EQ(mine.get("install"), install);
    Settings old = settings_parse(read_file(apps + "/quillmarch-launcher.ini"));
    EXPECT_EQ(old.get("handover"), new_image);
    EXPECT_EQ(old.get("handover_version"), "0.3.0");
    // Nothing of the swap or the download is left.
    for (const char* gone : {"update", "Quillmarch.AppImage.swap", "Quillmarch.AppImage.old-update"})
        EXPECT_FALSE(std::filesystem::exists(install + "/" + gone)) << gone;

    // The old file, started again, hands over before it opens its log: the
    // new launcher runs and offers nothing (the release it is stays stored
    // in its settings), and the old log is not rotated for the hand-over.
    r = start(false);
    EXPECT_EQ(r.code, 0) << r.out_err;
    EXPECT_EQ(read_file(apps + "/quillmarch-launcher.log"), old_log);
    std::string new_log = read_file(install + "/quillmarch-launcher.log");
    EXPECT_NE(new_log.find("Quillmarch Launcher, 0.3.0"), std::string::npos) << new_log;
    EXPECT_NE(new_log.find("started by an older launcher's hand-over"), std::string::npos) << new_log;
}

// A verified, signed file that ends at once: its trial start fails, so it is
// never put in place; the old launcher's window shows the reason on the
// update page, and it stays the launcher the player has.
TEST_F(SelfUpdate, ANewLauncherThatEndsAtOnceIsNotInstalled) {
    const std::string broken = "#!/bin/sh\nexit 0\n";
    offer(broken);
    RunResult r = start(true);
    EXPECT_EQ(r.code, 0) << r.out_err;
    std::string log = read_file(apps + "/quillmarch-launcher.log");
    EXPECT_NE(log.find("not installed: the trial start ended with exit code 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("is the new Quillmarch.AppImage"), std::string::npos) << log;
    Picture pic(t / "shot.bmp");
    ASSERT_TRUE(pic.surf) << "the old launcher's window did not come back";
    EXPECT_GE(probe_share(pic, {"error icon", 36, 164, 52, 180, 0xCD6D61, 0.1, 60}), 0.1);
    EXPECT_EQ(read_file(old_image), appimage_script(t / "old"));
    EXPECT_EQ(settings_parse(read_file(apps + "/quillmarch-launcher.ini")).get("handover"), "");
    EXPECT_FALSE(std::filesystem::exists(new_image));
    EXPECT_FALSE(std::filesystem::exists(new_image + ".swap"));
}

// The release folder: the new AppImage lands beside AppRun, and from then
// on ./AppRun (and the menu entry, which starts it) runs the new launcher,
// with the same settings and the same install folder.
TEST_F(SelfUpdate, FromTheReleaseFolderAppRunStartsTheNewLauncher) {
    std::string folder = t / "release folder";
    std::filesystem::create_directories(folder);
    install_launcher(folder);
    write_file(folder + "/VERSION.txt", "Quillmarch 0.2.0\n");
    std::filesystem::copy_file(std::string(QM_SOURCE_DIR) + "/scripts/appdir/AppRun", folder + "/AppRun");
    std::string image = appimage_script(t / "new");
    offer(image, folder, "en");
    RunResult r = run_process("/bin/sh", {folder + "/AppRun"}, pressing_update(), 90);
    EXPECT_EQ(r.code, 0) << r.out_err;
    EXPECT_EQ(read_file(folder + "/Quillmarch.AppImage"), image);
    Settings s = settings_parse(read_file(folder + "/quillmarch-launcher.ini"));
    EXPECT_EQ(s.get("handover"), folder + "/Quillmarch.AppImage");
    EXPECT_EQ(s.get("install"), "") << "the launcher's own folder, as stored, wherever the folder moves";
    EXPECT_FALSE(std::filesystem::exists(folder + "/update"));

    // ./AppRun hands over before either launcher opens the log: one
    // rotation, and the previous log is the last real run's, not a stub.
    r = run_process("/bin/sh", {folder + "/AppRun"}, launcher_env(t), 90);
    EXPECT_EQ(r.code, 0) << r.out_err;
    std::string now = read_file(folder + "/quillmarch-launcher.log");
    EXPECT_NE(now.find("Quillmarch Launcher, 0.3.0"), std::string::npos) << now;
    EXPECT_NE(now.find("started by an older launcher's hand-over"), std::string::npos) << now;
    EXPECT_NE(read_file(folder + "/quillmarch-launcher-previous.log").find("first frame presented"), std::string::npos);
}

}  // namespace
