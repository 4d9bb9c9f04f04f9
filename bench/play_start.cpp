// Time from `quillmarch-launcher --play` to the first line of the stand-in
// game, set against what it is made of, measured in the same run:
//
//   start-up   the launcher's own screenshot run: start, 8 frames, exit
//   shaders    the stand-in game's --prepare-shaders run on its own
//   mods       the stand-in mods tool's build on its own (Python start-up)
//   game       the stand-in game from its start to its first line
//
// Two installs: without mods (launcher, shaders, game) and with the sample
// mods (launcher, mods build, shaders, game). Target: --play takes at most
// the start-up plus the stand-ins' own times; what is left over is what the
// Play sequence itself adds (frames waiting between its stages).
//
// Medians of RUNS alternating runs. Reads the release folder beside this
// program (BUILD/dist) and the sample mods of the source tree.
//
// usage: play_start [RUNS]   (default 9)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs argv in cwd with extra environment; gives the seconds until a line of
// its standard output starts with `until` (or, with an empty `until`, until
// it exits). -1 on failure.
double timed(const std::vector<std::string>& args, const std::string& cwd, const std::vector<std::string>& env,
             const std::string& until) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; e++) vars.push_back(*e);
    for (const std::string& kv : env) vars.push_back(kv);
    std::vector<char*> envp, argv;
    for (auto& s : vars) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    auto t0 = Clock::now();
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    double secs = -1;
    std::string buf;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) {
        buf.append(chunk, (size_t)n);
        if (!until.empty() && secs < 0) {
            size_t at = 0;
            while (at < buf.size()) {
                size_t nl = buf.find('\n', at);
                if (nl == std::string::npos) break;
                if (buf.compare(at, until.size(), until) == 0) secs = std::chrono::duration<double>(Clock::now() - t0).count();
                at = nl + 1;
            }
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (until.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return secs;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::string build = fs::canonical("/proc/self/exe").parent_path().string();
    std::string dist = build + "/dist", src = ".";
    // The source tree is the one this build folder was configured from.
    std::string cache = slurp(build + "/CMakeCache.txt"), key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    size_t at = cache.find(key);
    if (at != std::string::npos) src = cache.substr(at + key.size(), cache.find('\n', at) - at - key.size());
    std::string work = (fs::temp_directory_path() / ("qm-play-bench-" + std::to_string(getpid()))).string();

    // Two installs that are also the launcher's folder (as beside an AppImage).
    auto make_install = [&](const std::string& dir, bool mods) {
        fs::create_directories(dir + "/linux");
        fs::copy_file(dist + "/quillmarch-launcher", dir + "/quillmarch-launcher");
        fs::copy_file(dist + "/VERSION.txt", dir + "/VERSION.txt");
        fs::copy_file(dist + "/tools/standin_game", dir + "/linux/quillmarch");
        std::string line = slurp(dir + "/VERSION.txt");
        line = line.substr(0, line.find('\n'));
        put(dir + "/data/setup.json", "{\"romfs\":\"x\",\"package\":\"" + line + "\"}");
        put(dir + "/quillmarch.cfg", "fps=60\n");
        put(dir + "/data/shaders/pipelines.bin", "a\nb\nc\nd\n");
        fs::create_directories(dir + "/deps/python/bin");
        fs::create_symlink("/usr/bin/python3", dir + "/deps/python/bin/python3");
        if (mods) {
            fs::copy_file(dist + "/tools/mods_code.py", dir + "/tools/mods_code.py");
            fs::copy(src + "/tests/mods/sample_mods", dir + "/mods", fs::copy_options::recursive);
        }
    };
    std::string plain = work + "/plain", modded = work + "/modded";
    fs::create_directories(work + "/modded/tools");
    make_install(plain, false);
    make_install(modded, true);

    std::vector<std::string> env = {"SDL_VIDEO_DRIVER=offscreen", "SDL_RENDER_DRIVER=software", "XDG_RUNTIME_DIR=" + work,
                                    "QMRCH_STANDIN_PACE=0", "QMRCH_STANDIN_GAME_SECS=0"};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), env.begin(), env.end());
        return extra;
    };
    const std::string first = "Embervale stand-in is running";
    std::vector<double> startup, shaders, mods, game, play_plain, play_mods;
    for (int i = 0; i < runs + 1; i++) {  // the first round warms the caches and is dropped
        double s = timed({plain + "/quillmarch-launcher"}, plain, with({"QMRCH_LAUNCHER_SHOT=" + work + "/shot.bmp"}), "");
        fs::remove(plain + "/data/shaders/prepared-native");
        double sh = timed({plain + "/linux/quillmarch", "--prepare-shaders"}, plain, env, "");
        fs::remove(plain + "/data/shaders/prepared-native");
        double m = timed({modded + "/deps/python/bin/python3", modded + "/tools/mods_code.py", "build"}, modded, env, "");
        double g = timed({plain + "/linux/quillmarch"}, plain + "/linux", env, first);
        double pp = timed({plain + "/quillmarch-launcher", "--play"}, plain, with({"APPIMAGE=" + plain + "/x.AppImage"}), first);
        fs::remove(plain + "/data/shaders/prepared-native");
        double pm = timed({modded + "/quillmarch-launcher", "--play"}, modded, with({"APPIMAGE=" + modded + "/x.AppImage"}), first);
        fs::remove(modded + "/data/shaders/prepared-native");
        if (s < 0 || sh < 0 || m < 0 || g < 0 || pp < 0 || pm < 0) {
            std::fprintf(stderr, "play_start: a run failed (startup %.3f shaders %.3f mods %.3f game %.3f play %.3f %.3f)\n",
                         s, sh, m, g, pp, pm);
            fs::remove_all(work);
            return 1;
        }
        if (i == 0) continue;
        startup.push_back(s), shaders.push_back(sh), mods.push_back(m), game.push_back(g);
        play_plain.push_back(pp), play_mods.push_back(pm);
    }
    fs::remove_all(work);

    double s = median(startup), sh = median(shaders), m = median(mods), g = median(game);
    double pp = median(play_plain), pm = median(play_mods);
    std::printf("play_start: --play to the game's first line, medians of %d runs\n", runs);
    std::printf("  launcher start-up (screenshot run)   %7.1f ms\n", s * 1000);
    std::printf("  stand-in shaders / mods build / game %7.1f / %.1f / %.1f ms\n", sh * 1000, m * 1000, g * 1000);
    std::printf("  --play without mods  %7.1f ms   floor %7.1f ms   added %+7.1f ms\n", pp * 1000, (s + sh + g) * 1000,
                (pp - s - sh - g) * 1000);
    std::printf("  --play with mods     %7.1f ms   floor %7.1f ms   added %+7.1f ms\n", pm * 1000,
                (s + m + sh + g) * 1000, (pm - s - m - sh - g) * 1000);
    return 0;
}
