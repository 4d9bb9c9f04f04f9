// json — the value type and the reader. See json.h for the contract.
//
// [SECTION] Handles   the string and list handles' out-of-line parts
// [SECTION] Value     copies, moves, lookups, str, num, truthy
// [SECTION] Reader    json_parse: one recursive descent over the bytes
#include "json/json.h"

#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <ostream>

#ifdef __linux__
#include <sys/mman.h>
#endif

const Json NONE;

// ---------------------------------------------------------------------------
// [SECTION] Handles
// ---------------------------------------------------------------------------

const std::string& JsonText::empty_string() {
    static const std::string e;
    return e;
}

JsonText& JsonText::assign(const char* p, size_t n) {
    if (s_) s_->assign(p, n);
    else if (n) s_ = new std::string(p, n);
    return *this;
}

JsonText& JsonText::operator=(std::string&& v) {
    if (s_) *s_ = std::move(v);
    else if (!v.empty()) s_ = new std::string(std::move(v));
    return *this;
}

JsonText& JsonText::operator=(const char* v) { return assign(v, std::strlen(v)); }

std::ostream& operator<<(std::ostream& os, const JsonText& t) { return os << t.get(); }

// ---------------------------------------------------------------------------
// [SECTION] Value
// ---------------------------------------------------------------------------

void Json::swap(Json& o) noexcept {
    std::swap(kind, o.kind);
    std::swap(boolean, o.boolean);
    std::swap(number, o.number);
    std::swap(text, o.text);
    std::swap(items, o.items);
    std::swap(keys, o.keys);
}

Json& Json::operator=(const Json& o) {
    if (this != &o) {
        Json copy(o);  // o may be inside this value: copy it before anything is freed
        swap(copy);
    }
    return *this;
}

Json& Json::operator=(Json&& o) noexcept {
    // Take o whole first: freeing the old contents may free o itself.
    Json taken(std::move(o));
    swap(taken);
    return *this;
}

