// What the update's trust costs. 1. The signature check against the SHA-256
// of the same file, both in memory, medians of interleaved rounds: the
// BLAKE2b-512 digest minisign signs (computed while the file streams in, as
// the SHA-256 is) and the two Ed25519 checks that follow the last byte; the
// signature is made by the minisign program. 2. The trial start (the real
// launcher of this build run with --self-test: hidden window, renderer,
// fonts, one presented frame) against the rest of an update that starts the
// new launcher and waits for its report. Prints figures; asserts nothing.
#include <SDL3/SDL.h>
#include <sys/stat.h>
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

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string run_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p = n > 0 ? std::string(buf, (size_t)n) : "";
    return p.substr(0, p.rfind('/'));
}

void signature_figures(const std::string& dir) {
    const size_t SIZE = 8u << 20;  // about a launcher AppImage
    std::string body(SIZE, '\0');
    for (size_t i = 0; i < SIZE; i++) body[i] = (char)(i * 2654435761u >> 13);
    std::string file = dir + "/Quillmarch.AppImage";
    write_file_atomic(file, body);
    std::string keys = dir + "/keys";
    std::string cmd = "mkdir -p '" + keys + "' && minisign -G -W -p '" + keys + "/k.pub' -s '" + keys +
                      "/k.key' >/dev/null 2>&1 && minisign -S -s '" + keys + "/k.key' -m '" + file + "' >/dev/null 2>&1";
    std::string sig, pub;
    if (std::system(cmd.c_str()) != 0 || read_file_capped(file + ".minisig", MINISIG_MAX_BYTES, sig) != FILE_READ ||
        read_file_capped(keys + "/k.pub", 4096, pub) != FILE_READ) {
        printf("update_trust: minisign is missing or failed; no signature figures\n");
        return;
    }
    std::vector<double> sha, pre, check;
    SigCheck last = SIG_BAD;
    for (int round = 0; round < 16; round++) {
        double t0 = now();
        Sha256 h;
        h.add(body.data(), body.size());
        std::string hex = h.hex();
        double t1 = now();
        Prehash p;
        p.add(body.data(), body.size());
        uint8_t digest[64];
        p.finish(digest);
        double t2 = now();
        last = minisign_check(sig, digest, pub);
        double t3 = now();
        if (round == 0 || hex.empty()) continue;  // the first round warms the caches up
        sha.push_back(t1 - t0);
        pre.push_back(t2 - t1);
        check.push_back(t3 - t2);
    }
    double s = median(sha) * 1000, b = median(pre) * 1000, c = median(check) * 1000;
    printf("update_trust: signature of an 8 MiB file (%s), medians of 15:\n", sig_check_text(last));
    printf("  SHA-256 of the file (%-8s)          %8.2f ms\n", sha256_best(), s);
    printf("  BLAKE2b-512 of the file (streamed)     %8.2f ms  (%.2fx the SHA-256)\n", b, b / s);
    printf("  Ed25519 checks after the last byte     %8.3f ms  (%.3fx the SHA-256; goal at most 0.1x: %s)\n", c,
           c / s, verdict(c <= 0.1 * s));
    printf("  the whole signature check              %8.2f ms  (%.2fx the SHA-256; goal at most 0.1x: %s)\n", b + c,
           (b + c) / s, verdict(b + c <= 0.1 * s));
}

void trial_figures(const std::string& dir) {
    std::string launcher = run_dir() + "/dist/quillmarch-launcher";
    if (access(launcher.c_str(), X_OK) != 0) {
        printf("update_trust: no %s; no trial figures\n", launcher.c_str());
        return;
    }
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
        setenv("SDL_VIDEO_DRIVER", "offscreen", 0);
        setenv("SDL_RENDER_DRIVER", "software", 0);
    }
    std::string folder = dir + "/install", download = folder + "/update/Quillmarch.AppImage";
    SDL_CreateDirectory((folder + "/update").c_str());
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    // The download: this build's launcher for the trial; started for real it
    // reports at once, so the rest of the update is the swap, a start and the
    // report.
    std::string script = "#!/bin/bash\nif [ \"$1\" = --self-test ]; then exec '" + launcher +
                         "' --self-test; fi\necho \"running 0.3.0\" >&\"$QMRCH_UPDATE_REPORT\"\n";
    std::vector<double> whole, trial;
    for (int round = 0; round < 8; round++) {
        write_file_atomic(download, script);
        std::string error;
        double t0 = now();
        bool ok = appimage_update(download, folder, "", error);
        int state = 1;
        while (ok && (state = update_watch_poll(&error)) == 1) SDL_Delay(1);
        double t1 = now();
        update_watch_reset();
        if (state != 2) {
            printf("update_trust: the update failed: %s\n", error.c_str());
            return;
        }
        if (round == 0) continue;
        whole.push_back((t1 - t0) * 1000);
        trial.push_back(update_trial_ms());
    }
    double w = median(whole), t = median(trial);
    printf("update_trust: the trial start of this build's launcher, medians of 7:\n");
    printf("  an update with its trial start         %8.1f ms\n", w);
    printf("  of which the trial start               %8.1f ms  (goal at most 1000 ms: %s)\n", t, verdict(t <= 1000));
    printf("  the rest (swap, start, report)         %8.1f ms\n", w - t);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/qm-trust-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    signature_figures(dir);
    trial_figures(dir);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
