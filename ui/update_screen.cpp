// The user's side of the self-update: the update screen (4) with its offer,
// download, installing and failure steps; the banner in the game-folder
// screen's header; the offer in the play screen's footer. Also the update
// steps of start-up and of the per-frame poll, which move the results of the
// update threads into U. The work itself is update/'s.
//
// Index
// - [SECTION] Start-up and polling
// - [SECTION] Update screen
// - [SECTION] Header banner and play-footer offer

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/media.h"
#include "prepare/prepare.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "update/update.h"

//-----------------------------------------------------------------------------
// [SECTION] Start-up and polling
//-----------------------------------------------------------------------------

static UpdateInfo pending_offer() {
    UpdateInfo u;
    u.version = U.upd_version;
    u.name = U.upd_name;
    u.url = U.upd_url;
    u.sha256 = U.upd_sha256;
    u.page = U.upd_page;
    u.size = U.upd_size;
    return u;
}

static void start_download() {
    U.upd_error.clear();
    U.upd_why = WHY_OTHER;
    U.upd_state = 1;
    update_download_start(pending_offer(), path_join(update_folder(), "update"));
}

// The stored size: decimal digits only ("-1" would wrap to the largest
// number); anything else reads as 0 and the download then reports the size.
static uint64_t size_setting(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    errno = 0;
    uint64_t v = strtoull(text.c_str(), nullptr, 10);
    return errno ? 0 : v;
}

// The player's words for a failure of kind why (UpdateWhy) with its value;
// the raw reason is in the log.
std::string update_why_text(int why, int value) {
    std::string v = std::to_string(value);
    switch (why) {
    case WHY_ENDED: return Tf("upd_back_ended", TextArgs{{"code", v}});
    case WHY_NO_WINDOW: return Tf("upd_back_silent", TextArgs{{"s", v}});
    case WHY_EXEC: return T("upd_back_exec");
    case WHY_SWAP: return T("upd_why_swap");
    case WHY_BUSY: return T("upd_why_busy");
    case WHY_TRIAL_ENDED: return Tf("upd_why_trial_ended", TextArgs{{"code", v}});
    case WHY_TRIAL_SILENT: return Tf("upd_why_trial_silent", TextArgs{{"s", v}});
    case WHY_TRIAL_EXEC: return T("upd_why_trial_exec");
    case WHY_TRIAL_VERSION: return T("upd_why_trial_version");
    case WHY_NO_CURL: return T("upd_why_curl");
    case WHY_NETWORK: return T("upd_why_network");
    case WHY_HTTP: return Tf("upd_why_http", TextArgs{{"code", v}});
    case WHY_SIZE: return T("upd_why_size");
    case WHY_TOO_BIG: return T("upd_why_too_big");
    case WHY_DIGEST: return T("upd_why_digest");
    case WHY_DISK: return T("upd_why_disk");
    case WHY_SIG_MISSING: return T("upd_why_sig_missing");
    case WHY_SIG_MALFORMED: return T("upd_why_sig_malformed");
    case WHY_SIG_KEY: return T("upd_why_sig_key");
    case WHY_SIG_BAD: return T("upd_why_sig_bad");
    default: return T("upd_why_other");
    }
}

// The launcher's AppImage in the update folder.
static std::string update_target() { return path_join(update_folder(), "Quillmarch.AppImage"); }

// The settings' record of the AppImage an update put in place, which an
// older launcher hands over to at start.
static void record_handover(const std::string& path, const std::string& version) {
    U.settings.set("handover", path);
    U.settings.set("handover_version", version);
    save();
}

// An offer of version v is worth showing: newer than this launcher itself
// (the install folder's copy of the builder may be older until it is
// prepared again) and than the AppImage an update already put in place.
static bool offer_wanted(const std::string& v) {
    const std::string& mine = U.launcher_version;
    if (!mine.empty() && !version_newer(v, mine)) return false;
    std::string recorded = U.settings.get("handover");
    return recorded.empty() || !path_is_file(recorded) || version_newer(v, U.settings.get("handover_version"));
}

