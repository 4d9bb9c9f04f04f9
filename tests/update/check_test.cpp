// The release check: which release and asset are offered, what a hostile
// answer does, and the HTTP client's errors, against our loopback server.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <filesystem>
#include <string>

#include "json/json.h"
#include "tests/support.h"
#include "tests/update/loopback.h"
#include "update/http.h"
#include "update/update.h"

namespace {

// Tests the update check in three layers: choosing a release and asset from JSON text, fetching
// over HTTP from a loopback server, and a whole check run by a child process. For the first layer,
// rel and asset assemble the JSON as strings, which are parsed here and passed to choose_release.
// The Http fixture serves a temporary directory. Check builds on it, setting the API root and the
// child program through free functions whose settings outlive the fixture, so TearDown resets
// them. Its run method sets the root, starts a check and polls until there is a result.
UpdateInfo choose(const std::string& text, const std::string& current = "0.2.0") {
    Json list;
    // Text that does not parse gives the same empty UpdateInfo as a list with no offer, so callers
    // need only look for an empty version.
    if (!json_parse(text, list)) return UpdateInfo();
    return choose_release(list, current);
}

// One release entry; assets is the JSON text of its asset array.
std::string rel(const std::string& tag, const std::string& assets, const std::string& extra = "") {
    // The parts are spliced in unescaped. extra lands between two members, so it must start with
    // its own comma, and assets may be any JSON value, which lets BadAnswers pass an object where
    // an array belongs.
    return R"({"tag_name":")" + tag + R"(","html_url":"https://example.invalid/r/)" + tag + R"(")" + extra +
           R"(,"assets":)" + assets + "}";
}
// One asset and, unless signed is false, its signature beside it.
std::string asset(const std::string& name, const std::string& digest = "sha256:abc", const std::string& size = "10",
                  bool signed_too = true) {
    // size goes in without quotes, so a caller can supply any JSON token: 12.0, 1e300, or a quoted
    // "12" to get the wrong type.
    std::string a = R"({"name":")" + name + R"(","digest":")" + digest +
                    R"(","browser_download_url":"https://dl.invalid/)" + name + R"(","size":)" + size + "}";
    // The signature entry brings its leading comma, so one call yields two neighbouring array
    // elements. It is tied to its asset by name alone, the asset's full name plus .minisig.
    if (signed_too)
        a += R"(,{"name":")" + name + R"(.minisig","browser_download_url":"https://dl.invalid/)" + name +
             R"(.minisig","size":300})";
    return a;
}

// One row of the Rules table: the release list as JSON, and the version and asset name that must
// be offered to a program running 0.2.0, the default of choose.
struct ChoiceCase {
    const char* what;
    std::string list;
    const char* version;  // "" no offer
    const char* name;
};

