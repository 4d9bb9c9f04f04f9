/*
 * Checks the JSON reader by parsing literal, generated and damaged texts with json_parse and
 * comparing the result through the lookups and the converting accessors. Most tests walk a table
 * of cases with a fresh Json for each, while the others deliberately reuse one Json, so leftovers
 * from an earlier parse would show up as wrong values. A missing member or element is recognised
 * by address: the lookup must return the shared object NONE itself, not merely something empty.
 * Generated input comes from fixed seeds, so a failing text turns up again on the next run. Number
 * results are compared with SDL_strtod, which serves as the reference for both the value and the
 * place where a number ends.
 */
#include "json/json.h"

#include <SDL3/SDL_stdinc.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Repeats open and close depth times around inner: depth 2 with "[", "1" and "]" gives "[[1]]".
// The inner value is one more level on top of depth, which matters for the nesting limit.
std::string nested(int depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string s;
    for (int i = 0; i < depth; i++) s += open;
    s += inner;
    for (int i = 0; i < depth; i++) s += close;
    return s;
}

// Turns bytes into text like "C3 A9 " so that a failed comparison shows bytes a terminal could
// not. The loop variable must be unsigned: a negative char would be widened and print as FFFFFFC3,
// which does not fit buf (two digits, a space and the NUL).
std::string hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Accepting and refusing whole documents
// ---------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    // A std::string and not a C string, because one case holds a NUL byte that has to reach the
    // parser.
    std::string text;
    bool ok;
};

// The two long digit runs mark the longest number: 64 digits are read whole, while of 65 the last
// is left over and counts as a stray byte after the value. Unescaped control bytes inside a string
// are accepted.
TEST(JsonParse, AcceptsAndRefuses) {
    const ParseCase cases[] = {
        {"object in spaces", "  {\"a\": 1}  ", true},
        {"all four white spaces", " \t\r\n[ \t\r\n1 \t\r\n, 2 ]\r\n", true},
        {"letter after value", "{\"a\": 1} x", false},
        {"empty text", "", false},
        {"only white space", " \t\r\n", false},
        {"form feed is no white space", "\f\"a\"", false},
        {"form feed after value", "1\f", false},
        {"two values", "1 2", false},
        {"empty containers", "[{}, [], {\"a\": []}]", true},
        {"comma before ]", "[1,]", false},
        {"comma after [", "[,1]", false},
        {"comma before }", "{\"a\":1,}", false},
        {"comma after {", "{,\"a\":1}", false},
        {"lone comma", "[,]", false},
        {"missing comma", "[1 2]", false},
        {"missing colon", "{\"a\" 1}", false},
        {"bare name", "{a:1}", false},
        {"name not a string", "{1:1}", false},
        {"unclosed array", "[1, 2", false},
        {"unclosed object", "{\"a\": 1", false},
        {"unclosed string", "\"abc", false},
        {"backslash at end", "\"abc\\", false},
        {"stray ]", "]", false},
        {"true then letter", "truex", false},
        {"true then letter inside array", "[truex]", false},
        {"short literal", "tru", false},
        {"literal case", "True", false},
        {"null", "null", true},
        {"false in array", "[false,true,null]", true},
        {"lone minus", "-", false},
        {"lone dot", ".", false},
        {"raw control bytes in string", std::string("\"a\x01\x1f\xff\"", 6), true},
        {"NUL byte after value", std::string("1\0", 2), false},
        {"escape with G", "\"\\u12G4\"", false},
        {"escape too short", "\"\\u12\"", false},
        {"escape at end", "\"\\u12", false},
        {"high surrogate then bad escape", "\"\\uD83D\\u\"", false},
        {"64-digit number", std::string(64, '1'), true},
        {"65-digit number is cut", std::string(65, '1'), false},
        {"long number in array", "[" + std::string(70, '2') + "]", false},
    };
    // EXPECT rather than ASSERT, so one wrong case does not hide those after it.
    for (const auto& c : cases) {
        Json j;
        EXPECT_EQ(json_parse(c.text, j), c.ok) << c.name;
    }
}

struct NumberCase {
    const char* text;
    double value;
};

