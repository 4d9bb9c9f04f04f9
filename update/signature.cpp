// Signatures of releases in minisign's format, checked with libsodium: an
// Ed25519 signature over the BLAKE2b-512 digest of the file ("ED", the
// prehashed form), and a second one over that signature and the trusted
// comment, so the comment cannot be changed either. Nothing here is
// cryptography of our own: the digest and both checks are libsodium's.
//
// A public key is the base64 of "Ed", an 8-byte key id and the 32-byte key.
// A signature file has four lines:
//   untrusted comment: <anything>
//   base64 of the algorithm ("ED"), the key id and the 64-byte signature
//   trusted comment: <text>
//   base64 of the 64-byte signature over the signature and <text>

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "build_config.h"
#include "update/update.h"

static_assert(sizeof(crypto_generichash_state) <= sizeof(Prehash::state), "Prehash::state is too small");
static_assert(alignof(crypto_generichash_state) <= 64, "Prehash::state is aligned too loosely");

namespace {

// libsodium picks its fastest code paths once; any thread may be first.
void sodium_ready() {
    static std::once_flag once;
    // Below 0 only when no random source exists, which verifying never needs.
    std::call_once(once, [] {
        int r = sodium_init();
        (void)r;
    });
}

// The bytes of one base64 line, when it decodes to exactly n bytes.
bool decode(const std::string& line, unsigned char* out, size_t n) {
    size_t got = 0;
    const char* end = nullptr;
    if (line.empty() || line.size() > 4 * n) return false;
    if (sodium_base642bin(out, n, line.data(), line.size(), nullptr, &got, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return got == n && end == line.data() + line.size();
}

// The lines of text without their ends ("\n", one "\r" before it).
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

const char UNTRUSTED[] = "untrusted comment: ";
const char TRUSTED[] = "trusted comment: ";

}  // namespace

Prehash::Prehash() {
    sodium_ready();
    crypto_generichash_init((crypto_generichash_state*)state, nullptr, 0, 64);
}

void Prehash::add(const void* data, size_t n) {
    crypto_generichash_update((crypto_generichash_state*)state, (const unsigned char*)data, n);
}

void Prehash::finish(uint8_t out[64]) { crypto_generichash_final((crypto_generichash_state*)state, out, 64); }

bool minisign_key_parse(const std::string& text, MinisignKey& key) {
    // The key line alone, or a whole ".pub" file (its comment, then the line).
    std::string line = text;
    std::vector<std::string> lines = lines_of(text);
    if (lines.size() == 2 && lines[0].compare(0, sizeof UNTRUSTED - 1, UNTRUSTED) == 0) line = lines[1];
    else if (lines.size() == 1) line = lines[0];
    else return false;
    unsigned char raw[42];
    if (!decode(line, raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd') return false;
    std::memcpy(key.id, raw + 2, 8);
    std::memcpy(key.pk, raw + 10, 32);
    return true;
}

bool minisig_parse(const std::string& text, Minisig& sig) {
    if (text.size() > MINISIG_MAX_BYTES) return false;
    std::vector<std::string> lines = lines_of(text);
    // A final empty line (a file that ends in two line ends) is allowed.
    if (lines.size() == 5 && lines[4].empty()) lines.pop_back();
    if (lines.size() != 4) return false;
    if (lines[0].compare(0, sizeof UNTRUSTED - 1, UNTRUSTED) != 0) return false;
    if (lines[2].compare(0, sizeof TRUSTED - 1, TRUSTED) != 0) return false;
    unsigned char raw[74];
    if (!decode(lines[1], raw, sizeof raw)) return false;
    std::memcpy(sig.alg, raw, 2);
    std::memcpy(sig.id, raw + 2, 8);
    std::memcpy(sig.sig, raw + 10, 64);
    sig.trusted = lines[2].substr(sizeof TRUSTED - 1);
    return decode(lines[3], sig.global, sizeof sig.global);
}

SigCheck minisig_verify(const Minisig& sig, const MinisignKey& key, const uint8_t prehash[64]) {
    sodium_ready();
    // Only the prehashed form: the legacy one ("Ed") signs the whole file,
    // which would have to be held in memory.
    if (sig.alg[0] != 'E' || sig.alg[1] != 'D') return SIG_MALFORMED;
    if (std::memcmp(sig.id, key.id, 8) != 0) return SIG_OTHER_KEY;
    if (crypto_sign_verify_detached(sig.sig, prehash, 64, key.pk) != 0) return SIG_BAD;
    std::vector<unsigned char> signed_comment(sig.sig, sig.sig + 64);
    signed_comment.insert(signed_comment.end(), sig.trusted.begin(), sig.trusted.end());
    if (crypto_sign_verify_detached(sig.global, signed_comment.data(), signed_comment.size(), key.pk) != 0)
        return SIG_BAD;
    return SIG_GOOD;
}

SigCheck minisign_check(const std::string& sig_text, const uint8_t prehash[64], const std::string& key_line,
                        std::string* trusted) {
    MinisignKey key;
    if (!minisign_key_parse(key_line, key)) return SIG_NO_KEY;
    Minisig sig;
    if (!minisig_parse(sig_text, sig)) return SIG_MALFORMED;
    SigCheck r = minisig_verify(sig, key, prehash);
    if (r == SIG_GOOD && trusted) *trusted = sig.trusted;
    return r;
}

const char* sig_check_text(SigCheck c) {
    switch (c) {
    case SIG_GOOD: return "the signature is good";
    case SIG_MISSING: return "the release has no signature";
    case SIG_MALFORMED: return "the signature file is not one of minisign's prehashed signatures";
    case SIG_OTHER_KEY: return "the signature was made with another key";
    case SIG_BAD: return "the signature does not match the file";
    case SIG_NO_KEY: return "this launcher holds no valid public key";
    }
    return "?";
}

std::string update_trusted_key() { return QM_UPDATE_PUBKEY; }
