// The release check and the download. The check runs in a short-lived child
// process, this executable started with "--release-check", whose one answer
// line the UI thread reads through the launcher's child-process code; the
// download runs on a detached thread. Both share the record G with the UI
// thread, which starts them and collects their results through the poll
// functions, never waiting on them.
//
// Index
// - [SECTION] State
// - [SECTION] Release choice
// - [SECTION] Release check
// - [SECTION] Download and verification

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "json/json.h"
#include "update/http.h"
#include "update/update.h"

#include "app/app.h"
#include "prepare/prepare.h"

#include <unistd.h>
#include <cstdio>

//-----------------------------------------------------------------------------
// [SECTION] State
//-----------------------------------------------------------------------------

namespace {

struct UpdateGlobals {
    SDL_Mutex* mutex = SDL_CreateMutex();  // guards found_info, found, error, file
    std::atomic<int> check_state{0};        // 0 idle, 1 running, 2 finished, not collected
    UpdateInfo found_info;                  // offer of the last check (check thread)
    bool found = false;                     // found_info holds an offer
    std::string current;                    // running version (UI thread, before the thread)
    std::string api_root = QM_API_ROOT;     // replaced by the tests only
    SetupProc* check_proc = nullptr;        // the running check child (UI thread); null when none
    uint64_t check_deadline = 0;            // SDL_GetTicks() after which the check child is stopped; 0 none
    std::string check_answer;               // the child's last answer line so far (UI thread)
    std::string check_program;              // the check's program; empty: this executable (tests set it)
    bool no_curl = false;                   // the last finished check found no libcurl (UI thread)

    std::atomic<int> dl_state{0};           // 0 idle, 1 running, 2 done, 3 failed
    std::atomic<uint64_t> received{0};      // bytes in the ".part" file (download thread)
    std::atomic<uint64_t> total{0};         // bytes expected
    std::atomic<bool> cancel{false};        // set by the UI thread
    std::string error;                      // failure text (state 3)
    std::string file;                       // the finished file (state 2)
    UpdateInfo dl_info;                     // the offer being downloaded (UI thread, before the thread)
    std::string folder;                     // where it goes
    int why = WHY_OTHER;                    // kind of the failure (state 3), under mutex
    int why_value = 0;                      // its value (an HTTP status), under mutex
};
UpdateGlobals G;

struct Locked {
    Locked() { SDL_LockMutex(G.mutex); }
    ~Locked() { SDL_UnlockMutex(G.mutex); }
};

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }
bool ends_with(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Release choice
//-----------------------------------------------------------------------------

bool plain_file_name(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool asset_name_ok(const std::string& name) {
    if (name == "Quillmarch.AppImage") return true;
    return starts_with(name, "Quillmarch-") && name.size() > 16 && ends_with(name, "-x86_64.AppImage") &&
           plain_file_name(name);
}

bool release_page_ok(const std::string& page) {
    // Printable ASCII only, and no backslash: browsers read "\\" as "/" and
    // would find another host than the one checked here.
    for (unsigned char c : page)
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\') return false;
    bool secure = starts_with(page, "https://");
    if (!secure && !starts_with(page, "http://")) return false;
    size_t from = secure ? 8 : 7;
    size_t end = page.find_first_of("/?#", from);
    std::string authority = page.substr(from, end == std::string::npos ? std::string::npos : end - from);
    // No user information at all: "http://127.0.0.1:80@evil.example/" names evil.example.
    if (authority.find('@') != std::string::npos) return false;
    std::string host = authority, port;
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(port) > 65535)
            return false;
    }
    if (host.empty()) return false;
    // Plain http only for a server on this machine (the tests' own).
    if (!secure) return host == "127.0.0.1";
    if (host.front() == '[') return host.size() > 2 && host.back() == ']' &&
                                   host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
    return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
           std::string::npos;
}

namespace {

// A member that must be text: anything else counts as missing.
std::string text_of(const Json& j) { return j.kind == 3 ? j.text : std::string(); }

// Sizes come from the network: anything but a whole number in range is 0.
uint64_t size_of(const Json& j) {
    if (j.kind != 2 || !std::isfinite(j.number) || j.number < 0 || j.number >= 18446744073709551616.0 ||
        j.number != std::floor(j.number))
        return 0;
    return (uint64_t)j.number;
}

}  // namespace

