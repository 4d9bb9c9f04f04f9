// json — the value type and the reader. See json.h for the contract.
#include "json/json.h"

#include <SDL3/SDL_stdinc.h>

#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>

const Json NONE;

// ---------------------------------------------------------------------------
// [SECTION] Value
// ---------------------------------------------------------------------------

Json::Json(Json&& o) noexcept
    : kind(o.kind), boolean(o.boolean), number(o.number),
      text(std::move(o.text)), items(std::move(o.items)), keys(std::move(o.keys)) {
    o.text.clear();
    o.items.clear();
    o.keys.clear();
}

Json& Json::operator=(Json&& o) noexcept {
    if (this == &o) return *this;
    kind = o.kind;
    boolean = o.boolean;
    number = o.number;
    text = std::move(o.text);
    items = std::move(o.items);
    keys = std::move(o.keys);
    o.text.clear();
    o.items.clear();
    o.keys.clear();
    return *this;
}

const Json& Json::operator[](const char* name) const {
    if (kind != 5 || !name) return NONE;
    size_t len = strlen(name);
    for (size_t i = 0; i < keys.size() && i < items.size(); i++)
        if (keys[i].size() == len && (len == 0 || keys[i][0] == name[0]) && memcmp(keys[i].data(), name, len) == 0)
            return items[i];
    return NONE;
}

const Json& Json::operator[](size_t i) const {
    if (kind != 4 || i >= items.size()) return NONE;
    return items[i];
}

std::string Json::str(const char* fallback) const {
    switch (kind) {
    case 1: return boolean ? "true" : "false";
    case 2: {
        char buf[64];
        // Integral values inside the signed 64-bit range print as integers;
        // anything larger (1e300, infinities) would not convert, so it takes %g.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0)
            std::snprintf(buf, sizeof buf, "%lld", (long long)number);
        else
            std::snprintf(buf, sizeof buf, "%g", number);
        return buf;
    }
    case 3: return text;
    default: return fallback;
    }
}

double Json::num(double fallback) const {
    if (kind == 2) return number;
    if (kind == 3) return SDL_atof(text.c_str());
    return fallback;
}

