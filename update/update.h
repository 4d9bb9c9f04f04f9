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
// Depends on: app/ (paths, settings, the lock), json/, and prepare/'s child
// processes for the check. libcurl is opened at run time (update/http.h),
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
// [SECTION] Release offers and the release check (update/check.cpp)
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
// [SECTION] Download and verification (update/download.cpp)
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

// Starts downloading info into folder (its ".part" file, then info.name);
// nothing while a download runs. UI thread.
void update_download_start(const UpdateInfo& info, const std::string& folder);
// 0 idle, 1 running, 2 done, 3 failed; counters into the non-null pointers;
// in state 2 or 3 out (when given) gets the file path or the error text.
int update_download_poll(uint64_t* received, uint64_t* total, std::string* out);
// The transfer stops at its next chunk, or within a second when none comes.
void update_download_cancel();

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
// arguments, after releasing the single-instance lock: the swap, the start
// and the wait for the new launcher's report of its first frame run on a
// thread (update_watch_poll gives the outcome). False with error set, and
// nothing changed, when the download cannot be made executable or no thread
// starts. UI thread.
bool appimage_update(const std::string& file, const std::string& folder, std::string& error);
// 0 idle, 1 waiting for the new launcher, 2 it runs (this launcher may
// quit), 3 it did not start within the wait: it was stopped, the previous
// launcher is back in place, error says why. The lock is not taken back here.
int update_watch_poll(std::string* error);
// The reason of state 3 for the player's words: WHY_ENDED (value: its exit
// code, 128 + the signal), WHY_NO_WINDOW (value: seconds waited) or
// WHY_OTHER (update_watch_poll's text says it).
enum WatchWhy { WHY_OTHER, WHY_ENDED, WHY_NO_WINDOW };
int update_watch_why(int* value);
void update_watch_reset();  // back to 0 after a result was taken
void update_watch_wait_for_tests(int ms);  // the wait for the report; 0 restores 15 s

// The new launcher's side: update_report_take at start takes the channel an
// older launcher handed over (and hides it from children);
// update_report_running at the first frame on screen reports the version
// and, started as the file a swap put in place, ends that swap.
void update_report_take();
void update_report_running(const std::string& version);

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