UpdateInfo choose_release(const Json& list, const std::string& current) {
    UpdateInfo offer;
    if (list.kind != 4) return offer;
    for (const Json& rel : list.items) {
        if (rel.kind != 5 || truthy(rel["draft"]) || truthy(rel["prerelease"])) continue;
        std::string tag = text_of(rel["tag_name"]);
        if (!version_newer(tag, current)) continue;
        if (!offer.version.empty() && !version_newer(tag, offer.version)) continue;
        const Json& assets = rel["assets"];
        if (assets.kind != 4) continue;
        for (const Json& a : assets.items) {
            std::string name = text_of(a["name"]), digest = text_of(a["digest"]);
            if (!asset_name_ok(name) || !starts_with(digest, "sha256:")) continue;
            // Unsigned releases are not offered: the download fetches the
            // signature from beside the file (its address + ".minisig").
            bool signed_too = false;
            for (const Json& b : assets.items) signed_too = signed_too || text_of(b["name"]) == name + ".minisig";
            if (!signed_too) continue;
            offer.version = version_of(tag);
            offer.name = name;
            offer.url = text_of(a["browser_download_url"]);
            offer.size = size_of(a["size"]);
            offer.sha256 = digest.substr(7);
            offer.page = text_of(rel["html_url"]);
        }
    }
    return offer;
}

//-----------------------------------------------------------------------------
// [SECTION] Release check
//-----------------------------------------------------------------------------

std::string release_list_url() {
    return G.api_root + "/repos/" + QM_REPO_OWNER + "/" + QM_REPO_NAME + "/releases?per_page=10";
}

void update_api_root_for_tests(const std::string& root) { G.api_root = root; }

namespace {

const size_t ANSWER_CAP = 8u << 20;  // the release list is a few kB; anything this big is not one
// The child's answer is one short line; anything longer is no answer of ours.
const size_t CHECK_LINE_MAX = 64u << 10;
// A check that has not ended after this long is stopped: the transfer gives
// up after 20 s without a connection or 60 s without data.
const uint64_t CHECK_LIMIT_MS = 150000;
const char* const CHECK_ARG = "--release-check";

// s as a JSON string.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += (char)c;
        else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else out += (char)c;
    }
    return out + "\"";
}

// The child's answer line: the offer, or null with the reason of a failure.
std::string answer_line(const UpdateInfo& offer, const std::string& error) {
    std::string line = "{\"offer\":";
    if (offer.version.empty()) line += "null";
    else
        line += "{\"version\":" + quoted(offer.version) + ",\"name\":" + quoted(offer.name) + ",\"url\":" +
                quoted(offer.url) + ",\"sha256\":" + quoted(offer.sha256) + ",\"page\":" + quoted(offer.page) +
                ",\"size\":" + std::to_string(offer.size) + "}";
    return line + ",\"error\":" + quoted(error) + "}";
}

// The offer of the child's answer line. The line comes from another process:
// every field must be text (the size a whole number), and the offer must
// pass the rules choose_release applies, or there is none.
UpdateInfo offer_of(const Json& answer) {
    UpdateInfo u;
    const Json& o = answer["offer"];
    if (o.kind != 5) return u;
    u.version = text_of(o["version"]);
    u.name = text_of(o["name"]);
    u.url = text_of(o["url"]);
    u.sha256 = text_of(o["sha256"]);
    u.page = text_of(o["page"]);
    u.size = size_of(o["size"]);
    if (u.version.empty() || version_of(u.version) != u.version || !asset_name_ok(u.name) || u.url.empty() ||
        u.sha256.empty())
        return UpdateInfo();
    return u;
}

// The program that runs the check: this executable (tests name the launcher).
std::string check_program() {
    if (!G.check_program.empty()) return G.check_program;
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Sets the result of the check and marks it finished.
void check_done(const UpdateInfo& offer) {
    {
        Locked lock;
        G.found_info = offer;
        G.found = !offer.version.empty();
    }
    G.check_state.exchange(2);
}

}  // namespace