const Json& Json::operator[](const char* name) const {
    if (kind != 5 || !name) return NONE;
    size_t len = strlen(name);
    size_t n = keys.size() < items.size() ? keys.size() : items.size();
    const std::string* k = keys.data();
    for (size_t i = 0; i < n; i++)
        if (k[i].size() == len && (len == 0 || k[i][0] == name[0]) && memcmp(k[i].data(), name, len) == 0)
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
// Scratch stacks above this many entries are given back after a parse.
constexpr size_t KEEP_SCRATCH = 4096;
// Elements an array gathers on the scratch stack before it counts the rest.
constexpr size_t LARGE_ARRAY = 1024;

// Powers of ten that a double holds exactly.
const double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_alnum(char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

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

// Elements and member names are gathered on these stacks while their
// container is open, then moved into a list of exactly their number: no list
// grows by doubling, and a parsed value holds no spare capacity. One set per
// thread, reused by every parse on it.
struct Scratch {
    std::vector<Json> values;        // open containers' elements, innermost last
    std::vector<std::string> names;  // open objects' member names, innermost last
    std::string text;                // a string with escapes while it is decoded
};

thread_local Scratch t_scratch;

// A large list is written once from end to end right after it is reserved:
// huge pages turn its hundreds of thousands of first-touch page faults into a
// few hundred (on a virtual machine each fault costs tens of microseconds).
// Only advice to the kernel; nothing depends on it being taken.
void advise_huge_pages(const void* p, size_t bytes) {
#ifdef __linux__
    const uintptr_t huge = (uintptr_t)2 << 20;
    uintptr_t first = ((uintptr_t)p + huge - 1) & ~(huge - 1), last = ((uintptr_t)p + bytes) & ~(huge - 1);
    if (last > first + huge) madvise((void*)first, last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Reserves the counted size of a large list. The count is at most half the
// bytes left, so it stays in proportion to the text, but damage after it can
// make it far more than what is read: the reservation is untouched address
// space then, and one the system refuses is simply not made.
void reserve_hint(std::vector<Json>& list, size_t count) {
    try {
        list.reserve(count);
    } catch (const std::exception&) {
        return;  // the list grows as it goes instead
    }
    advise_huge_pages(list.data(), list.capacity() * sizeof(Json));
}

// Appends to a scratch stack growing by half: the stack and the final list
// are both alive when a container closes, so growth by half keeps the peak
// of a large array nearer twice its final size than three times.
template <class T>
void push(std::vector<T>& stack, T&& v) {
    if (stack.size() == stack.capacity()) stack.reserve(stack.capacity() < 64 ? 64 : stack.capacity() * 3 / 2);
    stack.push_back(std::move(v));
}

struct Reader {
    const char* p;
    const char* end;
    Scratch& s;

    void skip_ws() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
    }

    bool at(char c) const { return p < end && *p == c; }

    bool literal(const char* word, size_t n) {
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

    // The rest of a string after its first escape, p at that backslash.
    bool escaped(std::string& out) {
        while (p < end) {
            const char* run = p;
            while (p < end && *p != '"' && *p != '\\') p++;
            out.append(run, (size_t)(p - run));
            if (p >= end) return false;
            if (*p++ == '"') return true;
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

    // A string into a std::string (member names).
    bool string(std::string& out) {
        if (!at('"')) return false;
        const char* run = ++p;
        while (p < end && *p != '"' && *p != '\\') p++;
        out.assign(run, (size_t)(p - run));
        if (p >= end) return false;
        if (*p == '"') {
            p++;
            return true;
        }
        return escaped(out);
    }

    // A string value: without escapes straight from the bytes, else decoded
    // in the scratch text and then copied once at its final size.
    bool string(JsonText& out) {
        const char* run = ++p;
        while (p < end && *p != '"' && *p != '\\') p++;
        if (p < end && *p == '"') {
            out.assign(run, (size_t)(p++ - run));
            return true;
        }
        s.text.assign(run, (size_t)(p - run));
        bool ok = p < end && escaped(s.text);
        out = s.text;
        return ok;
    }

    // The same value and the same length as SDL_strtod, without a copy of the
    // bytes, for the plain decimal forms: -?digits[.digits][(e|E)[+-]digits]
    // with at most 19 significant digits. When the digits fit 2^53 and the
    // power of ten is at most 22 both factors are exact doubles, so the one
    // rounding of the product or quotient is the correctly rounded result,
    // which is what the C library's conversion returns. Anything else (hex,
    // inf, nan, a leading + or ., long or huge numbers) takes the conversion.
    bool plain_number(Json& out) {
        const char* q = p;
        bool neg = q < end && *q == '-';
        if (neg) q++;
        uint64_t w = 0;
        int digits = 0, frac = 0;
        const char* first = q;
        while (q < end && is_digit(*q)) {
            w = w * 10 + (uint64_t)(*q++ - '0');
            if (++digits > 19) return false;
        }
        if (q == first) return false;
        if (q < end && *q == '.') {
            const char* f = ++q;
            while (q < end && is_digit(*q)) {
                w = w * 10 + (uint64_t)(*q++ - '0');
                if (++digits > 19) return false;
            }
            frac = (int)(q - f);
            if (frac == 0) return false;
        }
        int exp = 0;
        if (q < end && (*q == 'e' || *q == 'E')) {
            q++;
            bool eneg = q < end && *q == '-';
            if (q < end && (*q == '-' || *q == '+')) q++;
            const char* e0 = q;
            while (q < end && is_digit(*q) && q - e0 < 4) exp = exp * 10 + (*q++ - '0');
            if (q == e0) return false;
            if (eneg) exp = -exp;
        }
        // A letter, digit or dot right after: the conversion may read further.
        if (q < end && (is_alnum(*q) || *q == '.')) return false;
        if ((size_t)(q - p) > MAX_NUMBER) return false;
        int e = exp - frac;
        if (w > (uint64_t)1 << 53 || e < -22 || e > 22) return false;
        double d = (double)w;
        d = e < 0 ? d / POW10[-e] : d * POW10[e];
        out.kind = 2;
        out.number = neg ? -d : d;
        p = q;
        return true;
    }

    bool number(Json& out) {
        if (plain_number(out)) return true;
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

    // How many more elements the array around p has: its commas outside
    // strings and inner containers, up to its closing bracket or the end. Only
    // a size hint, so malformed text needs no care beyond staying in bounds.
    size_t elements_left() const {
        static const struct Classes {
            uint8_t c[256] = {};
            Classes() {
                for (unsigned char ch : {'"', '[', '{', ']', '}', ','}) c[ch] = 1;
            }
        } cls;
        size_t n = 0;
        int d = 0;
        for (const char* q = p; q < end; q++) {
            while (q < end && !cls.c[(uint8_t)*q]) q++;
            if (q >= end) break;
            switch (*q) {
            case '"':
                for (q++; q < end && *q != '"'; q++)
                    if (*q == '\\') q++;
                break;
            case '[':
            case '{': d++; break;
            case ']':
            case '}':
                if (d-- == 0) return n;
                break;
            default: n += d == 0; break;
            }
        }
        return n;
    }

    // Elements go onto the scratch stack and into out.items at the end, also
    // when the parse fails (out then holds what was read, the failed element
    // last). An array that grows past LARGE_ARRAY counts its remaining
    // elements once and continues straight into its own list at the final
    // size: its memory is then written once, not also on the stack.
    bool array(Json& out, int depth) {
        out.kind = 4;
        p++;
        skip_ws();
        if (at(']')) {
            p++;
            return true;
        }
        size_t mark = s.values.size();
        std::vector<Json>* direct = nullptr;
        bool ok = false;
        for (;;) {
            Json v;
            bool good = value(v, depth + 1);
            if (direct) {
                direct->push_back(std::move(v));
            } else {
                push(s.values, std::move(v));
                if (s.values.size() - mark == LARGE_ARRAY) {
                    direct = &out.items.edit();
                    direct->clear();
                    direct->reserve(LARGE_ARRAY);
                    // Each further element takes a comma and at least one byte.
                    size_t left = std::min(elements_left(), (size_t)(end - p) / 2 + 1);
                    reserve_hint(*direct, LARGE_ARRAY + left);
                    for (size_t i = mark; i < s.values.size(); i++) direct->push_back(std::move(s.values[i]));
                    s.values.erase(s.values.begin() + (ptrdiff_t)mark, s.values.end());
                }
            }
            if (!good) break;
            skip_ws();
            if (at(',')) {
                p++;
            } else {
                ok = at(']');
                p += ok;
                break;
            }
        }
        if (!direct) {
            out.items.take(s.values.data() + mark, s.values.data() + s.values.size());
            s.values.erase(s.values.begin() + (ptrdiff_t)mark, s.values.end());
        }
        return ok;
    }

    bool object(Json& out, int depth) {
        out.kind = 5;
        p++;
        skip_ws();
        if (at('}')) {
            p++;
            return true;
        }
        size_t mark = s.values.size(), name_mark = s.names.size();
        bool ok = false;
        for (;;) {
            skip_ws();
            push(s.names, std::string());
            if (!string(s.names.back())) {
                s.names.pop_back();
                break;
            }
            skip_ws();
            if (!at(':')) {
                s.names.pop_back();
                break;
            }
            p++;
            Json v;
            bool good = value(v, depth + 1);
            push(s.values, std::move(v));
            if (!good) break;
            skip_ws();
            if (at(',')) {
                p++;
            } else {
                ok = at('}');
                p += ok;
                break;
            }
        }
        out.keys.take(s.names.data() + name_mark, s.names.data() + s.names.size());
        out.items.take(s.values.data() + mark, s.values.data() + s.values.size());
        s.names.erase(s.names.begin() + (ptrdiff_t)name_mark, s.names.end());
        s.values.erase(s.values.begin() + (ptrdiff_t)mark, s.values.end());
        return ok;
    }

    bool value(Json& out, int depth) {
        skip_ws();
        if (p >= end || depth >= MAX_DEPTH) return false;
        switch (*p) {
        case '"': out.kind = 3; return string(out.text);
        case '[': return array(out, depth);
        case '{': return object(out, depth);
        case 't':
            if (!literal("true", 4)) break;
            out.kind = 1;
            out.boolean = 1;
            return true;
        case 'f':
            if (!literal("false", 5)) break;
            out.kind = 1;
            out.boolean = 0;
            return true;
        case 'n':
            if (literal("null", 4)) return true;
            break;
        default: break;
        }
        return number(out);
    }
};

void trim(Scratch& s) {
    if (s.values.capacity() > KEEP_SCRATCH) std::vector<Json>().swap(s.values);
    if (s.names.capacity() > KEEP_SCRATCH) std::vector<std::string>().swap(s.names);
    if (s.text.capacity() > KEEP_SCRATCH * 16) std::string().swap(s.text);
}

}  // namespace

bool json_parse(const std::string& text, Json& out, size_t max_bytes) {
    // Null again, but the top-level lists keep their storage for the next
    // document: event lines are parsed one after another into the same value.
    out.kind = 0;
    out.boolean = 0;
    out.number = 0;
    out.text.clear();
    out.items.clear();
    out.keys.clear();
    // ...unless they are large: a big document's list is not kept for events.
    if (out.items.capacity() > 64) out.items = JsonList<Json>();
    if (out.keys.capacity() > 64) out.keys = JsonList<std::string>();
    if (text.size() > max_bytes) return false;
    Scratch& s = t_scratch;
    Reader r{text.data(), text.data() + text.size(), s};
    bool ok = r.value(out, 0);
    if (ok) {
        r.skip_ws();
        ok = r.p == r.end;
    }
    trim(s);
    return ok;
}
