// SHA-256 throughput of our hasher against `openssl dgst -sha256` on the same
// 256 MiB file in the same run. Both read the file from the page cache in
// large chunks; ours is timed in-process, OpenSSL's as its whole command.
// Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <unistd.h>
#include <string>
#include <vector>

#include "update/update.h"

namespace {

const size_t SIZE = 256u << 20;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Hashes the file in 1 MiB reads, as the download feeds the hasher; gives seconds.
double ours(const std::string& path, std::string& hex) {
    std::vector<char> buf(1 << 20);
    double t0 = now();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    Sha256 h;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) h.add(buf.data(), n);
    fclose(f);
    hex = h.hex();
    return now() - t0;
}

// no_sha masks the SHA instructions from OpenSSL's CPU detection, which gives
// the floor that a CPU without them would see.
double openssl(const std::string& path, std::string& hex, bool no_sha) {
    std::string cmd = std::string(no_sha ? "OPENSSL_ia32cap=:~0x20000000 " : "") + "openssl dgst -sha256 -r '" +
                      path + "' 2>/dev/null";
    double t0 = now();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[256] = {};
    bool got = fgets(line, sizeof line, p) != nullptr;
    int rc = pclose(p);
    double t = now() - t0;
    if (!got || rc != 0) return -1;
    hex.assign(line, 64);
    return t;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/qm-sha-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return 1;
    std::string path = tmpl;
    {
        std::vector<char> data(SIZE);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < SIZE; i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            memcpy(&data[i], &x, 8);
        }
        FILE* f = fdopen(fd, "wb");
        fwrite(data.data(), 1, SIZE, f);
        fclose(f);
    }
    const std::string chosen = sha256_best();
    const char* const names[] = {"sha", "avx2", "portable"};
    double best[3] = {1e9, 1e9, 1e9}, best_ssl = 1e9, best_ssl_plain = 1e9;
    std::string hex[3], ssl_hex;
    bool same = true;
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 3; i++)
            if (sha256_use(names[i])) best[i] = std::min(best[i], ours(path, hex[i]));
        double s = openssl(path, ssl_hex, false);
        if (s > 0) best_ssl = std::min(best_ssl, s);
        s = openssl(path, ssl_hex, true);
        if (s > 0) best_ssl_plain = std::min(best_ssl_plain, s);
    }
    sha256_use(chosen.c_str());
    remove(path.c_str());
    for (int i = 0; i < 3; i++) same = same && (best[i] >= 1e9 || hex[i] == ssl_hex);
    double mib = SIZE / 1048576.0;
    printf("sha256_speed: 256 MiB file, best of 3 (chosen on this CPU: %s)\n", chosen.c_str());
    for (int i = 0; i < 3; i++) {
        if (best[i] < 1e9) printf("  ours, %-9s                  %6.0f MiB/s\n", names[i], mib / best[i]);
        else printf("  ours, %-9s                  not on this CPU\n", names[i]);
    }
    if (best_ssl >= 1e9) {
        printf("  openssl not found: no floor measured\n");
        return 0;
    }
    printf("  openssl dgst -sha256             %6.0f MiB/s\n", mib / best_ssl);
    printf("  openssl without SHA instructions %6.0f MiB/s\n", mib / best_ssl_plain);
    int c = chosen == "sha" ? 0 : chosen == "avx2" ? 1 : 2;
    printf("  ours (%s) / openssl             %6.2fx  (target at least 0.90x)\n", names[c], best_ssl / best[c]);
    if (best[1] < 1e9)
        printf("  ours (avx2) / openssl without SHA %5.2fx  (the floor on CPUs without them)\n",
               best_ssl_plain / best[1]);
    printf("  same digest everywhere           %s\n", same ? "yes" : "NO");
    return 0;
}