// Forms outside the JSON grammar are accepted on purpose here: a leading plus, leading zeros, a
// bare dot side and hexadecimal, where 0X1p4 is 1 times 2 to the 4th, 16. Since -0.0 == 0, this
// table does not notice a lost minus sign on zero; the bit comparison further down does.
TEST(JsonParse, NumbersFollowTheCLibrary) {
    const NumberCase cases[] = {
        {"0", 0},      {"-12", -12},   {"+1", 1},      {"0x10", 16},  {"1e3", 1000},
        {"007", 7},    {".5", 0.5},    {"5.", 5},      {"2.5E-1", 0.25},
        {"-0.0", 0},   {"1E+2", 100},  {"0X1p4", 16},
    };
    for (const auto& c : cases) {
        Json j;
        ASSERT_TRUE(json_parse(c.text, j)) << c.text;
        EXPECT_EQ(j.kind, 2) << c.text;
        EXPECT_EQ(j.number, c.value) << c.text;
    }
    Json j;
    // These cannot go in the table: NaN is unequal to itself, so it needs isnan, and the
    // infinities are told apart by sign.
    ASSERT_TRUE(json_parse("[inf, -Infinity, nan]", j));
    EXPECT_TRUE(std::isinf(j[0].number) && j[0].number > 0);
    EXPECT_TRUE(std::isinf(j[1].number) && j[1].number < 0);
    EXPECT_TRUE(std::isnan(j[2].number));
}

