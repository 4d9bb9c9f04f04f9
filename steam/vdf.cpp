// The binary key-value reader and writer (see vdf.h).
//
// The reader walks the bytes with an explicit depth count and a shared entry
// budget instead of trusting anything the file says: a map nested past the
// cap, more entries than the budget or a value that runs past the end stops
// the read with the offset where it happened.
#include "steam/vdf.h"

#include <cstring>

namespace {

// Folds only A to Z, so bytes of 0x80 and above, such as those of UTF-8 text, must match exactly
// and no locale plays a part.
bool ascii_iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Bytes of a fixed-size value, 0 for the types that have no fixed size.
size_t fixed_size(uint8_t type) {
    switch (type) {
    case VDF_INT32:
    case VDF_FLOAT32:
    case VDF_POINTER:
    case VDF_COLOR: return 4;
    case VDF_UINT64:
    case VDF_INT64: return 8;
    // The 0 doubles as a refusal: map_body ends with "an unknown value type" on it and write_body
    // rejects the entry.
    default: return 0;
    }
}

// Holds the input by reference, so the string must outlive the reader. at is the next unread byte
// and never passes in.size(); nodes counts the entries of the whole document, not of one map.
struct Reader {
    const std::string& in;
    size_t at = 0;
    size_t nodes = 0;
    std::string why;

    bool fail(const std::string& what) {
        // Takes the offset from at, so at must still stand at the fault when this is called.
        why = what + " at byte " + std::to_string(at);
        return false;
    }

    // Bytes up to the next zero byte, which is consumed.
    bool cstring(std::string& out) {
        size_t z = in.find('\0', at);
        if (z == std::string::npos) return fail("a text without its end");
        out.assign(in, at, z - at);
        at = z + 1;
        return true;
    }

    // UTF-16LE code units up to a zero unit, which is consumed.
    bool wstring(std::string& out) {
        // Steps in twos from at, so two zeros that straddle code units do not end the text: 41 00
        // 00 04 00 00 gives a value of the first four bytes and moves at by six.
        for (size_t i = at; i + 1 < in.size(); i += 2) {
            if (in[i] == 0 && in[i + 1] == 0) {
                out.assign(in, at, i - at);
                at = i + 2;
                return true;
            }
        }
        return fail("a wide text without its end");
    }

    // The entries of one map up to and including its end byte.
    bool map_body(VdfNode& map, int depth) {
        // The root is depth 0, so 32 maps may nest below it and the 33rd is refused, which also
        // bounds the recursion.
        if (depth > VDF_MAX_DEPTH) return fail("nesting deeper than " + std::to_string(VDF_MAX_DEPTH) + " levels");
        for (;;) {
            if (at >= in.size()) return fail("the file ends inside a map");
            uint8_t type = (uint8_t)in[at];
            // Tested before the key is read and the entry counted, since an end byte has no key
            // and uses none of the budget.
            if (type == VDF_END || type == VDF_END_ALT) {
                map.end = type;
                at++;
                return true;
            }
            if (++nodes > VDF_MAX_NODES) return fail("more than " + std::to_string(VDF_MAX_NODES) + " entries");
            VdfNode node;
            node.type = type;
            size_t type_at = at++;
            if (!cstring(node.key)) return false;
            if (type == VDF_MAP) {
                if (!map_body(node, depth + 1)) return false;
            } else if (type == VDF_STRING) {
                if (!cstring(node.value)) return false;
            } else if (type == VDF_WSTRING) {
                if (!wstring(node.value)) return false;
            } else if (size_t n = fixed_size(type)) {
                // Since at never exceeds in.size(), the subtraction cannot wrap; three bytes left
                // for a 4-byte value fail here.
                if (in.size() - at < n) return fail("a value cut short");
                node.value.assign(in, at, n);
                at += n;
            } else {
                // The key is already consumed, so step back to let the message and the reported
                // offset name the type byte.
                at = type_at;
                return fail("an unknown value type " + std::to_string(type));
            }
            map.kids.push_back(std::move(node));
        }
    }
};

void put_le32(std::string& out, uint32_t v) {
    // Shifting makes the order independent of the host: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; i++) out += (char)(v >> (8 * i) & 0xFF);
}

// Mirrors map_body depth first under the same nesting cap. On false, out holds a partial document,
// which vdf_write discards.
bool write_body(const VdfNode& map, std::string& out, std::string& why, int depth) {
    if (depth > VDF_MAX_DEPTH) {
        why = "nesting deeper than " + std::to_string(VDF_MAX_DEPTH) + " levels";
        return false;
    }
    for (const VdfNode& n : map.kids) {
        // An end byte used as a type would close the map early on reading, and an unknown type
        // gives a reader no length to skip.
        if (n.type == VDF_END || n.type == VDF_END_ALT || (n.type != VDF_MAP && n.type != VDF_STRING &&
                                                         n.type != VDF_WSTRING && fixed_size(n.type) == 0)) {
            why = "the key \"" + n.key + "\" has no writable type";
            return false;
        }
        // The reader would end the key at that zero and take the rest of it for the value.
        if (n.key.find('\0') != std::string::npos) {
            why = "a key holds a zero byte";
            return false;
        }
        out += (char)n.type;
        out += n.key;
        out += '\0';
        if (n.type == VDF_MAP) {
            if (!write_body(n, out, why, depth + 1)) return false;
            continue;
        }
        // The value is appended before ok is tested; that does no harm because a failure throws
        // away the whole output.
        bool ok = true;
        if (n.type == VDF_STRING) {
            ok = n.value.find('\0') == std::string::npos;
            out += n.value;
            out += '\0';
        } else if (n.type == VDF_WSTRING) {
            ok = n.value.size() % 2 == 0;
            // The even size checked first keeps i + 1 in range. A zero unit inside the text would
            // be read back as its terminator.
            for (size_t i = 0; ok && i < n.value.size(); i += 2) ok = n.value[i] != 0 || n.value[i + 1] != 0;
            out += n.value;
            out += std::string(2, '\0');
        } else {
            ok = n.value.size() == fixed_size(n.type);
            out += n.value;
        }
        if (!ok) {
            why = "the value of \"" + n.key + "\" cannot be written back as its type";
            return false;
        }
    }
    // An end other than VDF_END_ALT is written as VDF_END, so the map is closed whatever the field
    // holds.
    out += (char)(map.end == VDF_END_ALT ? VDF_END_ALT : VDF_END);
    return true;
}

}  // namespace