TEST(ReleaseChoice, Rules) {
    const std::string ok = "[" + asset("Quillmarch.AppImage") + "]";
    // Where two candidates compete, their versions or asset names differ so that the result shows
    // which one won. For example, v0.4.0 and release-0.4.0 both read as 0.4.0, and only the plain
    // asset name proves that the first release was kept. In the row with three assets, the .zsync
    // file comes last but does not qualify, so the second asset is the answer.
    const ChoiceCase cases[] = {
        {"newest draft skipped", "[" + rel("0.5.0", ok, R"(,"draft":true)") + "," + rel("0.3.0", ok) + "]", "0.3.0",
         "Quillmarch.AppImage"},
        {"pre-release as number skipped", "[" + rel("0.5.0", ok, R"(,"prerelease":1)") + "]", "", ""},
        {"pre-release as text skipped", "[" + rel("0.5.0", ok, R"(,"prerelease":"yes")") + "]", "", ""},
        {"false-like flags kept",
         "[" + rel("0.5.0", ok, R"(,"draft":false,"prerelease":0)") + "," + rel("0.4.0", ok, R"(,"draft":"")") + "]",
         "0.5.0", "Quillmarch.AppImage"},
        {"newest qualifying wins in any order", "[" + rel("0.3.0", ok) + "," + rel("0.6.1", ok) + "," + rel("0.4.0", ok) + "]",
         "0.6.1", "Quillmarch.AppImage"},
        {"equal version does not replace",
         "[" + rel("v0.4.0", ok) + "," + rel("release-0.4.0", "[" + asset("Quillmarch-0.4.0-x86_64.AppImage") + "]") + "]",
         "0.4.0", "Quillmarch.AppImage"},
        {"last qualifying asset within a release",
         "[" + rel("0.4.0", "[" + asset("Quillmarch.AppImage") + "," + asset("Quillmarch-0.4.0-x86_64.AppImage") + "," +
                                asset("Quillmarch.AppImage.zsync") + "]") + "]",
         "0.4.0", "Quillmarch-0.4.0-x86_64.AppImage"},
        {"newer release without digest gives way",
         "[" + rel("0.9.0", "[" + asset("Quillmarch.AppImage", "") + "]") + "," + rel("0.3.0", ok) + "]", "0.3.0",
         "Quillmarch.AppImage"},
        {"newer release without a signature gives way",
         "[" + rel("0.9.0", "[" + asset("Quillmarch.AppImage", "sha256:abc", "10", false) + "]") + "," +
             rel("0.3.0", ok) + "]",
         "0.3.0", "Quillmarch.AppImage"},
        {"another asset's signature does not count",
         "[" + rel("0.9.0", "[" + asset("Quillmarch.AppImage", "sha256:abc", "10", false) + "," +
                                asset("Quillmarch-0.9.0-x86_64.AppImage", "sha256:abc", "10", false) + "," +
                                R"({"name":"Quillmarch-0.9.0-x86_64.AppImage.zsync.minisig"})" + "]") + "]",
         "", ""},
        {"other digest kinds refused", "[" + rel("0.9.0", "[" + asset("Quillmarch.AppImage", "sha512:ab") + "]") + "]", "",
         ""},
        {"not newer than running", "[" + rel("0.2.0", ok) + "," + rel("0.1.9", ok) + "]", "", ""},
        {"two-number tags never newer", "[" + rel("release-2.0", ok) + "," + rel("v1.2", ok) + "]", "", ""},
        {"tag numbers normalised", "[" + rel("release-01.002.3-rc", ok) + "]", "1.2.3", "Quillmarch.AppImage"},
    };
    for (const ChoiceCase& c : cases) {
        UpdateInfo u = choose(c.list);
        // The version is compared in its normalised form, not as the tag was written:
        // release-01.002.3-rc must come out as 1.2.3.
        EXPECT_EQ(u.version, c.version) << c.what;
        EXPECT_EQ(u.name, c.name) << c.what;
    }
}

TEST(ReleaseChoice, OfferFields) {
    UpdateInfo u = choose("[" + rel("0.3.0", "[" + asset("Quillmarch.AppImage", "sha256:00ff", "123456") + "]") + "]");
    EXPECT_EQ(u.version, "0.3.0");
    EXPECT_EQ(u.url, "https://dl.invalid/Quillmarch.AppImage");
    // The digest loses its sha256: prefix on the way into the offer but is otherwise kept as text,
    // leading zeros included.
    EXPECT_EQ(u.sha256, "00ff");
    EXPECT_EQ(u.page, "https://example.invalid/r/0.3.0");
    EXPECT_EQ(u.size, 123456u);
    // An empty digest after the prefix still qualifies (the download then fails).
    EXPECT_EQ(choose("[" + rel("0.3.0", "[" + asset("Quillmarch.AppImage", "sha256:") + "]") + "]").version, "0.3.0");
}

