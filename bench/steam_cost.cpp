// Cost of "Add to Steam": what the UI thread pays per frame for the Steam
// card (one copy of the worker's view), and what the worker pays off the UI
// thread for one account with a large library (a shortcuts file of 1000
// entries): reading and checking it whole, adding our entry and writing it
// back, and a whole addition on disk with the backup and the artwork of the
// release folder (build/dist/steam). The floor is a plain read of the same
// file's bytes from the disk.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "steam/steam.h"
#include "steam/vdf.h"
#include "bench/figures.h"

namespace fs = std::filesystem;

namespace {

double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A library of n shortcuts as Steam writes them.
VdfNode library(int n) {
    VdfNode root, list;
    list.key = "shortcuts";
    for (int i = 0; i < n; i++) {
        VdfNode e;
        e.key = std::to_string(i);
        e.set_int("appid", (int32_t)(0x80000000u + i));
        e.set_text("AppName", "Game number " + std::to_string(i));
        e.set_text("Exe", "\"/home/deck/Games/game" + std::to_string(i) + "/start.sh\"");
        e.set_text("StartDir", "\"/home/deck/Games/game" + std::to_string(i) + "/\"");
        e.set_text("icon", "");
        e.set_text("LaunchOptions", "");
        e.set_int("LastPlayTime", 1700000000 + i);
        VdfNode tags;
        tags.key = "tags";
        tags.set_text("0", "Favourites");
        e.kids.push_back(tags);
        list.kids.push_back(e);
    }
    root.kids.push_back(list);
    return root;
}

}  // namespace

int main() {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_WARN);
    const int N = 1000;
    std::string bytes, why;
    vdf_write(library(N), bytes, why);
    fs::path dir = fs::temp_directory_path() / "qm-steam-bench";
    fs::remove_all(dir);
    SteamUser user{(dir / "Steam").string(), "1234"};
    fs::create_directories(user.config());
    const std::string path = user.config() + "/shortcuts.vdf";
    const std::string program = "/home/deck/Applications/Quillmarch.AppImage";

    std::vector<double> floor_us, parse_us, add_us, disk_us, view_us;
    for (int run = 0; run < 30; run++) {
        write_file_atomic(path, bytes);
        double t0 = now_us();
        std::string in;
        read_file_capped(path, VDF_MAX_BYTES, in);
        floor_us.push_back(now_us() - t0);

        t0 = now_us();
        VdfNode root;
        vdf_read(in, root, why);
        parse_us.push_back(now_us() - t0);

        t0 = now_us();
        uint32_t id = 0;
        SteamWhy put_why = STEAM_WHY_NONE;
        shortcuts_put(root, program, "/grid", id, put_why);
        std::string out;
        vdf_write(root, out, why);
        add_us.push_back(now_us() - t0);

        t0 = now_us();
        SteamOutcome o = steam_add_user(user, program, path_join(exe_dir(), "dist/steam"));
        disk_us.push_back(now_us() - t0);
        if (!o.ok()) {
            printf("steam_cost: the addition failed: %s %s\n", steam_why_key(o.why), o.file.c_str());
            return 1;
        }

        t0 = now_us();
        size_t sink = 0;
        for (int i = 0; i < 1000; i++) sink += (size_t)steam_view().users;
        view_us.push_back((now_us() - t0) / 1000 + (double)(sink & 0));
    }
    fs::remove_all(dir);

    const double frame_us = 1e6 / 60;
    printf("Add to Steam, one account with %d shortcuts (%zu bytes); floor: reading the file's bytes %8.1f us\n", N,
           bytes.size(), median(floor_us));
    printf("  read and check the whole file        %8.1f us (%.1f x the floor)\n", median(parse_us),
           median(parse_us) / median(floor_us));
    printf("  add our entry and write the document %8.1f us\n", median(add_us));
    printf("  whole addition on disk (backup, art) %8.1f us  (the worker's thread)\n", median(disk_us));
    double v = median(view_us);
    printf("  the card's view per frame, UI thread %8.3f us  target: under 1%% of a 60 Hz frame (%.0f us) %s\n", v,
           frame_us / 100, verdict(v < frame_us / 100));
    return 0;
}
