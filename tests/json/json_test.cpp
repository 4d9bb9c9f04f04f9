#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string nested(int depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string s;
    for (int i = 0; i < depth; i++) s += open;
    s += inner;
    for (int i = 0; i < depth; i++) s += close;
    return s;
}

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
    std::string text;
    bool ok;
};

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
    for (const auto& c : cases) {
        Json j;
        EXPECT_EQ(json_parse(c.text, j), c.ok) << c.name;
    }
}

struct NumberCase {
    const char* text;
    double value;
};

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
    EXPECT_TRUE(json_parse(nested(33, "[", "", "]"), j));
    EXPECT_FALSE(json_parse(nested(34, "[", "", "]"), j));
    EXPECT_TRUE(json_parse(nested(32, "[", "1", "]"), j));
    EXPECT_FALSE(json_parse(nested(33, "[", "1", "]"), j));
    EXPECT_TRUE(json_parse(nested(32, "{\"a\":", "{}", "}"), j));
    EXPECT_FALSE(json_parse(nested(33, "{\"a\":", "{}", "}"), j));
    EXPECT_TRUE(json_parse(nested(16, "[{\"k\":", "[]", "}]"), j));
    EXPECT_FALSE(json_parse(nested(17, "[{\"k\":", "[]", "}]"), j));
}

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
    const std::string doc =
        "{\"ev\": \"progress\", \"args\": {\"gb\": 12.5, \"list\": [1, -2e3, true, false, null]},"
        " \"s\": \"\\u00e9\\uD83D\\uDE00\\n\\\\\", \"e\": {}, \"a\": [[]], \"n\": 0x1F}";
    Json j;
    ASSERT_TRUE(json_parse(doc, j));
    for (size_t n = 0; n < doc.size(); n++)
        EXPECT_FALSE(json_parse(doc.substr(0, n), j)) << "prefix of " << n << " bytes";
}

TEST(JsonParse, SurvivesMutatedAndRandomBytes) {
    const std::string doc = "{\"a\": [1, \"x\\u00e9\", {\"b\": null}], \"c\": true}";
    const char subs[] = {'\0', '"', '\\', '[', ']', '{', '}', ',', ':', 'u', '9', ' ', '\xff'};
    Json j;
    for (size_t i = 0; i < doc.size(); i++) {
        for (char s : subs) {
            std::string m = doc;
            m[i] = s;
            json_parse(m, j);
            m.insert(i, 1, s);
            json_parse(m, j);
        }
    }
    // Random texts drawn mostly from the grammar's own bytes.
    const char alphabet[] = "[]{}\",:\\u0123456789abcdefABCDEF.eE+-truefalsnl \t\r\n\x01\x80\xff";
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 20000; round++) {
        std::string s(next() % 80, ' ');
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
    EXPECT_EQ(&j[0], &NONE);
    EXPECT_EQ(&j["b"]["c"][2], &NONE);
    EXPECT_EQ(&j["b"]["c"][-1], &NONE);
    EXPECT_EQ(&j["b"]["c"]["0"], &NONE);
    EXPECT_EQ(&j["a"]["x"], &NONE);
}

TEST(JsonValue, NamesCompareByteForByte) {
    Json j;
    ASSERT_TRUE(json_parse("{\"a\\u0000b\": 1, \"a\": 2}", j));
    EXPECT_EQ(j["a"].num(0), 2);
}

TEST(JsonValue, LookupsOnNoneGiveNone) {
    EXPECT_EQ(&NONE["x"], &NONE);
    EXPECT_EQ(&NONE[0], &NONE);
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

    EXPECT_FALSE(json_parse("", j));
    EXPECT_EQ(j.kind, 0);
    EXPECT_EQ(j.number, 0);

    // What was read before the damage stays in out.
    EXPECT_FALSE(json_parse("{\"a\": 1, \"b\": [2, ", j));
    EXPECT_EQ(j.kind, 5);
    EXPECT_EQ(j["a"].num(0), 1);
    EXPECT_EQ(j["b"][0].num(0), 2);
}

TEST(JsonValue, CopyIsDeepAndMoveLeavesKindAndNumber) {
    Json src;
    ASSERT_TRUE(json_parse("{\"a\": [1, {\"b\": \"deep\"}]}", src));
    Json copy = src;
    copy.items[0].items[1].items[0].text = "changed";
    EXPECT_EQ(src["a"][1]["b"].str(""), "deep");

    Json moved(std::move(copy));
    EXPECT_EQ(moved["a"][1]["b"].str(""), "changed");
    EXPECT_EQ(copy.kind, 5);
    EXPECT_TRUE(copy.items.empty());
    EXPECT_TRUE(copy.keys.empty());

    Json s;
    ASSERT_TRUE(json_parse("\"a string long enough to live on the heap\"", s));
    Json t;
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

    Json& alias = m;
    m = std::move(alias);
    EXPECT_EQ(m.number, 4.5);
}