TEST(JsonParse, NumberEndsWhereConversionStops) {
    Json j;
    ASSERT_TRUE(json_parse("[1,-2.5,3e1]", j));
    ASSERT_EQ(j.items.size(), 3u);
    EXPECT_EQ(j[0].number, 1);
    EXPECT_EQ(j[1].number, -2.5);
    EXPECT_EQ(j[2].number, 30);
    // A number as the last bytes of the text: the conversion must not read past them.
    EXPECT_FALSE(json_parse("[0," + std::string(63, '9'), j));
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------

struct StringCase {
    const char* json;
    std::string bytes;
};

// A surrogate pair becomes 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00). For D83D DE00 that
// is 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80. With D800 0041 the same sum gives
// 0x2441, or E2 91 81. A half with no escape after it is written as three bytes of its own, and an
// unknown escape such as \q yields the letter.
TEST(JsonParse, StringEscapes) {
    const StringCase cases[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u00E9\"", "\xC3\xA9"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD83D\"", "\xED\xA0\xBD"},
        {"\"\\uD83Dx\"", "\xED\xA0\xBD" "x"},
        {"\"\\uDE00\"", "\xED\xB8\x80"},
        {"\"\\uDC00\\uDC00\"", "\xED\xB0\x80\xED\xB0\x80"},
        // The second half of a pair is taken as it comes.
        {"\"\\uD800\\u0041\"", "\xE2\x91\x81"},
        {"\"\\uDBFF\\uFFFF\"", "\xF4\x91\xBF\xBF"},
        {"\"\\u0041\"", "A"},
        {"\"\\u0000\"", std::string(1, '\0')},
        {"\"\\u007F\"", "\x7F"},
        {"\"\\u0080\"", "\xC2\x80"},
        {"\"\\u07FF\"", "\xDF\xBF"},
        {"\"\\u0800\"", "\xE0\xA0\x80"},
        {"\"\\uFFFF\"", "\xEF\xBF\xBF"},
        {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
        {"\"\\\"\\\\\\/\"", "\"\\/"},
        {"\"\\q\\'\"", "q'"},
        {"\"tab\there\"", "tab\there"},
        {"\"\"", ""},
    };
    for (const auto& c : cases) {
        Json j;
        ASSERT_TRUE(json_parse(c.json, j)) << c.json;
        EXPECT_EQ(j.kind, 3) << c.json;
        EXPECT_EQ(hex(j.text), hex(c.bytes)) << c.json;
    }
}

// ---------------------------------------------------------------------------
// Nesting limit
// ---------------------------------------------------------------------------

TEST(JsonParse, NestingLimit) {
    Json j;
    // The limit is 33 values inside one another, and the innermost counts whatever its kind. So 33
    // empty arrays pass, but 32 arrays are the most that may surround a number. Arrays and objects
    // share the one count: 16 pairs around [] make 16 * 2 + 1 = 33.
    EXPECT_TRUE(json_parse(nested(33, "[", "", "]"), j));
    EXPECT_FALSE(json_parse(nested(34, "[", "", "]"), j));
    EXPECT_TRUE(json_parse(nested(32, "[", "1", "]"), j));
    EXPECT_FALSE(json_parse(nested(33, "[", "1", "]"), j));
    EXPECT_TRUE(json_parse(nested(32, "{\"a\":", "{}", "}"), j));
    EXPECT_FALSE(json_parse(nested(33, "{\"a\":", "{}", "}"), j));
    EXPECT_TRUE(json_parse(nested(16, "[{\"k\":", "[]", "}]"), j));
    // Each repetition adds two levels, so this text goes from 33 straight to 35.
    EXPECT_FALSE(json_parse(nested(17, "[{\"k\":", "[]", "}]"), j));
}

// A reader that recursed once per bracket would run out of stack on these 100000 levels; the
// nesting limit has to stop it long before.
TEST(JsonParse, DeepDocumentsFailWithoutExhaustingTheStack) {
    Json j;
    EXPECT_FALSE(json_parse(std::string(100000, '['), j));
    EXPECT_FALSE(json_parse(nested(100000, "[", "", "]"), j));
    EXPECT_FALSE(json_parse(nested(50000, "{\"a\":[", "1", "]}"), j));
}

// ---------------------------------------------------------------------------
// Malformed input of every kind
// ---------------------------------------------------------------------------

TEST(JsonParse, EveryTruncationOfAnObjectFails) {
    // The closing brace must stay the very last byte. With a space or line feed after it, the
    // longest prefix would be a complete document and the loop below would fail.
    const std::string doc =
        "{\"ev\": \"progress\", \"args\": {\"gb\": 12.5, \"list\": [1, -2e3, true, false, null]},"
        " \"s\": \"\\u00e9\\uD83D\\uDE00\\n\\\\\", \"e\": {}, \"a\": [[]], \"n\": 0x1F}";
    Json j;
    // The whole text has to parse first, otherwise the prefixes could fail for some reason other
    // than being cut.
    ASSERT_TRUE(json_parse(doc, j));
    for (size_t n = 0; n < doc.size(); n++)
        EXPECT_FALSE(json_parse(doc.substr(0, n), j)) << "prefix of " << n << " bytes";
}

// The results for the mutated document are ignored, as some mutations are still valid JSON; what
// counts is that each call returns. One Json is used throughout, so each parse also starts from
// whatever the last, possibly failed, one left behind.
TEST(JsonParse, SurvivesMutatedAndRandomBytes) {
    const std::string doc = "{\"a\": [1, \"x\\u00e9\", {\"b\": null}], \"c\": true}";
    const char subs[] = {'\0', '"', '\\', '[', ']', '{', '}', ',', ':', 'u', '9', ' ', '\xff'};
    Json j;
    for (size_t i = 0; i < doc.size(); i++) {
        for (char s : subs) {
            std::string m = doc;
            m[i] = s;
            json_parse(m, j);
            // Byte i was already replaced, so this insertion puts the same byte there twice: first
            // the text with one substitute is tried, then the one with two in a row.
            m.insert(i, 1, s);
            json_parse(m, j);
        }
    }
    // Random texts drawn mostly from the grammar's own bytes.
    const char alphabet[] = "[]{}\",:\\u0123456789abcdefABCDEF.eE+-truefalsnl \t\r\n\x01\x80\xff";
    // A linear congruential generator on 32 bits, where unsigned overflow is the intended modulus.
    // The low bits of such a generator repeat after short periods, so the lowest 8 are shifted
    // away.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 20000; round++) {
        std::string s(next() % 80, ' ');
        // The minus 1 leaves out the NUL that ends the alphabet literal.
        for (char& c : s) c = alphabet[next() % (sizeof alphabet - 1)];
        if (json_parse(s, j)) {
            // A complete value followed by a letter is never a document.
            EXPECT_FALSE(json_parse(s + "x", j)) << s;
        }
    }
}

// ---------------------------------------------------------------------------
// Objects, lookups and NONE
// ---------------------------------------------------------------------------

