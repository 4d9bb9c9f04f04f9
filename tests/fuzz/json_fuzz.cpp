// libFuzzer harness of the JSON reader: any bytes go through json_parse and
// every accessor, and the reader's promises are checked on the result:
//   - a value parsed into a reused Json equals one parsed into a fresh one,
//     on success and on failure alike (the reused value keeps storage);
//   - a parsed document followed by a letter never parses, and one wrapped
//     in white space parses to the same value;
//   - lookups find the first member of a name and the element at an index,
//     and give NONE otherwise; NONE itself never changes;
//   - a copy equals its source, a move takes all and leaves kind and number.
// A broken promise aborts, which libFuzzer reports like a crash.
#include "json/json.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {


void check(bool ok, const char* what) { fuzz_check(ok, "json_fuzz", what); }

bool same(const Json& a, const Json& b) {
    if (a.kind != b.kind || a.boolean != b.boolean) return false;
    if (std::memcmp(&a.number, &b.number, sizeof a.number) != 0) return false;
    if (a.text != b.text || a.keys != b.keys || a.items.size() != b.items.size()) return false;
    for (size_t i = 0; i < a.items.size(); i++)
        if (!same(a.items[i], b.items[i])) return false;
    return true;
}

// Every accessor on every value; the results are checked where the contract
// names them, and otherwise only have to come back.
size_t walk(const Json& j) {
    size_t sum = j.str("fb").size() + (truthy(j) ? 1 : 0);
    double n = j.num(-1);
    sum += n == n ? 0 : 1;
    check(j.kind >= 0 && j.kind <= 5, "kind out of range");
    check(j.kind == 5 || j.keys.empty(), "member names outside an object");
    if (j.kind == 5) check(j.keys.size() == j.items.size(), "names and values differ in number");
    for (size_t i = 0; i < j.items.size(); i++) {
        if (j.kind == 4) check(&j[i] == &j.items[i], "element lookup");
        else check(&j[i] == &NONE, "element lookup outside an array");
        sum += walk(j.items[i]);
    }
    check(&j[j.items.size()] == &NONE && &j[-1] == &NONE, "element past the end");
    for (size_t i = 0; i < j.keys.size(); i++) {
        // Lookup names end at their first NUL byte.
        std::string name = j.keys[i].c_str();
        size_t first = 0;
        while (first < j.keys.size() && j.keys[first] != name) first++;
        const Json& want = first < j.keys.size() ? j.items[first] : NONE;
        check(&j[name.c_str()] == &want, "member lookup finds the first of its name");
        sum += (size_t)j[name.c_str()][name.c_str()][(size_t)0].kind;
    }
    if (j.kind != 5) check(&j["ev"] == &NONE, "member lookup outside an object");
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Json reused;
    const std::string text((const char*)data, size);
    Json fresh;
    bool ok = json_parse(text, fresh);
    check(json_parse(text, reused) == ok, "a reused value parses differently");
    check(same(fresh, reused), "a reused value holds another result");
    g_sink = walk(fresh);

    if (ok) {
        Json other;
        check(!json_parse(text + "x", other), "a letter after a document is accepted");
        check(json_parse(" \t\r\n" + text + "\n ", other) && same(other, fresh), "white space changes the value");
    }

    Json copy = fresh;
    check(same(copy, fresh), "a copy differs from its source");
    Json moved = std::move(copy);
    check(same(moved, fresh), "a move changes the value");
    check(copy.kind == fresh.kind && copy.text.empty() && copy.items.empty() && copy.keys.empty(),
          "a moved-from value keeps more than kind and number");

    check(NONE.kind == 0 && NONE.items.empty() && NONE.keys.empty() && NONE.text.empty(), "NONE changed");
    return 0;
}
