// update — the self-updater: version strings, the release check, the
// download with its verification, and the swap of the launcher package.
//
// Every package and every install folder carries "VERSION.txt", whose text
// begins "Quillmarch " followed by the version line ("0.2.0 build 41").
// Only the first three dot-separated integers take part in comparisons.
//
// State: one file-local record G (update/release.cpp) shared by the release
// check, which runs in a child process of this executable, and the download,
// which runs on a detached thread; each hands its result over through the
// poll functions below; and W (update/apply.cpp), the swap of a verified
// download with the start of the new launcher and the wait for its report,
// on the thread "update-watch".
//
// A download is trusted only when its size and SHA-256 match the release,
// its minisign signature (fetched from beside it) verifies with the key built
// in, and a trial start of it ("--self-test") drew a frame; then it is swapped
// into place.
//
// Depends on: app/ (paths, settings, the lock, child processes), json/,
// prepare/'s child processes for the check, and libsodium (linked in). libcurl is opened at run time (update/http.h),
// by the launcher only for a download; without it only the update fails. The UI reads
// the update state through the poll functions; nothing here draws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// [SECTION] Version strings (update/version.cpp)
// ---------------------------------------------------------------------------

// Version line of folder/VERSION.txt without trailing newlines and spaces, or "".
std::string package_version_line(const std::string& folder);
// Normalised "major.minor.patch" of folder/VERSION.txt, or "".
std::string package_version(const std::string& folder);
// a's version (first digit, then %d.%d.%d) is greater than b's; false when
// either has no version.
bool version_newer(const std::string& a, const std::string& b);
// "major.minor.patch" of the first three numbers of s, or "".
std::string version_of(const std::string& s);

// ---------------------------------------------------------------------------
// [SECTION] Release offers and the release check (update/release.cpp)
// ---------------------------------------------------------------------------

struct UpdateInfo {
    std::string version;  // the release's version, "major.minor.patch"
    std::string name;     // file name of the chosen asset
    std::string url;      // the asset's download address
    std::string sha256;   // its digest without "sha256:", as the service sent it
    std::string page;     // the release's web page
    uint64_t size = 0;    // the asset's size in bytes, 0 when missing
};

struct Json;
// The offer of a parsed release list for the running version current: the
// newest published release newer than current with a launcher AppImage that
// carries a SHA-256 digest. Empty version when there is none.
UpdateInfo choose_release(const Json& list, const std::string& current);
// name may become a file name in the download folder: "Quillmarch.AppImage",
// or "Quillmarch-…-x86_64.AppImage" without any path element.
bool asset_name_ok(const std::string& name);
// A file name that stays inside its folder: not empty, no "/" or "\\", no
// leading dot.
bool plain_file_name(const std::string& name);
// page may be opened in the browser: https, or http on the loopback address.
bool release_page_ok(const std::string& page);

// The releases API address of the project (build-time settings).
std::string release_list_url();
// Tests point the check at a loopback server: root replaces the API root.
void update_api_root_for_tests(const std::string& root);

// Starts the check for the running version current in a child process (this
// executable with "--release-check"); nothing while a check runs or when
// current is empty. UI thread.
void update_check_start(const std::string& current);
// Takes the child's answer and notices its end (stopping it after 150 s);
// then 0 while no finished check waits; else marks it collected and gives 1
// (the offer copied to out when given) or -1 (no offer, or the check failed).
// UI thread, never waits.
int update_check_poll(UpdateInfo* out);
// The last finished check could not look: libcurl is missing on this
// system. The screens say so where an offer would show. UI thread.
bool update_check_no_curl();
// Stops a running check (at exit).
void update_check_stop();
// The check child's side, run by main for "--release-check URL VERSION":
// fetches the release list at URL, chooses the offer for VERSION and prints
// one JSON line {"offer": {...} or null, "error": text}; 0.
int release_check_main(int argc, char** argv);
// Tests run the check with the launcher instead of the test program.
void update_check_program_for_tests(const std::string& program);

// ---------------------------------------------------------------------------
// [SECTION] SHA-256 of the download (update/sha256.cpp)
// ---------------------------------------------------------------------------

// Streaming SHA-256. add() takes any split of the input; hex() finishes it
// (the hasher is used up) and gives 64 lowercase hexadecimal digits.
struct Sha256 {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};  // chaining words
    uint8_t buf[64];        // block being filled
    uint64_t waiting = 0;   // bytes in buf
    uint64_t total = 0;     // bytes hashed in all
    void block(const uint8_t* data);
    void add(const void* data, size_t n);
    std::string hex();
};
// Name of the compression chosen at start: "sha" (the CPU's SHA
// instructions), "avx2" (vector message schedule) or "portable".
const char* sha256_best();
// Tests and the benchmark pick a compression by name; false (nothing
// changed) when this CPU cannot run it.
bool sha256_use(const char* name);

