// What the fuzzing harnesses share. Header-only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Where results that nothing else reads go, so they are not optimised away.
inline volatile size_t g_sink;

// A broken promise aborts with the harness's name and what broke, which
// libFuzzer reports like a crash and keeps the input of.
inline void fuzz_check(bool ok, const char* harness, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s: %s\n", harness, what);
    std::abort();
}

// Hands each line of the input to f as a std::string (split at line feeds,
// the last one unterminated); with strip_cr one carriage return before the
// feed goes, as the launcher's line reader drops it.
template <class F>
void fuzz_lines(const uint8_t* data, size_t size, bool strip_cr, F&& f) {
    const std::string text((const char*)data, size);
    std::string line;
    for (size_t at = 0; at <= text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        line.assign(text, at, nl - at);
        at = nl + 1;
        if (strip_cr && !line.empty() && line.back() == '\r') line.pop_back();
        f(line);
    }
}
