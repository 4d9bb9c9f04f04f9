/*
 * Checks how versions are parsed and compared, and how they are read from VERSION.txt in a package
 * folder, using tables of inputs and expected answers. The comparison table hands pairs of strings
 * to version_newer; the file table writes each content to a fresh folder and asks for both the
 * display line and the bare version. Text that yields no version gives an empty string from
 * package_version and false from version_newer.
 */
#include "update/update.h"
#include "tests/support.h"

#include <gtest/gtest.h>

// newer is true only when a is strictly greater; equal versions, or a side that does not parse,
// expect false.
struct NewerCase {
    const char* a;
    const char* b;
    bool newer;
};

// Numbers compare by value, so 1.10.0 beats 1.9.7. Text after the third number does not count:
// 1.2.3-fix and 1.2.3 are equal in both directions.
TEST(Version, Newer) {
    const NewerCase cases[] = {
        {"release-1.4.10", "1.4.9", true},
        {"1.4.9", "release-1.4.10", false},
        {"release 2.0", "1.0.0", false},
        {"1.0.0", "release 2.0", false},
        {"1.2.3", "1.2.3-fix", false},
        {"1.2.3-fix", "1.2.3", false},
        {"1.2.3", "1.2.3", false},
        {"2.0.0", "1.99.99", true},
        {"1.10.0", "1.9.7", true},
        {"1.2.4", "1.2.3", true},
        {"1.2.3", "1.2.4", false},
        {"v0.2.0 build 41", "0.1.9", true},
        {"02.10.3-rc", "2.10.2", true},
        {"", "1.0.0", false},
        {"1.0.0", "", false},
        {"no digits", "also none", false},
        {"1.a.2", "0.0.0", false},
        // A number that does not fit in 32 bits makes no version, whatever it
        // would wrap to.
        {"v99999999999.0.0", "1.0.0", false},
        {"v4294967297.0.0", "0.9.0", false},
        {"1.0.0", "v4294967297.0.0", false},
        {"2147483647.0.0", "2147483646.9.9", true},
        {"2147483648.0.0", "0.0.1", false},
        {"1.0.99999999999999999999999", "1.0.0", false},
        // What "%d" reads after a dot: blanks and a sign.
        {"1. 2.3", "1.1.9", true},
        {"1.-2.3", "1.-3.0", true},
        {"1.+2.3", "1.2.2", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// line is what follows "Quillmarch " without trailing CR, LF and spaces. version is its three
// numbers written out again, so 02.10.3-rc becomes 2.10.3, or empty when they do not parse.
struct FileCase {
    const char* name;
    std::string content;
    std::string line;
    std::string version;
};

TEST(Version, PackageFile) {
    const FileCase cases[] = {
        {"plain", "Quillmarch 0.2.0 build 41\n", "0.2.0 build 41", "0.2.0"},
        {"CRLF end", "Quillmarch 1.4.3\r\n", "1.4.3", "1.4.3"},
        {"blank lines at the end", "Quillmarch 1.4.3\n\n\r\n \n", "1.4.3", "1.4.3"},
        {"tab at the end stays", "Quillmarch 1.4.3\t", "1.4.3\t", "1.4.3"},
        {"inner lines stay", "Quillmarch 1.0.0\nbuilt here\n", "1.0.0\nbuilt here", "1.0.0"},
        {"leading zeros and words", "Quillmarch 02.10.3-rc", "02.10.3-rc", "2.10.3"},
        {"only two numbers", "Quillmarch 2.0\n", "2.0", ""},
        {"no number", "Quillmarch dev\n", "dev", ""},
        {"nothing after the word", "Quillmarch \n", "", ""},
        {"lower-case product word", "quillmarch 1.2.3\n", "", ""},
        {"no space after the word", "Quillmarch1.2.3\n", "", ""},
        {"another product", "Other 1.2.3\n", "", ""},
        {"empty file", "", "", ""},
        {"a major too large for 32 bits", "Quillmarch 99999999999.0.0\n", "99999999999.0.0", ""},
        {"the largest major that fits", "Quillmarch 2147483647.0.1\n", "2147483647.0.1", "2147483647.0.1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_TRUE(write_file(dir / "VERSION.txt", c.content));
        EXPECT_EQ(package_version_line(dir.path), c.line) << c.name;
        EXPECT_EQ(package_version(dir.path), c.version) << c.name;
    }
}

// A missing file or folder reads the same as an empty file.
TEST(Version, MissingFile) {
    TempDir dir;
    EXPECT_EQ(package_version_line(dir.path), "");
    EXPECT_EQ(package_version(dir.path), "");
    EXPECT_EQ(package_version(dir / "no-such-folder"), "");
}