TEST(ReleaseChoice, AssetNames) {
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"Quillmarch.AppImage", true},
        {"Quillmarch-1.5.0-x86_64.AppImage", true},
        {"Quillmarch-x86_64.AppImage", true},  // 26 bytes, longer than 16
        {"Quillmarch-1.5.0-aarch64.AppImage", false},
        {"Quillmarch.AppImage.zsync", false},
        {"quillmarch.AppImage", false},
        {"Quillmarch-/../x86_64.AppImage", false},
        {"Quillmarch-a\\b-x86_64.AppImage", false},
        {"Quillmarch-x86_64.AppImage.part", false},
        {".Quillmarch.AppImage", false},
        {"", false},
    };
    // asset_name_ok is the narrow rule: the exact, case-sensitive product name, with or without a
    // middle part, and for x86_64 only. A separator in the middle part is refused even when both
    // ends match.
    for (const auto& c : cases) EXPECT_EQ(asset_name_ok(c.name), c.ok) << c.name;
    // plain_file_name is the wider rule and knows nothing of the product: it refuses empty names,
    // a leading dot and either kind of slash.
    for (const char* bad : {"", ".", "..", ".hidden", "a/b", "a\\b", "../Quillmarch.AppImage"})
        EXPECT_FALSE(plain_file_name(bad)) << bad;
    EXPECT_TRUE(plain_file_name("Quillmarch.AppImage"));
}

// Hostile answers: nothing offered, nothing thrown, sizes never wrap.
TEST(ReleaseChoice, BadAnswers) {
    // 1,048,576 opening brackets and as many closing ones: balanced, but nested so deeply that a
    // parser recursing without a limit would run out of stack.
    const std::string deep = std::string(1 << 20, '[') + std::string(1 << 20, ']');
    // The tags that are strings say 9.9.9, far above the running 0.2.0, so it cannot be the
    // version comparison that turns these releases down.
    for (const std::string& text : {std::string("not json"), std::string(R"({"tag_name":"9.9.9"})"), std::string("[]"),
                                    deep, std::string("[1,\"x\",null,[]]"),
                                    std::string(R"([{"tag_name":9,"assets":[]},{"tag_name":"9.9.9","assets":{}}])"),
                                    "[" + rel("9.9.9", R"([{"name":5,"digest":"sha256:a"},{"name":"Quillmarch.AppImage","digest":["sha256:a"]}])") + "]"})
        EXPECT_EQ(choose(text).version, "") << text.substr(0, 60);
    // A size counts only if it is a non-negative whole number that fits in 64 bits; otherwise it
    // becomes 0. 18446744073709551616 is 2^64, one past the largest uint64_t, and 4294967296 is
    // 2^32, which would be lost in a 32-bit variable. 12.0 and 1e3 are whole and pass, while 540.9
    // gives 0 and is not cut to 540.
    const struct {
        const char* size;
        uint64_t expect;
    } sizes[] = {{"-5", 0}, {"1e300", 0}, {"18446744073709551616", 0}, {"\"12\"", 0}, {"12.0", 12}, {"4294967296", 4294967296ull},
                   {"540.9", 0}, {"0.5", 0}, {"1e3", 1000}, {"0", 0}};
    for (const auto& s : sizes) {
        UpdateInfo u = choose("[" + rel("0.3.0", "[" + asset("Quillmarch.AppImage", "sha256:a", s.size) + "]") + "]");
        // An unusable size does not withdraw the offer; only the size field falls back to 0.
        EXPECT_EQ(u.version, "0.3.0") << s.size;
        EXPECT_EQ(u.size, s.expect) << s.size;
    }
}

TEST(ReleaseChoice, PagesOpened) {
    // Any https host will do, but plain http is accepted only for 127.0.0.1. The @ in the last
    // address is allowed because it comes after the host, in the path.
    for (const char* good : {"https://example.invalid/r/1", "http://127.0.0.1:8080/r", "http://127.0.0.1/r",
                             "https://example.invalid:443/r?x=1#n", "https://example.invalid", "https://[::1]:8443/r",
                             "https://example.invalid/a@b"})
        EXPECT_TRUE(release_page_ok(good)) << good;
    for (const char* bad : {"", "http://example.invalid/r", "file:///etc/passwd", "javascript:alert(1)", "https://",
                            "https://a b", "ftp://x", "HTTPS://x",
                            // The loopback exception must hold for the host itself, not a prefix of the text.
                            "http://127.0.0.1:80@evil.example/x", "http://127.0.0.1@evil.example/",
                            "https://user:pw@example.invalid/", "http://127.0.0.1.evil.example/",
                            "http://127.0.0.10/", "http://127.0.0.1:99999/", "http://127.0.0.1:/x",
                            "http://127.0.0.1:8o/", "http://evil.example\\@127.0.0.1/",
                            "http://127.0.0.1\\evil.example/", "https://ex\xc3\xa4mple.invalid/",
                            "https://example.invalid/\x7f", "https://exa_mple.invalid/", "https://:443/"})
        EXPECT_FALSE(release_page_ok(bad)) << bad;
}

