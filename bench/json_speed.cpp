// Speed and memory of the JSON reader next to Python's json module on the
// same three files, written by this program into a temporary folder:
//   numbers   a 10 MB array of small numbers (half of them one digit, the
//             rest larger integers and decimals);
//   events    100,000 builder event lines ("plan", "step", "progress", "hw"),
//             parsed one line at a time into one reused value, as the
//             launcher's poll does;
//   releases  a 1 MB release list as the releases API answers it.
// For each file: the best of several runs in ms and MB/s, and for ours the
// peak and the kept heap bytes per parsed value (counted by this program's
// own operator new). Python's time is measured inside Python around
// json.loads alone; its peak comes from tracemalloc in a separate, untimed run.
// Both sides also count the values they read, so a reader that skips or
// invents values shows as a mismatch instead of a fast figure.
//
// usage: json_speed [RUNS]   (default 5)
#include "json/json.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Heap accounting: every operator new of this program goes through here.
// ---------------------------------------------------------------------------

namespace {
size_t g_live = 0;  // bytes handed out and not yet freed
size_t g_peak = 0;  // highest g_live since the last reset_peak()
constexpr size_t HEAD = 16;  // keeps the payload 16-byte aligned

void* counted_alloc(size_t n) {
    void* p = std::malloc(n + HEAD);
    if (!p) throw std::bad_alloc();
    *(size_t*)p = n;
    g_live += n;
    if (g_live > g_peak) g_peak = g_live;
    return (char*)p + HEAD;
}

void counted_free(void* p) noexcept {
    if (!p) return;
    char* base = (char*)p - HEAD;
    g_live -= *(size_t*)base;
    std::free(base);
}
}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace {

// ---------------------------------------------------------------------------
// The three inputs
// ---------------------------------------------------------------------------

std::string numbers_file(std::mt19937& rng) {
    std::string s = "[";
    char buf[32];
    for (size_t i = 0; s.size() < 10000000; i++) {
        unsigned r = rng();
        if (i) s += i % 16 ? "," : ",\n";
        switch (r % 10) {
        case 0: case 1: case 2: case 3: case 4: std::snprintf(buf, sizeof buf, "%u", (r >> 8) % 10); break;
        case 5: case 6: std::snprintf(buf, sizeof buf, "%u", (r >> 8) % 10000); break;
        case 7: std::snprintf(buf, sizeof buf, "-%u.%02u", (r >> 8) % 100, (r >> 20) % 100); break;
        default: std::snprintf(buf, sizeof buf, "%.6g", ((r >> 8) % 1000000) / 7.0); break;
        }
        s += buf;
    }
    return s + "]\n";
}

std::string events_file(std::mt19937& rng, int lines) {
    static const char* const STEPS[] = {"tools", "check", "romfs",    "lift",   "compile",
                                        "shaders", "graphics", "textures", "finish", "deck"};
    static const char* const LABELS[] = {"lifting function", "compiling unit", "packing texture",
                                         "copying file", "building pipeline"};
    std::string s;
    char buf[512];
    s += "{\"ev\":\"plan\",\"steps\":[";
    for (int i = 0; i < 10; i++) {
        std::snprintf(buf, sizeof buf, "%s{\"id\":\"%s\",\"weight\":%d}", i ? "," : "", STEPS[i], (i * 7) % 50);
        s += buf;
    }
    s += "]}\n";
    int n = 1, step = 0, done = 0;
    const int per_step = lines / 10;
    while (n < lines) {
        if (done == 0) {
            std::snprintf(buf, sizeof buf, "{\"ev\":\"step\",\"id\":\"%s\",\"state\":\"run\"}\n", STEPS[step]);
        } else if (done == per_step - 1 || n == lines - 1) {
            std::snprintf(buf, sizeof buf, "{\"ev\":\"step\",\"id\":\"%s\",\"state\":\"done\",\"secs\":%.3f}\n",
                          STEPS[step], (rng() % 100000) / 100.0);
            step = (step + 1) % 10;
            done = -1;
        } else if (step == 1 && done == 1) {
            s += "{\"ev\":\"hw\",\"cases\":[{\"code\":\"no_shader_object\",\"sev\":\"stop\",\"args\":{\"gpu\":"
                 "\"AMD Radeon RX 570 Series (RADV POLARIS10)\",\"layer\":false}},{\"code\":\"ram_low\","
                 "\"sev\":\"warn\",\"args\":{\"gb\":8}}]}\n";
            buf[0] = 0;
        } else if (done % 50 == 7) {
            s += "setup: a plain log line of the builder that is not an event\n";
            buf[0] = 0;
        } else {
            std::snprintf(buf, sizeof buf,
                          "{\"ev\":\"progress\",\"done\":%d,\"total\":%d,\"eta\":%.1f,\"label\":\"%s 0x%08x\"}\n",
                          done, per_step, (per_step - done) * 0.37, LABELS[step % 5], (unsigned)rng());
        }
        s += buf;
        done++;
        n++;
    }
    return s;
}

std::string releases_file(std::mt19937& rng) {
    std::string s = "[";
    char buf[1024];
    const char* hexd = "0123456789abcdef";
    for (int r = 0; s.size() < 1000000; r++) {
        int major = 1 + r / 40, minor = (r / 8) % 5, patch = r % 8;
        char ver[32];
        std::snprintf(ver, sizeof ver, "%d.%d.%d", major, minor, patch);
        if (r) s += ",";
        std::snprintf(buf, sizeof buf,
                      "{\"url\":\"https://api.github.com/repos/quillmarch/quillmarch/releases/%d\","
                      "\"html_url\":\"https://github.com/quillmarch/quillmarch/releases/tag/v%s\","
                      "\"id\":%d,\"tag_name\":\"v%s\",\"target_commitish\":\"main\",\"name\":\"Quillmarch %s\","
                      "\"draft\":%s,\"prerelease\":%s,\"created_at\":\"2026-0%d-1%dT12:3%d:00Z\","
                      "\"published_at\":\"2026-0%d-1%dT13:0%d:00Z\",\"author\":{\"login\":\"quillmarch-bot\","
                      "\"id\":4242,\"type\":\"Bot\",\"site_admin\":false},",
                      190000000 + r, ver, 190000000 + r, ver, ver, r % 17 == 0 ? "true" : "false",
                      r % 5 == 0 ? "true" : "false", 1 + r % 9, r % 10, r % 10, 1 + r % 9, r % 10, r % 10);
        s += buf;
        s += "\"assets\":[";
        const char* kinds[] = {"x86_64.AppImage", "linux-x86_64.tar.gz", "steamdeck.tar", "sha256sums.txt"};
        for (int a = 0; a < 4; a++) {
            char digest[65];
            for (int i = 0; i < 64; i++) digest[i] = hexd[rng() % 16];
            digest[64] = 0;
            std::snprintf(buf, sizeof buf,
                          "%s{\"url\":\"https://api.github.com/repos/quillmarch/quillmarch/releases/assets/%u\","
                          "\"id\":%u,\"name\":\"quillmarch-launcher-%s-%s\",\"label\":null,"
                          "\"content_type\":\"application/octet-stream\",\"state\":\"uploaded\",\"size\":%u,"
                          "\"digest\":\"sha256:%s\",\"download_count\":%u,"
                          "\"created_at\":\"2026-03-14T09:26:53Z\",\"updated_at\":\"2026-03-14T09:27:41Z\","
                          "\"browser_download_url\":\"https://github.com/quillmarch/quillmarch/releases/download/"
                          "v%s/quillmarch-launcher-%s-%s\"}",
                          a ? "," : "", 250000000u + (unsigned)(r * 4 + a), 250000000u + (unsigned)(r * 4 + a), ver,
                          kinds[a], 1000000u + (unsigned)(rng() % 300000000), digest, (unsigned)(rng() % 50000), ver,
                          ver, kinds[a]);
            s += buf;
        }
        s += "],\"body\":\"## What changed in ";
        s += ver;
        s += "\\r\\n\\r\\n";
        for (int line = 0; line < 12; line++) {
            switch ((line + r) % 6) {
            case 0: s += "- Fixed the \\\"Prepare the game\\\" button staying grey after a folder change\\r\\n"; break;
            case 1: s += "- \xD0\x98\xD1\x81\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xBE: "
                         "\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB2\xD0\xBE\xD0\xB4 \xD0\xBC\xD0\xB5\xD0\xBD\xD1\x8E\\r\\n"; break;
            case 2: s += "- Paths like C:\\\\Games\\\\Embervale and ~/games/embervale both work\\r\\n"; break;
            case 3: s += "- Caf\\u00e9 mode \\ud83d\\ude00 with \\u201cquotes\\u201d and a tab\\there\\r\\n"; break;
            case 4: s += "- Shader cache moved to `data/shaders` (see #1234, thanks @someone)\\r\\n"; break;
            default: s += "- **Full changelog**: https://github.com/quillmarch/quillmarch/compare/v0.9.0...v1.0.0\\r\\n"; break;
            }
        }
        s += "\",\"reactions\":{\"total_count\":";
        s += std::to_string(rng() % 100);
        s += ",\"+1\":3,\"heart\":1}}";
    }
    return s + "]\n";
}

// ---------------------------------------------------------------------------
// Measuring
// ---------------------------------------------------------------------------

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t count_values(const Json& j) {
    size_t n = 1;
    for (const Json& e : j.items) n += count_values(e);
    return n;
}

struct Ours {
    double best = 1e9;       // seconds of the fastest run
    size_t values = 0;       // values read (events: summed over the lines)
    size_t peak = 0;         // peak heap bytes above the start of a parse
    size_t kept = 0;         // heap bytes held by the parsed value afterwards
    bool ok = true;
};

Ours parse_whole(const std::string& text, int runs) {
    Ours o;
    for (int r = 0; r < runs; r++) {
        Json j;
        size_t base = g_live;
        g_peak = g_live;
        double t0 = now();
        o.ok = json_parse(text, j) && o.ok;
        double t = now() - t0;
        if (t < o.best) o.best = t;
        o.peak = g_peak - base;
        o.kept = g_live - base;
        o.values = count_values(j);
    }
    return o;
}

Ours parse_lines(const std::string& text, int runs) {
    Ours o;
    for (int r = 0; r < runs; r++) {
        Json ev;
        std::string line;
        size_t values = 0, base = g_live;
        g_peak = g_live;
        double t0 = now();
        for (size_t at = 0; at < text.size();) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            line.assign(text, at, nl - at);
            at = nl + 1;
            if (!line.empty() && line[0] == '{' && json_parse(line, ev)) values += ev.items.size() + 1;
        }
        double t = now() - t0;
        if (t < o.best) o.best = t;
        o.peak = g_peak - base;
        o.values = values;
    }
    return o;
}

