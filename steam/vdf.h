// vdf — the binary key-value format of Steam's shortcuts.vdf: a bounded
// reader and an exact writer.
//
// A document is a list of entries, each one type byte, a key ending in a zero
// byte and a value whose form the type gives; a map's value is again such a
// list, ended by an end byte. The whole file is the body of the root map, so
// it ends with one more end byte. Every value is kept as its raw bytes, so a
// file read and written again is the same file byte for byte, whatever other
// program wrote it.
//
// The reader takes hostile input: a size cap, a nesting cap and a cap on the
// number of entries bound its memory and time; an unknown type, a missing
// terminator, a value cut short or bytes after the end refuse the whole file
// with the reason (the caller then leaves the file untouched).
//
// Pure functions on memory; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum VdfType : uint8_t {
    VDF_MAP = 0,      // a nested list of entries
    VDF_STRING = 1,   // bytes ending in a zero byte
    VDF_INT32 = 2,    // 4 bytes, little-endian, signed
    VDF_FLOAT32 = 3,  // 4 bytes, IEEE-754 single
    VDF_POINTER = 4,  // 4 bytes
    VDF_WSTRING = 5,  // UTF-16LE code units ending in a zero unit
    VDF_COLOR = 6,    // 4 bytes: red, green, blue, alpha
    VDF_UINT64 = 7,   // 8 bytes, little-endian
    VDF_END = 8,      // ends a map (no key, no value)
    VDF_INT64 = 10,   // 8 bytes, little-endian, signed
    VDF_END_ALT = 11, // ends a map, as some other writers of the format close them
};

// One entry. For a string, value is its text without the zero byte; for a
// wide string its code units without the terminator; for the fixed-size
// types their raw little-endian bytes. A map holds kids instead.
struct VdfNode {
    uint8_t type = VDF_MAP;
    std::string key;
    std::string value;
    std::vector<VdfNode> kids;
    uint8_t end = VDF_END;  // the end byte this map was closed with (kept on writing)

    // First kid whose key equals key ignoring ASCII case (the program that
    // owns the file has spelled keys both ways over the years), or nullptr.
    VdfNode* find(const std::string& key);
    const VdfNode* find(const std::string& key) const;
    // A string kid's text, "" when absent or of another type.
    std::string text(const std::string& key) const;
    // Sets a string kid (appended when absent; an existing key keeps its spelling).
    void set_text(const std::string& key, const std::string& text);
    // Sets a 32-bit integer kid likewise.
    void set_int(const std::string& key, int32_t v);
    // A 32-bit integer kid's value, or fallback when absent or of another type.
    int32_t int_of(const std::string& key, int32_t fallback = 0) const;
};

// Largest input the reader takes, the deepest nesting, the most entries.
constexpr uint64_t VDF_MAX_BYTES = 16u << 20;
constexpr int VDF_MAX_DEPTH = 32;
constexpr size_t VDF_MAX_NODES = 1u << 17;

// Reads a whole document into root (a map without a key). An empty input
// reads as an empty document. False with the reason in why (English, for the
// log) and the byte where reading stopped in where, when the bytes are not a
// whole, well-formed document within the caps; root is then empty.
bool vdf_read(const std::string& bytes, VdfNode& root, std::string& why, size_t* where = nullptr);
// The bytes of root's document. False (why says which key) when a key or a
// string holds a zero byte, a fixed-size value has the wrong length, or a
// wide string an odd one: such a document cannot be written back readably.
bool vdf_write(const VdfNode& root, std::string& out, std::string& why);
