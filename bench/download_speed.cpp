// Wall time of our download (libcurl through http_get, a ".part" file,
// hashing while it arrives, the size and digest checks, the rename) of a
// 256 MiB asset from our loopback server, against `curl -o` of the same file
// from the same server in the same run. Both sides write a fresh file every
// round (the previous round's output is deleted first, outside the timing):
// overwriting a file of that size frees its pages on the way, which would
// weigh on one side only. Medians of alternating rounds. Prints figures;
// asserts nothing.
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "tests/update/loopback.h"
#include "update/update.h"

namespace {

const size_t SIZE = 256u << 20;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string folder_of(const std::string& file) { return file.substr(0, file.rfind('/')); }

}  // namespace

int main() {
    char tmpl[] = "/tmp/qm-dl-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, served = dir + "/served", dest = dir + "/dest";
    SDL_CreateDirectory(served.c_str());
    SDL_CreateDirectory(dest.c_str());
    UpdateInfo info;
    info.name = "Quillmarch.AppImage";
    info.size = SIZE;
    {
        std::vector<char> data(SIZE);
        uint64_t x = 0x2545F4914F6CDD1Dull;
        for (size_t i = 0; i < SIZE; i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            memcpy(&data[i], &x, 8);
        }
        Sha256 h;
        h.add(data.data(), SIZE);
        info.sha256 = h.hex();
        FILE* f = fopen((served + "/" + info.name).c_str(), "wb");
        if (!f) return 1;
        fwrite(data.data(), 1, SIZE, f);
        fclose(f);
    }
    LoopbackServer server(served, folder_of(folder_of(__FILE__)) + "/tests/update/release_server.py");
    if (server.port <= 0) {
        printf("download_speed: the loopback server did not start\n");
        return 1;
    }
    info.url = server.url("/files/" + info.name);
    const int rounds = 5;
    std::vector<double> ours, curl;
    std::string ours_file = dest + "/" + info.name, curl_file = dest + "/curl.bin";
    bool ok = true;
    for (int round = 0; round < rounds + 1 && ok; round++) {  // the first round warms up and is dropped
        for (int side = 0; side < 2 && ok; side++) {
            bool ours_now = (side + round) % 2 == 0;  // alternate which runs first
            remove(ours_file.c_str());
            remove(curl_file.c_str());
            double t0 = now(), t;
            if (ours_now) {
                update_download_start(info, dest);
                std::string text;
                int state;
                while ((state = update_download_poll(nullptr, nullptr, &text)) == 1) SDL_Delay(1);
                t = now() - t0;
                if (state != 2) {
                    printf("download_speed: our download failed: %s\n", text.c_str());
                    ok = false;
                    break;
                }
            } else {
                std::string cmd = "curl -s -o '" + curl_file + "' '" + info.url + "'";
                if (system(cmd.c_str()) != 0) continue;
                t = now() - t0;
            }
            if (round > 0) (ours_now ? ours : curl).push_back(t);
        }
    }
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) printf("download_speed: %s left behind\n", dir.c_str());
    if (!ok) return 1;
    double o = median(ours);
    printf("download_speed: 256 MiB from 127.0.0.1 into a fresh file, medians of %d alternating rounds\n", rounds);
    printf("  ours (write, hash, verify, rename) %7.3f s  %6.0f MiB/s\n", o, 256 / o);
    if (!curl.empty()) {
        double c = median(curl);
        printf("  floor: curl -o                     %7.3f s  %6.0f MiB/s\n", c, 256 / c);
        printf("  ours / curl                        %7.2fx  (target at most 1.20x: %s)\n", o / c,
               verdict(o / c <= 1.20));
    } else {
        printf("  curl did not run: no floor measured\n");
    }
    return 0;
}
