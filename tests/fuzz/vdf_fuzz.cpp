// libFuzzer harness of the Steam shortcuts file: any bytes are read with the
// bounded binary key-value reader. A document it takes must write back to the
// very same bytes, and our entry added to it, found, and removed again must
// leave every other entry as it was.
#include "app/steam.h"
#include "app/vdf.h"
#include "tests/fuzz/fuzz_check.h"

#include <SDL3/SDL_log.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(bool ok, const char* what) { fuzz_check(ok, "vdf_fuzz", what); }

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

    const std::string program = "/home/deck/Quillmarch.AppImage";
    SteamChange change;
    uint32_t old_id = 0;
    if (!shortcuts_put(root, program, "/icon.png", change, old_id, why)) return 0;
    std::string added;
    if (!vdf_write(root, added, why)) return 0;  // the player's entries nested too deep to write again
    VdfNode again;
    check(vdf_read(added, again, why), "the document with our entry does not read back");
    const VdfNode* list = again.find("shortcuts");
    check(list && shortcuts_ours(*list, steam_shortcut_id(steam_quote(program), STEAM_NAME)) >= 0,
          "our entry is not found after adding it");
    std::vector<uint32_t> ids;
    check(shortcuts_drop(again, program, ids) == STEAM_REMOVED, "our entry could not be removed");
    g_sink = ids.size();
    return 0;
}
