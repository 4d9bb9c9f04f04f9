// Tests of the text catalogue: the table's own invariants, placeholder
// filling, language codes and the duration formats.
#include "ui/texts.h"

#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <set>
#include <string>

namespace {

// Sets g_lang for one test and puts the previous value back.
struct LangScope {
    uint32_t saved = g_lang;
    explicit LangScope(uint32_t lang) { g_lang = lang; }
    ~LangScope() { g_lang = saved; }
};

// Strict UTF-8 decoding: false on a truncated sequence, a stray continuation
// byte, an overlong form, a surrogate or a code point past U+10FFFF.
bool decode_utf8(const char* s, std::vector<uint32_t>& out) {
    const unsigned char* p = (const unsigned char*)s;
    while (*p) {
        uint32_t c = *p++;
        int more = 0;
        uint32_t min = 0;
        if (c < 0x80) {
        } else if ((c & 0xE0) == 0xC0) {
            c &= 0x1F, more = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F, more = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07, more = 3, min = 0x10000;
        } else {
            return false;
        }
        for (int i = 0; i < more; i++) {
            if ((*p & 0xC0) != 0x80) return false;  // also stops at the NUL
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
    }
    return true;
}

// The code points the fonts have glyphs for; a line break is layout, not a glyph.
bool in_glyph_ranges(uint32_t c) {
    return c == '\n' || (c >= 0x20 && c <= 0xFF) || (c >= 0x400 && c <= 0x52F) ||
           (c >= 0x2010 && c <= 0x2027) || c == 0x2116 || (c >= 0x2190 && c <= 0x2193) ||
           c == 0x2212 || c == 0x2248;
}

// Names of the {name} placeholders: lower-case ASCII letters and underscores.
std::set<std::string> placeholders(const char* s) {
    std::set<std::string> names;
    for (const char* p = s; (p = std::strchr(p, '{')); p++) {
        const char* q = p + 1;
        while ((*q >= 'a' && *q <= 'z') || *q == '_') q++;
        if (*q == '}' && q > p + 1) names.insert(std::string(p + 1, q));
    }
    return names;
}

int count_of(const char* s, char c) {
    int n = 0;
    for (; *s; s++) n += *s == c;
    return n;
}

Json number(double v) {
    Json j;
    j.kind = 2;
    j.number = v;
    return j;
}

Json object(const char* name, const Json& value) {
    Json j;
    j.kind = 5;
    j.keys.push_back(name);
    j.items.push_back(value);
    return j;
}

}  // namespace

// Every row of the catalogue, for range loops (the table's size is not
// visible outside texts.cpp).
static std::vector<TextRow> all_rows() { return {TEXTS, TEXTS + TEXT_ROWS}; }

TEST(Texts, TableRows) {
    EXPECT_GE(TEXT_ROWS, 283);
    std::set<std::string> keys;
    for (const TextRow& row : all_rows()) {
        ASSERT_TRUE(row.key && row.en && row.ru);
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key";
        EXPECT_NE(row.key[0], '\0');
        for (const char* p = row.key; *p; p++)
            EXPECT_TRUE((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_' ||
                        *p == '.')
                << "key character '" << *p << "'";

        for (const char* text : {row.en, row.ru}) {
            std::vector<uint32_t> cps;
            EXPECT_TRUE(decode_utf8(text, cps)) << "invalid UTF-8: " << text;
            for (uint32_t c : cps)
                EXPECT_TRUE(in_glyph_ranges(c)) << "U+" << std::hex << c << " in " << text;
        }
        EXPECT_EQ(placeholders(row.en), placeholders(row.ru)) << row.ru;
        EXPECT_EQ(count_of(row.en, '\n'), count_of(row.ru, '\n')) << row.ru;
        if (!std::strchr(row.en, '!')) {
            EXPECT_EQ(std::strchr(row.ru, '!'), nullptr) << row.ru;
        }
    }
}

TEST(Texts, GlyphCheckRejectsBadInput) {
    // The table test is only as strong as its decoder and range check.
    std::vector<uint32_t> cps;
    for (const char* bad : {"\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
        EXPECT_FALSE(decode_utf8(bad, cps)) << bad;
    cps.clear();
    ASSERT_TRUE(decode_utf8("a\xC2\xAB\xD0\x96\xE2\x80\x94\xE2\x89\x88", cps));  // a«Ж—≈
    EXPECT_EQ(cps, (std::vector<uint32_t>{'a', 0xAB, 0x416, 0x2014, 0x2248}));
    struct Range {
        uint32_t c;
        bool in;
    };
    const Range ranges[] = {
        {0x09, false},  {0x1F, false},   {0x20, true},   {0xFF, true},   {0x100, false},
        {0x3FF, false}, {0x52F, true},   {0x530, false}, {0x200F, false}, {0x2019, true},
        {0x2028, false}, {0x2116, true}, {0x2193, true}, {0x2194, false}, {0x2212, true},
        {0x2248, true}, {0x1F600, false},
    };
    for (const Range& r : ranges) EXPECT_EQ(in_glyph_ranges(r.c), r.in) << std::hex << r.c;
    EXPECT_EQ(placeholders("{need_gb} of {free_gb}, {X} {} {a b}"),
              (std::set<std::string>{"need_gb", "free_gb"}));
}

TEST(Texts, LookupAndLanguage) {
    const char* unknown = "Русский";  // a display name standing where a key would go
    EXPECT_EQ(T(unknown), unknown);
    EXPECT_FALSE(has_text(unknown));
    EXPECT_FALSE(has_text("cancel_"));
    EXPECT_FALSE(has_text("cance"));
    EXPECT_TRUE(has_text("dump_missing.d"));

    LangScope en(LANG_EN);
    const char* cancel_en = T("cancel");
    EXPECT_STREQ(cancel_en, "Cancel");
    g_lang = LANG_RU;
    EXPECT_STRNE(T("cancel"), cancel_en);
    EXPECT_STREQ(T("cancel"), "Отмена");
    EXPECT_EQ(T(unknown), unknown);
    // Every row's text is a pointer into the table, in the column of g_lang.
    for (const TextRow& row : all_rows()) {
        g_lang = LANG_RU;
        EXPECT_EQ(T(row.key), row.ru) << row.key;
        g_lang = LANG_EN;
        EXPECT_EQ(T(row.key), row.en) << row.key;
    }
}

TEST(Texts, Fill) {
    struct Case {
        const char* text;
        TextArgs args;
        const char* want;
    };
    const Case cases[] = {
        {"Version {v}", {{"v", "1.2"}}, "Version 1.2"},
        {"a {x} b", {{"v", "1"}}, "a {x} b"},
        {"{", {{"v", "1"}}, "{"},
        {"a { b", {{"v", "1"}}, "a { b"},
        {"x}{v}", {{"v", "1"}}, "x}1"},
        {"{v}{v}", {{"v", "1"}}, "11"},
        {"{v}", {{"v", "first"}, {"v", "second"}}, "first"},
        {"<{v}>", {{"v", "{w}"}, {"w", "no"}}, "<{w}>"},
        {"{V}", {{"v", "1"}}, "{V}"},
        {"{}", {{"", "empty"}}, "empty"},
        {"{a{v}", {{"v", "1"}}, "{a1"},  // the name runs to the first "}"
        {"{need_gb} of {need}", {{"need", "4"}, {"need_gb", "40"}}, "40 of 4"},
        {"", {{"v", "1"}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fill(c.text, c.args), c.want) << c.text;
}

TEST(Texts, TfFromJson) {
    LangScope en(LANG_EN);
    Json str;
    str.kind = 3;
    str.text = "12";
    Json arr;
    arr.kind = 4;
    arr.items.push_back(number(1));
    struct Case {
        Json gb;
        const char* want;
    };
    const Case cases[] = {
        {number(3), "3 GB of RAM"},
        {number(3.5), "3.5 GB of RAM"},
        {str, "12 GB of RAM"},
        {object("x", number(1)), " GB of RAM"},
        {arr, " GB of RAM"},
        {Json(), " GB of RAM"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tf("ram_low", object("gb", c.gb)), c.want);

    // Several members; a value that is not an object fills nothing.
    Json two = object("gpu", str);
    two.keys.push_back("gb");
    two.items.push_back(number(2));
    EXPECT_EQ(Tf("vram_low", two), "12: 2 GB of video memory");
    EXPECT_EQ(Tf("ram_low", number(3)), "{gb} GB of RAM");
    EXPECT_EQ(Tf("ram_low", TextArgs{{"gb", "8"}}), "8 GB of RAM");
}

TEST(Texts, LangCodes) {
    struct Case {
        const char* code;
        uint32_t want;
    };
    const Case cases[] = {
        {"ru", LANG_RU},    {"RU_ru", LANG_RU}, {"ru-RU.UTF-8", LANG_RU}, {"rU", LANG_RU},
        {"r", LANG_EN},     {"", LANG_EN},      {nullptr, LANG_EN},       {"en_US.UTF-8", LANG_EN},
        {"uk_UA", LANG_EN}, {"C", LANG_EN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lang_from_code(c.code), c.want) << (c.code ? c.code : "(null)");
    for (uint32_t lang : {LANG_EN, LANG_RU}) EXPECT_EQ(lang_from_code(lang_code(lang)), lang);
    EXPECT_STREQ(lang_name(LANG_RU), "Русский");
    EXPECT_STREQ(lang_name(LANG_EN), "English");
}

TEST(Texts, Durations) {
    LangScope en(LANG_EN);
    struct Case {
        double secs;
        const char* want;
    };
    const Case duration[] = {
        {0, "0s"},        {59.4, "59s"},       {59.5, "1 min"},       {61, "1m 1s"},
        {307, "5m 7s"},   {600, "10 min"},     {3599.5, "1h 0m"},     {3725, "1h 2m"},
        {90061, "25h 1m"},
        // Out of range: NaN reads as 0, the rest is held within ±1e9 s.
        {NAN, "0s"},      {1e308, "277777h 46m"}, {INFINITY, "277777h 46m"}, {-1e308, "-999999999s"},
    };
    for (const Case& c : duration) EXPECT_EQ(fmt_duration(c.secs), c.want) << c.secs;
    const Case minutes[] = {
        {0, "1 min"}, {-30, "1 min"}, {89, "1 min"}, {90, "2 min"}, {5400, "90 min"},
        {NAN, "1 min"}, {-INFINITY, "1 min"}, {1e308, "16666667 min"},
    };
    for (const Case& c : minutes) EXPECT_EQ(fmt_minutes(c.secs), c.want) << c.secs;
    // Time left: seconds below a minute (at least 1), whole minutes above.
    const Case left[] = {
        {20, "20 s"},   {0.2, "1 s"},   {0, "1 s"},      {-30, "1 s"},    {59.4, "59 s"},
        {59.5, "1 min"}, {89, "1 min"}, {90, "2 min"},   {2275, "38 min"}, {NAN, "1 s"},
        {-INFINITY, "1 s"}, {INFINITY, "16666667 min"}, {1e308, "16666667 min"},
    };
    for (const Case& c : left) EXPECT_EQ(fmt_time_left(c.secs), c.want) << c.secs;
    LangScope ru(LANG_RU);
    EXPECT_EQ(fmt_time_left(20), "20 \xD1\x81");                            // 20 с
    EXPECT_EQ(fmt_time_left(600), "10 \xD0\xBC\xD0\xB8\xD0\xBD");        // 10 мин
}
