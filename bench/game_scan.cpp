// The look for the install's game among all processes (find_game_process),
// which the play screen makes once a second on a thread of its own: its cost
// with every process of this machine, next to the floor of merely listing
// /proc in the same run, and what the UI thread spends on it (starting the
// look and taking its answer), which is judged: at most 2 ms a look on the UI
// thread (0.2 % of one core at one look a second).
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "settings/settings.h"

namespace {

// The machine's load averages, as /proc/loadavg gives them.
std::string load_text() {
    char buf[64] = "?";
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
        fclose(f);
    }
    std::string s = buf;
    size_t cut = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
    return s.substr(0, cut);
}

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Numeric entries of /proc: the floor of any look through the processes.
int list_proc() {
    DIR* d = opendir("/proc");
    int n = 0;
    while (dirent* e = d ? readdir(d) : nullptr) n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    if (d) closedir(d);
    return n;
}

}  // namespace

int main() {
    // An executable that no process keeps running: every look reads every
    // process's link.
    std::string absent = "/bin/true";
    std::vector<double> look, floor;
    int procs = 0;
    for (int i = 0; i < 200; i++) {
        double t0 = now_ms();
        procs = list_proc();
        double t1 = now_ms();
        find_game_process(absent);
        double t2 = now_ms();
        floor.push_back(t1 - t0);
        look.push_back(t2 - t1);
    }
    // The UI thread's share: the frame that begins a look, and the frame
    // that takes its answer.
    std::vector<double> ui;
    for (int i = 0; i < 200; i++) {
        std::string looked;
        double t0 = now_ms();
        game_look_start(absent);
        double t1 = now_ms();
        int got = 0;
        while ((got = game_look_take(looked)) == 0) usleep(200);
        double t2 = now_ms();
        game_look_take(looked);
        ui.push_back((t1 - t0) + (now_ms() - t2));
    }
    double m = median(look), u = median(ui);
    printf("game_scan: one look for the install's game among %d processes (load %s)\n", procs, load_text().c_str());
    printf("  %-34s %.3f ms on its own thread (floor: listing /proc %.3f ms)\n", "look, median of 200", m, median(floor));
    printf("  %-34s %.3f ms a look, against the look itself %.3f ms: %.2fx (target at most 2 ms a look on the UI thread: %s)\n",
           "UI thread: begin and take", u, m, u / m, verdict(u <= 2));
    // Found: the look stops at the first process that runs it.
    pid_t child = -1;
    char sleep_exe[] = "/bin/sleep", secs[] = "10";
    char* argv[] = {sleep_exe, secs, nullptr};
    if (posix_spawn(&child, sleep_exe, nullptr, nullptr, argv, nullptr) == 0) {
        usleep(100000);
        double t0 = now_ms();
        int found = find_game_process(sleep_exe);
        printf("  %-34s %s in %.3f ms\n", "a running executable", found > 0 ? "found" : "NOT found", now_ms() - t0);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return 0;
}
