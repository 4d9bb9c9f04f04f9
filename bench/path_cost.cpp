// Cost of long stored paths on the setup screen: the game folder and the
// install folder set to paths of 16, 64 and 256 KB, next to the floor of the
// same screen with a usual path. For each it prints one shortening of the
// path with the launcher's body font without the widgets' cache (what the
// first frame pays) and the UI code of 1000 frames (what every later frame
// pays), as thread CPU time.
#include <SDL3/SDL.h>

#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "media/media.h"
#include "ui/ui.h"

namespace {

float body_width(const void* font, const char* b, const char* e) { return measure_text((ImFont*)font, b, e); }

std::string path_of(size_t bytes) {
    std::string p = "/home/player/Games";
    while (p.size() < bytes) p += "/Embervale backup";
    return p;
}

}  // namespace

int main() {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_WARN);
    OffscreenGui gui;
    if (!bench_open(gui, false)) return 1;
    ui_demo("dump_ok");
    measure_ui("(glyphs baked)", false, 0);

    printf("long folder paths on the setup screen, thread CPU time; floor: the same screen with a %zu-byte path\n",
           path_of(0).size());
    const size_t sizes[] = {0, 16 << 10, 64 << 10, 256 << 10};
    for (size_t bytes : sizes) {
        std::string path = path_of(bytes);
        const int calls = 20;
        double t0 = thread_us();
        size_t shown = 0;
        for (int i = 0; i < calls; i++) shown += shorten_middle(path, 600, body_width, g_media.body).size();
        double one = (thread_us() - t0) / calls;
        ui_demo("dump_ok");
        U.dump = U.install = path;
        char name[80];
        snprintf(name, sizeof name, "%zu-byte path, 1000 frames", path.size());
        printf("  %zu-byte path: one shortening %9.1f us (%zu bytes shown)\n", path.size(), one, shown / calls);
        measure_ui(name, false, 34);
    }
    bench_close(gui);
    return 0;
}
