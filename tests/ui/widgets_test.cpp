// Tests of the widget logic that needs no window: option lookup, path and
// name shortening, rich-text layout, number text, slider values and the
// placement of a dropdown list. Text widths come from fake measures.
#include "ui/texts.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Switches the global language for the lifetime of the object, so a failing expectation or an
// early return from a test cannot leave another language set for the tests that follow.
struct LangScope {
    // A default member initialiser runs before the constructor body, so this holds the previous
    // language even though the constructor assigns g_lang.
    uint32_t saved = g_lang;
    explicit LangScope(uint32_t lang) { g_lang = lang; }
    ~LangScope() { g_lang = saved; }
};

// Every byte 7 units wide.
float per_byte(const void*, const char* b, const char* e) { return 7.0f * (e - b); }

// Every character (lead byte) 7 units wide.
float per_char(const void*, const char* b, const char* e) {
    // Sums of 7 are exact in float at these lengths, so the tables can use widths that fit exactly
    // and widths one unit short without a tolerance.
    float w = 0;
    for (; b < e; b++)
        if (((unsigned char)*b & 0xC0) != 0x80) w += 7;
    return w;
}

// Position 0 and the end count as boundaries whatever byte is there. This matches utf8_starts,
// which gives index 0 as a start even for a stray continuation byte.
bool is_boundary(const std::string& s, size_t at) {
    return at == 0 || at >= s.size() || ((unsigned char)s[at] & 0xC0) != 0x80;
}

// Counts starts, not valid characters: three stray continuation bytes at the front of a string
// count as one, and further in they belong to the character before them.
size_t count_chars(const std::string& s) { return utf8_starts(s).size(); }

// Three bytes in UTF-8, so it is 21 units wide under per_byte but 7 under per_char. Expected
// results depend on which measure a test passes.
const std::string ELL = "\u2026";

TEST(OptIndex, FindsFirstMatchWithAlias) {
    const Opt sharp[] = {{"25", "25%"}, {"", "sharp_default"}, {"75", "75%"}, {"25", "again"}};
    // A list without a "" entry: an empty value then has nothing to select and gives -1 instead of
    // falling back to the first option.
    const Opt no_empty[] = {{"low", "Low"}, {"high", "High"}, {"ultra", "Ultra"}};
    struct Case {
        const Opt* list;
        // The list is held as a pointer, which loses the array length, so n must equal the number
        // of entries in the array named beside it.
        int n;
        const char* value;
        // A stored text that means the same as the "" entry. With alias "50" the value "50"
        // selects index 1 of sharp; with an empty alias it matches nothing and gives -1.
        const char* alias;
        int want;
    } cases[] = {
        {sharp, 4, "", "", 1},
        {sharp, 4, nullptr, "", 1},     // absent value selects the "" entry
        {sharp, 4, "50", "50", 1},      // explicitly stored default
        {sharp, 4, "50", "", -1},
        {sharp, 4, "", "50", 1},
        {sharp, 4, "75", "50", 2},
        {sharp, 4, "25", "", 0},        // present twice: the first
        {sharp, 4, "2", "", -1},        // no prefix matching
        {no_empty, 3, "", "", -1},
        {no_empty, 3, "ultra", "", 2},
        {no_empty, 3, "Ultra", "", -1},  // values compare exactly, labels never
    };
    for (const Case& c : cases)
        EXPECT_EQ(opt_index(c.list, c.n, c.value, c.alias), c.want)
            << (c.value ? c.value : "(null)") << " alias " << c.alias;
    EXPECT_EQ(opt_index(sharp, "50", "50"), 1);  // array overload knows the length
}

