// Version strings: the "VERSION.txt" of a package or install folder, and the
// comparison of the first three dot-separated numbers of two texts.
#include "update/update.h"

#include "app/app.h"

#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_stdinc.h>

#include <cstdio>
#include <cstring>

namespace {

const char PRODUCT[] = "Quillmarch ";
const size_t PRODUCT_LEN = sizeof PRODUCT - 1;

// Loads folder/VERSION.txt into text; false when it is missing or names
// another product.
bool read_version_file(const std::string& folder, std::string& text) {
    size_t n = 0;
    void* data = SDL_LoadFile(path_join(folder, "VERSION.txt").c_str(), &n);
    if (!data) return false;
    text.assign((const char*)data, n);
    SDL_free(data);
    return text.compare(0, PRODUCT_LEN, PRODUCT) == 0;
}

// major.minor.patch read from the first decimal digit of s.
bool parse_version(const std::string& s, int v[3]) {
    size_t at = s.find_first_of("0123456789");
    if (at == std::string::npos) return false;
    return std::sscanf(s.c_str() + at, "%d.%d.%d", &v[0], &v[1], &v[2]) == 3;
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
