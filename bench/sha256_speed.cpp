// SHA-256 throughput of our hasher against OpenSSL's, like with like:
//
//   in memory  1 MiB messages hashed back to back for about a second, wall
//              time: ours in-process against `openssl speed -elapsed -evp
//              sha256 -bytes 1048576` (its own in-memory loop)
//   file       a 256 MiB file from the page cache: a process of ours against
//              `openssl dgst -sha256`, both started the same way and both
//              reading the file in 8 KiB reads (as dgst does), medians of
//              alternating runs
//
// OpenSSL is also run with the SHA instructions masked from its CPU
// detection: the floor for our AVX2 code, as on CPUs without them.
// Prints figures; asserts nothing.
//
// usage: sha256_speed   (sha256_speed --file PATH is the hashing process of the file case)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/spawn.h"
#include "update/update.h"


namespace {

const size_t FILE_SIZE = 256u << 20, MESSAGE = 1u << 20;
const char* const NAMES[] = {"sha", "avx2", "portable"};
// Masks the SHA extensions (CPUID leaf 7, EBX bit 29) from OpenSSL.
const char* const NO_SHA = "OPENSSL_ia32cap=:~0x20000000";

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The file case's hashing process: 8 KiB reads through stdio, as openssl dgst reads.
int hash_file(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return 1;
    static char buf[8192];
    Sha256 h;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) h.add(buf, n);
    fclose(f);
    printf("%s\n", h.hex().c_str());
    return 0;
}

// Runs argv (with env added), gives its standard output in out and its wall
// seconds from the start to its end; -1 on failure.
double run(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string& out) {
    out.clear();
    double t0 = now();
    bool ok = spawn_read(args, "", env, [&](const char* p, size_t n) { out.append(p, n); });
    double t = now() - t0;
    return ok ? t : -1;
}

// Our in-memory loop: whole 1 MiB messages for about secs seconds; MiB/s.
double ours_in_memory(const std::vector<char>& msg, double secs) {
    long n = 0;
    double t0 = now(), t = 0;
    std::string sink;
    do {
        Sha256 h;
        h.add(msg.data(), msg.size());
        sink = h.hex();
        n++;
    } while ((t = now() - t0) < secs);
    return n * (msg.size() / 1048576.0) / t;
}

// OpenSSL's in-memory loop in MiB/s, read from its machine-readable "+F:"
// line (bytes per second); -1 when it did not run.
double openssl_in_memory(bool no_sha) {
    std::string out;
    std::vector<std::string> args = {"openssl", "speed", "-mr", "-elapsed", "-seconds", "1",
                                     "-bytes", std::to_string(MESSAGE), "-evp", "sha256"};
    if (run(args, no_sha ? std::vector<std::string>{NO_SHA} : std::vector<std::string>{}, out) < 0)
        return -1;
    size_t at = out.find("+F:");
    if (at == std::string::npos) return -1;
    size_t colon = out.find(':', out.find(':', at + 3) + 1);  // +F:N:sha256:BYTES_PER_SECOND
    return colon == std::string::npos ? -1 : atof(out.c_str() + colon + 1) / 1048576.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--file") == 0) return hash_file(argv[2]);
    const std::string chosen = sha256_best();
    const int c = chosen == "sha" ? 0 : chosen == "avx2" ? 1 : 2;
    printf("sha256_speed: ours against OpenSSL (chosen on this CPU: %s)\n", chosen.c_str());

    // In memory.
    std::vector<char> msg(MESSAGE);
    for (size_t i = 0; i < msg.size(); i++) msg[i] = (char)(i * 2654435761u >> 13);
    double mem[3] = {-1, -1, -1};
    double ssl = -1, ssl_plain = -1;
    for (int round = 0; round < 2; round++) {  // the better of two, each side
        for (int i = 0; i < 3; i++)
            if (sha256_use(NAMES[i])) mem[i] = std::max(mem[i], ours_in_memory(msg, 1.0));
        ssl = std::max(ssl, openssl_in_memory(false));
        ssl_plain = std::max(ssl_plain, openssl_in_memory(true));
    }
    sha256_use(chosen.c_str());
    printf("  in memory, 1 MiB messages, wall time (better of 2 runs of 1 s each)\n");
    for (int i = 0; i < 3; i++) {
        if (mem[i] < 0) printf("    ours, %-8s                            not on this CPU\n", NAMES[i]);
        else printf("    ours, %-8s                         %7.0f MiB/s\n", NAMES[i], mem[i]);
    }
    if (ssl < 0) {
        printf("    openssl speed did not run: no floor measured\n");
    } else {
        printf("    floor: openssl speed -evp sha256         %7.0f MiB/s\n", ssl);
        printf("    floor: the same without SHA instructions %7.0f MiB/s\n", ssl_plain);
        double r = mem[c] / ssl;
        printf("    ours (%s) / openssl                     %6.2fx  (target at least 0.90x: %s)\n", NAMES[c], r,
               verdict(r >= 0.90));
        if (mem[1] > 0 && ssl_plain > 0) {
            r = mem[1] / ssl_plain;
            printf("    ours (avx2) / openssl without SHA        %6.2fx  (no target: what CPUs without them see)\n", r);
        }
    }

    // From a file in the page cache.
    char tmpl[] = "/tmp/qm-sha-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return 1;
    std::string path = tmpl;
    {
        std::vector<char> data(FILE_SIZE);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < FILE_SIZE; i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            memcpy(&data[i], &x, 8);
        }
        FILE* f = fdopen(fd, "wb");
        fwrite(data.data(), 1, FILE_SIZE, f);
        fclose(f);
    }
    std::string self = "/proc/self/exe";
    char exe[4096];
    ssize_t len = readlink(self.c_str(), exe, sizeof exe - 1);
    if (len > 0) self.assign(exe, (size_t)len);
    const int runs = 7;
    std::vector<double> ours_t, ssl_t;
    std::string ours_hex, ssl_hex, out;
    bool same = true;
    for (int i = 0; i < runs + 1; i++) {  // the first round fills the page cache and is dropped
        for (int side = 0; side < 2; side++) {
            bool ours_now = (side + i) % 2 == 0;  // alternate which runs first
            double t = ours_now ? run({self, "--file", path}, {}, out)
                                : run({"openssl", "dgst", "-sha256", "-r", path}, {}, out);
            std::string hex = out.substr(0, 64);
            if (ours_now) ours_hex = hex;
            else ssl_hex = hex;
            if (i == 0 || t < 0) continue;
            (ours_now ? ours_t : ssl_t).push_back(t);
        }
        same = same && (ssl_hex.empty() || ours_hex == ssl_hex);
    }
    remove(path.c_str());
    double mib = FILE_SIZE / 1048576.0;
    printf("  256 MiB file from the page cache, 8 KiB reads in a process of its own each (median of %d)\n", runs);
    if (ours_t.empty()) {
        printf("    ours did not run\n");
        return 1;
    }
    printf("    ours (%s)                                %7.0f MiB/s\n", NAMES[c], mib / median(ours_t));
    if (ssl_t.empty()) {
        printf("    openssl dgst did not run: no floor measured\n");
        return 0;
    }
    printf("    floor: openssl dgst -sha256              %7.0f MiB/s\n", mib / median(ssl_t));
    double r = median(ssl_t) / median(ours_t);
    printf("    ours / openssl                           %6.2fx  (target at least 0.90x: %s)\n", r, verdict(r >= 0.90));
    printf("    same digest                              %s\n", same ? "yes" : "NO");
    return 0;
}
