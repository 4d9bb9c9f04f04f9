#include "prepare/prepare.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <SDL3/SDL_log.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Generous: the tests must also pass on a loaded two-core machine.
constexpr double WAIT_SECS = 30;

// Changes the working folder for a scope (relative log paths resolve there).
struct InDir {
    std::string old;
    explicit InDir(const std::string& dir) {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InDir() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

// Collects what SDL_Log writes while it lives.
struct LogCapture {
    SDL_LogOutputFunction old_fn = nullptr;
    void* old_data = nullptr;
    std::mutex m;
    Lines messages;
    LogCapture() {
        SDL_GetLogOutputFunction(&old_fn, &old_data);
        SDL_SetLogOutputFunction(
            [](void* self, int, SDL_LogPriority, const char* msg) {
                LogCapture* c = (LogCapture*)self;
                std::lock_guard<std::mutex> lock(c->m);
                c->messages.push_back(msg);
            },
            this);
    }
    ~LogCapture() { SDL_SetLogOutputFunction(old_fn, old_data); }
    Lines starting_with(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(m);
        Lines out;
        for (const std::string& s : messages)
            if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
        return out;
    }
};

struct Drained {
    Lines lines;
    bool finished = false;
    int code = -2;
};

// Drains as a frame would: all queued lines, then the end check, then a pause.
Drained drain(SetupProc* p, double secs = WAIT_SECS) {
    Drained d;
    auto stop = Clock::now() + std::chrono::duration<double>(secs);
    std::string line;
    while (Clock::now() < stop) {
        while (setup_line(p, line)) d.lines.push_back(line);
        if (setup_finished(p, &d.code)) {
            d.finished = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return d;
}

// The next line, waiting at most secs; false on timeout or end of output.
bool next_line(SetupProc* p, std::string& line, double secs = WAIT_SECS) {
    auto stop = Clock::now() + std::chrono::duration<double>(secs);
    while (Clock::now() < stop) {
        if (setup_line(p, line)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

Drained run(const std::vector<std::string>& args, const std::string& cwd = "/", const std::string& log = "") {
    SetupProc* p = setup_start(args, cwd, log);
    Drained d = drain(p);
    setup_free(p);
    return d;
}

Drained sh(const std::string& script) { return run({"sh", "-c", script}); }

// Running or a zombie; false once the process is gone (reaped).
bool exists(pid_t pid) { return kill(pid, 0) == 0; }

// State letter of /proc/<pid>/stat ('Z' for a zombie), or 0.
char proc_state(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Waits until the process is gone (reaped by someone); false on timeout.
bool gone_within(pid_t pid, double secs = WAIT_SECS) {
    auto stop = Clock::now() + std::chrono::duration<double>(secs);
    while (exists(pid) && Clock::now() < stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !exists(pid);
}

// Peak resident memory of this process so far, in KiB.
long peak_rss_kib() {
    std::string status = read_file("/proc/self/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

bool make_executable(const std::string& path, const std::string& text) {
    return write_file(path, text) && chmod(path.c_str(), 0755) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

struct LineCase {
    const char* name;
    const char* script;
    Lines lines;
};

TEST(ProcLines, SplitAtLineFeeds) {
    const LineCase cases[] = {
        {"CRLF, then a last line without LF", "printf 'a\\r\\nb'", {"a", "b"}},
        {"CR inside a line stays", "printf 'a\\rb\\n'", {"a\rb"}},
        {"only one CR before LF is dropped", "printf 'a\\r\\r\\n'", {"a\r"}},
        {"empty lines arrive empty", "printf '\\n\\r\\nx\\n'", {"", "", "x"}},
        {"no empty line after a final LF", "printf 'x\\n'", {"x"}},
        {"final CR without LF is a line", "printf 'a\\n\\r'", {"a", "\r"}},
        {"no output, no line", "true", {}},
        {"stderr joins stdout", "echo out; echo err >&2", {"out", "err"}},
        {"line longer than one read", "head -c 10000 /dev/zero | tr '\\000' x; echo", {std::string(10000, 'x')}},
        {"line split across reads", "printf abc; sleep 0.3; printf 'def\\n'", {"abcdef"}},
        {"CR and LF in different reads", "printf 'a\\r'; sleep 0.3; printf '\\nb\\n'", {"a", "b"}},
        {"CR of a line not followed by LF yet", "printf 'a\\r'; sleep 0.3; printf 'b\\n'", {"a\rb"}},
    };
    for (const LineCase& c : cases) {
        Drained d = sh(c.script);
        EXPECT_TRUE(d.finished) << c.name;
        EXPECT_EQ(d.code, 0) << c.name;
        EXPECT_EQ(d.lines, c.lines) << c.name;
    }
}

TEST(ProcLines, BinaryOutputIsSplitAtLineFeedsOnly) {
    TempDir dir;
    std::mt19937 rng(20240611);
    std::string bytes;
    for (int i = 0; i < 200000; i++) {
        unsigned r = rng() % 64;
        bytes += r == 0 ? '\n' : r == 1 ? '\r' : r == 2 ? '\0' : (char)(rng() & 0xFF);
    }
    ASSERT_TRUE(write_file(dir / "out.bin", bytes));
    Lines expected;
    std::string cur;
    for (char ch : bytes) {
        if (ch != '\n') {
            cur += ch;
            continue;
        }
        if (!cur.empty() && cur.back() == '\r') cur.pop_back();
        expected.push_back(cur);
        cur.clear();
    }
    if (!cur.empty()) expected.push_back(cur);

    // The log is read before the handle is freed: a finished run's log is
    // already complete on disk.
    SetupProc* p = setup_start({"cat", dir / "out.bin"}, "/", dir / "raw.log");
    Drained d = drain(p);
    std::string logged = read_file(dir / "raw.log");
    setup_free(p);
    ASSERT_TRUE(d.finished);
    EXPECT_EQ(d.code, 0);
    ASSERT_EQ(d.lines.size(), expected.size());
    EXPECT_TRUE(d.lines == expected);
    EXPECT_TRUE(logged == bytes) << "the log holds the raw bytes";
}

// The frame loop (lines first, then the end check) must see every line even
// when the child ends right after its last output.
TEST(ProcLines, NoLineLostAtTheEnd) {
    Drained d = run({"seq", "1", "10000"});
    ASSERT_TRUE(d.finished);
    EXPECT_EQ(d.code, 0);
    ASSERT_EQ(d.lines.size(), 10000u);
    for (int i = 0; i < 10000; i++) ASSERT_EQ(d.lines[i], std::to_string(i + 1));
}

// A line longer than PROC_LINE_MAX is dropped whole with one log line giving
// its length; it never reaches the caller, not even as a cut event.
TEST(ProcLines, OverlongLinesAreDropped) {
    const std::string max = std::to_string(PROC_LINE_MAX), over = std::to_string(PROC_LINE_MAX + 1);
    const struct {
        const char* name;
        std::string script;
        Lines lines;
        const char* cut;  // length in the log line, "" for none
    } cases[] = {
        {"exactly the limit arrives", "head -c " + max + " /dev/zero | tr '\\000' x; printf '\\nnext\\n'",
         {std::string(PROC_LINE_MAX, 'x'), "next"}, ""},
        {"one byte more is dropped", "head -c " + over + " /dev/zero | tr '\\000' x; printf '\\nnext\\n'",
         {"next"}, "1048577"},
        {"an event padded past the limit", "printf '{\"ev\":\"done\"}'; head -c " + max +
                                               " /dev/zero | tr '\\000' ' '; printf '\\nnext'",
         {"next"}, "1048589"},
        {"an unfinished last line past the limit", "printf 'a\\n'; head -c " + over + " /dev/zero", {"a"}, "1048577"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Drained d = sh(c.script);
        EXPECT_TRUE(d.finished) << c.name;
        EXPECT_TRUE(d.lines == c.lines) << c.name << ": " << d.lines.size() << " lines";
        Lines cut = log.starting_with("builder: an output line of");
        if (*c.cut) {
            ASSERT_EQ(cut.size(), 1u) << c.name;
            EXPECT_NE(cut[0].find(std::string(" ") + c.cut + " bytes"), std::string::npos) << cut[0];
        } else {
            EXPECT_TRUE(cut.empty()) << c.name;
        }
    }
}

// Endless output without a line feed keeps memory flat, and the raw log
// stops at PROC_LOG_MAX with a closing note.
TEST(ProcLines, EndlessLineAndLogCap) {
    TempDir dir;
    LogCapture log;
    long before = peak_rss_kib();
    unsigned long long total = PROC_LOG_MAX + (32ull << 20);
    Drained d = run({"sh", "-c", "head -c " + std::to_string(total) + " /dev/zero; printf '\nafter\n'"}, "/",
                    dir / "raw.log");
    long grown_mib = (peak_rss_kib() - before) / 1024;
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.lines, Lines{"after"});
    EXPECT_LT(grown_mib, 64) << "the unfinished line was held in memory";
    const std::string note = "\n... log cut at 256 MiB ...\n";
    EXPECT_EQ(std::filesystem::file_size(dir / "raw.log"), PROC_LOG_MAX + note.size());
    std::ifstream f(dir / "raw.log", std::ios::binary);
    f.seekg(-(std::streamoff)note.size(), std::ios::end);
    std::string tail(note.size(), ' ');
    f.read(&tail[0], (std::streamsize)tail.size());
    EXPECT_EQ(tail, note);
    EXPECT_EQ(log.starting_with("builder: its log is cut").size(), 1u);
}

// A full queue holds the reader back, so the child blocks on its write
// instead of the launcher's memory growing; nothing is lost.
TEST(ProcLines, FullQueueHoldsTheChildBack) {
    const int count = 2000000;  // about 15 MB of lines, well past PROC_QUEUE_MAX
    SetupProc* p = setup_start({"sh", "-c", "echo $$; exec seq 1 " + std::to_string(count)}, "/", "");
    std::string line;
    ASSERT_TRUE(next_line(p, line));
    pid_t pid = std::stoi(line);
    // The reader stops at the full queue (seq alone ends in a fraction of a
    // second); the child is then held on its write.
    auto stop = Clock::now() + std::chrono::seconds(60);
    while (!setup_held_back(p) && exists(pid) && proc_state(pid) != 'Z' && Clock::now() < stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(setup_held_back(p)) << "the reader took more than the queue holds";
    EXPECT_TRUE(exists(pid) && proc_state(pid) != 'Z') << "the child finished although nobody took its lines";
    Drained d = drain(p);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.code, 0);
    ASSERT_EQ(d.lines.size(), (size_t)count);
    for (int i = 0; i < count; i += 99991) ASSERT_EQ(d.lines[i], std::to_string(i + 1));
    EXPECT_EQ(d.lines.back(), std::to_string(count));
    setup_free(p);
}

TEST(ProcLines, NotFinishedWhileLinesAreQueued) {
    SetupProc* p = setup_start({"sh", "-c", "echo $$; echo a; echo b"}, "/", "");
    std::string line;
    ASSERT_TRUE(next_line(p, line));
    pid_t pid = std::stoi(line);
    // The child has exited (a zombie until reaped) with two lines untaken.
    auto stop = Clock::now() + std::chrono::duration<double>(WAIT_SECS);
    while (proc_state(pid) != 'Z' && Clock::now() < stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(proc_state(pid), 'Z');
    for (int i = 0; i < 50; i++) {
        ASSERT_FALSE(setup_finished(p, nullptr)) << "two lines still queued";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(setup_line(p, line));
    EXPECT_EQ(line, "a");
    EXPECT_FALSE(setup_finished(p, nullptr)) << "one line still queued";
    ASSERT_TRUE(setup_line(p, line));
    EXPECT_EQ(line, "b");
    Drained d = drain(p);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.code, 0);
    EXPECT_TRUE(d.lines.empty());
    EXPECT_FALSE(exists(pid)) << "reaped";
    int again = -2;
    EXPECT_TRUE(setup_finished(p, &again));
    EXPECT_EQ(again, 0);
    setup_free(p);
}

// ---------------------------------------------------------------------------
// Start, environment and exit codes
// ---------------------------------------------------------------------------

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    const char* cwd;
    int code;
};

TEST(ProcExit, Codes) {
    const ExitCase cases[] = {
        {"success", {"sh", "-c", "exit 0"}, "/", 0},
        {"failure", {"sh", "-c", "exit 3"}, "/", 3},
        {"high status", {"sh", "-c", "exit 255"}, "/", 255},
        {"program not on PATH", {"qm-no-such-program"}, "/", 127},
        {"program path missing", {"/nonexistent/qm-program"}, "/", 127},
        {"folder missing", {"true"}, "/nonexistent-qm-folder", 127},
        {"empty folder name", {"true"}, "", 127},
        {"empty program name", {""}, "/", 127},
        {"no arguments at all", {}, "/", 127},
        {"not executable", {"/etc/passwd"}, "/", 127},
        {"killed by a signal", {"sh", "-c", "kill -9 $$"}, "/", 1},
    };
    for (const ExitCase& c : cases) {
        LogCapture log;
        Drained d = run(c.args, c.cwd);
        EXPECT_TRUE(d.finished) << c.name;
        EXPECT_EQ(d.code, c.code) << c.name;
        EXPECT_EQ(log.starting_with("builder ended:"), Lines{"builder ended: exit " + std::to_string(c.code)}) << c.name;
    }
}

TEST(ProcExit, StartLineNamesCommandFolderAndLog) {
    TempDir dir;
    LogCapture log;
    run({"sh", "-c", "exit 0"}, dir.path, dir / "x.log");
    run({"true"}, "/", "");
    EXPECT_EQ(log.starting_with("builder:"),
              (Lines{"builder: sh -c exit 0 (in " + dir.path + ", its log " + dir / "x.log" + ")",
                     "builder: true (in /, its log no log)"}));
}

// Ignoring SIGCHLD makes the kernel reap children itself; the code is lost.
TEST(ProcExit, StatusLostWhenSigchldIsIgnored) {
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGCHLD, &ign, &old);
    LogCapture log;
    Drained d = run({"sh", "-c", "exit 5"});
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.code, 1);
    EXPECT_EQ(log.starting_with("builder ended:"), Lines{"builder ended: exit 1 (status lost)"});
}

// A child that ignores SIGTERM gets SIGKILL once the grace period is over,
// sent from the frame's end check: the run ends with exit code 1.
TEST(ProcExit, KillEscalatesToSigkill) {
    LogCapture log;
    SetupProc* p = setup_start({"sh", "-c", "trap '' TERM; echo started; exec sleep 60"}, "/", "");
    std::string line;
    ASSERT_TRUE(next_line(p, line));
    setup_kill(p);
    Drained d = drain(p);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.code, 1);
    EXPECT_EQ(log.starting_with("builder: still running").size(), 1u);
    setup_free(p);
}

// A child that exits while a process it started keeps the output pipe open
// ends the run with its own exit code: its lines arrive, the other's later
// output does not, and nobody waits for the other to end.
TEST(ProcExit, EndsWhileALeftBehindProcessHoldsTheOutput) {
    const struct {
        const char* name;
        const char* start;  // how the left-behind process is started
    } cases[] = {{"same process group", ""}, {"own session", "setsid"}};
    for (const auto& c : cases) {
        std::string script = std::string(c.start) +
                             " sh -c 'echo left $$; sleep 20; echo late' & sleep 0.3; echo last; exit 4";
        SetupProc* p = setup_start({"sh", "-c", script}, "/", "");
        Drained d = drain(p, 15);
        EXPECT_TRUE(d.finished) << c.name;
        EXPECT_EQ(d.code, 4) << c.name;
        ASSERT_EQ(d.lines.size(), 2u) << c.name;
        EXPECT_EQ(d.lines[1], "last") << c.name;
        setup_free(p);
        pid_t left = std::stoi(d.lines[0].substr(5));
        kill(left, SIGKILL);
    }
}

// Ended: gone, or a zombie its new parent has not reaped yet.
bool ended_within(pid_t pid, double secs) {
    auto stop = Clock::now() + std::chrono::duration<double>(secs);
    while (exists(pid) && proc_state(pid) != 'Z' && Clock::now() < stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !exists(pid) || proc_state(pid) == 'Z';
}

// A child that ends, however it ends, takes down what it left in its own
// process group: SIGTERM when it is reaped, SIGKILL after the grace period
// (at once on the launcher's exit wait). A process that left the group for a
// session of its own is not the launcher's to end.
TEST(ProcExit, WhatTheChildLeftInItsGroupEndsWithIt) {
    const struct {
        const char* name;
        const char* worker;  // started in the background; prints its pid
        int code;
        bool exit_wait;      // the launcher exits right after the free
        bool ends;
    } cases[] = {
        {"exits 0", "sleep 600 & echo $!", 0, false, true},
        {"exits with an error", "sleep 600 & echo $!", 3, false, true},
        {"worker ignores SIGTERM", "(trap '' TERM; exec sleep 600) & echo $!", 0, false, true},
        {"worker ignores SIGTERM, launcher exits", "(trap '' TERM; exec sleep 600) & echo $!", 0, true, true},
        {"worker in a session of its own", "setsid sleep 600 & echo $!; sleep 0.3", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::string script = std::string(c.worker) + "; exit " + std::to_string(c.code);
        SetupProc* p = setup_start({"sh", "-c", script}, "/", "");
        Drained d = drain(p);
        ASSERT_TRUE(d.finished);
        EXPECT_EQ(d.code, c.code);
        ASSERT_FALSE(d.lines.empty());
        pid_t worker = std::stoi(d.lines.back());
        auto freed = std::async(std::launch::async, [p] { setup_free(p); });
        EXPECT_EQ(freed.wait_for(std::chrono::seconds(1)), std::future_status::ready) << "setup_free waited";
        freed.get();
        if (c.exit_wait) {
            EXPECT_TRUE(setup_wait_released(50));
            EXPECT_TRUE(ended_within(worker, 1)) << "the exit wait left it running";
        }
        EXPECT_EQ(ended_within(worker, c.ends ? WAIT_SECS : 1), c.ends);
        if (!c.ends) kill(worker, SIGKILL);
        EXPECT_TRUE(setup_wait_released(5000));
        EXPECT_EQ(log.starting_with("builder: processes it left behind get SIGTERM").size(), c.ends ? 1u : 0u);
    }
}

// setup_kill must reach the whole group: a shell's own child holds the
// output pipe too, and the output would not end for a minute without it.
TEST(ProcExit, KillStopsTheWholeGroup) {
    SetupProc* p = setup_start({"sh", "-c", "echo started; sleep 60; :"}, "/", "");
    std::string line;
    ASSERT_TRUE(next_line(p, line));
    setup_kill(p);
    Drained d = drain(p);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.code, 1);
    setup_kill(p);  // after the end: harmless
    setup_free(p);
}

struct LookupCase {
    const char* name;
    std::vector<std::string> args;
    bool own_path;  // PATH is the temp folder's a:b instead of the test's own
    Lines lines;
};

TEST(ProcStart, ProgramLookup) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    ASSERT_TRUE(write_file(dir / "a/tool", "#!/bin/sh\necho from a\n"));  // not executable
    ASSERT_TRUE(make_executable(dir / "b/tool", "#!/bin/sh\necho from b \"$@\"\n"));
    ASSERT_TRUE(make_executable(dir / "run.sh", "#!/bin/sh\necho here \"$(pwd)\"\n"));
    ASSERT_TRUE(make_executable(dir / "plain", "echo plain \"$1\"\n"));
    const LookupCase cases[] = {
        {"name found on PATH", {"sh", "-c", "echo ok"}, false, {"ok"}},
        {"PATH entry without execute permission skipped", {"tool", "x"}, true, {"from b x"}},
        {"path relative to the child's folder", {"./run.sh"}, false, {"here " + dir.path}},
        {"script without #! runs in the shell", {"./plain", "arg"}, false, {"plain arg"}},
    };
    for (const LookupCase& c : cases) {
        std::string own = dir / "a" + ":" + dir / "b";
        EnvVar env("PATH", c.own_path ? own.c_str() : std::getenv("PATH"));
        Drained d = run(c.args, dir.path);
        EXPECT_TRUE(d.finished) << c.name;
        EXPECT_EQ(d.code, 0) << c.name;
        EXPECT_EQ(d.lines, c.lines) << c.name;
    }
}

TEST(ProcStart, ChildGetsPythonSettingsInTheEnvironment) {
    EnvVar enc("PYTHONIOENCODING", "latin-1");
    EnvVar unbuf("PYTHONUNBUFFERED", nullptr);
    Drained d = sh("echo \"$PYTHONIOENCODING/$PYTHONUNBUFFERED\"");
    EXPECT_EQ(d.lines, Lines{"utf-8/1"});
    EXPECT_STREQ(std::getenv("PYTHONIOENCODING"), "utf-8") << "set in the launcher's own environment";
}

// A launcher that ignores SIGPIPE or blocks signals in the starting thread
// must not pass that on: the child starts with defaults.
TEST(ProcStart, ChildStartsWithDefaultSignals) {
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &old);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    Drained d = run({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"});
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old, nullptr);

    ASSERT_EQ(d.lines.size(), 2u);
    unsigned long long blocked = std::stoull(d.lines[0].substr(d.lines[0].find(':') + 1), nullptr, 16);
    unsigned long long ignored = std::stoull(d.lines[1].substr(d.lines[1].find(':') + 1), nullptr, 16);
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

// Only the child's standard streams cross exec: not the pipes or log of
// another running child, nor this child's own parent-side ends.
TEST(ProcStart, ChildInheritsOnlyItsStandardStreams) {
    std::set<int> expected = {0, 1, 2};
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(e.path().filename().string());
        int flags = fcntl(fd, F_GETFD);
        if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) expected.insert(fd);  // what this test process passes on
    }
    TempDir dir;
    SetupProc* other = setup_start({"sh", "-c", "cat >/dev/null"}, "/", dir / "other.log");
    Drained d = run({"sh", "-c", "for f in /proc/$$/fd/*; do [ -e \"$f\" ] && echo \"${f##*/}\"; done; :"}, "/",
                    dir / "own.log");
    std::set<int> got;
    for (const std::string& s : d.lines) got.insert(std::stoi(s));
    EXPECT_EQ(got, expected);
    setup_free(other);
}

// ---------------------------------------------------------------------------
// The raw log
// ---------------------------------------------------------------------------

struct RotateCase {
    const char* log;
    const char* previous;
};

TEST(ProcLog, RotatesAndHoldsRawBytes) {
    const RotateCase cases[] = {
        {"quillmarch-setup.log", "quillmarch-setup-previous.log"},
        {"run.txt", "run-previous.log"},  // the last four characters go, whatever they are
        {"ab", "ab-previous.log"},        // shorter than four: used whole
    };
    const std::string raw("one\r\ntwo\0\n\rthree", 16);
    for (const RotateCase& c : cases) {
        TempDir dir;
        InDir in(dir.path);
        ASSERT_TRUE(write_file(c.previous, "the run before last"));
        ASSERT_TRUE(write_file(c.log, "the last run"));
        Drained d = run({"printf", "one\\r\\ntwo\\000\\n\\rthree"}, "/", c.log);
        EXPECT_EQ(d.lines, (Lines{"one", std::string("two\0", 4), "\rthree"})) << c.log;
        EXPECT_EQ(read_file(c.log), raw) << c.log;
        EXPECT_EQ(read_file(c.previous), "the last run") << c.log;
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
        EXPECT_EQ(files, 2u) << c.log;
    }
}

TEST(ProcLog, FirstRunHasNoPreviousLog) {
    TempDir dir;
    run({"echo", "x"}, "/", dir / "quillmarch-setup.log");
    EXPECT_EQ(read_file(dir / "quillmarch-setup.log"), "x\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "quillmarch-setup-previous.log"));
}

TEST(ProcLog, OutputArrivesWithoutALog) {
    TempDir dir;
    InDir in(dir.path);
    const char* logs[] = {"", "/nonexistent-qm-folder/setup.log"};
    for (const char* log : logs) {
        Drained d = run({"echo", "x"}, "/", log);
        EXPECT_EQ(d.lines, Lines{"x"}) << log;
        EXPECT_EQ(d.code, 0) << log;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "no log file appears";
}

// ---------------------------------------------------------------------------
// Answers
// ---------------------------------------------------------------------------

TEST(ProcAnswer, RoundTrip) {
    SetupProc* p = setup_start({"sh", "-c", "echo ask; read a; echo \"got $a\"; read b; echo \"got $b\""}, "/", "");
    std::string line;
    ASSERT_TRUE(next_line(p, line));
    EXPECT_EQ(line, "ask");
    setup_answer(p, "yes");
    setup_answer(p, "");
    Drained d = drain(p);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.lines, (Lines{"got yes", "got "}));
    setup_free(p);
}

// A child that has ended leaves a pipe without a reader: the write raises
// SIGPIPE, whose default action would end the test process.
TEST(ProcAnswer, AfterTheEndDoesNotKill) {
    struct sigaction dfl = {}, old = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGPIPE, &dfl, &old);

    SetupProc* p = setup_start({"true"}, "/", "");
    ASSERT_TRUE(drain(p).finished);
    setup_answer(p, "too late");
    setup_answer(p, "again");

    struct sigaction now = {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "disposition unchanged";
    sigset_t mask, pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE)) << "mask restored";
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE left pending";

    // A caller that already blocks SIGPIPE, with one pending of its own,
    // keeps both.
    sigset_t pipe_only, before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    pthread_kill(pthread_self(), SIGPIPE);
    setup_answer(p, "once more");
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_TRUE(sigismember(&mask, SIGPIPE));
    const timespec zero = {0, 0};
    EXPECT_EQ(sigtimedwait(&pipe_only, nullptr, &zero), SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    setup_free(p);
    sigaction(SIGPIPE, &old, nullptr);
}

// ---------------------------------------------------------------------------
// Release
// ---------------------------------------------------------------------------

TEST(ProcFree, AcceptsNull) { setup_free(nullptr); }

struct FreeCase {
    const char* name;
    const char* script;
    bool kill_first;
    bool drain_first;
};

// Whatever state the handle is in, setup_free returns before the grace
// period is over, and the child is reaped (in the background when it still
// ran), leaving no zombie.
TEST(ProcFree, ReapsInEveryState) {
    const FreeCase cases[] = {
        {"running", "echo $$; sleep 60; :", false, false},
        {"running, killed", "echo $$; sleep 60; :", true, false},
        {"exited, lines untaken", "echo $$; echo more; echo more", false, false},
        {"exited and drained", "echo $$", false, true},
        {"ignores SIGTERM, reads its input to the end", "trap '' TERM; echo $$; cat >/dev/null", false, false},
        {"ignores SIGTERM and its input", "trap '' TERM; echo $$; exec sleep 60", false, false},
        {"ignores SIGTERM, floods its output", "trap '' TERM; echo $$; exec yes", false, false},
    };
    for (const FreeCase& c : cases) {
        SetupProc* p = setup_start({"sh", "-c", c.script}, "/", "");
        std::string line;
        ASSERT_TRUE(next_line(p, line)) << c.name;
        pid_t pid = std::stoi(line);
        if (c.kill_first) setup_kill(p);
        if (c.drain_first) {
            EXPECT_TRUE(drain(p).finished) << c.name;
        }
        auto freed = std::async(std::launch::async, [p] { setup_free(p); });
        bool prompt = freed.wait_for(std::chrono::milliseconds(PROC_GRACE_MS / 2)) == std::future_status::ready;
        if (!prompt) kill(-pid, SIGKILL);
        freed.get();
        EXPECT_TRUE(prompt) << c.name << ": setup_free waited for the child";
        EXPECT_TRUE(gone_within(pid)) << c.name << ": not reaped";
    }
    EXPECT_TRUE(setup_wait_released(0));
}

// The exit path: a released child that ignores SIGTERM is killed as soon as
// the launcher's last wait runs out, not after the grace period.
TEST(ProcFree, ExitWaitKillsWhatIsLeft) {
    LogCapture log;
    SetupProc* p = setup_start({"sh", "-c", "trap '' TERM; echo $$; exec sleep 60"}, "/", "");
    std::string line;
    ASSERT_TRUE(next_line(p, line));
    pid_t pid = std::stoi(line);
    setup_free(p);
    EXPECT_TRUE(exists(pid)) << "still in its grace period";
    auto start = Clock::now();
    EXPECT_TRUE(setup_wait_released(50));
    double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(waited * 1000, PROC_GRACE_MS) << "SIGKILL came only with the grace period";
    EXPECT_FALSE(exists(pid));
    EXPECT_EQ(log.starting_with("builder ended:"), Lines{"builder ended: exit 1"});
}

// A child that ignores SIGTERM and waits for the end of its input must end
// when it is freed, although a second child started after it still runs:
// the second must not have inherited the first one's input pipe.
TEST(ProcFree, SecondChildDoesNotHoldTheFirstOnesInput) {
    SetupProc* first = setup_start({"sh", "-c", "trap '' TERM; echo $$; cat >/dev/null; echo eof"}, "/", "");
    std::string line;
    ASSERT_TRUE(next_line(first, line));
    pid_t waiter = std::stoi(line);
    SetupProc* second = setup_start({"sh", "-c", "echo $$; exec sleep 30"}, "/", "");
    ASSERT_TRUE(next_line(second, line));
    pid_t sleeper = std::stoi(line);

    auto freed = std::async(std::launch::async, [first] { setup_free(first); });
    bool prompt = freed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!prompt) {  // lets the hung free return
        kill(sleeper, SIGKILL);
        kill(-waiter, SIGKILL);
    }
    freed.get();
    EXPECT_TRUE(prompt) << "setup_free hung: the second child holds the first one's pipe";
    EXPECT_TRUE(exists(sleeper)) << "the second child was left alone";
    setup_free(second);
    EXPECT_TRUE(gone_within(sleeper));
}

// ---------------------------------------------------------------------------
// The builder's interpreter
// ---------------------------------------------------------------------------

struct PythonCase {
    const char* name;
    int bundled;      // 0 none, 1 regular file, 2 folder, 3 symbolic link to a file
    const char* env;  // QMRCH_PYTHON, nullptr for unset
    bool want_bundled;
    const char* want;  // when not the bundled one
};

TEST(ProcPython, Choice) {
    const PythonCase cases[] = {
        {"bundled wins over the variable", 1, "/opt/py", true, ""},
        {"bundled when the variable is empty", 1, "", true, ""},
        {"bundled as a link to a file", 3, nullptr, true, ""},
        {"variable without bundled", 0, "/opt/py", false, "/opt/py"},
        {"a folder is not an interpreter", 2, "/opt/py", false, "/opt/py"},
        {"empty variable", 0, "", false, ""},
        {"neither", 0, nullptr, false, ""},
    };
    for (const PythonCase& c : cases) {
        TempDir dir;
        std::string bin = dir / "deps/python/bin";
        std::filesystem::create_directories(bin);
        if (c.bundled == 1) write_file(bin + "/python3", "");
        if (c.bundled == 2) std::filesystem::create_directory(bin + "/python3");
        if (c.bundled == 3) {
            write_file(dir / "real", "");
            std::filesystem::create_symlink(dir / "real", bin + "/python3");
        }
        EnvVar env("QMRCH_PYTHON", c.env);
        EXPECT_EQ(python_path(dir.path), c.want_bundled ? bin + "/python3" : std::string(c.want)) << c.name;
    }
}
