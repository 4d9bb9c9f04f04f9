// libFuzzer harness of the Steam shortcuts file: any bytes are read with the
// bounded binary key-value reader. A document it takes must write back to the
// very same bytes, and our entry added to it, found, and removed again must
// leave every other entry as it was.
#include "steam/steam.h"
#include "steam/vdf.h"
#include "tests/fuzz/fuzz_check.h"

#include <SDL3/SDL_log.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(bool ok, const char* what) { fuzz_check(ok, "vdf_fuzz", what); }

// The "shortcuts" list of the document in bytes, read afresh (kept for the
// whole run: the entries are compared against it).
const VdfNode* parse_list(const std::string& in) {
    static VdfNode doc;
    std::string why;
    if (!vdf_read(in, doc, why)) return nullptr;
    const VdfNode* list = doc.find("shortcuts");
    return list && list->type == VDF_MAP ? list : nullptr;
}

// Two entries with the same type, value and kids; their keys may differ (a
// removal numbers the later entries again).
bool same_content(const VdfNode& a, const VdfNode& b) {
    std::string x, y, why;
    return a.type == b.type && a.value == b.value && vdf_write(a, x, why) == vdf_write(b, y, why) && x == y;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in((const char*)data, size);
    VdfNode root;
    std::string why;
    if (!vdf_read(in, root, why)) {
        check(!why.empty(), "a refusal without a reason");
        check(root.kids.empty(), "a refused document left entries behind");
        return 0;
    }
    std::string out;
    check(vdf_write(root, out, why), "a document that was read cannot be written");
    check(out == (in.empty() ? std::string("\x08") : in), "written bytes differ from the bytes read");

    // Our entry added, found, and removed again: the document is then what
    // removing ours from the original gives, and every entry that was not
    // ours is still there, in its order, with the same contents.
    const std::string program = "/home/deck/Quillmarch.AppImage";
    VdfNode expected = root;
    std::vector<uint32_t> ids;
    SteamWhy why_put = STEAM_WHY_NONE;
    if (shortcuts_drop(expected, program, ids, why_put) == STEAM_REFUSED) return 0;  // "shortcuts" is no list
    const bool had_list = root.find("shortcuts") != nullptr;
    uint32_t id = 0;
    if (shortcuts_put(root, program, "/grid", id, why_put) == STEAM_REFUSED) return 0;
    std::string added;
    if (!vdf_write(root, added, why)) return 0;  // the player's entries nested too deep to write again
    VdfNode again;
    check(vdf_read(added, again, why), "the document with our entry does not read back");
    const VdfNode* list = again.find("shortcuts");
    check(list && shortcuts_ours(*list, program) >= 0, "our entry is not found after adding it");
    check(shortcuts_drop(again, program, ids, why_put) == STEAM_REMOVED, "our entry could not be removed");

    // A document without a list gets one, which stays (empty) after the removal.
    if (!had_list) {
        check(!again.kids.empty() && again.kids.back().key == "shortcuts" && again.kids.back().kids.empty(),
              "the list made for our entry is not the last, empty entry after the removal");
        if (!again.kids.empty()) again.kids.pop_back();
    }
    std::string want, got;
    check(vdf_write(expected, want, why) && vdf_write(again, got, why), "a document cannot be written");
    check(want == got, "adding and removing ours changed something else in the document");
    std::vector<const VdfNode*> theirs;
    if (const VdfNode* orig = parse_list(in))
        for (const VdfNode& e : orig->kids)
            if (!steam_is_ours(e, program)) theirs.push_back(&e);
    const VdfNode* after = again.find("shortcuts");
    check((after && after->type == VDF_MAP ? after->kids.size() : 0) == theirs.size(),
          "an entry that was not ours is missing or doubled");
    for (size_t i = 0; after && i < theirs.size() && i < after->kids.size(); i++)
        check(same_content(*theirs[i], after->kids[i]), "an entry that was not ours changed");
    g_sink = ids.size();
    return 0;
}
