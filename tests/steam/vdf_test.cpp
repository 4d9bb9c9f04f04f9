// The binary key-value reader and writer: documents built byte by byte here
// (not by the writer under test) are read, checked and written back to the
// same bytes; broken and hostile ones are refused with a reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "steam/vdf.h"
#include "tests/steam/vdf_bytes.h"

namespace {


// A shortcuts file as another program writes it: two entries, one with tags.
std::string foreign_file() {
    // The id has its top bit set on purpose. A signed 32-bit reading of 0x9A1B2C3D is negative,
    // which is why the check further down casts int_of back to uint32_t before comparing. In the
    // file it stands low byte first: 3D 2C 1B 9A.
    std::string e0 = i32("appid", 0x9A1B2C3D) + str("AppName", "Celeste") + str("Exe", "\"/games/Celeste/Celeste\"") +
                     str("StartDir", "\"/games/Celeste/\"") + str("icon", "") + str("LaunchOptions", "") +
                     i32("IsHidden", 0) + i32("LastPlayTime", 1700000000) +
                     map("tags", str("0", "Platformer") + str("1", "Favourites"));
    // The second entry spells its keys "appname" and "exe" in lower case, where the first has
    // "AppName" and "Exe". Asking the first for "appname" and this one for "Exe" tests the
    // case-blind lookup both ways. Its tags map is present but empty.
    std::string e1 = i32("appid", 0x80000001) + str("appname", "Emulator") + str("exe", "/usr/bin/emu") +
                     str("StartDir", "/usr/bin") + map("tags", "");
    // The bytes finish with four end bytes in a row: for the empty tags, entry "1", "shortcuts"
    // and the document itself.
    return doc(map("shortcuts", map("0", e0) + map("1", e1)));
}

struct ReadCase {
    const char* name;
    std::string bytes;
    bool ok;
    // Looked for with find, so an empty text matches whatever reason was given.
    const char* why;  // part of the reason when refused
    // Runs after a successful read, so refused cases can leave it null.
    std::function<void(const VdfNode&)> check;
};

}  // namespace