// A start is index 0 or a byte whose top two bits are not 10. 0xFF and 0xFE are invalid in UTF-8
// but pass that test, so they count as one character apiece.
TEST(Utf8Starts, MarksLeadBytes) {
    struct Case {
        std::string s;
        std::vector<size_t> want;
    } cases[] = {
        {"", {}},
        {"abc", {0, 1, 2}},
        {"\xD0\x9F\xD1\x80", {0, 2}},              // "Пр"
        {"a\xE2\x80\xA6" "b", {0, 1, 4}},         // a…b
        {"\xF0\x9F\x98\x80x", {0, 4}},            // four-byte character
        {"\x80\x80" "a", {0, 2}},                 // stray continuation bytes stay with the start
        {"\xFF\xFE", {0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_starts(c.s), c.want) << c.s;
}

// The dots cost 21 units under per_byte. "Hello" at 34 leaves 13, room for one letter. The
// Cyrillic word at 48 leaves 27, which would hold three bytes, but letters take two, so one letter
// stays. An empty text is 0 wide and fits width 0, so it comes back without dots.
TEST(ShortenEnd, ExactResults) {
    struct Case {
        std::string text;
        float width;
        std::string want;
    } cases[] = {
        {"Hello", 35, "Hello"},  // fits exactly
        {"Hello", 34, "H..."},
        {"Hello", 28, "H..."},
        {"Hello", 27, "..."},    // nothing left: the dots alone
        {"Hello", 0, "..."},
        {"", 0, ""},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 50, "\xD0\x9F\xD1\x80..."},  // Привет -> Пр...
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 48, "\xD0\x9F..."},
        {"ab\xE2\x80\xA6" "cd", 48, "ab..."},     // never keeps part of …
        {"a b \"c\" d's", 49, "a b ..."},
    };
    for (const Case& c : cases) EXPECT_EQ(shorten_end(c.text, c.width, per_byte, nullptr), c.want) << c.text;
}

// The folder picker cuts names with the single character "…" instead of
// three dots, still after a whole character.
TEST(ShortenEnd, WithEllipsisCharacter) {
    struct Case {
        std::string text;
        float width;
        std::string want;
    } cases[] = {
        {"Hello", 35, "Hello"},
        {"Hello", 34, "Hel" + ELL},  // … is one character, 7 units
        {"Hello", 13, ELL},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 28, "\xD0\x9F\xD1\x80\xD0\xB8" + ELL},  // Привет -> При…
    };
    // per_char matters here: at width 34 the … costs 7 and leaves 27 for three letters. Under
    // per_byte it would cost 21 and leave room for one.
    for (const Case& c : cases)
        EXPECT_EQ(shorten_end(c.text, c.width, per_char, nullptr, ELL.c_str()), c.want) << c.text << " " << c.width;
}

// Whatever the width: the text itself, or a prefix cut at a character
// boundary plus "...", which fits unless it is the bare dots.
TEST(ShortenEnd, NeverSplitsACharacter) {
    // Besides valid text these hold stray continuation bytes, a lead byte with nothing after it
    // and bytes that UTF-8 does not use, because names on disk need not be valid UTF-8.
    const std::string texts[] = {
        "\xD0\x9C\xD0\xBE\xD0\xB9 \xD0\xBC\xD0\xBE\xD0\xB4",  // Мой мод
        "emoji \xF0\x9F\x98\x80\xF0\x9F\x98\x80 end",
        "bad \x80\x80\x80 bytes \xC3",
        "\xFF\xFE\xFD",
        "quotes \"'\" and  spaces",
    };
    for (const std::string& t : texts)
        for (float w = 0; w <= 200; w += 3)
            for (Measure m : {per_byte, per_char}) {
                std::string r = shorten_end(t, w, m, nullptr);
                if (r == t) {
                    // An unchanged text is right only when it fits, otherwise returning the input
                    // as it came would pass this test.
                    EXPECT_LE(m(nullptr, t.data(), t.data() + t.size()), w);
                    continue;
                }
                // Must stop the test: with fewer than 3 bytes the unsigned subtraction below would
                // wrap and substr would throw.
                ASSERT_GE(r.size(), 3u);
                ASSERT_EQ(r.substr(r.size() - 3), "...");
                std::string head = r.substr(0, r.size() - 3);
                EXPECT_EQ(t.compare(0, head.size(), head), 0) << t << " / " << r;
                EXPECT_TRUE(is_boundary(t, head.size())) << t << " / " << r;
                // The bare dots are the last resort and may be wider than asked, for example 21
                // units at width 0, so the width is checked only when some text was kept.
                if (!head.empty()) {
                    EXPECT_LE(m(nullptr, r.data(), r.data() + r.size()), w);
                }
            }
}