TEST(JsonValue, ObjectsKeepDocumentOrderAndDuplicates) {
    // Both members named "a" are kept, so keys and items have three entries each, and keys[i]
    // names items[i]. A lookup takes the first match, which is why "a" gives 1 and not 2.
    Json j;
    ASSERT_TRUE(json_parse("{\"a\": 1, \"b\": {\"c\": [10, 20]}, \"a\": 2}", j));
    EXPECT_EQ(j.kind, 5);
    ASSERT_EQ(j.keys.size(), 3u);
    ASSERT_EQ(j.items.size(), 3u);
    EXPECT_EQ(j.keys[0], "a");
    EXPECT_EQ(j.keys[1], "b");
    EXPECT_EQ(j.keys[2], "a");
    EXPECT_EQ(j["a"].num(-1), 1);
    EXPECT_EQ(j["b"]["c"][1].num(-1), 20);
    EXPECT_EQ(j["b"]["c"][(size_t)1].num(-1), 20);
    EXPECT_EQ(&j["A"], &NONE);
    // Wrong lookups do not fail but give NONE: an index on an object, a name on an array or a
    // number, and an index that is negative or past the end.
    EXPECT_EQ(&j[0], &NONE);
    EXPECT_EQ(&j["b"]["c"][2], &NONE);
    EXPECT_EQ(&j["b"]["c"][-1], &NONE);
    EXPECT_EQ(&j["b"]["c"]["0"], &NONE);
    EXPECT_EQ(&j["a"]["x"], &NONE);
}

// The first name is the three bytes a, NUL, b. A comparison that stopped at the NUL would take it
// for "a" and return 1.
TEST(JsonValue, NamesCompareByteForByte) {
    Json j;
    ASSERT_TRUE(json_parse("{\"a\\u0000b\": 1, \"a\": 2}", j));
    EXPECT_EQ(j["a"].num(0), 2);
}

TEST(JsonValue, LookupsOnNoneGiveNone) {
    EXPECT_EQ(&NONE["x"], &NONE);
    EXPECT_EQ(&NONE[0], &NONE);
    // Because NONE answers each lookup with itself, callers can chain through members that may be
    // absent and only give a fallback at the end.
    EXPECT_EQ(&NONE[(size_t)0]["y"][3], &NONE);
    EXPECT_EQ(NONE.kind, 0);
    EXPECT_EQ(NONE.str("dflt"), "dflt");
    EXPECT_EQ(NONE.num(7), 7);
    EXPECT_FALSE(truthy(NONE));
}

struct StrCase {
    const char* json;
    std::string str;
};

// A whole number that fits a signed 64-bit integer is printed with all its digits, others with six
// significant digits. Hence -2^63 comes out in full, while 2^63, one past the largest such
// integer, becomes 9.22337e+18. Null, arrays and objects give the fallback.
TEST(JsonValue, StrForms) {
    const StrCase cases[] = {
        {"40", "40"},
        {"0.5", "0.5"},
        {"3.0", "3"},
        {"-2", "-2"},
        {"-0", "0"},
        {"0.0000001", "1e-07"},
        {"123456789012", "123456789012"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "9.22337e+18"},
        {"1e300", "1e+300"},
        {"-1e300", "-1e+300"},
        {"inf", "inf"},
        {"nan", "nan"},
        {"true", "true"},
        {"false", "false"},
        {"\"text\"", "text"},
        {"\"\"", ""},
        {"null", "fb"},
        {"[1]", "fb"},
        {"{}", "fb"},
    };
    for (const auto& c : cases) {
        Json j;
        ASSERT_TRUE(json_parse(c.json, j)) << c.json;
        EXPECT_EQ(j.str("fb"), c.str) << c.json;
    }
}

struct NumCase {
    const char* json;
    double num;
};

// A string is converted from its leading number, so "12abc" gives 12, and one with no number gives
// 0, not the fallback. Only values that are neither number nor string give the fallback; -1 keeps
// the two outcomes apart.
TEST(JsonValue, NumWithFallback) {
    const NumCase cases[] = {
        {"2.5", 2.5},        {"\"12abc\"", 12}, {"\"abc\"", 0},  {"\" 7\"", 7},
        {"\"-1e2x\"", -100}, {"\"\"", 0},       {"true", -1},    {"false", -1},
        {"null", -1},        {"[3]", -1},       {"{\"a\":3}", -1},
    };
    for (const auto& c : cases) {
        Json j;
        ASSERT_TRUE(json_parse(c.json, j)) << c.json;
        EXPECT_EQ(j.num(-1), c.num) << c.json;
    }
}