TEST(Vdf, ReadsAndWritesBackByteForByte) {
    // Values holding zero bytes are built with an explicit length, because a plain literal would
    // stop at its first zero. The wide text is 6 bytes in the file, two units and a zero unit. Its
    // node must hold the 4 bytes before that zero unit.
    std::string every_type = doc(map(
        "all", str("s", "text") + i32("i", 0xFFFFFFFF) + "\x03" + z("f") + std::string("\x00\x00\x80\x3F", 4) + "\x04" +
                   z("p") + std::string("\x01\x02\x03\x04", 4) + "\x05" + z("w") + std::string("A\0B\0\0\0", 6) +
                   "\x06" + z("c") + std::string("\xFF\x00\x00\x80", 4) + "\x07" + z("u") + std::string(8, '\xAB') +
                   "\x0A" + z("l") + std::string(8, '\x01')));
    // Both the map and the document close with 0x0B here. The write-back check expects 0x0B again,
    // so the end byte that was read has to survive in the tree.
    std::string alt_end = std::string(1, '\0') + z("kv") + str("a", "b") + "\x0B" + "\x0B";
    const ReadCase cases[] = {
        {"empty file", "", true, "", [](const VdfNode& r) { EXPECT_TRUE(r.kids.empty()); }},
        {"only the end", "\x08", true, "", [](const VdfNode& r) { EXPECT_TRUE(r.kids.empty()); }},
        {"another program's file with entries and tags", foreign_file(), true, "",
         [](const VdfNode& r) {
             const VdfNode* s = r.find("shortcuts");
             ASSERT_NE(s, nullptr);
             ASSERT_EQ(s->kids.size(), 2u);
             EXPECT_EQ(s->kids[0].text("appname"), "Celeste") << "keys match in any case";
             EXPECT_EQ((uint32_t)s->kids[0].int_of("appid"), 0x9A1B2C3Du);
             EXPECT_EQ(s->kids[0].find("tags")->kids.size(), 2u);
             EXPECT_EQ(s->kids[1].text("Exe"), "/usr/bin/emu");
         }},
        {"every value type", every_type, true, "",
         [](const VdfNode& r) {
             const VdfNode& all = r.kids.at(0);
             ASSERT_EQ(all.kids.size(), 8u);
             EXPECT_EQ(all.int_of("i"), -1);
             EXPECT_EQ(all.find("w")->value, std::string("A\0B\0", 4));
             EXPECT_EQ(all.find("l")->value.size(), 8u);
         }},
        {"maps closed by the other end byte", alt_end, true, "",
         [](const VdfNode& r) { EXPECT_EQ(r.kids.at(0).text("a"), "b"); }},
        {"an unknown type", doc(map("m", "\x09" + z("x") + "abcd")), false, "unknown value type 9", nullptr},
        {"bytes after the end", foreign_file() + "\x08", false, "after the end", nullptr},
        {"a text without its end", doc(map("m", "\x01" + z("k") + "no end")), false, "", nullptr},
        {"a wide text without its end", "\x05" + z("w") + std::string("A\0B", 3), false, "wide text", nullptr},
        {"an integer cut short", "\x02" + z("k") + "ab", false, "cut short", nullptr},
        {"no end byte", "\x01" + z("k") + z("v"), false, "ends inside a map", nullptr},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        VdfNode root;
        std::string why;
        // A wrong outcome leaves the whole test, since the checks below depend on it; the cases
        // after it then do not run.
        ASSERT_EQ(vdf_read(c.bytes, root, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_TRUE(root.kids.empty()) << "a refused file gives no partial document";
            continue;
        }
        // A failed ASSERT inside a check returns from that lambda alone, so the write-back below
        // still runs.
        if (c.check) c.check(root);
        std::string out;
        ASSERT_TRUE(vdf_write(root, out, why)) << why;
        // An empty input is the one exception to byte-for-byte: it reads as an empty document,
        // which is written as a single end byte.
        EXPECT_EQ(out, c.bytes.empty() ? std::string("\x08") : c.bytes);
    }
}

// Every proper prefix of a good file is refused: a file Steam was still
// writing, or one cut off by a full disk, is never taken for a shorter list.
TEST(Vdf, RefusesEveryTruncation) {
    std::string full = foreign_file();
    // Starts at 1 because zero bytes are a valid empty document. The longest prefix lacks just the
    // document's own end byte.
    for (size_t n = 1; n < full.size(); n++) {
        VdfNode root;
        std::string why;
        EXPECT_FALSE(vdf_read(full.substr(0, n), root, why)) << "prefix of " << n << " bytes";
    }
}

TEST(Vdf, BoundsDepthEntriesAndSize) {
    // Opens the maps one inside the other, then closes them. A level costs 4 bytes, so 100,000
    // levels make 400,001 bytes with the document's end. The document itself is not counted as a
    // level: VDF_MAX_DEPTH maps below it must still be read.
    auto nested = [](int levels) {
        std::string open, close;
        for (int i = 0; i < levels; i++) open += std::string(1, '\0') + z("n"), close += "\x08";
        return open + close + "\x08";
    };
    // An entry takes 6 bytes: the type, the zero ending its empty key, and four of value. With the
    // end byte, many(2) is 13 bytes long.
    auto many = [](size_t n) {
        std::string b;
        b.reserve(n * 6 + 1);
        for (size_t i = 0; i < n; i++) b += i32("", 7);
        return b + "\x08";
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        const char* why;
    };
    // The expected reason also fixes which limit answers. The oversized file is nothing but end
    // bytes, so it would fail for bytes after the end too, yet it must be refused for its size.
    const Case cases[] = {
        {"nesting at the cap", nested(VDF_MAX_DEPTH), true, ""},
        {"nesting past the cap", nested(VDF_MAX_DEPTH + 1), false, "nesting deeper"},
        {"nesting of 100,000 levels", nested(100000), false, "nesting deeper"},
        {"entries at the cap", many(VDF_MAX_NODES), true, ""},
        {"entries past the cap", many(VDF_MAX_NODES + 1), false, "more than"},
        {"a file past the size cap", std::string(VDF_MAX_BYTES + 1, '\x08'), false, "larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VdfNode root;
        std::string why;
        EXPECT_EQ(vdf_read(c.bytes, root, why), c.ok) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// The writer refuses what it could not write back readably, instead of
// writing a file that reads as something else.
TEST(Vdf, WriterRefusesUnwritableValues) {
    struct Case {
        const char* name;
        VdfNode node;
    };
    // Hangs one node with the given fields under a plain root, so the writer meets the bad value
    // as an entry.
    auto with = [](uint8_t type, std::string key, std::string value) {
        VdfNode root, n;
        n.type = type, n.key = std::move(key), n.value = std::move(value);
        root.kids.push_back(n);
        return root;
    };
    // Written as they stand, these would change meaning. Key "a\0b" with text "v" would read as
    // key "a" with text "b", and the "v" would then be taken for a type byte. An integer of 3
    // bytes would swallow the byte after it.
    const Case cases[] = {
        {"a zero byte in a key", with(VDF_STRING, std::string("a\0b", 3), "v")},
        {"a zero byte in a text", with(VDF_STRING, "k", std::string("a\0b", 3))},
        {"an integer of 3 bytes", with(VDF_INT32, "k", "abc")},
        {"a wide text of odd length", with(VDF_WSTRING, "k", "abc")},
        {"a wide text with a zero unit inside", with(VDF_WSTRING, "k", std::string("A\0\0\0B\0", 6))},
        {"an end byte as a type", with(VDF_END, "k", "")},
        {"an unknown type", with(9, "k", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out, why;
        EXPECT_FALSE(vdf_write(c.node, out, why));
        EXPECT_FALSE(why.empty());
        // A refusal must leave no half-written document behind for a caller to save.
        EXPECT_TRUE(out.empty());
    }
}
