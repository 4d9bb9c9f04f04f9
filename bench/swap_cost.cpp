// What applying an update costs the UI thread: the call that hands the swap
// to its thread (appimage_update) against the call that starts the download
// (update_download_start, a thread of its own as well) and against a frame
// at 60 Hz; and the whole
// swap (journal, hard link of the previous launcher, rename, start of the
// new one, its report) from that call to the result, against the floor of a
// bare rename plus fork and exec of the same program in the same run. The
// "AppImages" are 64 MiB scripts that report at once (the bytes after their
// exit line are never read). Medians of a few rounds. Prints figures;
// asserts nothing.
#include <SDL3/SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench/figures.h"
#include "update/update.h"

namespace {

const size_t SIZE = 64u << 20;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool write_launcher(const std::string& path) {
    // It passes the trial start at once too (a shell's start is part of the figure).
    std::string head = "#!/bin/bash\nif [ \"$1\" = --self-test ]; then echo 'self-test ok 0.3.0'; exit 0; fi\n"
                       "echo \"running 0.3.0\" >&\"$QMRCH_UPDATE_REPORT\"\nexit 0\n";
    std::string bytes = head + std::string(SIZE - head.size(), '#');
    return write_file_atomic(path, bytes);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/qm-swap-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, folder = dir + "/install", download = folder + "/update/Quillmarch.AppImage";
    std::string target = folder + "/Quillmarch.AppImage";
    SDL_CreateDirectory((folder + "/update").c_str());
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    const int rounds = 15;
    std::vector<double> ui, whole, floor, start;
    bool ok = write_launcher(target);
    for (int round = 0; round < rounds + 1 && ok; round++) {  // the first round warms up and is dropped
        ok = write_launcher(download);
        std::string error;
        double t0 = now();
        ok = ok && appimage_update(download, folder, "", error);
        double t1 = now();
        int state = 1;
        while (ok && (state = update_watch_poll(&error)) == 1) SDL_Delay(0);
        double t2 = now();
        update_watch_reset();
        if (state != 2) {
            printf("swap_cost: the swap failed: %s\n", error.c_str());
            ok = false;
            break;
        }
        // The floor: the same file renamed into place and started, until it ends.
        ok = write_launcher(download);
        double f0 = now();
        ok = ok && rename(download.c_str(), target.c_str()) == 0;
        pid_t pid = fork();
        if (pid == 0) {
            setenv("QMRCH_UPDATE_REPORT", "2", 1);  // its report goes to standard error
            execl(target.c_str(), target.c_str(), (char*)nullptr);
            _exit(127);
        }
        waitpid(pid, nullptr, 0);
        double f1 = now();
        // The download's start, to a port where nothing listens.
        UpdateInfo none;
        none.name = "x.AppImage";
        none.url = "http://127.0.0.1:1/x";
        double d0 = now();
        update_download_start(none, dir + "/dl");
        double d1 = now();
        while (update_download_poll(nullptr, nullptr, nullptr) == 1) SDL_Delay(1);
        if (round > 0) {
            start.push_back((d1 - d0) * 1000);
            ui.push_back((t1 - t0) * 1000);
            whole.push_back((t2 - t0) * 1000);
            floor.push_back((f1 - f0) * 1000);
        }
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) printf("swap_cost: %s left behind\n", dir.c_str());
    if (!ok) return 1;
    double u = median(ui), w = median(whole), f = median(floor), d = median(start);
    printf("swap_cost: a 64 MiB launcher swapped in and started, medians of %d rounds\n", rounds);
    printf("  on the UI thread (appimage_update)      %8.3f ms  (%.1f%% of a 60 Hz frame)\n", u, u / 16.67 * 100);
    printf("  floor: the download's start             %8.3f ms\n", d);
    printf("  appimage_update / download start        %8.2fx  (target at most 2x: %s)\n", u / d, verdict(u <= 2 * d));
    printf("  the whole swap to the new one's report  %8.3f ms\n", w);
    printf("  floor: rename, fork, exec, exit         %8.3f ms\n", f);
    printf("  whole swap / floor                      %8.2fx  (target at most 3x: %s)\n", w / f, verdict(w <= 3 * f));
    return 0;
}