int release_check_main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "%s URL VERSION: the launcher's own release check\n", CHECK_ARG);
        return 2;
    }
    std::string answer, error;
    auto sink = [&](const char* data, size_t n) {
        answer.append(data, n);
        return answer.size() < ANSWER_CAP;
    };
    UpdateInfo offer;
    if (http_get(argv[2], sink, error)) {
        Json list;
        if (json_parse(answer, list, ANSWER_CAP)) offer = choose_release(list, argv[3]);
        else error = "the release list is no JSON";
    }
    printf("%s\n", answer_line(offer, error).c_str());
    fflush(stdout);
    return 0;
}

void update_check_program_for_tests(const std::string& program) { G.check_program = program; }

void update_check_start(const std::string& current) {
    if (G.check_state.load() == 1 || current.empty()) return;
    G.current = current;
    G.check_state.exchange(1);
    std::string program = check_program();
    if (program.empty()) {
        SDL_Log("update check: the launcher's own path is unknown");
        check_done(UpdateInfo());
        return;
    }
    // libcurl and its TLS libraries are loaded only in the child: they never
    // enter the launcher's memory, and a crash there ends only the check.
    G.check_proc = setup_start({program, CHECK_ARG, release_list_url(), current}, exe_dir(), "", -1, CHECK_LINE_MAX);
    G.check_deadline = SDL_GetTicks() + CHECK_LIMIT_MS;
    G.check_answer.clear();
}

int update_check_poll(UpdateInfo* out) {
    if (G.check_proc) {
        std::string line;
        while (setup_line(G.check_proc, line)) {
            if (line.compare(0, 9, "{\"offer\":") == 0) G.check_answer.swap(line);
            else setup_echo(G.check_proc, "update check: ", line);
        }
        static const std::string why =
            "update check: no answer within " + std::to_string(CHECK_LIMIT_MS / 1000) + " s; stopped";
        StepEnd end = setup_step(G.check_proc, G.check_deadline, why.c_str());
        if (end.ended) {
            int code = end.code;
            Json answer;
            UpdateInfo offer;
            if (!json_parse(G.check_answer, answer, CHECK_LINE_MAX) || answer.kind != 5) {
                SDL_Log("update check: the check ended without an answer (exit %d)", code);
            } else {
                offer = offer_of(answer);
                std::string error = text_of(answer["error"]);
                if (!error.empty()) SDL_Log("update check: %.300s", error.c_str());
                G.no_curl = starts_with(error, "libcurl is missing");
            }
            G.check_answer.clear();
            check_done(offer);
        }
    }
    if (G.check_state.load() != 2) return 0;
    G.check_state.exchange(0);
    Locked lock;
    if (G.found && out) *out = G.found_info;
    return G.found ? 1 : -1;
}

bool update_check_no_curl() { return G.no_curl; }

void update_check_stop() {
    setup_free(G.check_proc);
    G.check_proc = nullptr;
    G.check_deadline = 0;
    if (G.check_state.load() == 1) G.check_state.exchange(0);
}

//-----------------------------------------------------------------------------
// [SECTION] Download and verification
//-----------------------------------------------------------------------------