// Head and tail have the same number of characters, starting from half the path. For 12 letters at
// 83: 6+6 needs 105 units with the …, 5+5 needs 91, 4+4 needs 77 and fits. The floor is 2+2,
// returned even when too wide, so "abcd" at width 1 gains a … without losing a letter.
TEST(ShortenMiddle, ExactResults) {
    struct Case {
        std::string path;
        float width;
        std::string want;
    } cases[] = {
        {"/a/b", 28, "/a/b"},                   // fits
        {"abc", 1, "abc"},                      // under 4 characters: whole
        {"\xD0\xB4\xD0\xBE\xD0\xBC", 1, "\xD0\xB4\xD0\xBE\xD0\xBC"},  // дом, 3 characters
        {"abcdefghijkl", 84, "abcdefghijkl"},
        {"abcdefghijkl", 83, "abcd" + ELL + "ijkl"},  // 6+6 and 5+5 are too wide
        {"abcdefghijkl", 77, "abcd" + ELL + "ijkl"},
        {"abcdefghijkl", 76, "abc" + ELL + "jkl"},
        {"abcdefghijkl", 48, "ab" + ELL + "kl"},      // nothing fits: head of 2
        {"abcdefgh", 55, "ab" + ELL + "gh"},
        {"abcde", 1, "ab" + ELL + "de"},
        {"abcd", 1, "ab" + ELL + "cd"},
    };
    for (const Case& c : cases) EXPECT_EQ(shorten_middle(c.path, c.width, per_byte, nullptr), c.want) << c.path;
}

// Shortened paths are a head and a tail of the path around one …, both cut
// at character boundaries; they fit unless the head is down to 2 characters.
TEST(ShortenMiddle, KeepsBothEndsWhole) {
    // About 2.7 KB of numbered folders. The numbers differ, so a tail taken from the wrong place
    // would not match the end of the path.
    std::string very_long = "/";
    for (int i = 0; i < 400; i++) very_long += "dir" + std::to_string(i) + "/";
    const std::string paths[] = {
        "/home/user/Games/some/very/long/folder",
        "/home/\xD0\xB8\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA/\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B/\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0",
        "/mnt/My \"Games\"/it's here/with  spaces/file name.txt",
        "/bad/\x80\x80\x80/\xFF\xFE/bytes\xC3",
        "C:\\\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\\x",
        very_long,
    };
    for (const std::string& p : paths)
        for (float w : {0.f, 20.f, 50.f, 100.f, 150.f, 200.f, 280.f, 400.f, 1000.f})
            for (Measure m : {per_byte, per_char}) {
                std::string r = shorten_middle(p, w, m, nullptr);
                // The whole path came back, so there is no … to split at.
                if (r == p) continue;
                // The first … found is the inserted one, because none of the paths contains that
                // character itself.
                size_t at = r.find(ELL);
                ASSERT_NE(at, std::string::npos) << p;
                std::string head = r.substr(0, at), tail = r.substr(at + ELL.size());
                EXPECT_EQ(p.compare(0, head.size(), head), 0) << p << " / " << r;
                // Guards the subtraction in the next check: a tail longer than the path would wrap
                // the offset and make compare throw.
                ASSERT_LE(tail.size(), p.size());
                EXPECT_EQ(p.compare(p.size() - tail.size(), tail.size(), tail), 0) << p << " / " << r;
                EXPECT_TRUE(is_boundary(p, head.size()));
                EXPECT_TRUE(is_boundary(p, p.size() - tail.size()));
                // Head and tail must not overlap, or characters in the middle of the path would be
                // shown twice.
                EXPECT_LE(head.size() + tail.size(), p.size());
                EXPECT_GE(count_chars(tail), 1u);
                // Too wide is accepted at the floor of two head characters, since the search gives
                // up there. With a longer head there was still something to drop.
                if (m(nullptr, r.data(), r.data() + r.size()) > w) {
                    EXPECT_EQ(count_chars(head), 2u) << r;
                }
            }
    // The example path keeps its start and end at a usual card width.
    std::string r = shorten_middle(paths[0], 200, per_byte, nullptr);
    // rfind with position 0 is a starts-with test. The path is 38 bytes, 266 units; at 200 the cut
    // keeps 12 bytes of either end, 189 units with the …, giving "/home/user/G…/long/folder".
    EXPECT_EQ(r.rfind("/home/", 0), 0u) << r;
    EXPECT_EQ(r.substr(r.size() - 6), "folder") << r;
}

