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

double openssl(const std::string& path, std::string& hex) {
    std::string cmd = "openssl dgst -sha256 -r '" + path + "' 2>/dev/null";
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
    std::string a, b, c;
    double best_fast = 1e9, best_portable = 1e9, best_ssl = 1e9;
    for (int round = 0; round < 3; round++) {
        sha256_use_fast(true);
        best_fast = std::min(best_fast, ours(path, a));
        sha256_use_fast(false);
        best_portable = std::min(best_portable, ours(path, c));
        double s = openssl(path, b);
        if (s > 0) best_ssl = std::min(best_ssl, s);
    }
    sha256_use_fast(true);
    remove(path.c_str());
    double mib = SIZE / 1048576.0;
    printf("sha256_speed: 256 MiB, best of 3\n");
    printf("  ours (%s)      %8.0f MiB/s\n", sha256_fast_available() ? "SHA instructions" : "portable loop   ",
           mib / best_fast);
    printf("  ours (portable loop)      %8.0f MiB/s\n", mib / best_portable);
    if (best_ssl < 1e9) {
        printf("  openssl dgst -sha256      %8.0f MiB/s\n", mib / best_ssl);
        printf("  ours / openssl            %8.2fx  (target at least 0.90x)\n", best_ssl / best_fast);
        printf("  same digest               %s\n", a == b && a == c ? "yes" : "NO");
    } else {
        printf("  openssl not found: no floor measured\n");
    }
    return 0;
}
