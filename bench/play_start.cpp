// Time from `quillmarch-launcher --play` to the first line of the stand-in
// game, against its floor: the same steps without the launcher, that is the
// game started directly after the same shader step (and, with mods, after the
// same mods build), each step started as soon as the one before ended. What
// --play takes beyond that is the launcher's own cost. It also counts the
// runs in which the launcher showed its window ("window shown" in its log):
// an instant shader step must never show it, one of 0.6 s must.
//
// Three installs: without mods and with the sample mods, both with an instant
// shader step, and one whose shader step takes some 0.6 s. Medians of RUNS
// rounds; each round times --play and its floor back to back, in alternating
// order. Reads the release folder beside this program (BUILD/dist) and the
// sample mods of the source tree. A second launcher (another build) may be
// given: it is timed in the same rounds, for a before/after comparison.
//
// usage: play_start [RUNS [OTHER_LAUNCHER]]   (RUNS defaults to 15)
// Under the offscreen video driver unless SDL_VIDEO_DRIVER names another.
#include <fcntl.h>
#include <signal.h>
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

#include "bench/figures.h"
#include "bench/spawn.h"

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
    double secs = -1;
    std::string buf;
    size_t at = 0;  // start of the first line not looked at yet
    auto t0 = Clock::now();
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    bool ok = spawn_read(args, cwd, env, [&](const char* p, size_t n) {
        if (until.empty() || secs >= 0) return;
        buf.append(p, n);
        for (size_t nl; secs < 0 && (nl = buf.find('\n', at)) != std::string::npos; at = nl + 1)
            if (buf.compare(at, until.size(), until) == 0) secs = since();
    });
    if (until.empty() && ok) secs = since();
    return secs;
}

// The stand-in's steps of one Play run, each started when the one before has
// ended; gives the seconds from the first start to the game's first line.
double floor_run(const std::string& dir, bool mods, const std::vector<std::string>& env, const std::string& first) {
    double total = 0;
    if (mods) {
        double m = timed({dir + "/deps/python/bin/python3", dir + "/tools/mods_code.py", "build"}, dir, env, "");
        if (m < 0) return -1;
        total += m;
    }
    double sh = timed({dir + "/linux/quillmarch", "--prepare-shaders"}, dir, env, "");
    double g = sh < 0 ? -1 : timed({dir + "/linux/quillmarch"}, dir + "/linux", env, first);
    return g < 0 ? -1 : total + sh + g;
}