struct TruthCase {
    const char* json;
    bool truth;
};

// Containers count as false even when they hold something, and a string is true when it is not
// empty, so "0" is true. NaN is true because it is not equal to 0.
TEST(JsonValue, Truthy) {
    const TruthCase cases[] = {
        {"true", true},  {"false", false}, {"1", true},    {"-0.5", true},  {"0", false},
        {"-0", false},   {"nan", true},    {"\"x\"", true}, {"\"0\"", true}, {"\"\"", false},
        {"null", false}, {"[1]", false},   {"{\"a\":1}", false},
    };
    for (const auto& c : cases) {
        Json j;
        ASSERT_TRUE(json_parse(c.json, j)) << c.json;
        EXPECT_EQ(truthy(j), c.truth) << c.json;
    }
}

// ---------------------------------------------------------------------------
// Output value, copies and moves
// ---------------------------------------------------------------------------

TEST(JsonValue, ParseResetsOutAndKeepsPartialValueOnFailure) {
    Json j;
    ASSERT_TRUE(json_parse("{\"a\": [1, 2], \"s\": \"x\"}", j));
    ASSERT_TRUE(json_parse("7", j));
    EXPECT_EQ(j.kind, 2);
    EXPECT_TRUE(j.items.empty());
    EXPECT_TRUE(j.keys.empty());

    // Even a text with nothing in it clears the 7 from before.
    EXPECT_FALSE(json_parse("", j));
    EXPECT_EQ(j.kind, 0);
    EXPECT_EQ(j.number, 0);

    // What was read before the damage stays in out.
    EXPECT_FALSE(json_parse("{\"a\": 1, \"b\": [2, ", j));
    // After a failure the kind can still look like a good object, so only the return value of
    // json_parse tells whether the document was complete.
    EXPECT_EQ(j.kind, 5);
    EXPECT_EQ(j["a"].num(0), 1);
    EXPECT_EQ(j["b"][0].num(0), 2);
}

TEST(JsonValue, CopyIsDeepAndMoveLeavesKindAndNumber) {
    Json src;
    ASSERT_TRUE(json_parse("{\"a\": [1, {\"b\": \"deep\"}]}", src));
    Json copy = src;
    // The path leads through the member "a", its second element and that object's member "b". If
    // copies shared storage, src would change as well.
    copy.items[0].items[1].items[0].text = "changed";
    EXPECT_EQ(src["a"][1]["b"].str(""), "deep");

    Json moved(std::move(copy));
    EXPECT_EQ(moved["a"][1]["b"].str(""), "changed");
    // A moved-from value still says it is an object although its lists are empty, so code must not
    // infer members from kind.
    EXPECT_EQ(copy.kind, 5);
    EXPECT_TRUE(copy.items.empty());
    EXPECT_TRUE(copy.keys.empty());

    Json s;
    ASSERT_TRUE(json_parse("\"a string long enough to live on the heap\"", s));
    Json t;
    // The text is long because short strings are commonly kept inside the string object, where a
    // move would not exercise handing over heap storage.
    t = std::move(s);
    EXPECT_EQ(t.str(""), "a string long enough to live on the heap");
    EXPECT_EQ(s.kind, 3);
    EXPECT_TRUE(s.text.empty());

    Json n;
    n.kind = 2;
    n.number = 4.5;
    Json m;
    m = std::move(n);
    EXPECT_EQ(m.number, 4.5);
    EXPECT_EQ(n.kind, 2);
    EXPECT_EQ(n.number, 4.5);

    // A move onto itself, reached through a reference; an assignment that emptied its source
    // afterwards would lose the value.
    Json& alias = m;
    m = std::move(alias);
    EXPECT_EQ(m.number, 4.5);
}

// ---------------------------------------------------------------------------
// Numbers read without the conversion give its exact result
// ---------------------------------------------------------------------------