// ---------------------------------------------------------------------------
// [SECTION] Release signatures (update/signature.cpp)
// ---------------------------------------------------------------------------
// Every release asset has a signature beside it (NAME.minisig, minisign's
// prehashed format). The launcher trusts one public key, compiled in
// (QM_UPDATE_PUBKEY); a download whose signature is missing, damaged, made
// with another key or not matching is refused before anything is replaced.

// Streaming BLAKE2b-512, the digest minisign signs; libsodium's state.
struct Prehash {
    Prehash();
    void add(const void* data, size_t n);
    void finish(uint8_t out[64]);  // the hasher is used up
    alignas(64) unsigned char state[384];
};
struct MinisignKey {
    uint8_t id[8];   // key id: which key a signature names
    uint8_t pk[32];  // the Ed25519 public key
};
struct Minisig {
    uint8_t alg[2];       // "ED": over the file's BLAKE2b-512 digest
    uint8_t id[8];        // the signing key's id
    uint8_t sig[64];      // signature of the digest
    std::string trusted;  // the trusted comment's text
    uint8_t global[64];   // signature of sig followed by trusted
};
// A signature file is a few hundred bytes; anything past this is not one.
const size_t MINISIG_MAX_BYTES = 4096;
enum SigCheck { SIG_GOOD, SIG_MISSING, SIG_MALFORMED, SIG_OTHER_KEY, SIG_BAD, SIG_NO_KEY };
// text: the public key line, or a whole minisign ".pub" file.
bool minisign_key_parse(const std::string& text, MinisignKey& key);
bool minisig_parse(const std::string& text, Minisig& sig);
SigCheck minisig_verify(const Minisig& sig, const MinisignKey& key, const uint8_t prehash[64]);
// All three: key_line parsed, sig_text parsed and checked against the file
// whose BLAKE2b-512 digest is prehash; on success trusted gets the comment.
SigCheck minisign_check(const std::string& sig_text, const uint8_t prehash[64], const std::string& key_line,
                        std::string* trusted = nullptr);
const char* sig_check_text(SigCheck c);  // English, for the log
// The public key line updates must be signed with (QM_UPDATE_PUBKEY).
std::string update_trusted_key();

// ---------------------------------------------------------------------------
// [SECTION] Why an update failed: one kind per failure, for the player's words
// ---------------------------------------------------------------------------
// The poll functions give the raw reason (for the log); these kinds choose
// the text the player reads, in either language.
enum UpdateWhy {
    WHY_OTHER,          // nothing more specific: the log has the raw reason
    WHY_ENDED,          // the new launcher ended at once (value: exit code, 128 + signal)
    WHY_NO_WINDOW,      // it showed no window within value seconds
    WHY_EXEC,           // the system cannot start the file (value: errno)
    WHY_SWAP,           // a file step of the swap failed: nothing was started
    WHY_BUSY,           // another launcher is updating that folder
    WHY_TRIAL_ENDED,    // the trial start (--self-test) ended without success (value: exit code)
    WHY_TRIAL_SILENT,   // the trial start drew no frame within value seconds
    WHY_TRIAL_EXEC,     // the system cannot start the downloaded file (value: errno)
    WHY_TRIAL_VERSION,  // the trial start named another version than the offer
    WHY_NO_CURL,        // libcurl is missing or incomplete
    WHY_NETWORK,        // the transfer broke off (libcurl's reason)
    WHY_HTTP,           // the server answered value (an HTTP status)
    WHY_SIZE,           // not the size the release names
    WHY_TOO_BIG,        // the release names a size past the fixed cap
    WHY_DIGEST,         // not the SHA-256 the release names
    WHY_DISK,           // the file could not be written
    WHY_SIG_MISSING,    // the release has no signature
    WHY_SIG_MALFORMED,  // its signature file is damaged or of another kind
    WHY_SIG_KEY,        // signed with another key
    WHY_SIG_BAD,        // the signature does not match the file
};

// ---------------------------------------------------------------------------
// [SECTION] The download and its verification (update/release.cpp)
// ---------------------------------------------------------------------------
// On the thread "update-download": the file, its size, its SHA-256 and its
// signature, each against the release.

// Every download is refused past this many bytes, whatever size the release
// names: far above a launcher's few megabytes, far below a full disk.
const uint64_t DOWNLOAD_CAP_BYTES = 256ull << 20;

// Starts downloading info into folder (its ".part" file, then info.name);
// nothing while a download runs. UI thread.
void update_download_start(const UpdateInfo& info, const std::string& folder);
// 0 idle, 1 running, 2 done, 3 failed; counters into the non-null pointers;
// in state 2 or 3 out (when given) gets the file path or the error text.
int update_download_poll(uint64_t* received, uint64_t* total, std::string* out);
// The transfer stops at its next chunk, or within a second when none comes.
void update_download_cancel();
// The kind of the failure of state 3, and its value (an HTTP status).
int update_download_why(int* value);

