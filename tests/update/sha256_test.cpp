// SHA-256 against the FIPS 180 examples, on the CPU's SHA instructions and on
// the portable loop, and the same digest however the input is split.
#include "update/update.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string digest(const std::string& s) {
    Sha256 h;
    h.add(s.data(), s.size());
    return h.hex();
}

struct ShaCase {
    const char* name;
    std::string input;
    const char* hex;
};

const ShaCase FIPS[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256Impl : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!sha256_use(GetParam())) GTEST_SKIP() << "this CPU cannot run " << GetParam();
    }
    void TearDown() override { sha256_use(sha256_best()); }
};

TEST_P(Sha256Impl, FipsExamples) {
    for (const ShaCase& c : FIPS) EXPECT_EQ(digest(c.input), c.hex) << c.name;
}

// Every split point of a text that spans several blocks, and byte by byte:
// the buffering must never change the digest.
TEST_P(Sha256Impl, SplitAtEveryOffset) {
    std::string text;
    for (int i = 0; i < 300; i++) text += (char)(i * 7 + 3);
    std::string whole = digest(text);
    for (size_t cut = 0; cut <= text.size(); cut++) {
        Sha256 h;
        h.add(text.data(), cut);
        h.add(text.data() + cut, text.size() - cut);
        ASSERT_EQ(h.hex(), whole) << "split at " << cut;
    }
    Sha256 h;
    for (char c : text) h.add(&c, 1);
    EXPECT_EQ(h.hex(), whole);
}

// Padding edges (the length field does or does not fit after the 0x80 byte)
// and odd and even block counts: every implementation agrees with the
// portable loop.
TEST_P(Sha256Impl, LengthsAroundBlockEdges) {
    for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 191, 192, 193, 320, 1000}) {
        std::string text;
        for (size_t i = 0; i < n; i++) text += (char)(i * 31 + 7);
        std::string ours = digest(text);
        sha256_use("portable");
        std::string portable = digest(text);
        sha256_use(GetParam());
        EXPECT_EQ(ours, portable) << n << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Sha256, Sha256Impl, testing::Values("sha", "avx2", "portable"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