// The plain searches the shortening must agree with: one character less at
// a time, each candidate measured whole.
std::string middle_by_steps(const std::string& path, float width, Measure m) {
    // Measures a candidate as one string, … or dots included, so the reference makes no assumption
    // about widths adding up.
    auto w = [&](const std::string& s) { return m(nullptr, s.data(), s.data() + s.size()); };
    std::vector<size_t> st = utf8_starts(path);
    size_t n = st.size();
    if (w(path) <= width || n < 4) return path;
    std::string c;
    // st[h] is where the head of h characters ends and st[n - h] is where the last h begin. With n
    // at least 4, h starts at 2 or more, so the loop runs at least once, and stopping at 2 keeps
    // the unsigned counter from wrapping.
    for (size_t h = n / 2; h >= 2; h--) {
        c = path.substr(0, st[h]) + ELL + path.substr(st[n - h]);
        if (w(c) <= width) return c;
    }
    // Reached when even 2+2 is too wide; c still holds that last candidate, which is the wanted
    // floor.
    return c;
}

std::string end_by_steps(const std::string& text, float width, Measure m) {
    auto w = [&](const std::string& s) { return m(nullptr, s.data(), s.data() + s.size()); };
    if (w(text) <= width) return text;
    std::vector<size_t> st = utf8_starts(text);
    // k is the number of characters kept. At k == st.size() there is no next start to read, so the
    // text's own end is used. An empty text has no starts, skips the loop and gives the bare dots.
    for (size_t k = st.size(); k >= 1; k--)
        if (w(text.substr(0, k < st.size() ? st[k] : text.size()) + "...") <= width)
            return text.substr(0, k < st.size() ? st[k] : text.size()) + "...";
    return "...";
}

TEST(Shorten, AgreesWithTheStepByStepSearch) {
    const std::string texts[] = {
        "/home/user/Games/some/very/long/folder",
        "/home/\xD0\xB8\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA/\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B/x",
        "/bad/\x80\x80\x80/\xFF\xFE/bytes\xC3",
        "abcd",
        "a\nb\nlong second line",
        "",
    };
    // Steps of 3.5 land on multiples of 7 and halfway between them, so exact fits and near misses
    // are both compared. Negative widths reach the case where even an empty text does not fit.
    for (const std::string& t : texts)
        for (float w = -7; w <= 300; w += 3.5f)
            for (Measure m : {per_byte, per_char}) {
                // At width -7 an empty path comes back empty, since it has fewer than 4
                // characters, while the end cut on the next line gives "..." for the same input.
                EXPECT_EQ(shorten_middle(t, w, m, nullptr), middle_by_steps(t, w, m)) << t << " " << w;
                EXPECT_EQ(shorten_end(t, w, m, nullptr), end_by_steps(t, w, m)) << t << " " << w;
            }
}

// Bytes measured, summed over the calls (ctx points at the sum); 7 units a character.
float counting(const void* ctx, const char* b, const char* e) {
    *(size_t*)ctx += (size_t)(e - b);
    return per_char(nullptr, b, e);
}

