// The download: size and digest checks, the ".part" file and its removal on
// every failure, cancel, and hostile servers, against our loopback server.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "app/app.h"
#include "tests/support.h"
#include "tests/update/loopback.h"
#include "update/update.h"

namespace {

// toupper takes only unsigned char values or EOF, so a negative char has to be cast first. Digits
// pass unchanged: "ab1" gives "AB1".
std::string upper(std::string s) {
    for (char& c : s) c = (char)toupper((unsigned char)c);
    return s;
}

// Each test gets a new fixture, but the download's state lives behind the free update_download
// functions and outlasts it. A start is ignored while a download runs, so a test has to see its
// download end before it or the next test starts another.
class Download : public testing::Test {
  protected:
    TempDir served, dest;
    // Declared after served, because the constructor needs that folder's path; destruction runs in
    // reverse, so the server process is stopped before its folder object goes.
    LoopbackServer server{served.path};
    std::string body;
    void SetUp() override {
        // The port stays 0 when no number could be read from the server script. A fatal failure in
        // SetUp skips the test body.
        ASSERT_GT(server.port, 0);
        // Several of the writer's 1 MiB buffers and a part of one.
        for (int i = 0; i < (3 << 20) + 12345; i++) body += (char)('a' + i * 7 % 26);
        write_file(served / "Quillmarch.AppImage", body);
        ASSERT_TRUE(minisign_sign(served / "Quillmarch.AppImage"));
    }
    // Only the address follows path: name, digest and size still describe the good body, so a test
    // can spoil one thing at a time.
    UpdateInfo offer(const std::string& path = "/files/Quillmarch.AppImage") {
        UpdateInfo u;
        u.version = "0.3.0";
        u.name = "Quillmarch.AppImage";
        u.url = server.url(path);
        u.sha256 = sha(body);
        u.size = body.size();
        return u;
    }
    // Waits for the end; gives the state and its text.
    int finish(std::string& text, double seconds = 20) {
        // By default 20 * 100 = 2000 polls, 10 ms apart. Running out of time gives 1, still
        // running, which no test accepts as an end; 2 is success and 3 is failure.
        for (int i = 0; i < seconds * 100; i++) {
            int s = update_download_poll(nullptr, nullptr, &text);
            if (s != 1) return s;
            SDL_Delay(10);
        }
        return 1;
    }
    int run(const UpdateInfo& u, std::string& text) {
        update_download_start(u, dest.path);
        return finish(text);
    }
    bool part_left() { return path_is_file(dest / "Quillmarch.AppImage.part"); }
};

TEST_F(Download, VerifiedFileReplacesOldOneAndPart) {
    write_file(dest / "Quillmarch.AppImage", "the old launcher");
    // Not a prefix of body, so success shows that the leftover was discarded: continuing after
    // these 500000 bytes would spoil the digest.
    write_file(dest / "Quillmarch.AppImage.part", std::string(500000, 'z'));  // an interrupted run
    std::string text;
    ASSERT_EQ(run(offer(), text), 2) << text;
    // On success the text is the path of the finished file, not a message.
    EXPECT_EQ(text, dest / "Quillmarch.AppImage");
    EXPECT_EQ(read_file(text), body);
    EXPECT_FALSE(part_left());
    uint64_t got = 0, total = 0;
    // The counters stay readable after the end.
    update_download_poll(&got, &total, nullptr);
    EXPECT_EQ(got, body.size());
    EXPECT_EQ(total, body.size());
}

TEST_F(Download, Failures) {
    write_file(dest / "Quillmarch.AppImage", "the old launcher");
    // The body has 3 * 1048576 + 12345 = 3158073 bytes, so the "fewer bytes" case expects "3158073
    // bytes, expected 3158074".
    const std::string real = sha(body), n = std::to_string(body.size());
    struct Case {
        const char* what;
        std::string path;
        std::string digest;
        uint64_t size;
        std::string error;  // exact text, or its start when it ends in "*"
        int why;            // update_download_why
    };
    const Case cases[] = {
        {"more bytes than the size", "/files/Quillmarch.AppImage", real, body.size() - 1, "the size is wrong: *",
         WHY_SIZE},
        {"fewer bytes than the size", "/files/Quillmarch.AppImage", real, body.size() + 1,
         "the size is wrong: " + n + " bytes, expected " + std::to_string(body.size() + 1), WHY_SIZE},
        {"wrong digest", "/files/Quillmarch.AppImage", sha("other"), body.size(), "the SHA-256 is wrong: " + real,
         WHY_DIGEST},
        {"upper-case digest", "/files/Quillmarch.AppImage", upper(real), body.size(),
         "the SHA-256 is wrong: " + real, WHY_DIGEST},
        {"empty digest", "/files/Quillmarch.AppImage", "", body.size(), "the SHA-256 is wrong: " + real, WHY_DIGEST},
        {"HTTP error", "/status/404", real, body.size(), "HTTP 404", WHY_HTTP},
        {"endless data", "/endless", real, body.size(), "the size is wrong: *", WHY_SIZE},
        {"connection reset", "/reset", real, body.size(), "*", WHY_NETWORK},
        {"redirect to a file", "/redirect?to=file:///etc/hostname", real, body.size(), "*", WHY_NETWORK},
        {"a declared size past the cap", "/endless", real, DOWNLOAD_CAP_BYTES + 1, "the release names *",
         WHY_TOO_BIG},
    };
    // The cases share one server and one destination. The fatal check on the state stops the loop,
    // as a download still running would make the next start be ignored.
    for (const Case& c : cases) {
        UpdateInfo u = offer(c.path);
        u.sha256 = c.digest;
        u.size = c.size;
        std::string text;
        ASSERT_EQ(run(u, text), 3) << c.what;
        // back() needs a non-empty error, which each case has. A lone "*" leaves a prefix of
        // length 0 that matches any text, so there the check for a non-empty text does the work.
        if (c.error.back() == '*') {
            EXPECT_EQ(text.compare(0, c.error.size() - 1, c.error, 0, c.error.size() - 1), 0) << c.what << ": " << text;
            EXPECT_NE(text, "") << c.what;
        } else {
            EXPECT_EQ(text, c.error) << c.what;
        }
        int value = 0;
        EXPECT_EQ(update_download_why(&value), c.why) << c.what;
        if (c.why == WHY_HTTP) {
            EXPECT_EQ(value, 404);
        }
        if (c.why == WHY_TOO_BIG) {
            // Starts at 1, so that the 0 has to come from the poll.
            uint64_t got = 1;
            update_download_poll(&got, nullptr, nullptr);
            EXPECT_EQ(got, 0u) << "nothing is fetched past the cap";
        }
        EXPECT_FALSE(part_left()) << c.what;
        EXPECT_EQ(read_file(dest / "Quillmarch.AppImage"), "the old launcher") << c.what;
    }
}

// The release's signature beside the file (its address + ".minisig") must be
// there, whole, made with the trusted key and match the file; otherwise the
// download is refused with its own kind, after the size and digest matched,
// and nothing is replaced.
TEST_F(Download, SignatureFailures) {
    write_file(dest / "Quillmarch.AppImage", "the old launcher");
    // The good signature from SetUp is kept, because the loop below removes and overwrites it.
    std::string sig = served / "Quillmarch.AppImage.minisig", good = read_file(sig);
    TempDir other, elsewhere;
    // A valid signature over the same bytes: only the key differs.
    ASSERT_TRUE(minisign_new_key(other.path));
    write_file(elsewhere / "Quillmarch.AppImage", body);
    ASSERT_TRUE(minisign_sign(elsewhere / "Quillmarch.AppImage", other.path));
    std::string foreign = read_file(elsewhere / "Quillmarch.AppImage.minisig");
    // The reverse case: the build's own key, but one byte more in the signed file.
    write_file(elsewhere / "x", body + "!");
    ASSERT_TRUE(minisign_sign(elsewhere / "x"));
    std::string of_other_file = read_file(elsewhere / "x.minisig");
    const struct {
        const char* what;
        // Only null or not matters here; the path written to is the outer sig.
        const char* sig;  // null: no signature served
        std::string text;
        int why;
    } cases[] = {
        {"missing", nullptr, "", WHY_SIG_MISSING},
        {"made with another key", "", foreign, WHY_SIG_KEY},
        {"of another file", "", of_other_file, WHY_SIG_BAD},
        {"damaged", "", good.substr(0, 60), WHY_SIG_MALFORMED},
        {"far too long", "", good + std::string(1 << 20, ' '), WHY_SIG_MALFORMED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(sig.c_str());
        if (c.sig) write_file(sig, c.text);
        std::string text;
        ASSERT_EQ(run(offer(), text), 3);
        EXPECT_EQ(update_download_why(nullptr), c.why) << text;
        EXPECT_FALSE(part_left());
        EXPECT_EQ(read_file(dest / "Quillmarch.AppImage"), "the old launcher");
    }
    // With the good signature back, the same offer succeeds, so the refusals came from the
    // signature alone.
    write_file(sig, good);
    std::string text;
    EXPECT_EQ(run(offer(), text), 2) << text;
}

TEST_F(Download, CancelMidTransfer) {
    std::string text;
    update_download_start(offer("/slow/Quillmarch.AppImage"), dest.path);
    uint64_t got = 0;
    // Waits up to about 5 seconds for the first bytes, so that the cancel falls within the
    // transfer.
    for (int i = 0; i < 500 && got == 0; i++) {
        update_download_poll(&got, nullptr, nullptr);
        SDL_Delay(10);
    }
    ASSERT_GT(got, 0u);
    // Were this start to take effect, the good file could arrive and the state would be 2 instead
    // of 3.
    update_download_start(offer(), dest.path);  // ignored while one runs
    update_download_cancel();
    EXPECT_EQ(finish(text), 3);
    EXPECT_EQ(text, "stopped");
    EXPECT_FALSE(part_left());
    EXPECT_FALSE(path_is_file(dest / "Quillmarch.AppImage"));
}

// A server that promises data and sends none: cancel still ends it.
TEST_F(Download, CancelWhileStalled) {
    std::string text;
    update_download_start(offer("/stall"), dest.path);
    // No byte count can show that the stall has begun, so a fixed wait gives the request time to
    // get there.
    SDL_Delay(300);
    update_download_cancel();
    EXPECT_EQ(finish(text, 5), 3);
    EXPECT_EQ(text, "stopped");
    EXPECT_FALSE(part_left());
}

// A ".part" path that is no regular file is not opened; a disk that refuses
// the bytes (here a file size limit) fails the download and leaves no ".part".
TEST_F(Download, WriteFailures) {
    std::string part = dest / "Quillmarch.AppImage.part", text;
    // The link leads to a device; the expected text shows that it was refused for its kind, not
    // for a failed write.
    ASSERT_EQ(symlink("/dev/full", part.c_str()), 0);
    ASSERT_EQ(run(offer(), text), 3);
    EXPECT_NE(text.find("not a regular file"), std::string::npos) << text;
    // Removes the link itself, as otherwise the next run would be refused for the same reason.
    unlink(part.c_str());

    // By default this signal ends the process when a write passes the limit; ignored, the write
    // fails with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 1 MiB is less than the body of about 3 MiB. Only the soft limit is lowered, so it can be
    // raised again without privileges.
    small.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &small);
    // The state is kept and checked later: the limit holds for the whole process, and a fatal
    // check here would return before it is restored.
    int state = run(offer(), text);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(state, 3);
    EXPECT_TRUE(text == "stopped" || text == "cannot write " + part) << "[" << text << "]";
    EXPECT_FALSE(SDL_GetPathInfo(part.c_str(), nullptr));
    EXPECT_FALSE(path_is_file(dest / "Quillmarch.AppImage"));
}

TEST_F(Download, NamesOutsideTheFolderRefused) {
    // A parent folder, a leading dot, a subfolder and an empty name; the rest of the offer is
    // good, so the name alone causes the refusal.
    for (const char* name : {"../Quillmarch.AppImage", ".Quillmarch.AppImage", "a/b", ""}) {
        UpdateInfo u = offer();
        u.name = name;
        std::string text;
        ASSERT_EQ(run(u, text), 3) << name;
        EXPECT_EQ(text, std::string("not a file name: ") + name);
    }
    // Where the ".part" file of the first name would have landed, one level above dest.
    EXPECT_FALSE(path_is_file(dest.path + "/../Quillmarch.AppImage.part"));
}

}  // namespace
