// Stand-in for the prepared game, left in the install folder by the stand-in
// builder as linux/quillmarch. It builds no game; it shows that Play worked.
//
//   quillmarch --prepare-shaders
//       prepares the shaders once per shader list (data/shaders/pipelines.bin,
//       one shader a line), printing "prepare-shaders: N of M", and exits 0;
//       a later run with nothing to do prints nothing. No list: one line, exit 1.
//   quillmarch
//       prints what it read, then opens a window of its own that shows all of
//       it: the settings read from quillmarch.cfg and the mods that are
//       switched on. It stays open until it is closed (Escape or the window's
//       close button), or until QMRCH_STANDIN_GAME_SECS have passed.
//
// The install folder is the folder of the executable, or its parent when that
// folder is called "linux". Environment: QMRCH_STANDIN_PACE scales the time
// per shader (1: 50 ms, 0: none); QMRCH_STANDIN_GAME_MARKER names a file that
// receives "pid\nworking folder\n" at start (the tests read it).
//
// It is compiled into the launcher's own executable, so that the release
// carries one copy of SDL3: app/main.cpp runs standin_game_main when the
// program file is called "quillmarch" (the game in an install folder) or
// "standin_game" (the copy in the release folder's tools/).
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

// --- the window ------------------------------------------------------------------

// SDL's debug font: 8 x 8 pixels a glyph; a line takes 10 at scale 1.
constexpr int GLYPH = 8, LINE = 10, PAD = 12, GAP_CHARS = 3;

// Where the text goes in a window of w x h pixels: the lines wrapped to one
// column's width, flowed top to bottom into as many columns as fit, at the
// largest scale (2, else 1) at which every line shows. When not even scale 1
// holds them all, the columns scroll and the last row says so.
struct Layout {
    int scale = 1, columns = 1, rows = 1, per_column = 1;  // rows shown; lines per column
    std::vector<std::string> lines;
    bool scrolls = false;
};

std::vector<std::string> wrap(const std::vector<std::string>& text, size_t width) {
    std::vector<std::string> out;
    for (const std::string& line : text) {
        size_t indent = line.find_first_not_of(' ');
        std::string pad(indent == std::string::npos ? 0 : std::min(indent + 2, width / 2), ' ');
        std::string rest = line;
        bool first = true;
        do {
            size_t room = first ? width : width - pad.size();
            std::string piece = rest.substr(0, room);
            if (rest.size() > room) {  // break after the last space when there is one
                size_t sp = piece.rfind(' ');
                if (sp != std::string::npos && sp > room / 2) piece = piece.substr(0, sp + 1);
            }
            out.push_back(first ? piece : pad + piece);
            rest = rest.substr(piece.size());
            first = false;
        } while (!rest.empty());
    }
    return out;
}

Layout lay_out(const std::vector<std::string>& text, int w, int h) {
    size_t longest = 1;
    for (const std::string& line : text) longest = std::max(longest, line.size());
    Layout l;
    for (int scale : {2, 1}) {
        int uw = std::max(0, w - 2 * PAD) / scale, uh = std::max(0, h - 2 * PAD) / scale;
        size_t width = std::min(longest, (size_t)std::max(16, uw / GLYPH));
        l.scale = scale;
        l.rows = std::max(1, uh / LINE);
        l.columns = std::max(1, (uw + GAP_CHARS * GLYPH) / ((int)width * GLYPH + GAP_CHARS * GLYPH));
        l.lines = wrap(text, width);
        if (l.lines.size() <= (size_t)l.rows * (size_t)l.columns) {
            l.per_column = std::max(1, (int)((l.lines.size() + l.columns - 1) / l.columns));
            return l;
        }
    }
    l.scrolls = true;
    l.rows = std::max(1, l.rows - 1);  // the last row names the way to scroll
    l.per_column = (int)((l.lines.size() + l.columns - 1) / l.columns);
    return l;
}