// Paths of up to 256 KB: the same ends as a short one, and measured in
// about the bytes shown, not once per character dropped.
TEST(Shorten, HugePaths) {
    const std::string latin = "/mnt/games/", cyrillic = "/\xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B/";  // /игры/
    struct Case {
        std::string unit;
        size_t bytes;
        float width;
        // The largest k for which 2k + 1 characters fit, but at least 2. Width 700 holds 100
        // characters, so 49 + 1 + 49 = 99.
        size_t keep;  // characters of each end kept by the middle cut
    } cases[] = {
        {latin, 16 << 10, 280, 19},  // 19 + … + 19 = 39 characters of 40
        {latin, 64 << 10, 280, 19},
        {latin, 256 << 10, 280, 19},
        {cyrillic, 256 << 10, 700, 49},
        {latin, 256 << 10, 14, 2},   // nothing fits: 2 + … + 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " " + c.unit);
        std::string path;
        while (path.size() < c.bytes) path += c.unit;
        // An ending unlike the repeated unit, so a tail cut at the wrong repetition cannot pass by
        // looking the same.
        path += "Embervale";
        std::vector<size_t> st = utf8_starts(path);
        size_t n = st.size();
        size_t measured = 0;
        std::string r = shorten_middle(path, c.width, counting, &measured);
        EXPECT_EQ(r, path.substr(0, st[c.keep]) + ELL + path.substr(st[n - c.keep]));
        // Allows one pass over the whole path plus as much again for the search. Dropping one
        // character at a time would measure about 67 million bytes for the 16 KB path, against a
        // limit of about 33 thousand.
        EXPECT_LE(measured, 2 * path.size()) << "measured once per character dropped";
        // The counter adds up over calls, so it is cleared to give the end cut its own budget.
        measured = 0;
        std::string e = shorten_end(path, c.width, counting, &measured);
        // Width 280 holds 40 characters, 37 of them before the dots. At width 14 this wraps to a
        // huge number, which is harmless because the next line reads st[k] only from width 28 up,
        // where one character and the dots fit.
        size_t k = (size_t)(c.width / 7) - 3;  // characters before "..."
        EXPECT_EQ(e, c.width >= 28 ? path.substr(0, st[k]) + "..." : "...");
        EXPECT_LE(measured, 2 * path.size());
    }
}

struct Placed {
    int run;
    std::string word;
    float x;
    int line;
};

// Runs rich_layout with a space width of 7 and copies each word out of its run, so tests can
// compare words as text. The begin and end of a word are offsets into the text of its own run, not
// into the joined text.
std::vector<Placed> layout(const std::vector<::Run>& runs, float width) {
    std::vector<Placed> out;
    for (const RichWord& w : rich_layout(runs.data(), (int)runs.size(), width, 7, per_byte, nullptr)) {
        std::string word(runs[w.run].text + w.begin, runs[w.run].text + w.end);
        EXPECT_FLOAT_EQ(w.w, 7.0f * word.size()) << word;
        out.push_back({w.run, word, w.x, w.line});
    }
    return out;
}

void expect_layout(const std::vector<::Run>& runs, float width, const std::vector<Placed>& want) {
    std::vector<Placed> got = layout(runs, width);
    // Stops before the loop would index past the shorter list. The message reads the first run, so
    // runs must not be empty.
    ASSERT_EQ(got.size(), want.size()) << runs[0].text;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].run, want[i].run) << i;
        EXPECT_EQ(got[i].word, want[i].word) << i;
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << got[i].word;
        EXPECT_EQ(got[i].line, want[i].line) << got[i].word;
    }
}

