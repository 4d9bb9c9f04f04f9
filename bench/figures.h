// What every benchmark program prints its figures with: the median of a
// series and the verdict on a target. Header-only.
#pragma once
#include <algorithm>
#include <vector>

// The middle value (the upper one of an even count); -1 for no values.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// How a target came out, in the same words everywhere.
inline const char* verdict(bool met) { return met ? "met" : "NOT MET"; }
