// Whole-file reads and writes: what the bounded reader takes and refuses,
// the readers of the launcher's own files on hostile ones, and the
// temporaries that killed writers leave behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>

#include "app/app.h"
#include "json/json.h"
#include "prepare/prepare.h"
#include "tests/support.h"
#include "ui/ui.h"
#include "update/update.h"

namespace fs = std::filesystem;

namespace {

// A process id that no process has: a child's, after it ended and was collected.
pid_t dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

// Regular files up to the cap are read whole; anything else gives an empty
// text at once: a FIFO is never opened (it would block until a writer came).
TEST(BoundedRead, TakesSmallRegularFilesOnly) {
    TempDir dir;
    std::string f = dir / "f";
    const struct {
        const char* what;
        std::function<void()> make;
        uint64_t cap;
        FileRead result;
        std::string text;
    } cases[] = {
        {"a small file", [&] { write_file(f, "a=1\n"); }, 64, FILE_READ, "a=1\n"},
        {"exactly the cap", [&] { write_file(f, std::string(64, 'x')); }, 64, FILE_READ, std::string(64, 'x')},
        {"one byte more", [&] { write_file(f, std::string(65, 'x')); }, 64, FILE_TOO_BIG, ""},
        {"an empty file", [&] { write_file(f, ""); }, 64, FILE_READ, ""},
        {"binary bytes", [&] { write_file(f, std::string("\0\xff\n", 3)); }, 64, FILE_READ, std::string("\0\xff\n", 3)},
        {"missing", [] {}, 64, FILE_MISSING, ""},
        {"missing below a file", [&] { write_file(dir / "plain", "x"); f = dir / "plain/f"; }, 64, FILE_MISSING, ""},
        {"a folder", [&] { fs::create_directory(f); }, 64, FILE_NOT_REGULAR, ""},
        {"a FIFO", [&] { mkfifo(f.c_str(), 0600); }, 64, FILE_NOT_REGULAR, ""},
        {"a character device", [&] { f = "/dev/zero"; }, 64, FILE_NOT_REGULAR, ""},
        {"a link to a small file", [&] { write_file(dir / "t", "v"); fs::create_symlink(dir / "t", f); }, 64, FILE_READ, "v"},
        {"a link to a FIFO", [&] { mkfifo((dir / "p").c_str(), 0600); fs::create_symlink(dir / "p", f); }, 64, FILE_NOT_REGULAR, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f = dir / "f";
        for (const char* name : {"f", "t", "p", "plain"}) fs::remove_all(dir / name);
        c.make();
        std::string out = "stale", why;
        EXPECT_EQ(read_file_capped(f, c.cap, out, &why), c.result);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(why.empty(), c.result == FILE_READ || c.result == FILE_MISSING) << why;
    }
}

// The launcher's own files read through it: a FIFO or an oversized file in
// their place gives what a missing file gives, at once.
TEST(BoundedRead, LauncherFilesSurviveFifosAndHugeFiles) {
    TempDir dir;
    EnvVar app("APPIMAGE", dir / "Quillmarch.AppImage");
    std::string saved = U.install;
    U.install = dir.path;
    fs::create_directories(dir / "data");
    const struct {
        const char* what;
        const char* file;
        const char* good;  // content that is read; padded with blanks to 5 MB, it is not
        std::function<bool()> as_if_missing;
    } files[] = {
        {"launcher settings", "quillmarch-launcher.ini", "lang=ru\n", [] { return settings_load().items.empty(); }},
        {"version file", "VERSION.txt", "Quillmarch 1.2.3\n",
         [&] { return package_version_line(dir.path).empty() && package_version(dir.path).empty(); }},
        {"builder state", "data/setup.json", "{\"full_secs\":60}\n",
         [] { return setup_state().kind == 0 && measured_secs() == 0; }},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        std::string path = dir / f.file;
        write_file(path, f.good);
        EXPECT_FALSE(f.as_if_missing()) << "the fixture is read";
        write_file(path, f.good + std::string(5 << 20, ' '));
        EXPECT_TRUE(f.as_if_missing()) << "5 MB";
        fs::remove(path);
        mkfifo(path.c_str(), 0600);
        EXPECT_TRUE(f.as_if_missing()) << "FIFO";
        fs::remove(path);
        fs::create_directory(path);
        EXPECT_TRUE(f.as_if_missing()) << "folder";
        fs::remove_all(path);
    }
    U.install = saved;
}

// The JSON reader refuses text above the cap its caller gives, unread.
TEST(BoundedRead, JsonTakesACap) {
    const std::string doc = "{\"a\": [1, 2, 3]}";
    const struct {
        size_t cap;
        bool ok;
    } cases[] = {{SIZE_MAX, true}, {doc.size(), true}, {doc.size() - 1, false}, {0, false}};
    for (const auto& c : cases) {
        Json j;
        EXPECT_EQ(json_parse(doc, j, c.cap), c.ok) << c.cap;
        EXPECT_EQ(j.kind, c.ok ? 5 : 0) << c.cap;
    }
}

// Folders in the settings file longer than any path are dropped when read;
// the longest path the system takes is kept.
TEST(BoundedRead, SettingsFoldersAreBoundedByPathMax) {
    TempDir dir;
    EnvVar app("APPIMAGE", dir / "Quillmarch.AppImage");
    const std::string fits(PATH_MAX - 1, 'a'), too_long(PATH_MAX, 'a');
    write_file(settings_path(), "# Quillmarch Launcher\nlang=ru\ndump=/" + too_long + "\ninstall=/" + fits.substr(1) +
                                    "\nupdate_page=" + too_long + "\n");
    Settings s = settings_load();
    EXPECT_EQ(s.get("dump"), "");
    EXPECT_EQ(s.get("install"), "/" + fits.substr(1));
    EXPECT_EQ(s.get("lang"), "ru");
    EXPECT_EQ(s.get("update_page"), too_long) << "only folders are paths";
}

// A write removes the temporaries of its own file that dead processes left;
// a live process's, other files' and other names stay.
TEST(AtomicWrite, RemovesTemporariesOfDeadWriters) {
    TempDir dir;
    std::string f = dir / "quillmarch.cfg";
    std::string dead = std::to_string(dead_pid()), live = std::to_string(getppid());
    const struct {
        std::string name;
        bool stays;
    } cases[] = {
        {"quillmarch.cfg.tmp" + dead, false},
        {"quillmarch.cfg.tmp" + live, true},
        {"quillmarch.cfg.tmp" + std::to_string(getpid()), false},  // this process's own, replaced by the write
        {"other.cfg.tmp" + dead, true},
        {"quillmarch.cfg.tmp" + dead + "x", true},
        {"quillmarch.cfg.tmp", true},
        {"quillmarch.cfg.tmp99999999999", true},
        {"quillmarch.cfg.old", true},
    };
    for (const auto& c : cases) write_file(dir / c.name, "left over");
    fs::create_directory(dir / ("quillmarch.cfg.tmp" + dead + "0"));  // a folder is never removed
    ASSERT_TRUE(write_file_atomic(f, "fps=30\n"));
    EXPECT_EQ(read_file(f), "fps=30\n");
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / ("quillmarch.cfg.tmp" + dead + "0")));
}
