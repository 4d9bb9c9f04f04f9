// The Mods tab's UI code per frame at 10, 200, 1,000 and 100,000 mods and
// with one mod's 1,000 cheats unfolded, all at the same scroll position, each
// next to the same tab with 10 mods (which fill the view; target at most 1.2
// times) and to Dear ImGui's demo window (at most 1.0 times), measured in
// rounds that take turns and given as medians, since the machine may be
// shared. Then a first listing of 100,000 mods taken in from a real listing
// run, each round after the tab showed 10 mods: the UI thread's CPU time in
// the frame that takes it in (target at most 4 ms), and the longest frame in
// wall-clock time while the run goes.
#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench/bench_support.h"
#include "bench/demo_floor.h"
#include "bench/figures.h"
#include "json/json.h"
#include "mods/mods.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// A listing of n mods, every member filled in; the first mod carries cheats.
std::string listing(int n, int cheats) {
    std::string s = "{\"mods\":[";
    for (int i = 0; i < n; i++) {
        s += std::string(i ? "," : "") + "{\"name\":\"Mod " + std::to_string(i) +
             "\",\"enabled\":true,\"romfs\":true,\"replaced\":12,\"added\":3,\"other_version\":0,\"overridden\":0,"
             "\"overridden_by\":\"\",\"patch_files\":1,\"other_build\":0,\"problem\":\"\",\"cheats\":[";
        for (int c = 0; i == 0 && c < cheats; c++)
            s += std::string(c ? "," : "") + "{\"kind\":\"data\",\"id\":\"c" + std::to_string(c) + "\",\"name\":\"Cheat " +
                 std::to_string(c) + "\"}";
        s += "]}";
    }
    return s + "],\"code\":\"\",\"cheats_on\":[]}";
}

struct Size {
    const char* name;
    int mods, cheats;
    bool unfold;
    std::string text;           // its listing
    std::vector<double> means;  // UI code per frame of each round, µs
};

// The Mods tab showing the listing of s.
void show(const Size& s) {
    M.unfolded.clear();
    if (s.unfold) M.unfolded.push_back("Mod 0");
    mods_take(s.text);
}

// Where every size is measured: far enough down that 10 mods scroll to it.
constexpr float SCROLL = 300;

// The page's scrolling body window, or null.
ImGuiWindow* body() {
    for (ImGuiWindow* w : GImGui->Windows)
        if (strstr(w->Name, "/body")) return w;
    return nullptr;
}

// The tab showing s's listing, scrolled to SCROLL.
void show_at_scroll(const Size& s) {
    show(s);
    bench_frame(nullptr, false);
    if (ImGuiWindow* b = body()) ImGui::SetScrollY(b, SCROLL);
}

// UI code per frame, the mean of frames frames after 20 that settle.
double ui_mean(int frames) {
    double sum = 0;
    for (int i = 0; i < frames + 20; i++) {
        double t = 0;
        bench_frame(&t, false);
        if (i >= 20) sum += t;
    }
    return sum / frames;
}

}  // namespace

int main() {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_WARN);
    OffscreenGui gui;
    if (!bench_open(gui, false)) return 1;
    char dir[] = "/tmp/qm-mods-cost-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    ui_demo("play_mods");
    U.install = dir;  // no mods tool there: the tab shows what the benchmark gives it

    Size sizes[] = {{"10 mods", 10, 0, false, "", {}},
                    {"200 mods", 200, 0, false, "", {}},       {"1,000 mods", 1000, 0, false, "", {}},
                    {"100,000 mods", 100000, 0, false, "", {}}, {"1,000 cheats unfolded", 5, 1000, true, "", {}}};
    for (Size& s : sizes) s.text = listing(s.mods, s.cheats);
    for (Size& s : sizes) show_at_scroll(s), ui_mean(50);  // glyphs baked
    demo_ui_us(50);

    const int rounds = 7, frames = 200;
    std::vector<double> demo;
    for (int r = 0; r < rounds; r++) {
        for (Size& s : sizes) {
            show_at_scroll(s);
            s.means.push_back(ui_mean(frames));
        }
        demo.push_back(demo_ui_us(frames));
    }
    double floor10 = median(sizes[0].means), floor_demo = median(demo);
    printf("mods_cost: the Mods tab's UI code per frame, scrolled %.0f units down (thread CPU time, median of %d rounds of "
           "%d frames taking turns; the machine may be loaded)\n",
           SCROLL, rounds, frames);
    printf("  %-24s %7.1f us\n", "Dear ImGui demo window", floor_demo);
    for (Size& s : sizes) {
        show_at_scroll(s);
        bench_frame(nullptr, false);
        int vertices = ImGui::GetDrawData()->TotalVtxCount;
        double m = median(s.means);
        printf("  %-24s %7.1f us (%5d vertices)   against 10 mods %.1f us: %.2fx (target at most 1.20x: %s)   against the demo: "
               "%.2fx (target at most 1.00x: %s)\n",
               s.name, m, vertices, floor10, m / floor10, verdict(m <= 1.2 * floor10), m / floor_demo, verdict(m <= floor_demo));
    }

    // A real listing run of 100,000 mods: the tool prints the listing the
    // benchmark wrote, and the frames go on while it is read and parsed.
    std::string tools = std::string(dir) + "/tools", big = std::string(dir) + "/listing.json";
    fs::create_directories(tools);
    fs::create_directories(std::string(dir) + "/deps/python/bin");
    fs::create_symlink("/usr/bin/python3", std::string(dir) + "/deps/python/bin/python3");
    write_file_atomic(big, sizes[3].text + "\n");
    write_file_atomic(tools + "/mods_code.py", "import sys\nsys.stdout.write(open('listing.json').read())\n");
    std::vector<double> intake_cpu, intake_wall, worst;
    const int runs = 5;
    for (int r = 0; r < runs; r++) {
        // The tab as it was before: 10 mods on screen, at the top.
        show(sizes[0]);
        if (ImGuiWindow* b = body()) ImGui::SetScrollY(b, 0);
        for (int i = 0; i < 5; i++) bench_frame(nullptr, false);
        M.loaded = false;
        mods_list();
        double w = 0, in_cpu = -1, in_wall = -1;
        uint64_t until = SDL_GetTicks() + 60000;
        while ((M.proc || !M.loaded) && SDL_GetTicks() < until) {
            bool before = M.loaded;
            double cpu = 0, wall = 0;
            bench_frame(&cpu, false, &wall);
            w = std::max(w, wall);
            if (!before && M.loaded) in_cpu = cpu, in_wall = wall;
            SDL_Delay(5);
        }
        if (M.order.size() != 100000) printf("  (the listing run gave %zu mods, not 100,000)\n", M.order.size());
        intake_cpu.push_back(in_cpu / 1000);
        intake_wall.push_back(in_wall / 1000);
        worst.push_back(w / 1000);
    }
    double ic = median(intake_cpu), iw = median(intake_wall), wm = median(worst);
    printf("mods_cost: the frame that takes in a first listing of 100,000 mods, after the tab showed 10 (median of %d runs): "
           "UI thread CPU %.2f ms (target at most 4 ms: %s), wall clock %.2f ms\n",
           runs, ic, verdict(ic <= 4), iw);
    printf("mods_cost: the longest frame (wall clock, waits included) while that listing run goes (median of %d runs): "
           "%.2f ms (target at most 4 ms: %s)\n",
           runs, wm, verdict(wm <= 4));

    fs::remove_all(dir);
    bench_close(gui);
    return 0;
}