// The HTTP client over the loopback server.
class Http : public testing::Test {
  protected:
    // dir must stay declared above server: members are built in this order and destroyed in
    // reverse, so the path exists when server is constructed and dir outlives it.
    TempDir dir;
    LoopbackServer server{dir.path};
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // without a port.
    void SetUp() override { ASSERT_GT(server.port, 0); }
    bool get(const std::string& path, std::string& body, std::string& error) {
        auto sink = [&](const char* d, size_t n) {
            body.append(d, n);
            return true;
        };
        // Text containing :// goes to http_get unchanged, which is how the file: row and the
        // closed port 1 row get past the loopback server. Other text is taken as a path on that
        // server.
        return http_get(path.find("://") == std::string::npos ? server.url(path) : path, sink, error);
    }
};

TEST_F(Http, Errors) {
    write_file(dir / "a.bin", "hello");
    const struct {
        std::string url;
        bool ok;
        const char* error;  // nullptr: libcurl's own words, whatever they are
    } cases[] = {
        {"/files/a.bin", true, ""},
        {"/redirect?to=/files/a.bin", true, ""},
        {"/status/404", false, "HTTP 404"},
        {"/status/500", false, "HTTP 500"},
        {"/redirect?to=file:///etc/hostname", false, nullptr},
        {"/redirect?to=ftp://127.0.0.1/x", false, nullptr},
        {"file:///etc/hostname", false, "Unsupported protocol"},
        {"http://127.0.0.1:1/", false, "Couldn't connect to server"},
    };
    for (const auto& c : cases) {
        std::string body, error;
        bool ok = get(c.url, body, error);
        EXPECT_EQ(ok, c.ok) << c.url;
        if (c.error) EXPECT_EQ(error, c.error) << c.url;
        else EXPECT_NE(error, "") << c.url;
        // On failure the sink must have received nothing, so the text of an error page can never
        // be mistaken for content.
        EXPECT_EQ(body, c.ok ? "hello" : "") << c.url;
    }
}

TEST_F(Http, SinkStops) {
    std::string error;
    size_t seen = 0;
    auto sink = [&](const char*, size_t n) {
        seen += n;
        // The call that brings the total to 100000 or more returns false. With chunks of 16384
        // bytes, for instance, the sixth leaves 98304 and goes on, and the seventh reaches 114688
        // and stops.
        return seen < 100000;
    };
    EXPECT_FALSE(http_get(server.url("/endless"), sink, error));
    EXPECT_EQ(error, "stopped");
}

// The whole check: the launcher's check child, its answer line, collection.
class Check : public Http {
  protected:
    void SetUp() override {
        Http::SetUp();
        update_check_program_for_tests(QM_LAUNCHER_BIN);
    }
    void TearDown() override {
        // The check is stopped first, while its settings still hold and the server, a member
        // destroyed only after TearDown, is still there.
        update_check_stop();
        update_api_root_for_tests("");
        update_check_program_for_tests("");
    }
    // Returns what update_check_poll reports: 1 for an offer, -1 for a finished check without one.
    // 0 means that nothing came within 3000 polls 10 ms apart, about 30 seconds; no test expects 0
    // from run, so a hang shows up as a failure.
    int run(const std::string& current, UpdateInfo& out) {
        update_api_root_for_tests(server.url(""));
        update_check_start(current);
        for (int i = 0; i < 3000; i++) {
            int r = update_check_poll(&out);
            if (r) return r;
            SDL_Delay(10);
        }
        return 0;
    }
};