TEST(RichLayout, WordsGapsAndLines) {
    const char* link = "https://example.org/log";
    struct Case {
        const char* name;
        // The leading :: is needed because a TEST body is a member of a class derived from
        // testing::Test, where plain Run would find that class's own function.
        std::vector<::Run> runs;
        float width;
        // x is the end of the previous word, plus 7 if a space lies between them: "See" ends at
        // 21, so "the" starts at 28. A word may end exactly at the width: "bbb" runs from 28 to 49
        // and stays on a line of 49. "bb" joined to "aaaa" would end at 42, so at width 40 it
        // wraps.
        std::vector<Placed> want;
    } cases[] = {
        {"single spaces between runs",
         {{"See the ", 1, nullptr}, {"log", 2, link}, {" for details.", 1, nullptr}},
         650,
         {{0, "See", 0, 0}, {0, "the", 28, 0}, {1, "log", 56, 0}, {2, "for", 84, 0}, {2, "details.", 112, 0}}},
        {"runs joined inside a word",
         {{"foo", 1, nullptr}, {"bar", 2, link}, {"baz qux", 1, nullptr}},
         650,
         {{0, "foo", 0, 0}, {1, "bar", 21, 0}, {2, "baz", 42, 0}, {2, "qux", 70, 0}}},
        {"a space on either side separates",
         {{"a", 1, nullptr}, {" b", 1, nullptr}, {"c ", 1, nullptr}, {"d", 1, nullptr}},
         650,
         {{0, "a", 0, 0}, {1, "b", 14, 0}, {2, "c", 21, 0}, {3, "d", 35, 0}}},
        {"repeated spaces count once, a newline is part of a word",
         {{"  a   b\nc  ", 1, nullptr}},
         650,
         {{0, "a", 0, 0}, {0, "b\nc", 14, 0}}},
        {"wraps when the next word passes the width",
         {{"aaa bbb ccc", 1, nullptr}},
         49,
         {{0, "aaa", 0, 0}, {0, "bbb", 28, 0}, {0, "ccc", 0, 1}}},
        {"one unit less moves the second word down",
         {{"aaa bbb ccc", 1, nullptr}},
         48,
         {{0, "aaa", 0, 0}, {0, "bbb", 0, 1}, {0, "ccc", 0, 2}}},
        {"a word wider than the line is not broken",
         {{"abcdefghij xy", 1, nullptr}},
         30,
         {{0, "abcdefghij", 0, 0}, {0, "xy", 0, 1}}},
        {"a wrapped line starts without a gap",
         {{"aaaa", 1, nullptr}, {" bb", 2, link}},
         40,
         {{0, "aaaa", 0, 0}, {1, "bb", 0, 1}}},
        {"a joined fragment that does not fit wraps alone",
         {{"aaaa", 1, nullptr}, {"bb", 2, link}},
         40,
         {{0, "aaaa", 0, 0}, {1, "bb", 0, 1}}},
    };
    for (const Case& c : cases) {
        // expect_layout reports from its own lines, so the trace is what names the failing case.
        SCOPED_TRACE(c.name);
        expect_layout(c.runs, c.width, c.want);
    }
}

TEST(RichLayout, EmptyRunsPlaceNothing) {
    // One run has no text and one has only spaces; neither may produce a zero-width word.
    std::vector<::Run> runs = {{"", 1, nullptr}, {"   ", 1, nullptr}};
    EXPECT_TRUE(layout(runs, 100).empty());
}

// The decimals are a fixed count with rounding, and the language changes only the decimal mark:
// 1000.5 gets no thousands separator in either.
TEST(NumText, FollowsLanguage) {
    struct Case {
        double value;
        int decimals;
        const char* en;
        const char* ru;
    } cases[] = {
        {1.5, 1, "1.5", "1,5"},
        {2, 0, "2", "2"},
        {0.126, 2, "0.13", "0,13"},
        {-3.25, 2, "-3.25", "-3,25"},
        {1000.5, 1, "1000.5", "1000,5"},
    };
    for (const Case& c : cases) {
        {
            // The inner block ends this scope before the Russian one begins, so the second scope
            // saves the original language and not English.
            LangScope en(LANG_EN);
            EXPECT_EQ(num_text(c.value, c.decimals), c.en);
        }
        LangScope ru(LANG_RU);
        EXPECT_EQ(num_text(c.value, c.decimals), c.ru);
    }
}