namespace {

// A random number text: mostly the plain decimal forms, with the forms that
// must take the conversion (a plus sign, no digits on a side of the dot, too
// many digits, huge exponents, a letter right after) mixed in.
std::string random_number(std::mt19937_64& rng) {
    // Gives 0 to n - 1; n must be above 0.
    auto pick = [&rng](int n) { return (int)(rng() % (uint64_t)n); };
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; i++) d += (char)('0' + pick(10));
        return d;
    };
    char buf[64];
    // Cases 0 and 1 take a quarter of the draws each, and the default, built piece by piece, takes
    // the remaining half.
    switch (pick(4)) {
    case 0: {  // a random double written as printf writes it
        // Any 64 bits are read as a double, which spreads the values over the whole exponent
        // range. Patterns that are infinite or NaN are replaced by the same bits taken as an
        // integer.
        double d;
        uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) d = (double)(int64_t)bits;
        // Subtracting the number's own exponent brings its magnitude to between 1 and 2; the rest
        // then scales it by 2^-60 to 2^59.
        if (pick(2)) d = std::ldexp(d, -std::ilogb(d) + pick(120) - 60);  // also near 1
        const char* forms[] = {"%.17g", "%.15g", "%.6g", "%g", "%.1e", "%.20e"};
        std::snprintf(buf, sizeof buf, forms[pick(6)], d);
        return buf;
    }
    case 1:  // a small integer or decimal of the kind events carry
        if (pick(2)) std::snprintf(buf, sizeof buf, "%d", pick(2000000) - 1000000);
        else std::snprintf(buf, sizeof buf, "%.*f", pick(6), (pick(2000000) - 1000000) / 997.0);
        return buf;
    default: {
        std::string s;
        int sign = pick(10);
        if (sign == 0) s += '+';
        else if (sign < 4) s += '-';
        if (pick(4) == 0) s += std::string((size_t)pick(4), '0');
        // Two times in three 1 to 12 digits, otherwise 0 to 23. With none here and no sign, zeros,
        // fraction, exponent or tail, the whole text is empty, which the caller must skip.
        s += digits(pick(3) ? 1 + pick(12) : pick(24));
        if (pick(2)) s += "." + digits(pick(3) ? pick(10) : pick(24));
        if (pick(3) == 0) {
            s += pick(2) ? 'e' : 'E';
            int es = pick(3);
            if (es) s += es == 1 ? '+' : '-';
            s += digits(pick(5));
        }
        // Four of the nine tails are empty. The others usually break the number, though "1" just
        // adds a digit, so the caller must work out for each text whether it is valid.
        const char* tails[] = {"", "", "", "", "x", ".", "e", "1", "-"};
        return s + tails[pick(9)];
    }
    }
}

// Comparing bits tells -0.0 from 0.0 and lets equal NaNs match, neither of which == does.
uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

}  // namespace

TEST(JsonParse, NumbersMatchTheConversionBitForBit) {
    // Values at the edges of exact arithmetic: 2^53 = 9007199254740992 and its successor, which no
    // double can hold, 1e22 as the last power of ten that is exact, and the smallest and largest
    // doubles. A shortcut that rounds twice goes wrong around these.
    std::vector<std::string> texts = {
        "0", "-0", "0.0", "-0.0", "1", "0.1", "0.2", "0.3", "1e22", "1e23", "-1e22", "1e-22", "1e-23",
        "9007199254740992", "9007199254740993", "9007199254740991.5", "1234567890123456789",
        "12345678901234567890", "4.9406564584124654e-324", "2.2250738585072014e-308",
        "1.7976931348623157e308", "1.7976931348623159e308", "123.456e-3", "0.000001", "1e0000",
        "1e9999", "1e-9999", "5e+22", "00012", "-00.5e1"};
    std::mt19937_64 rng(777);
    for (int i = 0; i < 200000; i++) texts.push_back(random_number(rng));
    Json j;
    size_t checked = 0;
    for (const std::string& t : texts) {
        if (t.empty()) continue;  // "[]" is no number
        // The reader converts at most 64 bytes, and here the ] follows.
        std::string window = (t + "]").substr(0, 64);
        char* stop = nullptr;
        double want = SDL_strtod(window.c_str(), &stop);
        // True only if the conversion used all of t. For "1x" it stops after one byte of two, so
        // the array must be refused; a text of 70 digits stops at 64 and is refused too.
        bool whole = stop == window.c_str() + t.size();
        ASSERT_EQ(json_parse("[" + t + "]", j), whole) << t;
        if (!whole) continue;
        ASSERT_EQ(j.items.size(), 1u) << t;
        EXPECT_EQ(bits_of(j[0].number), bits_of(want)) << t;
        checked++;
    }
    // Guards against a generator change that makes nearly every text invalid, which would leave
    // the loop passing with little compared.
    EXPECT_GT(checked, texts.size() / 2);  // the cases mostly are numbers
}

