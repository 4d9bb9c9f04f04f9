// Pieces of a binary key-value document spelled out in bytes, so that the
// tests build their fixtures without the writer under test.
#pragma once
#include <cstdint>
#include <string>

inline std::string z(const std::string& s) { return s + std::string(1, '\0'); }
inline std::string str(const std::string& k, const std::string& v) { return "\x01" + z(k) + z(v); }
inline std::string i32(const std::string& k, uint32_t v) {
    std::string b = "\x02" + z(k);
    for (int i = 0; i < 4; i++) b += (char)(v >> (8 * i) & 0xFF);
    return b;
}
inline std::string map(const std::string& k, const std::string& body) {
    return std::string(1, '\0') + z(k) + body + "\x08";
}
inline std::string doc(const std::string& body) { return body + "\x08"; }