void update_init(bool check) {
    // Two versions meet here: the launcher's own (its folder, or the
    // AppImage's image), which the release check sends and an offer is
    // compared with, and the prepared game's builder (the install folder's
    // copy, U.package_version), which may be older until it is prepared again.
    U.launcher_version = package_version(U.root);
    U.launcher_line = package_version_line(U.root);
    // A swap that a killed launcher left half done is settled first; one
    // undone leaves no record of a newer launcher behind.
    std::string folder = update_folder();
    if (update_swap_recover(folder) == SWAP_UNDONE && same_path(U.settings.get("handover"), update_target()))
        record_handover("", "");
    update_cleanup(U.package);
    if (!same_path(folder, U.package)) update_cleanup(folder);
    // The download folder beside this AppImage, when an update put it there
    // (its install folder may be another).
    std::string beside = appimage_dir();
    if (!beside.empty() && !same_path(beside, U.package) && !same_path(beside, folder)) update_cleanup(beside);
    // A release found by an earlier check stays on offer until it runs.
    U.upd_version = U.settings.get("update_version");
    if (!U.upd_version.empty() && !U.launcher_version.empty() && U.upd_version != U.launcher_version &&
        offer_wanted(U.upd_version)) {
        U.upd_name = U.settings.get("update_name");
        U.upd_url = U.settings.get("update_url");
        U.upd_sha256 = U.settings.get("update_sha256");
        U.upd_page = U.settings.get("update_page");
        U.upd_size = size_setting(U.settings.get("update_size"));
        U.upd_ready = !U.upd_sha256.empty() && !U.upd_url.empty();
    }
    if (check) update_check_begin();
}

// The check waits for the first frame on screen: starting a process and
// reading its answer is no work for the time before the player sees the
// window.
static bool g_check_wanted = false;  // a check was asked for before the first frame was presented
static bool g_presented = false;     // the first frame has been presented

void update_check_begin() {
    // Pictures of sample screens (and the tests that take them) stay off the
    // network; only the sample that shows a found release needs the check.
    const char* shot = getenv("QMRCH_LAUNCHER_SHOT");
    const char* demo = getenv("QMRCH_LAUNCHER_DEMO");
    if (shot && *shot && !(demo && strcmp(demo, "update") == 0)) return;
    if (U.settings.get("updates") == "off" || U.launcher_version.empty() || python_path(U.package).empty()) return;
    if (g_presented) update_check_start(U.launcher_version);
    else g_check_wanted = true;
}

void update_check_presented() {
    g_presented = true;
    if (g_check_wanted) update_check_start(U.launcher_version);
    g_check_wanted = false;
}