// ---------------------------------------------------------------------------
// Large arrays: counted once, then filled at their final size
// ---------------------------------------------------------------------------

TEST(JsonParse, LargeArraysKeepEveryElement) {
    // Elements whose strings hold the bytes that count elements, nested
    // arrays large themselves, and escapes: the count is a size hint only.
    const int n = 5000;
    std::string doc = "[";
    for (int i = 0; i < n; i++) {
        if (i) doc += ", ";
        // Five kinds of element in turn. The strings of kinds 1 and 2 hold commas, brackets and an
        // escaped quote, which a count that ignored quoting would take for structure.
        switch (i % 5) {
        case 0: doc += std::to_string(i); break;
        case 1: doc += "\"a,b]c}[{\\\"" + std::to_string(i) + "\""; break;
        case 2: doc += "{\"k\": [" + std::to_string(i) + ", \"]\"]}"; break;
        case 3: doc += "[" + std::string(i == 3 ? "" : "true,") + "null]"; break;
        default: doc += std::to_string(i) + ".5"; break;
        }
    }
    doc += "]";
    std::string inner = "[";
    for (int i = 0; i < 3000; i++) inner += (i ? "," : "") + std::to_string(-i);
    inner += "]";
    // Position 1 is just after the opening bracket, so the inner array becomes element 0 and
    // element i of the loop above moves to j[i + 1].
    doc.insert(1, inner + ",");

    Json j;
    ASSERT_TRUE(json_parse(doc, j));
    ASSERT_EQ(j.items.size(), (size_t)n + 1);
    ASSERT_EQ(j[0].items.size(), 3000u);
    EXPECT_EQ(j[0][2999].num(0), -2999);
    for (int i = 0; i < n; i++) {
        const Json& e = j[i + 1];
        switch (i % 5) {
        case 0: ASSERT_EQ(e.num(-1), i) << i; break;
        case 1: ASSERT_EQ(e.str(""), "a,b]c}[{\"" + std::to_string(i)) << i; break;
        case 2: ASSERT_EQ(e["k"][0].num(-1), i) << i; ASSERT_EQ(e["k"][1].str(""), "]") << i; break;
        case 3: ASSERT_EQ(e.items.size(), i == 3 ? 1u : 2u) << i; break;
        default: ASSERT_EQ(e.num(-1), i + 0.5) << i; break;
        }
    }

    // Damage after the count: what was read stays, the failed element last.
    std::string cut = "[";
    for (int i = 0; i < 3000; i++) cut += std::to_string(i) + ",";
    cut += "[1, x]";
    EXPECT_FALSE(json_parse(cut, j));
    // The 3000 numbers plus the array in which the damage lies; that one keeps the 1 it read
    // before the x.
    ASSERT_EQ(j.items.size(), 3001u);
    EXPECT_EQ(j[2999].num(-1), 2999);
    EXPECT_EQ(j[3000].kind, 4);
    EXPECT_EQ(j[3000][0].num(-1), 1);
    // Cutting 6 bytes removes "[1, x]" exactly.
    EXPECT_FALSE(json_parse(cut.substr(0, cut.size() - 6), j));  // ends on a comma

    // Large enough for its list to span huge pages (more than 20 MB of values).
    std::string big = "[";
    size_t count = 0;
    double want_sum = 0;
    for (int i = 0; i < 300000; i++) {
        big += std::to_string(i % 1000) + (i % 7 ? ",0.5," : ",");
        // Mirrors the text: one value when i is a multiple of 7, otherwise two, the second being
        // 0.5.
        count += i % 7 ? 2 : 1;
        want_sum += i % 1000 + (i % 7 ? 0.5 : 0);
    }
    big += "-1]";
    ASSERT_TRUE(json_parse(big, j));
    ASSERT_EQ(j.items.size(), count + 1);
    double sum = 0;
    for (const Json& e : j.items) sum += e.number;
    // Exact equality is right here, as whole numbers and halves of this size add up without
    // rounding. The 1 taken off is the final element, -1.
    EXPECT_EQ(sum, want_sum - 1);

    // A large array whose count is too low (unclosed string ahead) still grows.
    std::string odd = "[";
    for (int i = 0; i < 2000; i++) odd += "1,";
    odd += "\"x\"";
    for (int i = 0; i < 2000; i++) odd += ",2";
    odd += "]";
    ASSERT_TRUE(json_parse(odd, j));
    // 2000 ones, the string and 2000 twos; the last index is therefore 4000.
    EXPECT_EQ(j.items.size(), 4001u);
    EXPECT_EQ(j[4000].num(0), 2);
}

