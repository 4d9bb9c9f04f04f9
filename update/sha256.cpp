// Streaming SHA-256 (FIPS 180-4). The compression runs on the CPU's SHA
// instructions when it has them, else with AVX2 for the message schedule,
// else on a portable loop; chosen once at run time. All give the same
// digest; the tests check each that the CPU can run.

#include "update/update.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QM_SHA_X86 1
#endif

namespace {

const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t load_be(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void compress_portable(uint32_t h[8], const uint8_t* data, size_t blocks) {
    for (; blocks; blocks--, data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; i++) w[i] = load_be(data + 4 * i);
        for (int i = 16; i < 64; i++) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; i++) {
            uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
    }
}

#if QM_SHA_X86
// The SHA extensions keep the state as ABEF and CDGH halves; each
// sha256rnds2 does two rounds, msg1/msg2 extend the message schedule four
// words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_shani(uint32_t h[8], const uint8_t* data,
                                                                  size_t blocks) {
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i t = _mm_loadu_si128((const __m128i*)&h[0]);
    __m128i s1 = _mm_loadu_si128((const __m128i*)&h[4]);
    t = _mm_shuffle_epi32(t, 0xB1);
    s1 = _mm_shuffle_epi32(s1, 0x1B);
    __m128i s0 = _mm_alignr_epi8(t, s1, 8);
    s1 = _mm_blend_epi16(s1, t, 0xF0);
    for (; blocks; blocks--, data += 64) {
        __m128i abef = s0, cdgh = s1;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; g++) {
            __m128i m;
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16 * g)), swap);
            } else {
                m = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(g + 3) & 3]);
            }
            w[g & 3] = m;
            __m128i r = _mm_add_epi32(m, _mm_loadu_si128((const __m128i*)&K[4 * g]));
            s1 = _mm_sha256rnds2_epu32(s1, s0, r);
            s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(r, 0x0E));
        }
        s0 = _mm_add_epi32(s0, abef);
        s1 = _mm_add_epi32(s1, cdgh);
    }
    t = _mm_shuffle_epi32(s0, 0x1B);
    s1 = _mm_shuffle_epi32(s1, 0xB1);
    s0 = _mm_blend_epi16(t, s1, 0xF0);
    s1 = _mm_alignr_epi8(s1, t, 8);
    _mm_storeu_si128((__m128i*)&h[0], s0);
    _mm_storeu_si128((__m128i*)&h[4], s1);
}

// Without the SHA instructions: the message schedules of two blocks at once
// in the two halves of AVX2 registers (sixteen words a step), with K added,
// then the rounds of each block on general registers (rorx via BMI2).
#define QM_ROTR(x, n) _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - (n)))

__attribute__((target("avx2,bmi2"))) inline __m256i small_sigma0(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(QM_ROTR(x, 7), QM_ROTR(x, 18)), _mm256_srli_epi32(x, 3));
}
__attribute__((target("avx2,bmi2"))) inline __m256i small_sigma1(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(QM_ROTR(x, 17), QM_ROTR(x, 19)), _mm256_srli_epi32(x, 10));
}

// The schedules of two blocks a and b, one step (four words of each) at a
// time, so that the steps can run between the rounds of the blocks before.
struct Schedule2 {
    const uint8_t* a;
    const uint8_t* b;
    uint32_t* wk_a;  // receive W[t] + K[t]
    uint32_t* wk_b;
    __m256i x[4];    // the last sixteen words of each block
};

__attribute__((target("avx2,bmi2"))) inline void schedule_step(Schedule2& s, int g) {
    const __m256i swap = _mm256_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL, 0x0c0d0e0f08090a0bULL,
                                           0x0405060700010203ULL);
    const __m256i low2 = _mm256_set_epi32(0, 0, -1, -1, 0, 0, -1, -1);
    __m256i w;
    if (g < 4) {
        w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(s.a + 16 * g))),
                                    _mm_loadu_si128((const __m128i*)(s.b + 16 * g)), 1);
        w = _mm256_shuffle_epi8(w, swap);
    } else {
        __m256i x0 = s.x[g & 3], x1 = s.x[(g + 1) & 3], x2 = s.x[(g + 2) & 3], x3 = s.x[(g + 3) & 3];
        w = _mm256_add_epi32(x0, small_sigma0(_mm256_alignr_epi8(x1, x0, 4)));
        w = _mm256_add_epi32(w, _mm256_alignr_epi8(x3, x2, 4));
        // Words t and t+1 take sigma1 of t-2 and t-1; words t+2 and t+3
        // then take it of the two just made.
        __m256i t = small_sigma1(_mm256_shuffle_epi32(x3, 0xEE));
        w = _mm256_add_epi32(w, _mm256_and_si256(t, low2));
        t = small_sigma1(_mm256_shuffle_epi32(w, 0x44));
        w = _mm256_add_epi32(w, _mm256_andnot_si256(low2, t));
    }
    s.x[g & 3] = w;
    __m256i k = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)&K[4 * g]));
    __m256i r = _mm256_add_epi32(w, k);
    _mm_storeu_si128((__m128i*)(s.wk_a + 4 * g), _mm256_castsi256_si128(r));
    _mm_storeu_si128((__m128i*)(s.wk_b + 4 * g), _mm256_extracti128_si256(r, 1));
}

