// Throughput of the builder's output path: a child prints 200,000 progress
// events as fast as it can, and this process takes them the way a frame does
// (every queued line, JSON, on_event, then the end check, then a pause until
// the next frame). Prints lines per second, the launcher's own CPU seconds
// (reader thread included) and lines per CPU second; then the same run taking
// the lines only, which is the cost of the child-process path alone; then the
// floor: the same stream read by `wc -l`, with the reader's CPU seconds.
// By default the child writes each line on its own, as the builder does.
//
// usage: proc_lines [LINES_PER_WRITE]   (default 1)
#include "json/json.h"
#include "prepare/prepare.h"
#include "ui/ui.h"

#include <SDL3/SDL_log.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

constexpr int LINES = 200000;

double cpu_secs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

struct Result {
    long events = 0, out_of_order = 0, frames = 0;
    int code = -1;
    double wall = 0, cpu = 0;
};

// One child run drained frame by frame; with parse, each line also goes
// through json_parse and on_event as the builder's lines do.
Result drain_run(const std::string& script, bool parse) {
    Result r;
    auto wall0 = std::chrono::steady_clock::now();
    double cpu0 = cpu_secs();
    SetupProc* p = setup_start({"python3", "-c", script}, "/", "");
    std::string line;
    Json ev;
    for (;;) {
        while (setup_line(p, line)) {
            if (!parse) {
                r.events++;
                continue;
            }
            if (line.empty() || line[0] != '{' || !json_parse(line, ev)) continue;
            if ((long)ev["done"].num(-1) != r.events) r.out_of_order++;
            on_event(ev);
            r.events++;
        }
        r.frames++;
        if (setup_finished(p, &r.code)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    r.cpu = cpu_secs() - cpu0;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    setup_free(p);
    return r;
}

// The same child with its output read by `wc -l`: wall time, and the CPU
// time of wc alone (the reader, as the launcher's figures are).
Result wc_run(const std::string& script) {
    Result r;
    int data[2], count[2];
    if (pipe(data) != 0 || pipe(count) != 0) return r;
    auto wall0 = std::chrono::steady_clock::now();
    pid_t writer = fork();
    if (writer == 0) {
        dup2(data[1], 1);
        close(data[0]), close(data[1]), close(count[0]), close(count[1]);
        execlp("python3", "python3", "-c", script.c_str(), (char*)nullptr);
        _exit(127);
    }
    pid_t reader = fork();
    if (reader == 0) {
        dup2(data[0], 0);
        dup2(count[1], 1);
        close(data[0]), close(data[1]), close(count[0]), close(count[1]);
        execlp("wc", "wc", "-l", (char*)nullptr);
        _exit(127);
    }
    close(data[0]), close(data[1]), close(count[1]);
    char buf[64] = {};
    ssize_t n = read(count[0], buf, sizeof buf - 1);
    close(count[0]);
    int status = 0;
    rusage ru{};
    wait4(reader, &status, 0, &ru);
    int wstatus = 0;
    waitpid(writer, &wstatus, 0);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
    r.events = n > 0 ? std::atol(buf) : 0;
    r.code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.frames = 0;
    return r;
}

bool report(const char* what, const Result& r) {
    std::printf("%s\n", what);
    std::printf("  lines     %ld of %d (%ld out of order), exit %d, %ld frames\n", r.events, LINES, r.out_of_order,
                r.code, r.frames);
    std::printf("  wall      %.3f s   %.0f lines/s\n", r.wall, r.events / r.wall);
    std::printf("  CPU       %.3f s   %.0f lines per CPU second\n", r.cpu, r.cpu > 0 ? r.events / r.cpu : 0.0);
    return r.events == LINES && r.out_of_order == 0 && r.code == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int per_write = argc > 1 ? std::atoi(argv[1]) : 1;
    if (per_write < 1) per_write = 1;
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_WARN);  // no start and end lines between the figures
    std::string script = "import sys; out = sys.stdout.buffer; n, k = " + std::to_string(LINES) + ", " +
                         std::to_string(per_write) +
                         "\n"
                         "for s in range(0, n, k): out.write(''.join("
                         "'{\"ev\":\"progress\",\"label\":\"lifting\",\"done\":%d,\"total\":%d,\"eta\":12}\\n'"
                         " % (i, n) for i in range(s, min(s + k, n))).encode())\n";

    start_build_state();
    Json run;
    json_parse("{\"ev\":\"step\",\"id\":\"lift\",\"state\":\"run\"}", run);
    on_event(run);

    std::printf("%d lines per write\n", per_write);
    bool ok = report("frame path (setup_line, json_parse, on_event)", drain_run(script, true));
    ok = report("lines only (reader thread and queue)", drain_run(script, false)) && ok;
    ok = report("floor: wc -l reading the same stream (CPU of wc)", wc_run(script)) && ok;
    std::printf("lift progress %.4f\n", U.step_progress[setup_index("lift")]);
    if (!ok) std::printf("FAILED: lines were lost or the child failed\n");
    return ok ? 0 : 1;
}
