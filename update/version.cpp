// Version strings: the "VERSION.txt" of a package or install folder, and the
// comparison of the first three dot-separated numbers of two texts.
#include "update/update.h"

#include "app/app.h"

#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_stdinc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char PRODUCT[] = "Quillmarch ";
const size_t PRODUCT_LEN = sizeof PRODUCT - 1;

// Loads folder/VERSION.txt into text; false when it is missing, no small
// regular file, or names another product.
bool read_version_file(const std::string& folder, std::string& text) {
    if (read_file_capped(path_join(folder, "VERSION.txt"), VERSION_MAX_BYTES, text) != FILE_READ) return false;
    return text.compare(0, PRODUCT_LEN, PRODUCT) == 0;
}

// One signed decimal as "%d" reads it (white space, a sign, digits), into
// out; false when there is none or it does not fit in 32 bits.
bool read_int(const char*& p, int& out) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool minus = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > (int64_t)INT32_MAX + 1) return false;
    }
    if (minus) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    out = (int)v;
    return true;
}

// major.minor.patch read from the first decimal digit of s, as
// "%d.%d.%d" would; a number too large for 32 bits makes no version.
bool parse_version(const std::string& s, int v[3]) {
    size_t at = s.find_first_of("0123456789");
    if (at == std::string::npos) return false;
    const char* p = s.c_str() + at;
    for (int i = 0; i < 3; i++) {
        if (i > 0 && *p++ != '.') return false;
        if (!read_int(p, v[i])) return false;
    }
    return true;
}

// a's version is greater than b's; false when either has none.
bool newer(const std::string& a, const std::string& b) {
    int va[3], vb[3];
    if (!parse_version(a, va) || !parse_version(b, vb)) return false;
    for (int i = 0; i < 3; i++)
        if (va[i] != vb[i]) return va[i] > vb[i];
    return false;
}

}  // namespace

std::string package_version_line(const std::string& folder) {
    std::string text;
    if (!read_version_file(folder, text)) return "";
    std::string line = text.substr(PRODUCT_LEN);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string package_version(const std::string& folder) {
    std::string text;
    int v[3];
    if (!read_version_file(folder, text) || !parse_version(text, v)) return "";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d.%d.%d", v[0], v[1], v[2]);
    return buf;
}

bool version_newer(const std::string& a, const std::string& b) { return newer(a, b); }

std::string version_of(const std::string& s) {
    int v[3];
    if (!parse_version(s, v)) return "";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d.%d.%d", v[0], v[1], v[2]);
    return buf;
}
