// AppRun's menu entry: which program it starts (the folder's AppRun, or the
// AppImage file when run from one, never the AppImage's temporary mount),
// and what --uninstall-desktop leaves of the data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

struct AppDir {
    TempDir t;
    std::string app = t / "mount", home = t / "home";
    std::string entry = home + "/.local/share/applications/quillmarch-launcher.desktop";
    AppDir() {
        fs::create_directories(app);
        fs::create_directories(home);
        for (const char* f : {"AppRun", "quillmarch-launcher.desktop"})
            fs::copy_file(std::string(QM_SOURCE_DIR) + "/scripts/appdir/" + f, app + "/" + f);
        write_file(app + "/quillmarch-launcher.png", "png");
    }
    RunResult apprun(const char* arg, const std::string& appimage = "") {
        return run_process("/bin/sh", {app + "/AppRun", arg},
                           {{"HOME", home}, {"XDG_DATA_HOME", ""}, {"APPIMAGE", appimage}, {"OWD", ""}}, 20);
    }
    std::string line(const std::string& key) {
        std::string text = read_file(entry);
        size_t at = text.find("\n" + key + "=");
        if (at == std::string::npos) return "";
        at += key.size() + 2;
        return text.substr(at, text.find('\n', at) - at);
    }
};

bool validator() { return run_process("/bin/sh", {"-c", "command -v desktop-file-validate"}, {}, 10).code == 0; }

}  // namespace

TEST(AppRunDesktop, TheEntryStartsTheFolderOrTheAppImageFile) {
    const struct {
        const char* what;
        bool from_appimage;
        std::string appimage;  // APPIMAGE as set; "" none
        int code;
        std::string exec;      // the program the entry names ("" no entry)
    } cases[] = {
        {"the release folder", false, "", 0, "mount/AppRun"},
        {"an AppImage", true, "Quillmarch-0.3.0-x86_64.AppImage", 0, "Quillmarch-0.3.0-x86_64.AppImage"},
        {"APPIMAGE naming no file", false, "gone.AppImage", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppDir d;
        std::string image = c.appimage.empty() ? "" : d.t / c.appimage;
        if (c.from_appimage) write_file(image, "an AppImage");
        RunResult r = d.apprun("--install-desktop", image);
        EXPECT_EQ(r.code, c.code) << r.out_err;
        if (c.exec.empty()) {
            EXPECT_FALSE(fs::exists(d.entry));
            continue;
        }
        EXPECT_EQ(d.line("Exec"), "\"" + d.t / c.exec + "\"");
        EXPECT_EQ(d.line("TryExec"), d.t / c.exec);
        if (validator()) {
            RunResult v = run_process("/bin/sh", {"-c", "desktop-file-validate \"$0\"", d.entry}, {}, 10);
            EXPECT_EQ(v.code, 0) << v.out_err;
        }
    }
}

// Folders the install created go again once empty; folders that were there
// before stay, even empty, and so does anything of others.
TEST(AppRunDesktop, UninstallRemovesOnlyTheFoldersItCreated) {
    const struct {
        const char* what;
        std::vector<std::string> before;  // under home; a trailing "/" makes a folder
        std::vector<std::string> after;   // everything under home afterwards
    } cases[] = {
        {"nothing there before", {}, {}},
        {"an empty applications folder before",
         {".local/share/applications/"},
         {".local", ".local/share", ".local/share/applications"}},
        {"another program's icon",
         {".local/share/icons/hicolor/256x256/apps/other.png"},
         {".local", ".local/share", ".local/share/icons", ".local/share/icons/hicolor",
          ".local/share/icons/hicolor/256x256", ".local/share/icons/hicolor/256x256/apps",
          ".local/share/icons/hicolor/256x256/apps/other.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppDir d;
        for (const std::string& p : c.before) {
            if (p.back() == '/') fs::create_directories(d.home + "/" + p);
            else {
                fs::create_directories(fs::path(d.home + "/" + p).parent_path());
                write_file(d.home + "/" + p, "x");
            }
        }
        ASSERT_EQ(d.apprun("--install-desktop").code, 0);
        ASSERT_TRUE(fs::exists(d.entry));
        ASSERT_EQ(d.apprun("--install-desktop").code, 0) << "a second install keeps the list";
        RunResult r = d.apprun("--uninstall-desktop");
        EXPECT_EQ(r.code, 0) << r.out_err;
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(d.home)) left.push_back(fs::relative(e.path(), d.home));
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.after);
    }
}
