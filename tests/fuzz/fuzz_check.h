// What the fuzzing harnesses share. Header-only.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// Where results that nothing else reads go, so they are not optimised away.
inline volatile size_t g_sink;

// A broken promise aborts with the harness's name and what broke, which
// libFuzzer reports like a crash and keeps the input of.
inline void fuzz_check(bool ok, const char* harness, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s: %s\n", harness, what);
    std::abort();
}
