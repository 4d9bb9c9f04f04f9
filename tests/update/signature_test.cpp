// Release signatures in minisign's format: signatures made by the minisign
// program itself with the build's key pair are accepted, and every kind of
// damage is refused with its own answer; the compiled-in key is the build's.
#include <gtest/gtest.h>

#include <string>

#include "tests/support.h"
#include "tests/update/loopback.h"
#include "update/update.h"

namespace {

// The body goes into a fresh Prehash in one piece, and minisign_check gets the 64-byte digest, not
// the body. The answer comes back as text, so a failed case prints words instead of a bare code.
std::string prehash_check(const std::string& body, const std::string& sig, const std::string& key) {
    Prehash h;
    h.add(body.data(), body.size());
    uint8_t digest[64];
    h.finish(digest);
    return sig_check_text(minisign_check(sig, digest, key));
}

// Line n (from 0) of text, changed by f.
template <class F>
std::string with_line(const std::string& text, int n, F f) {
    std::string out;
    size_t at = 0;
    // A final newline starts no extra line, because the loop stops when at reaches the size. For
    // "a\nb\n" and n = 1, "a" is copied, "b" goes through f, and at is then 4.
    for (int i = 0; at < text.size(); i++) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl - at);
        if (i == n) line = f(line);
        out += line + "\n";
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// One base64 character of a line changed to another that decodes.
std::string flip(std::string line, size_t at) {
    // The new character always differs from the old one and is in the base64 alphabet, so the line
    // still decodes and has to fail at the signature check. at must lie inside the line.
    line[at] = line[at] == 'A' ? 'B' : 'A';
    return line;
}

TEST(Signature, Cases) {
    TempDir dir, other;
    ASSERT_TRUE(minisign_new_key(other.path));
    std::string body = "a launcher, or something like it\n";
    // 31 is odd, so these bytes run through all 256 values, NUL and newline included; the body has
    // to be handled by length, not as a C string.
    for (int i = 0; i < 5000; i++) body += (char)(i * 31);
    std::string file = dir / "Quillmarch.AppImage";
    write_file(file, body);
    ASSERT_TRUE(minisign_sign(file));
    // Signing writes to the same .minisig path again below, so the text is read before the next
    // call replaces it.
    std::string good = read_file(file + ".minisig");
    ASSERT_TRUE(minisign_sign(file, other.path));
    std::string foreign = read_file(file + ".minisig");
    // -l makes minisign sign the file's bytes directly instead of their hash, a form the table
    // expects to be refused as malformed.
    ASSERT_TRUE(minisign_sign(file, signing_dir(), "-l"));
    std::string legacy = read_file(file + ".minisig");
    std::string key = test_key_line();
    std::string flipped_body = body;
    // One bit changes and the length stays the same, so only the digest can give it away.
    flipped_body[100] ^= 1;
    const std::string GOOD = sig_check_text(SIG_GOOD), MALFORMED = sig_check_text(SIG_MALFORMED),
                      KEY = sig_check_text(SIG_OTHER_KEY), BAD = sig_check_text(SIG_BAD);
    const struct {
        const char* what;
        std::string body, sig, key, result;
    } cases[] = {
        {"made by minisign with the build's key", body, good, key, GOOD},
        {"the same with CR LF line ends", body,
         with_line(with_line(with_line(with_line(good, 0, [](std::string l) { return l + "\r"; }), 1,
                                       [](std::string l) { return l + "\r"; }),
                             2, [](std::string l) { return l + "\r"; }),
                   3, [](std::string l) { return l + "\r"; }),
         key, GOOD},
        {"the build's key as a whole .pub file", body, good, read_file(signing_dir() + "/minisign.pub"), GOOD},
        {"made with another key", body, foreign, key, KEY},
        {"one byte of the file flipped", flipped_body, good, key, BAD},
        {"one byte of the signature flipped", body, with_line(good, 1, [](std::string l) { return flip(l, 40); }),
         key, BAD},
        {"one byte of the comment signature flipped", body,
         with_line(good, 3, [](std::string l) { return flip(l, 20); }), key, BAD},
        {"the trusted comment changed", body,
         with_line(good, 2, [](std::string l) { return l + " file:Quillmarch-9.9.9-x86_64.AppImage"; }), key, BAD},
        {"the untrusted comment changed", body, with_line(good, 0, [](std::string) {
             // Neither signature covers the untrusted comment, so replacing it leaves the answer
             // good. The trusted comment, changed in the case above, is covered by the second
             // signature.
             return std::string("untrusted comment: anything at all");
         }),
         key, GOOD},
        {"truncated", body, good.substr(0, good.size() / 2), key, MALFORMED},
        {"the last line missing", body, good.substr(0, good.rfind('\n', good.size() - 2) + 1), key, MALFORMED},
        {"empty", body, "", key, MALFORMED},
        {"not base64", body, with_line(good, 1, [](std::string l) { return "!" + l.substr(1); }), key, MALFORMED},
        {"the legacy unhashed form", body, legacy, key, MALFORMED},
        {"larger than a signature may be", body, good + std::string(MINISIG_MAX_BYTES, '\n'), key, MALFORMED},
        {"no key compiled in", body, good, "", sig_check_text(SIG_NO_KEY)},
        {"a key line that is a signature line", body, good, with_line(good, 1, [](std::string l) { return l; }),
         sig_check_text(SIG_NO_KEY)},
    };
    for (const auto& c : cases) EXPECT_EQ(prehash_check(c.body, c.sig, c.key), c.result) << c.what;
}

// The digest is the same however the file arrives in pieces.
TEST(Signature, PrehashOfAnySplit) {
    TempDir dir;
    std::string body(3 << 20, 'q');
    // The stride of 4099 is no multiple of the larger piece sizes below, so the marked bytes fall
    // at shifting offsets within those pieces.
    for (size_t i = 0; i < body.size(); i += 4099) body[i] = (char)i;
    std::string file = dir / "f";
    write_file(file, body);
    ASSERT_TRUE(minisign_sign(file));
    std::string sig = read_file(file + ".minisig");
    for (size_t piece : {1u, 63u, 64u, 65u, 4096u, 1u << 20}) {
        Prehash h;
        // min shortens the last piece: with 65, 48395 full pieces leave 53 bytes.
        for (size_t at = 0; at < body.size(); at += piece) h.add(body.data() + at, std::min(piece, body.size() - at));
        uint8_t digest[64];
        h.finish(digest);
        // The signature made by the minisign program is the reference, so each split must give the
        // correct digest, not just one that the other splits share.
        EXPECT_EQ(minisign_check(sig, digest, test_key_line()), SIG_GOOD) << piece;
    }
}

// This build trusts its own key pair: what make test and make release-check
// sign with.
TEST(Signature, TheBuildTrustsItsOwnKey) { EXPECT_EQ(update_trusted_key(), test_key_line()); }

}  // namespace