TEST_F(Check, OfferFromServer) {
    // 0.5.0 is marked as a pre-release, so the older 0.4.0 must win here too, this time through
    // the server and the child.
    write_file(dir / "releases.json",
               "[" + rel("0.5.0", "[" + asset("Quillmarch.AppImage") + "]", R"(,"prerelease":true)") + "," +
                   rel("0.4.0", "[" + asset("Quillmarch-0.4.0-x86_64.AppImage", "sha256:beef", "42") + "]") + "]");
    UpdateInfo u;
    ASSERT_EQ(run("0.2.0", u), 1);
    EXPECT_EQ(u.version, "0.4.0");
    EXPECT_EQ(u.name, "Quillmarch-0.4.0-x86_64.AppImage");
    EXPECT_EQ(u.sha256, "beef");
    EXPECT_EQ(u.size, 42u);
    // The run above already took the result, and taking it clears it, so a further poll reports 0
    // again. Passing no output pointer is allowed.
    EXPECT_EQ(update_check_poll(nullptr), 0) << "collected once";
    UpdateInfo none;
    EXPECT_EQ(run("0.4.0", none), -1) << "nothing newer";
}

TEST_F(Check, FailuresGiveNoOffer) {
    write_file(dir / "releases.status", "404");
    UpdateInfo u;
    EXPECT_EQ(run("0.2.0", u), -1);
    // The status goes back to 200 so that the next failure comes from the body, 9,437,184 bytes
    // long, and not from the 404.
    write_file(dir / "releases.status", "200");
    write_file(dir / "releases.json", std::string(9 << 20, '['));  // beyond the cap
    EXPECT_EQ(run("0.2.0", u), -1);
    update_check_start("");
    EXPECT_EQ(update_check_poll(nullptr), 0) << "no check without a running version";
}

// The check child is another process: whatever it prints or however it
// ends, the launcher takes only a well-formed offer that passes the rules.
// Only a child that found no libcurl makes the screens say that no update
// can be looked for.
TEST_F(Check, AnswersOfTheChild) {
    // no_curl has a default, so only the row that expects true has to spell it out. The scripts
    // make no requests; each prints a fixed answer in place of the real child's.
    struct Case {
        const char* what;
        const char* script;  // the stand-in check program's body (sh)
        int result;
        const char* name;
        bool no_curl = false;
    } cases[] = {
        {"no libcurl", "echo '{\"offer\":null,\"error\":\"libcurl is missing on this system\"}'\n", -1, "", true},
        {"another failure", "echo '{\"offer\":null,\"error\":\"HTTP 503 from the release list\"}'\n", -1, ""},
        {"an offer after chatter",
         "echo 'curl: noise'\n"
         "echo '{\"offer\":{\"version\":\"0.4.0\",\"name\":\"Quillmarch.AppImage\",\"url\":\"https://dl.invalid/x\","
         "\"sha256\":\"ab\",\"page\":\"\",\"size\":7},\"error\":\"\"}'\n",
         1, "Quillmarch.AppImage"},
        {"a name with a path",
         "echo '{\"offer\":{\"version\":\"0.4.0\",\"name\":\"../Quillmarch.AppImage\",\"url\":\"u\",\"sha256\":\"ab\"}}'\n",
         -1, ""},
        {"fields of the wrong kind",
         "echo '{\"offer\":{\"version\":4,\"name\":\"Quillmarch.AppImage\",\"url\":\"u\",\"sha256\":\"ab\"}}'\n", -1,
         ""},
        {"no answer, a crash", "echo '{\"offer\":'\nkill -SEGV $$\n", -1, ""},
        {"a line over the cap", "printf '{\"offer\":%0200000d}\\n' 0\n", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string program = dir / "check.sh";
        // The first line lets the system start the script directly as a program, as it would the
        // launcher binary that SetUp had chosen.
        write_file(program, std::string("#!/bin/sh\n") + c.script);
        // A newly written file is normally not executable, and without this the script could not
        // be started.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        update_check_program_for_tests(program);
        // A fresh UpdateInfo for each row keeps a name from an earlier offer from showing up in a
        // row that expects none.
        UpdateInfo u;
        EXPECT_EQ(run("0.2.0", u), c.result);
        EXPECT_EQ(u.name, c.name);
        // The first row sets this flag and the second expects it clear, so it must describe the
        // latest check and not stick once set.
        EXPECT_EQ(update_check_no_curl(), c.no_curl);
    }
}

}  // namespace