const char* PY = R"PY(
import json, sys, time, tracemalloc
path, mode, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(path, encoding='utf-8').read()
lines = data.split('\n') if mode == 'lines' else None

def count(v):
    if isinstance(v, list): return 1 + sum(count(e) for e in v)
    if isinstance(v, dict): return 1 + sum(count(e) for e in v.values())
    return 1

def parse():
    if lines is None: return json.loads(data)
    out = 0
    for l in lines:
        if l[:1] == '{':
            try: out += len(json.loads(l)) + 1
            except ValueError: pass
    return out

best = 1e9
for _ in range(runs):
    t0 = time.perf_counter(); v = parse(); t = time.perf_counter() - t0
    best = min(best, t)
values = v if lines is not None else count(v)
del v
tracemalloc.start()
v = parse()
peak = tracemalloc.get_traced_memory()[1]
tracemalloc.stop()
print(best, values, peak)
)PY";

struct Theirs {
    double best = 0;
    size_t values = 0, peak = 0;
    bool ok = false;
};

Theirs python(const std::string& script, const std::string& file, const char* mode, int runs) {
    Theirs t;
    std::string cmd = "python3 '" + script + "' '" + file + "' " + mode + " " + std::to_string(runs) + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return t;
    char buf[256] = {0};
    double best = 0;
    unsigned long long values = 0, peak = 0;
    if (std::fgets(buf, sizeof buf, p) && std::sscanf(buf, "%lf %llu %llu", &best, &values, &peak) == 3) {
        t.best = best;
        t.values = (size_t)values;
        t.peak = (size_t)peak;
        t.ok = true;
    }
    pclose(p);
    return t;
}