// With duplicate keys the first wins. The pointer leads into kids, so adding or removing kids may
// invalidate it.
VdfNode* VdfNode::find(const std::string& k) {
    for (VdfNode& n : kids)
        if (ascii_iequal(n.key, k)) return &n;
    return nullptr;
}

const VdfNode* VdfNode::find(const std::string& k) const {
    for (const VdfNode& n : kids)
        if (ascii_iequal(n.key, k)) return &n;
    return nullptr;
}

std::string VdfNode::text(const std::string& k) const {
    const VdfNode* n = find(k);
    return n && n->type == VDF_STRING ? n->value : std::string();
}

// The kid of key, appended when absent (an existing key keeps its spelling),
// emptied for a value of type.
static VdfNode& slot(VdfNode& map, const std::string& k, uint8_t type) {
    VdfNode* n = map.find(k);
    if (!n) {
        map.kids.push_back(VdfNode());
        // Taken after push_back, which may move the kids to new storage.
        n = &map.kids.back();
        n->key = k;
    }
    n->type = type;
    // A kid that was a map loses its whole subtree when it becomes a text or a number.
    n->kids.clear();
    n->value.clear();
    return *n;
}

void VdfNode::set_text(const std::string& k, const std::string& t) { slot(*this, k, VDF_STRING).value = t; }

// slot hands back an empty value, so the append leaves exactly the four bytes that int_of and
// write_body require.
void VdfNode::set_int(const std::string& k, int32_t v) { put_le32(slot(*this, k, VDF_INT32).value, (uint32_t)v); }

int32_t VdfNode::int_of(const std::string& k, int32_t fallback) const {
    const VdfNode* n = find(k);
    if (!n || n->type != VDF_INT32 || n->value.size() != 4) return fallback;
    uint32_t v = 0;
    // The cast to unsigned char stops bytes from 0x80 up from sign-extending over the higher bits:
    // FE FF FF FF gives 0xFFFFFFFE, which is copied below into s as -2.
    for (int i = 0; i < 4; i++) v |= (uint32_t)(unsigned char)n->value[i] << (8 * i);
    int32_t s;
    std::memcpy(&s, &v, 4);
    return s;
}

bool vdf_read(const std::string& bytes, VdfNode& root, std::string& why, size_t* where) {
    root = VdfNode();
    why.clear();
    if (where) *where = 0;
    // Accepted even without an end byte; writing the resulting root gives a single VDF_END byte,
    // not an empty file.
    if (bytes.empty()) return true;
    if (bytes.size() > VDF_MAX_BYTES) {
        why = "larger than " + std::to_string(VDF_MAX_BYTES >> 20) + " MiB";
        if (where) *where = VDF_MAX_BYTES;
        return false;
    }
    Reader r{bytes, 0, 0, {}};
    bool ok = r.map_body(root, 0);
    // map_body returns at the root's own end byte, so whatever follows it belongs to no map.
    if (ok && r.at != bytes.size()) ok = r.fail("bytes after the end");
    if (!ok) {
        // Drops the entries read before the failure, so a caller never sees half a document.
        root = VdfNode();
        why = r.why;
        if (where) *where = r.at;
    }
    return ok;
}

bool vdf_write(const VdfNode& root, std::string& out, std::string& why) {
    out.clear();
    why.clear();
    if (!write_body(root, out, why, 0)) {
        out.clear();
        return false;
    }
    return true;
}