struct Series {
    std::vector<double> secs;
    int made = 0;   // runs whose log says the window and renderer were made
    int shown = 0;  // runs whose log says the window was shown
};

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::string other = argc > 2 ? fs::absolute(argv[2]).string() : "";
    std::string build = fs::canonical("/proc/self/exe").parent_path().string();
    std::string dist = build + "/dist", src = ".";
    // The source tree is the one this build folder was configured from.
    std::string cache = slurp(build + "/CMakeCache.txt"), key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    size_t at = cache.find(key);
    if (at != std::string::npos) src = cache.substr(at + key.size(), cache.find('\n', at) - at - key.size());
    std::string work = (fs::temp_directory_path() / ("qm-play-bench-" + std::to_string(getpid()))).string();

    // Installs that are also the launcher's folder (as beside an AppImage);
    // the other launcher gets installs of its own, so that each keeps its log.
    auto make_install = [&](const std::string& dir, bool mods, const std::string& launcher) {
        fs::create_directories(dir + "/linux");
        fs::create_directories(dir + "/tools");
        fs::copy_file(launcher, dir + "/quillmarch-launcher");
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
    // What is timed: the two instant shader steps (pace 0) must never show
    // the window; a shader step of some 0.6 s (4 shaders at 150 ms) must.
    struct Setup {
        const char* name;
        const char* folder;
        bool mods;
        const char* pace;  // QMRCH_STANDIN_PACE: 1 is 50 ms a shader
        bool shows;        // the window is to be shown
    } setups[] = {
        {"without mods", "plain", false, "0", false},
        {"with mods", "mods", true, "0", false},
        {"0.6 s of shaders", "slow", false, "3", true},
    };
    const int n_setups = sizeof setups / sizeof setups[0];
    const char* kinds[] = {"ours", "other"};
    for (int k = 0; k < (other.empty() ? 1 : 2); k++)
        for (const Setup& u : setups)
            make_install(work + "/" + kinds[k] + "-" + u.folder, u.mods, k ? other : dist + "/quillmarch-launcher");

    // The offscreen driver and the software renderer unless SDL_VIDEO_DRIVER
    // names another (for example x11 under xvfb-run: what a display costs).
    const char* video = getenv("SDL_VIDEO_DRIVER");
    std::vector<std::string> base = {"XDG_RUNTIME_DIR=" + work, "QMRCH_STANDIN_GAME_SECS=0"};
    if (!video || !*video) base.insert(base.end(), {"SDL_VIDEO_DRIVER=offscreen", "SDL_RENDER_DRIVER=software"});
    const std::string first = "Embervale stand-in is running";
    auto fresh = [](const std::string& dir) { fs::remove(dir + "/data/shaders/prepared-native"); };
    auto play = [&](const std::string& dir, const std::vector<std::string>& env, Series& s, bool keep) {
        fresh(dir);
        std::vector<std::string> e = env;
        e.push_back("APPIMAGE=" + dir + "/x.AppImage");
        double t = timed({dir + "/quillmarch-launcher", "--play"}, dir, e, first);
        if (t < 0) return false;
        if (keep) s.secs.push_back(t);
        std::string log = keep ? slurp(dir + "/quillmarch-launcher.log") : "";
        if (log.find(" at scale ") != std::string::npos) s.made++;
        if (log.find("] window shown") != std::string::npos) s.shown++;
        return true;
    };
    std::vector<Series> floors(n_setups), ours(n_setups), others(n_setups);
    for (int i = 0; i < runs + 1; i++) {  // the first round warms the caches and is dropped
        bool keep = i > 0;
        for (int x = 0; x < n_setups; x++) {
            const Setup& u = setups[x];
            std::string dir = work + "/ours-" + u.folder, odir = work + "/other-" + u.folder;
            std::vector<std::string> env = base;
            env.push_back(std::string("QMRCH_STANDIN_PACE=") + u.pace);
            bool ok = true;
            for (int step = 0; step < 3 && ok; step++) {
                switch ((step + i) % 3) {  // a different one first in each round
                case 0: {
                    fresh(dir);
                    double f = floor_run(dir, u.mods, env, first);
                    ok = f >= 0;
                    if (ok && keep) floors[x].secs.push_back(f);
                    break;
                }
                case 1: ok = play(dir, env, ours[x], keep); break;
                case 2: ok = other.empty() || play(odir, env, others[x], keep); break;
                }
            }
            if (!ok) {
                std::fprintf(stderr, "play_start: a run failed (%s)\n", u.name);
                fs::remove_all(work);
                return 1;
            }
        }
    }
    fs::remove_all(work);

    const double target_ms = 120;
    std::printf("play_start: --play to the stand-in game's first line, medians of %d interleaved rounds\n", runs);
    std::printf("  floor: the game started directly after the same shader step (and mods build)\n");
    for (int x = 0; x < n_setups; x++) {
        const Setup& u = setups[x];
        double f = median(floors[x].secs) * 1000, o = median(ours[x].secs) * 1000;
        std::printf("  %-16s --play %7.1f ms   floor %7.1f ms   added %+7.1f ms (%.2fx; target at most %+.0f ms: %s)\n",
                    u.name, o, f, o - f, o / f, target_ms, verdict(o - f <= target_ms));
        int want = u.shows ? runs : 0;
        std::printf("  %-16s window made in %d and shown in %d of %d runs (target: shown in %d: %s)\n", "",
                    ours[x].made, ours[x].shown, runs, want, verdict(ours[x].shown == want));
        if (!other.empty()) {
            double y = median(others[x].secs) * 1000;
            std::printf("  %-16s other launcher %7.1f ms   added %+7.1f ms (%.2fx)   window made in %d of %d runs\n",
                        "", y, y - f, y / f, others[x].made, runs);
        }
    }
    return 0;
}