// The mouse position becomes a fraction of the width, then a value, then the nearest step counted
// from min. At 164 the fraction is 0.32, which is 3.2 above min 10; the nearest step of 2 is 4,
// giving 14. With step 4 and max 10 the right end would snap to 12, so clamping has to come after
// snapping.
TEST(Slider, DragValueSnapsAndClamps) {
    struct Case {
        float mouse, x, width, min, max, step, want;
    } cases[] = {
        {100, 100, 200, 0, 50, 1, 0},
        {300, 100, 200, 0, 50, 1, 50},
        {900, 100, 200, 0, 50, 1, 50},   // past the right end
        {-50, 100, 200, 0, 50, 1, 0},    // past the left end
        {200, 100, 200, 0, 50, 1, 25},
        {203, 100, 200, 0, 50, 1, 26},   // 25.75 rounds to 26
        {201, 100, 200, 0, 50, 1, 25},
        {190, 100, 200, 0, 100, 25, 50},  // 45 snaps to 50
        {164, 100, 200, 10, 20, 2, 14},   // min offsets the steps
        {300, 100, 200, 0, 10, 4, 10},    // snapping never passes max
        {150, 100, 200, 0.5f, 2.0f, 0.5f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(slider_drag_value(c.mouse, c.x, c.width, c.min, c.max, c.step), c.want)
            << c.mouse << " in " << c.min << ".." << c.max << " step " << c.step;
}

// One step is added or taken away and the result is clamped: 48 + 5 is 53, which becomes 50, and
// 0.5 - 0.25 stays at the minimum of 0.5.
TEST(Slider, KeyStepsStayInRange) {
    struct Case {
        float value;
        int dir;
        float min, max, step, want;
    } cases[] = {
        {50, 1, 0, 50, 1, 50},  // d-pad right at the maximum
        {0, -1, 0, 50, 1, 0},
        {10, 1, 0, 50, 1, 11},
        {10, -1, 0, 50, 1, 9},
        {48, 1, 0, 50, 5, 50},
        {0.5f, -1, 0.5f, 2.0f, 0.25f, 0.5f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(slider_step_value(c.value, c.dir, c.min, c.max, c.step), c.want) << c.value << " " << c.dir;
}

TEST(Dropdown, PlacementAndScroll) {
    struct Case {
        const char* name;
        // The vertical middle of the closed box, not its top: the box reaches 16 units either way,
        // and 4 more separate it from the list.
        float y;
        // current is the index of the chosen entry, or -1 for none, which leaves the list
        // unscrolled.
        int n, current;
        float win_top, win_bottom;
        bool up;
        // A full list takes 30 units an entry plus 8, so 3 entries need 98. The space available
        // ends 8 units short of the window edge: at y 400 upwards that is 400 - 20 - 8 = 372.
        // Entry 12 has its middle at 12 * 30 + 4 + 15 = 379, and half the height less gives the
        // scroll of 193.
        float top, height, scroll;
    } cases[] = {
        {"13 entries near the bottom open upwards, current centred", 400, 13, 12, 0, 480, true, 8, 372, 193},
        {"short list opens below without scrolling", 100, 3, 1, 0, 480, false, 120, 98, 0},
        {"equal room stays below", 240, 13, 6, 0, 480, false, 260, 212, 93},
        {"scroll never negative", 240, 13, 0, 0, 480, false, 260, 212, 0},
        {"no current entry", 240, 13, -1, 0, 480, false, 260, 212, 0},
        {"box below the window bottom", 470, 5, 0, 0, 480, true, 292, 158, 0},
        {"at least 38 high", 30, 5, 0, 0, 60, false, 50, 38, 0},
        {"window offset", 620, 4, 0, 500, 700, true, 508, 92, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropPlace p = dropdown_place(c.y, c.n, c.current, c.win_top, c.win_bottom);
        EXPECT_EQ(p.up, c.up);
        EXPECT_FLOAT_EQ(p.top, c.top);
        EXPECT_FLOAT_EQ(p.height, c.height);
        EXPECT_FLOAT_EQ(p.scroll, c.scroll);
        // Upwards lists end 4 units above the box, downwards ones start 4 below it.
        if (p.up) {
            // Ties the bottom edge to the box whatever the height, so a list cut short by the
            // window still touches the same gap.
            EXPECT_FLOAT_EQ(p.top + p.height, c.y - 20);
        } else {
            EXPECT_FLOAT_EQ(p.top, c.y + 20);
        }
    }
}

}  // namespace
