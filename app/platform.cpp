// Platform services: where the launcher lives, path helpers, disk space, the
// single-instance lock, the preferred language and the hardware queries.
// The OS calls of the application core (flock, statvfs, the DMI files) are
// kept here. Main thread only.
//
// Two ways to run: from an extracted release folder (own files beside the
// executable) or from an AppImage ($APPIMAGE names the image file; own files
// beside that file, since the executable sits in a read-only mount).
#include "app/app.h"

#include "ui/texts.h"

#include <SDL3/SDL_cpuinfo.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_locale.h>
#include <SDL3/SDL_log.h>
#include <SDL3/SDL_messagebox.h>
#include <SDL3/SDL_misc.h>
#include <SDL3/SDL_stdinc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

int g_instance_fd = -1;

namespace {

// -1 until on_deck has read the DMI files, then 0 or 1.
int g_deck_cache = -1;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// First line of a small system file, up to "\r" or "\n"; "" when unreadable.
std::string first_line(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return "";
    char buf[256];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    std::string s(buf, n);
    size_t stop = s.find_first_of("\r\n");
    return stop == std::string::npos ? s : s.substr(0, stop);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Folders of the launcher
// ---------------------------------------------------------------------------

std::string exe_dir() {
    const char* base = SDL_GetBasePath();  // owned by SDL
    std::string d = base ? base : "./";
    while (d.size() > 1 && is_sep(d.back())) d.pop_back();
    return d;
}

std::string appimage_dir() {
    const char* img = std::getenv("APPIMAGE");
    if (!img || !*img) return "";
    std::string s = img;
    size_t k = s.rfind('/');
    if (k == std::string::npos) return ".";
    if (k == 0) return "/";
    return s.substr(0, k);
}

std::string own_dir() {
    std::string a = appimage_dir();
    return a.empty() ? exe_dir() : a;
}

std::string default_install() {
    std::string a = appimage_dir();
    if (a.empty()) return exe_dir();
    // A game config beside the AppImage means that folder already is an install.
    if (path_is_file(path_join(a, "quillmarch.cfg"))) return a;
    return path_join(a, "Quillmarch");
}

// ---------------------------------------------------------------------------
// [SECTION] Paths
// ---------------------------------------------------------------------------

std::string path_join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (is_sep(a.back())) return a + b;
    return a + "/" + b;
}

bool path_is_file(const std::string& p) {
    SDL_PathInfo info;
    return SDL_GetPathInfo(p.c_str(), &info) && info.type == SDL_PATHTYPE_FILE;
}

bool path_is_dir(const std::string& p) {
    SDL_PathInfo info;
    return SDL_GetPathInfo(p.c_str(), &info) && info.type == SDL_PATHTYPE_DIRECTORY;
}

// The text form same_path compares: "\\" for every separator, ASCII lower
// case, no trailing separators past the third byte.
static std::string path_key(std::string s) {
    for (char& c : s) c = c == '/' ? '\\' : (char)SDL_tolower((unsigned char)c);
    while (s.size() > 3 && s.back() == '\\') s.pop_back();
    return s;
}

bool same_path(const std::string& a, const std::string& b) { return path_key(a) == path_key(b); }

bool path_within(const std::string& inner, const std::string& outer) {
    std::string i = path_key(inner), o = path_key(outer);
    if (o.empty()) return false;
    if (i == o) return true;
    if (o.back() != '\\') o += '\\';
    return i.compare(0, o.size(), o) == 0;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string existing_ancestor(const std::string& path) {
    std::string p = path;
    if (p.empty()) return p;
    while (!path_is_dir(p)) {
        size_t k = p.find_last_of("/\\");
        if (k == std::string::npos || k == 0) break;
        std::string up = p.substr(0, k);
        if (up.size() == 2 && up[1] == ':') up += '\\';
        // A drive root that is no folder here ("C:\" on Linux) cuts back to
        // itself; stop instead of walking in place.
        if (up.empty() || up == p) break;
        p = up;
    }
    return p;
}

std::string drive_of(const std::string& p) { return existing_ancestor(p); }

double disk_free_gb(const std::string& p) {
    struct statvfs st;
    if (statvfs(existing_ancestor(p).c_str(), &st) != 0) return -1.0;
    return (double)st.f_bavail * (double)st.f_frsize / (1024.0 * 1024.0 * 1024.0);
}

void reveal_in_folder(const std::string& p) {
    size_t k = p.rfind('/');
    std::string dir = k == std::string::npos ? p : p.substr(0, k);
    SDL_OpenURL(("file://" + dir).c_str());
}

// ---------------------------------------------------------------------------
// [SECTION] Single-instance lock
// ---------------------------------------------------------------------------

std::string instance_lock_path() {
    // Set but empty counts as set: the lock then sits at the root.
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    return std::string(run ? run : "/tmp") + "/quillmarch-launcher.lock";
}

bool single_instance(const char* title) {
    std::string path = instance_lock_path();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without a writable runtime folder the launcher runs unlocked.
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        g_instance_fd = fd;
        return true;
    }
    close(fd);
    SDL_Log("another launcher is running (%s is locked): this one ends", path.c_str());
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, T("already_running"), nullptr);
    return false;
}

void single_instance_release() {
    if (g_instance_fd >= 0) close(g_instance_fd);
    g_instance_fd = -1;
}

// ---------------------------------------------------------------------------
// [SECTION] System queries
// ---------------------------------------------------------------------------

void window_dark_title(SDL_Window* window) { (void)window; }

uint32_t system_lang() {
    int count = 0;
    SDL_Locale** locales = SDL_GetPreferredLocales(&count);
    const char* code = "";
    if (locales && count > 0 && locales[0] && locales[0]->language) code = locales[0]->language;
    uint32_t lang = lang_from_code(code);
    SDL_free(locales);
    return lang;
}

int logical_cpus() {
    int n = SDL_GetNumLogicalCPUCores();
    return n > 0 ? n : 1;
}

bool on_deck() {
    const char* env = std::getenv("SteamDeck");
    if (env && std::strcmp(env, "1") == 0) return true;
    if (g_deck_cache < 0) {
        std::string vendor = first_line("/sys/class/dmi/id/board_vendor");
        std::string product = first_line("/sys/class/dmi/id/product_name");
        g_deck_cache = vendor == "Valve" && (product == "Jupiter" || product == "Galileo");
    }
    return g_deck_cache == 1;
}