bool truthy(const Json& j) {
    switch (j.kind) {
    case 1: return j.boolean != 0;
    case 2: return j.number != 0;  // NaN compares unequal, so it is true
    case 3: return !j.text.empty();
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Reader
// ---------------------------------------------------------------------------

namespace {

// Containers nest at most this deep; keeps the recursion off the stack's edge.
constexpr int MAX_DEPTH = 33;
// Longest number text handed to the conversion.
constexpr size_t MAX_NUMBER = 64;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void put_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xF0 | (c >> 18));
        out += (char)(0x80 | ((c >> 12) & 0x3F));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

struct Reader {
    const char* p;
    const char* end;

    void skip_ws() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
    }

    bool at(char c) const { return p < end && *p == c; }

    bool literal(const char* word) {
        size_t n = std::strlen(word);
        if ((size_t)(end - p) < n || std::memcmp(p, word, n) != 0) return false;
        p += n;
        return true;
    }

    // Four hex digits at p, or -1 when fewer bytes are left or one is no digit.
    int hex4(const char* at) const {
        if (end - at < 4) return -1;
        int v = 0;
        for (int i = 0; i < 4; i++) {
            int d = hex_digit(at[i]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // After "\u": one escape, or a high surrogate joined with the escape that
    // follows it. The second half is not checked to be a low surrogate.
    bool unicode(std::string& out) {
        int v = hex4(p);
        if (v < 0) return false;
        p += 4;
        long c = v;
        if (v >= 0xD800 && v <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
            int w = hex4(p + 2);
            if (w >= 0) {
                c = 0x10000 + (long)(v - 0xD800) * 0x400 + (w - 0xDC00);
                p += 6;
            }
        }
        put_utf8(out, (uint32_t)c);
        return true;
    }

    bool string(std::string& out) {
        if (!at('"')) return false;
        p++;
        while (p < end) {
            // Copy the run of ordinary bytes up to the next quote or backslash at once.
            const char* run = p;
            while (p < end && *p != '"' && *p != '\\') p++;
            out.append(run, (size_t)(p - run));
            if (p >= end) return false;
            char c = *p++;
            if (c == '"') return true;
            if (p >= end) return false;
            char e = *p++;
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                if (!unicode(out)) return false;
                break;
            default: out += e; break;
            }
        }
        return false;
    }

    // Plain integers of up to 15 digits, the bulk of builder events, are read
    // directly: exact in a double, and the same value the conversion gives.
    bool small_integer(Json& out) {
        const char* q = p;
        bool neg = q < end && *q == '-';
        if (neg) q++;
        const char* digits = q;
        int64_t v = 0;
        while (q < end && *q >= '0' && *q <= '9' && q - digits < 16) v = v * 10 + (*q++ - '0');
        size_t n = (size_t)(q - digits);
        if (n == 0 || n > 15) return false;
        if (q < end && (isalnum((unsigned char)*q) || *q == '.')) return false;  // fraction, exponent, hex…
        out.kind = 2;
        out.number = neg ? -(double)v : (double)v;
        p = q;
        return true;
    }

    bool number(Json& out) {
        if (small_integer(out)) return true;
        char buf[MAX_NUMBER + 1];
        size_t n = (size_t)(end - p) < MAX_NUMBER ? (size_t)(end - p) : MAX_NUMBER;
        std::memcpy(buf, p, n);
        buf[n] = 0;
        char* stop = buf;
        double d = SDL_strtod(buf, &stop);
        if (stop == buf) return false;
        out.kind = 2;
        out.number = d;
        p += stop - buf;
        return true;
    }

    bool array(Json& out, int depth) {
        out.kind = 4;
        p++;
        skip_ws();
        if (at(']')) {
            p++;
            return true;
        }
        for (;;) {
            out.items.emplace_back();
            if (!value(out.items.back(), depth + 1)) return false;
            skip_ws();
            if (at(',')) {
                p++;
            } else if (at(']')) {
                p++;
                return true;
            } else {
                return false;
            }
        }
    }

    bool object(Json& out, int depth) {
        out.kind = 5;
        p++;
        skip_ws();
        if (at('}')) {
            p++;
            return true;
        }
        // Events have a handful of members: one allocation instead of four.
        out.keys.reserve(8);
        out.items.reserve(8);
        for (;;) {
            skip_ws();
            std::string name;
            if (!string(name)) return false;
            skip_ws();
            if (!at(':')) return false;
            p++;
            out.keys.push_back(std::move(name));
            out.items.emplace_back();
            if (!value(out.items.back(), depth + 1)) return false;
            skip_ws();
            if (at(',')) {
                p++;
            } else if (at('}')) {
                p++;
                return true;
            } else {
                return false;
            }
        }
    }

    bool value(Json& out, int depth) {
        skip_ws();
        if (p >= end || depth >= MAX_DEPTH) return false;
        switch (*p) {
        case '"': out.kind = 3; return string(out.text);
        case '[': return array(out, depth);
        case '{': return object(out, depth);
        default: break;
        }
        // Only t, f and n can start a literal; everything else is tried as a number.
        if (*p == 't' && literal("true")) {
            out.kind = 1;
            out.boolean = 1;
            return true;
        }
        if (*p == 'f' && literal("false")) {
            out.kind = 1;
            out.boolean = 0;
            return true;
        }
        if (*p == 'n' && literal("null")) return true;
        return number(out);
    }
};

}  // namespace

bool json_parse(const std::string& text, Json& out) {
    // Null again, but the lists keep their storage for the next document:
    // event lines are parsed one after another into the same value.
    out.kind = 0;
    out.boolean = 0;
    out.number = 0;
    out.text.clear();
    out.items.clear();
    out.keys.clear();
    Reader r{text.data(), text.data() + text.size()};
    if (!r.value(out, 0)) return false;
    r.skip_ws();
    return r.p == r.end;
}
