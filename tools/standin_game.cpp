// Stand-in for the prepared game, left in the install folder by the stand-in
// builder as linux/quillmarch. It builds no game; it shows that Play worked.
//
//   quillmarch --prepare-shaders
//       prepares the shaders once per shader list (data/shaders/pipelines.bin,
//       one shader a line), printing "prepare-shaders: N of M", and exits 0;
//       a later run with nothing to do prints nothing. No list: one line, exit 1.
//   quillmarch
//       prints one line, then opens a small window of its own that names the
//       settings it read from quillmarch.cfg and the mods that are switched
//       on, until it is closed (or QMRCH_STANDIN_GAME_SECS have passed).
//
// The install folder is the folder of the executable, or its parent when that
// folder is called "linux". Environment: QMRCH_STANDIN_PACE scales the time
// per shader (1: 50 ms, 0: none); QMRCH_STANDIN_GAME_MARKER names a file that
// receives "pid\nworking folder\n" at start (the tests read it).
#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string install_dir() {
    const char* base = SDL_GetBasePath();  // ends with "/"
    std::string dir = base ? base : "./";
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && dir.substr(slash + 1) == "linux") dir = slash ? dir.substr(0, slash) : "/";
    return dir;
}

std::string load(const std::string& path, size_t limit) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while (out.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out.substr(0, limit);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        at = nl + 1;
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(sep, at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

double env_number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    double d = std::strtod(v, &end);
    return end != v && d >= 0 && d < 1e6 ? d : fallback;
}

// --- --prepare-shaders ---------------------------------------------------------

int prepare_shaders(const std::string& install) {
    std::string list_path = install + "/data/shaders/pipelines.bin";
    std::string stamp_path = install + "/data/shaders/prepared-native";
    FILE* probe = std::fopen(list_path.c_str(), "rb");
    if (!probe) {
        std::printf("prepare-shaders: no shader list in %s\n", list_path.c_str());
        return 1;
    }
    std::fclose(probe);
    std::string list = load(list_path, 64u << 20);
    // The list's size and a cheap checksum stand for its build.
    unsigned long long sum = 1469598103934665603ull;
    for (unsigned char c : list) sum = (sum ^ c) * 1099511628211ull;
    char mark[64];
    std::snprintf(mark, sizeof mark, "%zu %016llx\n", list.size(), sum);
    if (load(stamp_path, 64) == mark) return 0;
    size_t total = lines_of(list).size();
    double pace = env_number("QMRCH_STANDIN_PACE", 1);
    for (size_t done = 0; done <= total; done++) {
        std::printf("prepare-shaders: %zu of %zu\n", done, total);
        std::fflush(stdout);
        if (done < total && pace > 0) SDL_Delay((Uint32)(50 * pace));
    }
    std::string part = stamp_path + ".part";
    if (FILE* f = std::fopen(part.c_str(), "wb")) {
        std::fputs(mark, f);
        std::fclose(f);
        std::rename(part.c_str(), stamp_path.c_str());
    }
    return 0;
}

// --- playing -------------------------------------------------------------------

// The settings of the game config ("key=value" lines, first one of a key
// wins) and the mods switched on, in the order the launcher stored.
struct Summary {
    std::vector<std::string> settings, mods;
};

Summary summarise(const std::string& install) {
    Summary s;
    std::vector<std::string> keys;
    std::string mods_dir, order, off;
    for (const std::string& line : lines_of(load(install + "/quillmarch.cfg", 1u << 20))) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string::npos || eq == 0) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (std::find(keys.begin(), keys.end(), key) != keys.end() || value.empty()) continue;
        keys.push_back(key);
        if (key == "mods_dir") mods_dir = value;
        else if (key == "mods_order") order = value;
        else if (key == "mods_off") off = value;
        else s.settings.push_back(key + " = " + value);
    }
    if (mods_dir.empty()) mods_dir = install + "/mods";
    else if (!(mods_dir.size() > 1 && (mods_dir[0] == '/' || mods_dir[1] == ':'))) mods_dir = install + "/" + mods_dir;
    std::vector<std::string> present;
    SDL_EnumerateDirectory(
        mods_dir.c_str(),
        [](void* out, const char* dir, const char* name) {
            SDL_PathInfo info;
            std::string path = std::string(dir) + name;
            if (name[0] != '.' && SDL_GetPathInfo(path.c_str(), &info) && info.type == SDL_PATHTYPE_DIRECTORY)
                static_cast<std::vector<std::string>*>(out)->push_back(name);
            return SDL_ENUM_CONTINUE;
        },
        &present);
    std::sort(present.begin(), present.end());
    std::vector<std::string> offs = split(off, '|'), ordered;
    for (const std::string& n : split(order, '|'))
        if (std::find(present.begin(), present.end(), n) != present.end() &&
            std::find(ordered.begin(), ordered.end(), n) == ordered.end())
            ordered.push_back(n);
    for (const std::string& n : present)
        if (std::find(ordered.begin(), ordered.end(), n) == ordered.end()) ordered.push_back(n);
    for (const std::string& n : ordered)
        if (std::find(offs.begin(), offs.end(), n) == offs.end()) s.mods.push_back(n);
    return s;
}