// ---------------------------------------------------------------------------
// The value's fields read as std::string and std::vector
// ---------------------------------------------------------------------------

TEST(JsonValue, FieldsReadAsStringAndVector) {
    Json j;
    ASSERT_TRUE(json_parse("{\"name\": \"quill\", \"list\": [1, \"two\"], \"empty\": \"\"}", j));
    const Json& name = j["name"];
    const std::string& bound = name.text;
    EXPECT_EQ(bound, "quill");
    EXPECT_TRUE(name.text == "quill" && "quill" == name.text && name.text != std::string("x"));
    EXPECT_EQ("a " + name.text + "!", "a quill!");
    EXPECT_EQ(std::string(name.text.c_str()), "quill");
    EXPECT_EQ(name.text.size(), 5u);
    EXPECT_EQ(name.text.find('i'), 2u);
    std::string copy = name.text;
    EXPECT_EQ(copy, "quill");

    // Values without a text or lists read as empty ones.
    EXPECT_TRUE(j["empty"].text.empty());
    EXPECT_TRUE(NONE.text.empty());
    EXPECT_STREQ(NONE.text.c_str(), "");
    EXPECT_TRUE(NONE.items.empty() && NONE.keys.empty());
    EXPECT_EQ(NONE.items.begin(), NONE.items.end());
    const std::vector<Json>& none_items = NONE.items;
    EXPECT_TRUE(none_items.empty());

    EXPECT_EQ(j.keys, (std::vector<std::string>{"name", "list", "empty"}));
    EXPECT_STREQ(j.keys[1].c_str(), "list");
    int seen = 0;
    for (const Json& e : j["list"].items) seen += e.kind;
    // A number is kind 2 and a string kind 3.
    EXPECT_EQ(seen, 2 + 3);

    Json built;
    // A value built by hand must keep keys and items in step and set kind itself, since the
    // accessors go by kind and not by which field was filled.
    built.kind = 5;
    built.keys.push_back("gb");
    built.items.push_back(Json());
    built.items.back().kind = 2;
    built.items.back().number = 8;
    built.keys.emplace_back("gpu");
    built.items.emplace_back().text = "Radeon";
    built.items[1].kind = 3;
    EXPECT_EQ(built["gb"].num(0), 8);
    EXPECT_EQ(built["gpu"].str(""), "Radeon");
    // Leaves the names without values. The lookup still has to give NONE instead of reaching past
    // the end of items.
    built.items.clear();
    EXPECT_EQ(&built["gb"], &NONE);
}

TEST(JsonValue, AssigningAValueItsOwnPart) {
    Json j;
    ASSERT_TRUE(json_parse("{\"a\": {\"b\": [1, \"long enough to be on the heap\"]}}", j));
    // The source lives inside the destination, so an assignment that released the old contents
    // first would copy from freed memory. Each step goes one level down: the object in "a", then
    // its array by move, then the string in that array.
    j = j["a"];
    EXPECT_EQ(j["b"][1].str(""), "long enough to be on the heap");
    j = std::move(j.items[0]);
    EXPECT_EQ(j.kind, 4);
    EXPECT_EQ(j[1].str(""), "long enough to be on the heap");
    j = j[1];
    EXPECT_EQ(j.str(""), "long enough to be on the heap");
    j.items = {Json(), Json()};
    // Here an element receives a copy of its own parent. The copy must be taken before the element
    // changes, so it holds the two elements j had.
    j.items[0] = j;
    EXPECT_EQ(j.items[0].items.size(), 2u);
}