bool write_file(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

void report(const char* name, const std::string& data, const Ours& o, const Theirs& t, bool per_value) {
    double mb = data.size() / 1e6;
    std::printf("%-9s %.2f MB, %zu values\n", name, mb, o.values);
    std::printf("  ours    %8.2f ms %8.1f MB/s", o.best * 1e3, mb / o.best);
    if (per_value && o.values)
        std::printf("   peak %5.1f bytes/value   kept %5.1f bytes/value", (double)o.peak / o.values,
                    (double)o.kept / o.values);
    else
        std::printf("   peak %zu bytes", o.peak);
    std::printf("%s\n", o.ok ? "" : "   PARSE FAILED");
    if (!t.ok) {
        std::printf("  python  not available\n");
        return;
    }
    std::printf("  python  %8.2f ms %8.1f MB/s", t.best * 1e3, mb / t.best);
    if (per_value && t.values) std::printf("   peak %5.1f bytes/value", (double)t.peak / t.values);
    std::printf("   (ours %.1fx as fast)%s\n", t.best / o.best,
                t.values == o.values ? "" : "   VALUE COUNTS DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1 || runs > 100) runs = 5;
    char dir_template[] = "/tmp/json_speed.XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        std::perror("json_speed: temporary folder");
        return 1;
    }
    std::mt19937 rng(20260317);
    const std::string numbers = numbers_file(rng), events = events_file(rng, 100000), releases = releases_file(rng);
    const std::string script = std::string(dir) + "/parse.py";
    const struct {
        const char* name;
        const std::string& data;
        bool lines;
    } inputs[] = {{"numbers", numbers, false}, {"events", events, true}, {"releases", releases, false}};

    std::printf("JSON reader against Python's json module, best of %d runs; sizeof(Json) = %zu bytes\n", runs,
                sizeof(Json));
    bool ok = write_file(script, PY);
    for (const auto& in : inputs) {
        std::string file = std::string(dir) + "/" + in.name + ".json";
        ok = write_file(file, in.data) && ok;
        Ours o = in.lines ? parse_lines(in.data, runs) : parse_whole(in.data, runs);
        Theirs t = ok ? python(script, file, in.lines ? "lines" : "whole", runs) : Theirs{};
        report(in.name, in.data, o, t, !in.lines);
        std::remove(file.c_str());
        ok = ok && o.ok;
    }
    std::remove(script.c_str());
    rmdir(dir);
    return ok ? 0 : 1;
}