int play(const std::string& install) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "?");
    std::printf("Embervale stand-in is running (pid %d) in %s\n", (int)getpid(), cwd);
    std::fflush(stdout);
    if (const char* marker = std::getenv("QMRCH_STANDIN_GAME_MARKER")) {
        if (FILE* f = std::fopen(marker, "wb")) {
            std::fprintf(f, "%d\n%s\n", (int)getpid(), cwd);
            std::fclose(f);
        }
    }
    Summary s = summarise(install);
    std::vector<std::string> text = {"Embervale (stand-in game)", "", "Play worked.", "Settings read from quillmarch.cfg:"};
    for (const std::string& line : s.settings) text.push_back("  " + line);
    if (s.settings.empty()) text.push_back("  (none: every setting at its default)");
    text.push_back("");
    text.push_back("Mods switched on:");
    for (const std::string& m : s.mods) text.push_back("  " + m);
    if (s.mods.empty()) text.push_back("  (none)");
    for (size_t i = 2; i < text.size(); i++) std::printf("%s\n", text[i].c_str());
    std::fflush(stdout);

    double secs = env_number("QMRCH_STANDIN_GAME_SECS", -1);  // -1: until the window closes
    if (secs == 0) return 0;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    if (!SDL_Init(SDL_INIT_VIDEO) || !SDL_CreateWindowAndRenderer("Embervale (stand-in)", 720, 420, 0, &window, &renderer)) {
        std::printf("no window: %s\n", SDL_GetError());
        return 0;
    }
    SDL_SetRenderVSync(renderer, 1);
    Uint64 end = secs > 0 ? SDL_GetTicks() + (Uint64)(secs * 1000) : 0;
    for (bool running = true; running && (!end || SDL_GetTicks() < end);) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_KEY_DOWN) running = false;
        SDL_SetRenderDrawColor(renderer, 24, 20, 16, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderScale(renderer, 2, 2);
        for (size_t i = 0; i < text.size() && i < 24; i++) {
            SDL_SetRenderDrawColor(renderer, i == 0 ? 240 : 200, i == 0 ? 170 : 200, i == 0 ? 90 : 200, 255);
            SDL_RenderDebugText(renderer, 10, 10 + 8.0f * (float)i, text[i].substr(0, 42).c_str());
        }
        SDL_SetRenderScale(renderer, 1, 1);
        SDL_RenderPresent(renderer);
        SDL_Delay(16);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string install = install_dir();
    if (argc > 1 && std::strcmp(argv[1], "--prepare-shaders") == 0) return prepare_shaders(install);
    return play(install);
}