void update_poll() {
    UpdateInfo info;
    int checked = update_check_poll(&info);
    if (checked != 0) U.upd_no_curl = update_check_no_curl();
    if (checked == 1 && info.version != U.launcher_version && offer_wanted(info.version)) {
        U.upd_version = info.version;
        U.upd_name = info.name;
        U.upd_url = info.url;
        U.upd_sha256 = info.sha256;
        U.upd_page = info.page;
        U.upd_size = info.size;
        U.upd_ready = true;
        U.settings.set("update_version", info.version);
        U.settings.set("update_name", info.name);
        U.settings.set("update_url", info.url);
        U.settings.set("update_sha256", info.sha256);
        U.settings.set("update_size", std::to_string(info.size));
        U.settings.set("update_page", info.page);
        save();
        const char* demo = getenv("QMRCH_LAUNCHER_DEMO");
        if (demo && strcmp(demo, "update") == 0) {
            U.screen = 4;
            start_download();
        }
    }
    if (U.upd_state == 2) {
        // The new launcher was started; this one's window is gone meanwhile.
        std::string why;
        int w = update_watch_poll(&why);
        if (w == 2) {
            update_watch_reset();
            SDL_Event quit{};
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
        } else if (w == 3) {
            update_watch_reset();
            if (!single_instance_take()) SDL_Log("update: the single-instance lock is held by another launcher now");
            record_handover(U.handover_before, U.handover_version_before);
            U.upd_state = 3;
            U.upd_why = update_watch_why(&U.upd_why_value);
            U.upd_error = why;
        }
        return;
    }
    if (U.upd_state != 1) return;
    std::string text;
    int r = update_download_poll(nullptr, nullptr, &text);
    if (r == 2) {
        U.upd_state = 2;
        U.upd_progress = 0;
        std::string error, folder = update_folder();
        // Whatever the player starts next (the menu entry, ./AppRun, the old
        // AppImage file) reaches the new launcher through this record; a new
        // launcher in a folder of its own starts with these settings.
        U.handover_before = U.settings.get("handover");
        U.handover_version_before = U.settings.get("handover_version");
        // This launcher's settings keep what they held: an empty "install"
        // means its own folder, wherever the folder is moved. Only a new
        // launcher in a folder of its own gets the install folder named in its
        // copy (never an AppImage's temporary mount).
        bool mounted = !appimage_dir().empty() && same_path(U.install, U.root);
        record_handover(update_target(), U.upd_version);
        update_carry_settings(U.settings, mounted ? "" : U.install, folder);
        if (!appimage_update(text, folder, U.upd_version, error)) {
            SDL_Log("update: not installed: %s", error.c_str());
            record_handover(U.handover_before, U.handover_version_before);
            U.upd_state = 3;
            U.upd_error = error;
            U.upd_why = WHY_SWAP;
        }
    } else if (r == 3) {
        U.upd_state = 3;
        U.upd_error = text;
        U.upd_why = update_download_why(&U.upd_why_value);
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Update screen
//-----------------------------------------------------------------------------

static ImVec2 P(float x, float y) { return ImVec2(O.x + x * S, O.y + y * S); }
static float size_of(const ImFont* f) { return f ? f->LegacySize / S : 0; }

// The release page as a link, only when it may be opened in the browser.
static const char* page_link() { return release_page_ok(U.upd_page) ? U.upd_page.c_str() : nullptr; }

static void leave_update_screen() {
    U.upd_state = 0;
    U.screen = installed() && !stale() ? 3 : 0;
}

static float body_text(const std::string& text, unsigned color, float x, float y, float width,
                       ImFont* font = g_media.body) {
    Run run{text.c_str(), col(color), nullptr};
    return rich(font, &run, 1, x, y, width);
}

// Steps 1 and 2: what happens, a figure, the bar and a note.
static void progress_step(float y) {
    char figure[64];
    double fraction;
    if (U.upd_state == 1) {
        uint64_t received = 0, total = 0;
        update_download_poll(&received, &total, nullptr);
        // Every chunk shows: kilobytes until the first megabyte is in, then
        // tenths of megabytes (a slow start never looks frozen at "0").
        if (received < (1u << 20))
            std::snprintf(figure, sizeof figure, "%.0f kB / %.1f MB", received / 1024.0, total / 1048576.0);
        else
            std::snprintf(figure, sizeof figure, "%.1f / %.1f MB", received / 1048576.0, total / 1048576.0);
        fraction = total ? std::min(1.0, (double)received / total) : 0;
    } else {
        std::snprintf(figure, sizeof figure, "%d%%", (int)(U.upd_progress * 100));
        fraction = std::clamp(U.upd_progress, 0.0, 1.0);
    }
    ImFont* f = g_media.body;
    const char* doing = U.upd_state == 1 ? "upd_download" : update_watch_trying() ? "upd_trial" : "upd_apply";
    draw_text_at(f, 36, y, col(0xF2F2F2), T(doing));
    draw_text_at(f, 764 - measure_text(f, figure), y, col(0xF2F2F2), figure);
    y += 26;
    DL->AddRectFilled(P(36, y), P(764, y + 8), col(0x343434), 4 * S);
    if (fraction > 0) DL->AddRectFilled(P(36, y), P(36 + 728 * (float)fraction, y + 8), col(0x3DD68C), 4 * S);
    y += 30;
    body_text(T("upd_keep"), 0x969696, 36, y, 728, g_media.small);
}

void screen_update() {
    ImFont* tf = g_media.title;
    draw_text_at(tf, 36, 82 + (font_line(tf) - size_of(tf)) / 2, col(0xF2F2F2),
                 Tf("upd_title", TextArgs{{"v", U.upd_version}}).c_str());
    float y = 82 + font_line(tf) + 6;
    std::string from = Tf("upd_from", TextArgs{{"old", U.launcher_version}, {"v", U.upd_version}});
    const Run runs[] = {{from.c_str(), col(0x969696), nullptr},
                        {" ", col(0x969696), nullptr},
                        {T("upd_notes"), col(0xF2F2F2), page_link()}};
    y += rich(g_media.body, runs, 3, 36, y, 700) + 22;
    switch (U.upd_state) {
    case 0: body_text(T("upd_what"), 0x969696, 36, y, 700); break;
    case 3:
        draw_image(g_media.ic_error, 36, y + 2);
        draw_text_at(g_media.body, 60, y, col(0xF2F2F2), T("upd_failed"));
        body_text(update_why_text(U.upd_why, U.upd_why_value), 0x969696, 60, y + 24, 700);
        break;
    default: progress_step(y); break;
    }
}

void footer_update() {
    ImFont* f = g_media.body_medium;
    if (U.upd_state == 2) return;
    if (U.upd_state == 1) {
        if (button("upd_cancel", T("cancel"), Dark, true, 36, 416, measure_text(f, T("cancel")) + 40, 40)) {
            update_download_cancel();
            leave_update_screen();
        }
        return;
    }
    // The main button keeps the width of "Update" in the failure step too.
    float w_go = std::max(160.0f, measure_text(f, T("upd_go")) + 48);
    float w_later = measure_text(f, T("upd_later")) + 40;
    question_begin("update");
    bool go = button("upd_go", T(U.upd_state == 3 ? "upd_retry" : "upd_go"), Accent, true, 764 - w_go, 408, w_go, 48);
    // "Not now" is the safe answer: it has the focus, and Escape or the pad's B give it.
    bool later = button("upd_later", T("upd_later"), Dark, true, 764 - w_go - 12 - w_later, 408, w_later, 48);
    question_safe_focus();
    later = later || question_back();
    question_end();
    if (go) start_download();
    else if (later) {
        leave_update_screen();
        question_answered();
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Header banner and play-footer offer
//-----------------------------------------------------------------------------

void update_banner() {
    float w_lang = measure_text(g_media.body_medium, lang_name(g_lang)) + 64;
    if (!U.upd_ready && U.upd_no_curl) {
        // Where the offer would be: no offer can come without libcurl (the
        // short text: the header holds the product name on its left).
        ImFont* f = g_media.small;
        const char* text = T("upd_no_curl_short");
        draw_text_at(f, 764 - w_lang - 12 - measure_text(f, text), 40 - size_of(f) / 2, col(0x969696), text);
        return;
    }
    if (!U.upd_ready) return;
    float w = measure_text(g_media.body_medium, T("upd_open")) + 28;
    float x = 764 - w_lang - 12 - w;
    ImFont* f = g_media.small;
    std::string text = Tf("upd_banner", TextArgs{{"v", U.upd_version}});
    draw_text_at(f, x - 10 - measure_text(f, text.c_str()), 40 - size_of(f) / 2, col(0x969696), text.c_str());
    if (button("upd_banner", T("upd_open"), Accent, true, x, 24, w, 32)) U.screen = 4;
}

void update_play_offer() {
    if (!U.upd_ready) return;
    if (button("upd_open", T("upd_open"), Accent, true, 160, 408, 136, 48)) U.screen = 4;
    std::string avail = Tf("upd_avail", TextArgs{{"v", U.upd_version}}) + ".";
    const Run runs[] = {{avail.c_str(), col(0xF2F2F2), nullptr},
                        {" ", col(0xF2F2F2), nullptr},
                        {T("upd_notes"), col(0xF2F2F2), page_link()}};
    rich(g_media.row, runs, 3, 312, 408, 450);
}

bool update_play_no_check(float x) {
    if (U.upd_ready || !U.upd_no_curl) return false;
    draw_text_at(g_media.small, x, 413, col(0x969696), T("upd_no_curl"));
    return true;
}