namespace {

// Writes the received bytes to the ".part" file and hashes them on a thread
// of its own, so libcurl goes on receiving while earlier bytes are hashed:
// the download takes about as long as the transfer alone. Bounded memory:
// SLOTS buffers of SLOT bytes; a full pipeline makes the receiver wait.
class HashWriter {
  public:
    explicit HashWriter(SDL_IOStream* io) : io_(io) {
        for (auto& b : slots_) {
            b.reserve(SLOT);
            free_.push_back(&b);
        }
        worker_ = std::thread([this] { run(); });
    }
    ~HashWriter() { finish(); }
    // Queues n bytes; false once a write has failed.
    bool add(const char* data, size_t n) {
        while (n && !failed_.load()) {
            if (!cur_) {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return !free_.empty(); });
                cur_ = free_.back();
                free_.pop_back();
            }
            size_t k = std::min(n, SLOT - cur_->size());
            cur_->insert(cur_->end(), data, data + k);
            data += k, n -= k;
            if (cur_->size() == SLOT) push();
        }
        return !failed_.load();
    }
    // Writes what is queued and stops the worker; true when every byte was written.
    bool finish() {
        if (worker_.joinable()) {
            if (cur_ && !cur_->empty()) push();
            {
                std::lock_guard<std::mutex> lock(m_);
                closing_ = true;
            }
            cv_.notify_all();
            worker_.join();
        }
        return !failed_.load();
    }
    Sha256 hash;      // complete after finish()
    Prehash prehash;  // the digest the release's signature signs; complete after finish()

  private:
    static constexpr size_t SLOT = 1u << 20;
    void push() {
        {
            std::lock_guard<std::mutex> lock(m_);
            full_.push_back(cur_);
        }
        cur_ = nullptr;
        cv_.notify_all();
    }
    void run() {
        for (;;) {
            std::vector<char>* b;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return !full_.empty() || closing_; });
                if (full_.empty()) return;
                b = full_.front();
                full_.pop_front();
            }
            if (!failed_.load()) {
                if (SDL_WriteIO(io_, b->data(), b->size()) != b->size()) {
                    failed_.store(true);
                } else {
                    hash.add(b->data(), b->size());
                    prehash.add(b->data(), b->size());
                }
            }
            b->clear();
            {
                std::lock_guard<std::mutex> lock(m_);
                free_.push_back(b);
            }
            cv_.notify_all();
        }
    }
    SDL_IOStream* io_;
    std::vector<char> slots_[8];
    std::vector<std::vector<char>*> free_;
    std::deque<std::vector<char>*> full_;
    std::vector<char>* cur_ = nullptr;  // being filled by the receiving thread
    std::mutex m_;
    std::condition_variable cv_;
    bool closing_ = false;
    std::atomic<bool> failed_{false};
    std::thread worker_;
};

// The kind of a failed transfer's reason (http_get's texts).
int why_of_transfer(const std::string& error, int* value) {
    if (starts_with(error, "libcurl ")) return WHY_NO_CURL;
    if (starts_with(error, "HTTP ")) {
        *value = std::atoi(error.c_str() + 5);
        return WHY_HTTP;
    }
    return WHY_NETWORK;
}

// The release's signature of the downloaded file, fetched from beside it
// (a few hundred bytes, bounded) and checked against the trusted key.
// False with error and why set.
bool signature_ok(const UpdateInfo& info, const uint8_t prehash[64], std::string& error, int& why, int& value) {
    std::string text, fetch_error;
    auto sink = [&](const char* data, size_t n) {
        text.append(data, n);
        return text.size() <= MINISIG_MAX_BYTES;
    };
    if (!http_get(info.url + ".minisig", sink, fetch_error, &G.cancel)) {
        if (fetch_error == "stopped" && !G.cancel.load()) {
            error = "the signature is longer than " + std::to_string(MINISIG_MAX_BYTES) + " bytes";
            why = WHY_SIG_MALFORMED;
        } else if (fetch_error == "HTTP 404" || fetch_error == "HTTP 410") {
            error = "the release has no signature (" + info.url + ".minisig: " + fetch_error + ")";
            why = WHY_SIG_MISSING;
        } else {
            error = "the signature could not be fetched: " + fetch_error;
            why = fetch_error == "stopped" ? WHY_OTHER : why_of_transfer(fetch_error, &value);
        }
        return false;
    }
    std::string trusted;
    SigCheck c = minisign_check(text, prehash, update_trusted_key(), &trusted);
    if (c == SIG_GOOD) {
        SDL_Log("update: the signature of %s is good (trusted comment: %.200s)", info.name.c_str(), trusted.c_str());
        return true;
    }
    error = sig_check_text(c);
    why = c == SIG_OTHER_KEY ? WHY_SIG_KEY : c == SIG_BAD ? WHY_SIG_BAD : c == SIG_NO_KEY ? WHY_OTHER
                                                                                        : WHY_SIG_MALFORMED;
    return false;
}