// ---------------------------------------------------------------------------
// [SECTION] Applying the update (update/apply.cpp)
// ---------------------------------------------------------------------------

// The swap of a verified download F into folder/Quillmarch.AppImage. That
// name holds a whole launcher at every instant: a journal beside it
// ("Quillmarch.AppImage.swap") is written first, the previous launcher is
// kept as "Quillmarch.AppImage.old-update" (a hard link, else a copy), and
// one rename puts F in its place. The next start finishes or undoes a swap
// that a kill interrupted (update_swap_recover).
struct Swap {
    std::string file;       // the verified download, in folder/update
    std::string target;     // folder/Quillmarch.AppImage
    std::string keep;       // target + ".old-update": the previous launcher meanwhile
    std::string journal;    // target + ".swap": how far the swap got
    bool previous = false;  // a launcher was in place before (set by the first step)
};
Swap swap_paths(const std::string& file, const std::string& folder);
// The steps in order; each gives false with error set and leaves the folder
// as the journal describes it. appimage_update runs them all.
using SwapStep = bool (*)(Swap& s, std::string& error);
extern const SwapStep SWAP_STEPS[];
extern const int SWAP_STEP_COUNT;
// Tests: the previous launcher is kept as a copy, as where hard links fail
// (exFAT, some network shares).
void swap_copy_only_for_tests(bool on);
// Ends a swap: keep_new removes the previous launcher, otherwise it goes back
// in place (with none before, the new file goes back to the download's name).
// swap_mark only writes that outcome into the journal, the first half.
bool swap_settle(const Swap& s, bool keep_new);
bool swap_mark(const Swap& s, bool keep_new);
enum SwapFound {
    SWAP_NONE,      // no journal in the folder
    SWAP_FINISHED,  // the new launcher was confirmed: the previous one is removed
    SWAP_UNDONE,    // never confirmed: the previous launcher is back in place
    SWAP_LEFT,      // this launcher is the new one: its first frame ends the swap
};
// At start, with the single-instance lock held: settles a swap left in folder.
SwapFound update_swap_recover(const std::string& folder);

// Swaps file into folder/Quillmarch.AppImage and starts it there without
// arguments, after releasing the single-instance lock. On a thread
// (update_watch_poll gives the outcome): first the trial start, file run
// with "--self-test" (a hidden window, its renderer and fonts, one presented
// frame, "self-test ok VERSION" with the offered version, exit 0, within
// 15 s), which a file must pass before anything is replaced; then the swap,
// the start and the wait for the new launcher's report of its first frame.
// False with error set, and nothing changed, when the download cannot be
// made executable or no thread starts. UI thread.
bool appimage_update(const std::string& file, const std::string& folder, const std::string& version,
                     std::string& error);
// 0 idle, 1 waiting for the new launcher, 2 it runs (this launcher may
// quit), 3 it did not start within the wait: it was stopped, the previous
// launcher is back in place, error says why. The lock is not taken back here.
int update_watch_poll(std::string* error);
// The kind of the failure of state 3 (UpdateWhy) with its value.
int update_watch_why(int* value);
void update_watch_reset();  // back to 0 after a result was taken
void update_watch_wait_for_tests(int ms);  // the trial's and the report's wait; 0 restores 15 s
int update_trial_ms();  // how long the last trial start took
// The trial start still runs (state 1): nothing is replaced yet, and this
// launcher's window may stay on screen meanwhile.
bool update_watch_trying();

// The new launcher's side: update_report_take at start takes the channel an
// older launcher handed over (and hides it from children);
// update_report_running at the first frame on screen reports the version
// and, started as the file a swap put in place, ends that swap.
void update_report_take();
void update_report_running(const std::string& version);
// After the first frame, about four times a second while needed: a swap
// whose folder another launcher held at the first frame is finished once that
// launcher is gone (it was killed before it could settle it). UI thread.
void update_settle_poll();

// The AppImage recorded in settings ("handover", "handover_version") when it
// is strictly newer than running, exists, may be run, is not this launcher
// and no swap there is open; else "".
struct Settings;
std::string handover_target(const Settings& s, const std::string& running);
// Replaces this process by that AppImage with the same arguments, once (the
// newer one hands over no further); returns only when there is none or it
// could not start.
void update_hand_over(char** argv, const Settings& s, const std::string& running);
// The new launcher's settings beside its AppImage in folder, when it has
// none of its own there: a copy of s with the install folder named
// explicitly (install). False when none was written.
bool update_carry_settings(const Settings& s, const std::string& install, const std::string& folder);

// Removes what earlier updates left in root/update (see cleanup.txt).
void update_cleanup(const std::string& root);