// One round with the names rotated by the caller instead of moved: h takes
// the new a, d the new e.
#define QM_ROUND(a, b, c, d, e, f, g, h, wk)                                                   \
    do {                                                                                      \
        h += (wk) + (((f ^ g) & e) ^ g) + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25));           \
        d += h;                                                                               \
        h += (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | ((a | b) & c));            \
    } while (0)

// The 64 rounds of one block; with next, the rounds of block a also run the
// sixteen schedule steps of the next pair (two every eight rounds), which the
// processor overlaps with the rounds' long chain of dependent additions.
__attribute__((target("avx2,bmi2"))) inline void rounds(uint32_t st[8], const uint32_t* wk, Schedule2* next) {
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    for (int i = 0; i < 64; i += 8) {
        if (next) {
            schedule_step(*next, i / 4);
            schedule_step(*next, i / 4 + 1);
        }
        QM_ROUND(a, b, c, d, e, f, g, h, wk[i]);
        QM_ROUND(h, a, b, c, d, e, f, g, wk[i + 1]);
        QM_ROUND(g, h, a, b, c, d, e, f, wk[i + 2]);
        QM_ROUND(f, g, h, a, b, c, d, e, wk[i + 3]);
        QM_ROUND(e, f, g, h, a, b, c, d, wk[i + 4]);
        QM_ROUND(d, e, f, g, h, a, b, c, wk[i + 5]);
        QM_ROUND(c, d, e, f, g, h, a, b, wk[i + 6]);
        QM_ROUND(b, c, d, e, f, g, h, a, wk[i + 7]);
    }
    st[0] += a, st[1] += b, st[2] += c, st[3] += d, st[4] += e, st[5] += f, st[6] += g, st[7] += h;
}
#undef QM_ROUND

__attribute__((target("avx2,bmi2"))) void compress_avx2(uint32_t h[8], const uint8_t* data, size_t blocks) {
    if (!blocks) return;
    alignas(32) uint32_t wk[2][2][64];  // [pair parity][block of the pair][word]
    // An odd last block is scheduled beside itself.
    Schedule2 cur{data, blocks >= 2 ? data + 64 : data, wk[0][0], wk[0][1], {}};
    for (int g = 0; g < 16; g++) schedule_step(cur, g);
    for (int parity = 1;; parity ^= 1) {
        size_t left = blocks > 2 ? blocks - 2 : 0;  // blocks after this pair
        const uint8_t* next_data = data + 128;
        Schedule2 next{next_data, left >= 2 ? next_data + 64 : next_data, wk[parity][0], wk[parity][1], {}};
        rounds(h, cur.wk_a, left ? &next : nullptr);
        if (blocks == 1) return;
        rounds(h, cur.wk_b, nullptr);
        if (!left) return;
        blocks = left;
        data = next_data;
        cur = next;
    }
}
#undef QM_ROTR

bool cpu_has_avx2() {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 5)) && (b & (1u << 8)) && __builtin_cpu_supports("avx2");  // AVX2, BMI2, OS support
}

bool cpu_has_sha() {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 29))) return false;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & (1u << 19)) && (c & (1u << 9));  // SSE4.1 and SSSE3
}
#endif

using Compress = void (*)(uint32_t*, const uint8_t*, size_t);

struct Impl {
    const char* name;
    Compress compress;
    bool (*usable)();
};
bool always() { return true; }
// Fastest first.
const Impl IMPLS[] = {
#if QM_SHA_X86
    {"sha", compress_shani, cpu_has_sha},
    {"avx2", compress_avx2, cpu_has_avx2},
#endif
    {"portable", compress_portable, always},
};

const Impl& best() {
    for (const Impl& i : IMPLS)
        if (i.usable()) return i;
    return IMPLS[sizeof IMPLS / sizeof IMPLS[0] - 1];
}

// Chosen once at start; the tests and the benchmark may pick another.
Compress g_compress = best().compress;

}  // namespace

const char* sha256_best() { return best().name; }

bool sha256_use(const char* name) {
    for (const Impl& i : IMPLS)
        if (strcmp(i.name, name) == 0 && i.usable()) {
            g_compress = i.compress;
            return true;
        }
    return false;
}

void Sha256::block(const uint8_t* data) { g_compress(h, data, 1); }

void Sha256::add(const void* data, size_t n) {
    const uint8_t* p = (const uint8_t*)data;
    total += n;
    if (waiting) {
        size_t take = 64 - waiting < n ? 64 - waiting : n;
        memcpy(buf + waiting, p, take);
        waiting += take, p += take, n -= take;
        if (waiting < 64) return;
        block(buf);
        waiting = 0;
    }
    // Whole blocks straight from the input: one call keeps the state in registers.
    if (n >= 64) {
        g_compress(h, p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    memcpy(buf, p, n);
    waiting = n;
}

std::string Sha256::hex() {
    uint64_t bits = total * 8;
    buf[waiting++] = 0x80;
    if (waiting > 56) {
        memset(buf + waiting, 0, 64 - waiting);
        block(buf);
        waiting = 0;
    }
    memset(buf + waiting, 0, 56 - waiting);
    for (int i = 0; i < 8; i++) buf[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
    block(buf);
    waiting = 0;
    static const char digits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (int i = 0; i < 32; i++) {
        uint8_t byte = (uint8_t)(h[i / 4] >> (24 - 8 * (i % 4)));
        out[2 * i] = digits[byte >> 4];
        out[2 * i + 1] = digits[byte & 15];
    }
    return out;
}
