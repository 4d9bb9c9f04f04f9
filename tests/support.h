// Helpers shared by the tests: temporary folders, files, and running the real
// launcher in a folder of its own with a chosen environment.
#pragma once
#include <SDL3/SDL.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// A fresh folder under /tmp, removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Sets (or, with nullptr, unsets) one environment variable for a scope.
struct EnvVar {
    std::string name, old;
    bool had;
    EnvVar(const char* n, const char* value) : name(n) {
        const char* v = getenv(n);
        had = v != nullptr;
        if (had) old = v;
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    EnvVar(const char* n, const std::string& value) : EnvVar(n, value.c_str()) {}
    ~EnvVar() {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

bool write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

struct RunResult {
    int code = -1;        // exit code, or -1 when killed or timed out
    std::string out_err;  // what the process wrote to stdout and stderr
};

// Runs prog with args and the current environment changed by env (an empty
// value unsets the variable), waits at most timeout_s seconds.
RunResult run_process(const std::string& prog, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, double timeout_s = 60);

// The environment of a launcher run in screenshot mode under the offscreen
// driver and the software renderer (whose pixels are the same everywhere),
// with its picture at dir/shot.bmp, its lock in dir, and every variable of
// ours that would change what it shows unset. Callers add or override.
std::map<std::string, std::string> launcher_env(const TempDir& dir);

// The launcher copied into dir (so its log and settings land there).
std::string install_launcher(const std::string& dir);

// A loaded BMP with pixel probes in logical units (scale given).
struct Picture {
    SDL_Surface* surf = nullptr;
    float scale = 1;
    explicit Picture(const std::string& path, float scale = 1);
    ~Picture();
    int w() const { return surf ? surf->w : 0; }
    int h() const { return surf ? surf->h : 0; }
    // RGB of the pixel at logical (x, y), as 0xRRGGBB.
    unsigned at(float x, float y) const;
    // Share (0..1) of pixels in the logical rectangle for which pred(rgb) holds.
    template <class F>
    double share(float x0, float y0, float x1, float y1, F pred) const {
        int n = 0, hit = 0;
        for (float y = y0; y < y1; y += 1.0f / scale)
            for (float x = x0; x < x1; x += 1.0f / scale, n++)
                if (pred(at(x, y))) hit++;
        return n ? (double)hit / n : 0;
    }
};
inline int red(unsigned c) { return c >> 16 & 0xFF; }
inline int green(unsigned c) { return c >> 8 & 0xFF; }
inline int blue(unsigned c) { return c & 0xFF; }