int download_thread(void*) {
    const UpdateInfo& info = G.dl_info;
    std::string error, part = path_join(G.folder, info.name + ".part"), final_path = path_join(G.folder, info.name);
    bool done = false;
    int why = WHY_OTHER, value = 0;
    // The name comes from the network or the settings file: it must stay a
    // plain file name inside the folder.
    if (!plain_file_name(info.name)) {
        error = "not a file name: " + info.name;
    } else if (info.size > DOWNLOAD_CAP_BYTES) {
        // No launcher is that big: nothing is fetched at all.
        error = "the release names " + std::to_string(info.size) + " bytes, more than the " +
                std::to_string(DOWNLOAD_CAP_BYTES) + " a download may have";
        why = WHY_TOO_BIG;
    } else {
        SDL_CreateDirectory(G.folder.c_str());
        SDL_IOStream* io = SDL_IOFromFile(part.c_str(), "wb");
        if (!io) {
            error = SDL_GetError();
            why = WHY_DISK;
        } else {
            HashWriter writer(io);
            uint64_t expected = info.size;
            bool too_long = false, write_failed = false;
            auto sink = [&](const char* data, size_t n) {
                if (G.cancel.load()) return false;
                // More than the offer's size can never verify: stop before the
                // disk fills, and report the size. The size itself is capped.
                if (G.received.load() + n > expected) {
                    G.received.fetch_add(n);
                    too_long = true;
                    return false;
                }
                if (!writer.add(data, n)) {
                    write_failed = true;
                    return false;
                }
                G.received.fetch_add(n);
                return true;
            };
            bool ok = http_get(info.url, sink, error, &G.cancel);
            if (!writer.finish() && ok) {
                ok = false;
                write_failed = true;
                error = "stopped";  // the last bytes could not be written
            }
            bool closed = SDL_CloseIO(io);
            uint64_t got = G.received.load();
            if (!ok && !too_long) why = write_failed ? WHY_DISK : why_of_transfer(error, &value);
            if (ok || too_long) {
                if (!closed && ok) {
                    error = "cannot write " + part;
                    why = WHY_DISK;
                } else if (ok && got == expected) {
                    std::string hex = writer.hash.hex();
                    uint8_t prehash[64];
                    writer.prehash.finish(prehash);
                    if (hex != info.sha256) {
                        error = "the SHA-256 is wrong: " + hex;
                        why = WHY_DIGEST;
                    } else if (!signature_ok(info, prehash, error, why, value)) {
                        // error and why are set
                    } else if (SDL_RenamePath(part.c_str(), final_path.c_str())) {
                        done = true;
                    } else {
                        error = SDL_GetError();
                        why = WHY_DISK;
                    }
                } else {
                    error = "the size is wrong: " + std::to_string(got) + " bytes, expected " +
                            std::to_string(expected);
                    why = WHY_SIZE;
                }
            }
            if (!done) SDL_RemovePath(part.c_str());
        }
    }
    if (!done && !G.cancel.load()) SDL_Log("update: the download of %s failed: %.300s", info.url.c_str(), error.c_str());
    {
        Locked lock;
        G.error = done ? "" : error;
        G.file = final_path;
        G.why = done ? WHY_OTHER : why;
        G.why_value = value;
    }
    G.dl_state.exchange(done ? 2 : 3);
    return 0;
}

}  // namespace

void update_download_start(const UpdateInfo& info, const std::string& folder) {
    if (G.dl_state.load() == 1) return;
    G.dl_info = info;
    G.folder = folder;
    G.received.exchange(0);
    G.total.exchange(info.size);
    G.cancel.exchange(false);
    G.dl_state.exchange(1);
    SDL_Thread* t = SDL_CreateThread(download_thread, "update-download", nullptr);
    if (t) {
        SDL_DetachThread(t);
        return;
    }
    {
        Locked lock;
        G.error = SDL_GetError();
    }
    G.dl_state.exchange(3);
}

int update_download_poll(uint64_t* received, uint64_t* total, std::string* out) {
    int state = G.dl_state.load();
    if (received) *received = G.received.load();
    if (total) *total = G.total.load();
    if ((state == 2 || state == 3) && out) {
        Locked lock;
        *out = state == 2 ? G.file : G.error;
    }
    return state;
}

void update_download_cancel() { G.cancel.exchange(true); }

int update_download_why(int* value) {
    Locked lock;
    if (value) *value = G.why_value;
    return G.why;
}
