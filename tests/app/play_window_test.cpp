// The launcher's window in a --play start: made and shown only for shader
// preparation that is still running a while after its first progress line,
// and never in the way of the game that replaces the launcher.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.h"

namespace fs = std::filesystem;

// The launcher in a finished install of its own with a shell-script game:
// its shader step runs `shaders`, its game prints one line.
TEST(PlayWindow, ShownOnlyForShaderPreparationThatLasts) {
    struct Case {
        const char* name;
        const char* shaders;
        bool display;  // false: no display to open a window on
        bool shown;
    } cases[] = {
        {"ends at once", "echo 'prepare-shaders: 0 of 2'; echo 'prepare-shaders: 2 of 2'", true, false},
        // The wait counts from the first progress line, not from the start.
        {"silent, then ends at its first line", "sleep 1; echo 'prepare-shaders: 2 of 2'", true, false},
        {"lasts", "echo 'prepare-shaders: 0 of 2'; sleep 1.5; echo 'prepare-shaders: 2 of 2'", true, true},
        {"lasts, no display", "echo 'prepare-shaders: 0 of 2'; sleep 1.5", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string exe = install_launcher(dir.path);
        write_file(dir / "quillmarch.cfg", "fps=45\n");
        fs::create_directories(dir / "linux");
        write_file(dir / "linux/quillmarch", std::string("#!/bin/sh\nif [ \"$1\" = --prepare-shaders ]; then ") +
                                                 c.shaders + "; exit 0; fi\necho 'the game runs'\n");
        fs::permissions(dir / "linux/quillmarch", fs::perms::owner_all, fs::perm_options::add);
        auto env = launcher_env(dir);
        env["QMRCH_LAUNCHER_SHOT"] = "";  // a picture would end the run before the game
        if (!c.display) {
            env["SDL_VIDEO_DRIVER"] = "x11";
            env["DISPLAY"] = "";
            env["WAYLAND_DISPLAY"] = "";
        }
        RunResult r = run_process(exe, {"--play"}, env);
        std::string log = read_file(dir / "quillmarch-launcher.log");
        EXPECT_EQ(r.code, 0) << r.out_err;
        size_t game = r.out_err.find("the game runs");
        ASSERT_NE(game, std::string::npos) << r.out_err;
        EXPECT_LT(r.out_err.find("\nclosed\n"), game) << "the game comes after the launcher's shutdown";
        EXPECT_EQ(log.find("] window shown") != std::string::npos, c.shown) << log;
        EXPECT_EQ(log.find(" at scale ") != std::string::npos, c.shown) << "the window and renderer made:\n" << log;
        if (!c.display) {
            EXPECT_NE(log.find("play: no window to show the shader progress in (SDL_Init: "), std::string::npos) << log;
        }
    }
}