// Draws the layout from line `top` of each column on; returns how many lines show.
size_t draw(SDL_Renderer* r, const Layout& l, int top, int w) {
    SDL_SetRenderDrawColor(r, 24, 20, 16, 255);
    SDL_RenderClear(r);
    SDL_SetRenderScale(r, (float)l.scale, (float)l.scale);
    float col_w = (float)(std::max(0, w - 2 * PAD) / l.scale) / (float)l.columns;
    size_t shown = 0;
    for (size_t i = 0; i < l.lines.size(); i++) {
        int col = (int)(i / (size_t)l.per_column), row = (int)(i % (size_t)l.per_column) - top;
        if (row < 0 || row >= l.rows) continue;
        bool title = i == 0;
        SDL_SetRenderDrawColor(r, title ? 240 : 200, title ? 170 : 200, title ? 90 : 200, 255);
        SDL_RenderDebugText(r, (float)PAD / (float)l.scale + col_w * (float)col,
                            (float)PAD / (float)l.scale + (float)(LINE * row), l.lines[i].c_str());
        shown++;
    }
    if (l.scrolls) {
        char note[160];
        std::snprintf(note, sizeof note, "-- rows %d-%d of %d: mouse wheel or arrow keys scroll, Escape closes --",
                      top + 1, std::min(top + l.rows, l.per_column), l.per_column);
        SDL_SetRenderDrawColor(r, 240, 170, 90, 255);
        SDL_RenderDebugText(r, (float)PAD, (float)(PAD + LINE * l.rows), note);
    }
    SDL_SetRenderScale(r, 1, 1);
    SDL_RenderPresent(r);
    return shown;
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
    if (!SDL_Init(SDL_INIT_VIDEO) ||
        !SDL_CreateWindowAndRenderer("Embervale (stand-in)", 960, 600, SDL_WINDOW_RESIZABLE, &window, &renderer)) {
        std::printf("no window: %s\n", SDL_GetError());
        return 0;
    }
    Uint64 end = secs > 0 ? SDL_GetTicks() + (Uint64)(secs * 1000) : 0;
    int w = 0, h = 0, top = 0;
    Layout l;
    bool dirty = true, told = false;
    for (bool running = true; running && (!end || SDL_GetTicks() < end);) {
        int nw = 0, nh = 0;
        SDL_GetRenderOutputSize(renderer, &nw, &nh);
        if (nw != w || nh != h) {
            w = nw, h = nh;
            l = lay_out(text, w, h);
            dirty = true;
        }
        int last = std::max(0, l.per_column - l.rows);
        top = std::min(std::max(top, 0), last);
        if (dirty) {
            size_t shown = draw(renderer, l, top, w);
            if (!told) {  // once: the tests read it, a player can see it in a terminal
                std::printf("window: %zu of %zu lines shown (scale %d, %d columns)\n", shown, l.lines.size(),
                            l.scale, l.columns);
                std::fflush(stdout);
                told = true;
            }
            dirty = false;
        }
        // Asleep until something happens: the text does not change by itself.
        SDL_Event e;
        Sint32 wait = end ? (Sint32)std::min<Uint64>(100, end - std::min(end, SDL_GetTicks())) : 100;
        if (!SDL_WaitEventTimeout(&e, wait)) continue;
        do {
            if (e.type == SDL_EVENT_QUIT || (e.type == SDL_EVENT_KEY_DOWN && e.key.key == SDLK_ESCAPE)) running = false;
            else if (e.type == SDL_EVENT_KEY_DOWN) {
                int step = e.key.key == SDLK_DOWN ? 1 : e.key.key == SDLK_UP ? -1 :
                           e.key.key == SDLK_PAGEDOWN ? l.rows : e.key.key == SDLK_PAGEUP ? -l.rows : 0;
                top += step;
                dirty = dirty || step != 0;
            } else if (e.type == SDL_EVENT_MOUSE_WHEEL) {
                top += e.wheel.y > 0 ? -3 : e.wheel.y < 0 ? 3 : 0;
                dirty = true;
            } else if (e.type == SDL_EVENT_WINDOW_EXPOSED) {
                dirty = true;
            }
        } while (SDL_PollEvent(&e));
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

}  // namespace

int standin_game_main(int argc, char** argv) {
    std::string install = install_dir();
    if (argc > 1 && std::strcmp(argv[1], "--prepare-shaders") == 0) return prepare_shaders(install);
    return play(install);
}
