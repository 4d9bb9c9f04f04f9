// json — the one JSON value type and reader of the launcher.
//
// Holds any document the launcher reads: builder event lines, the builder's
// state and disk-space files, the mods listing, the release list. There is no
// writer. Access is forgiving: a failed lookup yields the shared null value
// NONE, so callers chain lookups and give a default at the end:
//
//     Json ev;
//     if (json_parse(line, ev)) need = ev["args"]["gb"].num(0);
//
// Depends on: SDL (SDL_strtod, SDL_atof) only. Used by every other area.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Json {
    int32_t kind = 0;               // 0 null, 1 boolean, 2 number, 3 string, 4 array, 5 object
    uint8_t boolean = 0;            // value of a boolean
    double number = 0;              // value of a number
    std::string text;               // value of a string (bytes as read, UTF-8 in practice)
    std::vector<Json> items;        // array elements, or object member values
    std::vector<std::string> keys;  // object member names, parallel to items

    Json() = default;
    Json(const Json&) = default;
    Json& operator=(const Json&) = default;
    // Moving takes the text and both lists; kind, boolean and number stay.
    Json(Json&& o) noexcept;
    Json& operator=(Json&& o) noexcept;

    // First member named `name` (byte for byte), or NONE.
    const Json& operator[](const char* name) const;
    // Element i of an array, or NONE.
    const Json& operator[](size_t i) const;
    const Json& operator[](int i) const { return i < 0 ? (*this)[(size_t)-1] : (*this)[(size_t)i]; }

    // Text form: booleans "true"/"false", integral numbers with %lld, other
    // numbers with %g, strings as they are; everything else gives fallback.
    std::string str(const char* fallback) const;
    // A number, or a string's numeric prefix (SDL_atof); else fallback.
    double num(double fallback) const;
};

// The shared immutable null value that failed lookups return.
extern const Json NONE;

// The truth test of fields such as "ok": booleans as they are, numbers other
// than 0 (NaN included), non-empty strings; null, arrays and objects are false.
bool truthy(const Json& j);

// Parses one value from the start of text followed only by white space.
// Resets out first; on false out may hold a partly built value.
bool json_parse(const std::string& text, Json& out);
