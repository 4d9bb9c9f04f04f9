// Putting the verified AppImage in place and starting it, and the clean-up
// of earlier updates' leftovers.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "tests/support.h"
#include "update/update.h"

namespace {

std::string wait_for(const std::string& path) {
    for (int i = 0; i < 500; i++) {
        std::string s = read_file(path);
        if (!s.empty() && s.back() == '\n') return s;
        SDL_Delay(10);
    }
    return read_file(path);
}

class Apply : public testing::Test {
  protected:
    TempDir dir;
    std::string folder = dir.path, part_dir = dir / "update";
    void SetUp() override { SDL_CreateDirectory(part_dir.c_str()); }
    void TearDown() override {
        single_instance_release();
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
};

// The stand-in launcher writes where it runs, how many arguments it got and
// whether the lock was free, then ends.
TEST_F(Apply, NewLauncherStartsInFolderWithoutArguments) {
    EnvVar run("XDG_RUNTIME_DIR", dir.path);
    ASSERT_TRUE(single_instance("test"));
    write_file(folder + "/Quillmarch.AppImage", "the old launcher");
    std::string file = part_dir + "/Quillmarch.AppImage";
    write_file(file, "#!/bin/sh\n"
                     "if flock -n \"$XDG_RUNTIME_DIR/quillmarch-launcher.lock\" true; then l=free; else l=held; fi\n"
                     "echo \"$(pwd)|$#|$l\" > marker.tmp && mv marker.tmp marker\n");
    std::string error;
    ASSERT_TRUE(appimage_update(file, folder, error)) << error;
    EXPECT_EQ(g_instance_fd, -1);
    EXPECT_EQ(wait_for(folder + "/marker"), folder + "|0|free\n");
    EXPECT_FALSE(path_is_file(file));
    EXPECT_FALSE(path_is_file(folder + "/Quillmarch.AppImage.old-update")) << "the old launcher is removed once the new one runs";
    struct stat st;
    ASSERT_EQ(stat((folder + "/Quillmarch.AppImage").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Zombie children of this process (ended, not collected).
int zombies() {
    int n = 0;
    std::string me = std::to_string(getpid());
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string stat = read_file(e.path().string() + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        // ") S ppid ...": state, then the parent's id.
        char state = stat[close + 2];
        std::string rest = stat.substr(close + 4);
        if (state == 'Z' && rest.compare(0, me.size() + 1, me + " ") == 0) n++;
    }
    return n;
}

// A launcher that cannot start: the error is reported, and nothing is lost
// on the way: the old AppImage is back in place, this process holds the lock
// again (no second launcher can start beside it), and the child is collected.
TEST_F(Apply, FailedStartKeepsTheOldLauncherAndTheLock) {
    const struct {
        const char* what;
        const char* download;  // null: none
        const char* old;       // the AppImage in place before; null: none
        const char* error;
    } cases[] = {
        {"no downloaded file", nullptr, "the old launcher", "Quillmarch.AppImage: No such file or directory"},
        {"a file the system cannot start", "not a program", "the old launcher", "Quillmarch.AppImage: Exec format error"},
        {"the same without an old launcher", "not a program", nullptr, "Quillmarch.AppImage: Exec format error"},
    };
    EnvVar run("XDG_RUNTIME_DIR", dir.path);
    std::string target = folder + "/Quillmarch.AppImage", file = part_dir + "/Quillmarch.AppImage";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(target);
        std::filesystem::remove(file);
        if (c.old) write_file(target, c.old);
        ASSERT_TRUE(single_instance("test"));
        int zombies_before = zombies();
        for (int attempt = 0; attempt < 3; attempt++) {  // "Try again" downloads and installs again
            if (c.download) write_file(file, c.download);
            std::string error;
            EXPECT_FALSE(appimage_update(file, folder, error));
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(zombies(), zombies_before);
        ASSERT_GE(g_instance_fd, 0) << "the lock was not taken back";
        int other = open(instance_lock_path().c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "a second launcher could start beside this one";
        close(other);
        if (c.old) {
            EXPECT_EQ(read_file(target), c.old);
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        if (c.download && !c.old) {
            EXPECT_EQ(read_file(file), c.download) << "the download is kept for a new try";
        }
        EXPECT_FALSE(std::filesystem::exists(target + ".old-update"));
        single_instance_release();
    }
}

struct CleanupCase {
    const char* what;
    std::vector<std::string> files;      // under root/update (a trailing "/" makes a folder)
    std::string list;                    // cleanup.txt, "" none; "@" stands for the root
    std::vector<std::string> kept;       // still there afterwards, relative to root
    std::vector<std::string> gone;
};

TEST(UpdateCleanup, Table) {
    const CleanupCase cases[] = {
        {"empty folder removed", {}, "", {}, {"update"}},
        {"leftovers removed, then the folder",
         {"Quillmarch.AppImage.part", "old.zip", "setup.log"}, "", {}, {"update"}},
        {"other files keep the folder",
         {"Quillmarch.AppImage.part", "notes.txt", "sub/"}, "", {"update/notes.txt", "update/sub"},
         {"update/Quillmarch.AppImage.part"}},
        {"list whose files are gone is deleted",
         {"x.log"}, "@/gone.old-update\r\n@/also-gone.old-update\n", {}, {"update"}},
        {"listed files removed, others not touched",
         {}, "@/a.old-update\n@/b.txt\n\n", {"b.txt"}, {"a.old-update", "update"}},
    };
    for (const CleanupCase& c : cases) {
        TempDir root;
        SDL_CreateDirectory((root / "update").c_str());
        for (const std::string& f : c.files) {
            if (f.back() == '/') SDL_CreateDirectory((root / "update/" + f).c_str());
            else write_file(root / "update/" + f, "x");
        }
        write_file(root / "a.old-update", "x");
        write_file(root / "b.txt", "x");
        if (!c.list.empty()) {
            std::string list = c.list;
            for (size_t at; (at = list.find('@')) != std::string::npos;) list.replace(at, 1, root.path);
            write_file(root / "update/cleanup.txt", list);
        }
        update_cleanup(root.path);
        for (const std::string& k : c.kept) EXPECT_TRUE(SDL_GetPathInfo((root / k).c_str(), nullptr)) << c.what << ": " << k;
        for (const std::string& g : c.gone) EXPECT_FALSE(SDL_GetPathInfo((root / g).c_str(), nullptr)) << c.what << ": " << g;
    }
}

// A listed file that cannot be removed keeps its line (and the folder).
TEST(UpdateCleanup, UnremovableKeepsItsLine) {
    if (geteuid() == 0) GTEST_SKIP() << "root removes files from read-only folders";
    TempDir root;
    std::string blocked = root / "ro";
    SDL_CreateDirectory(blocked.c_str());
    write_file(blocked + "/x.old-update", "x");
    chmod(blocked.c_str(), 0555);
    SDL_CreateDirectory((root / "update").c_str());
    write_file(root / "update/cleanup.txt", blocked + "/x.old-update\n" + root.path + "/gone.old-update\n");
    update_cleanup(root.path);
    EXPECT_EQ(read_file(root / "update/cleanup.txt"), blocked + "/x.old-update\n");
    chmod(blocked.c_str(), 0755);
}

}  // namespace
