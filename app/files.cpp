// Whole-file reads and writes of the files the launcher and the game rely on.
//
// Reads: read_file_capped takes a regular file only, opened without blocking
// (a FIFO in a file's place would otherwise hang the frame), and at most a
// given number of bytes (a stray huge file costs neither memory nor time).
//
// Writes never leave a half-written file behind: the bytes go to a temporary
// file in the same folder, are flushed to the disk, and the temporary file is
// then renamed over the old one. A reader sees either the old file or the new
// one, whatever happens in between (full disk, crash, power loss). The
// launcher settings and the game config file use it.
//
// Index
// - [SECTION] Bounded reads
// - [SECTION] Atomic writes
#include "app/app.h"

#include <SDL3/SDL_log.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

//-----------------------------------------------------------------------------
// [SECTION] Bounded reads
//-----------------------------------------------------------------------------

namespace {

// The last refusal logged for each path: a file read once a second (the game
// config, the builder's state) is reported once, and again after it was fine.
std::mutex g_told_mutex;
std::map<std::string, std::string> g_told;

void tell_once(const std::string& path, const std::string& why) {
    std::lock_guard<std::mutex> lock(g_told_mutex);
    if (why.empty()) {
        g_told.erase(path);
        return;
    }
    std::string& last = g_told[path];
    if (last == why) return;
    last = why;
    SDL_Log("%s: %s", path.c_str(), why.c_str());
}

}  // namespace

FileRead read_file_capped(const std::string& path, uint64_t cap, std::string& out, std::string* why) {
    out.clear();
    std::string reason;
    FileRead result = FILE_READ;
    // Never open what is not a regular file: opening a device or a FIFO can
    // block or act on its own.
    struct stat st;
    int fd = -1;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FILE_MISSING;
        reason = std::string("cannot be read (") + std::strerror(errno) + ")";
        result = FILE_UNREADABLE;
    } else if (!S_ISREG(st.st_mode)) {
        reason = "is not a regular file: not read";
        result = FILE_NOT_REGULAR;
    } else if ((fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0) {
        if (errno == ENOENT) return FILE_MISSING;
        reason = std::string("cannot be read (") + std::strerror(errno) + ")";
        result = FILE_UNREADABLE;
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Swapped for something else between the two looks.
        reason = "is not a regular file: not read";
        result = FILE_NOT_REGULAR;
    } else if ((uint64_t)st.st_size > cap) {
        reason = "is " + std::to_string((unsigned long long)st.st_size) + " bytes, more than the " +
                 std::to_string((unsigned long long)cap) + " it may have: not read";
        result = FILE_TOO_BIG;
    } else {
        // Sized from the file, one byte more to see it grow; a file that grows
        // meanwhile is followed up to the cap and not past it.
        size_t want = (size_t)st.st_size + 1, got = 0;
        out.resize(want);
        for (;;) {
            if (got == out.size()) {
                if (out.size() > cap) break;
                out.resize((size_t)std::min<uint64_t>((uint64_t)out.size() * 2, cap == UINT64_MAX ? cap : cap + 1));
            }
            ssize_t n = read(fd, &out[got], out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                reason = std::string("cannot be read (") + std::strerror(errno) + ")";
                result = FILE_UNREADABLE;
                break;
            }
            if (n == 0) break;
            got += (size_t)n;
        }
        out.resize(got);
        if (result == FILE_READ && got > cap) {
            reason = "grew past the " + std::to_string((unsigned long long)cap) + " bytes it may have: not read";
            result = FILE_TOO_BIG;
        }
    }
    if (fd >= 0) close(fd);
    if (result != FILE_READ) out.clear();
    if (why) *why = reason;
    else tell_once(path, reason);
    return result;
}

//-----------------------------------------------------------------------------
// [SECTION] Atomic writes
//-----------------------------------------------------------------------------

namespace {

std::string dir_of(const std::string& p) {
    size_t k = p.rfind('/');
    if (k == std::string::npos) return ".";
    return k == 0 ? "/" : p.substr(0, k);
}

// The file a name finally stands for: symbolic links followed (up to the
// kernel's own limit of 40), relative targets taken from the link's folder.
// A dangling link gives the missing target, which the write then creates.
bool final_target(const std::string& path, std::string& out) {
    std::string p = path;
    for (int hops = 0; hops <= 40; hops++) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = p;
            return true;
        }
        char buf[PATH_MAX];
        ssize_t n = readlink(p.c_str(), buf, sizeof buf);
        if (n <= 0 || (size_t)n >= sizeof buf) return false;
        std::string to(buf, (size_t)n);
        p = to[0] == '/' ? to : path_join(dir_of(p), to);
    }
    errno = ELOOP;
    return false;
}

// Removes name + ".tmp<pid>" files in the folder whose process is gone: what
// a write killed between creating and renaming its temporary file left.
void remove_stale_temporaries_in(const std::string& target) {
    std::string dir = dir_of(target);
    size_t k = target.rfind('/');
    std::string prefix = (k == std::string::npos ? target : target.substr(k + 1)) + ".tmp";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* digits = name + prefix.size();
        size_t len = std::strlen(digits);
        if (len == 0 || len > 9 || std::strspn(digits, "0123456789") != len) continue;
        long pid = std::strtol(digits, nullptr, 10);
        if (pid <= 0 || pid == (long)getpid()) continue;
        // EPERM means the process exists (another user's): leave its file.
        if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
        std::string stale = path_join(dir, name);
        struct stat st;
        if (lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            unlink(stale.c_str()) == 0)
            SDL_Log("removed %s, left by a write that was cut short", stale.c_str());
    }
    closedir(d);
}

}  // namespace

void remove_stale_temporaries(const std::string& path) { remove_stale_temporaries_in(path); }

bool write_file_atomic(const std::string& path, const std::string& bytes) {
    // A link stays a link: the new file replaces the link's final target, in
    // the target's folder (players link configs from elsewhere).
    std::string target;
    if (!final_target(path, target)) {
        SDL_Log("cannot write %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // Keep the old file's permissions (a player may have made it read-only for
    // others); a new file gets the usual 0644 less the umask.
    mode_t mode = 0644;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            SDL_Log("cannot write %s: not a regular file", path.c_str());
            return false;
        }
        // A file made read-only stays as it is, as a direct write to it would
        // (even for root, who may write anything).
        if ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) {
            SDL_Log("cannot write %s: the file is read-only (the old file is kept)", path.c_str());
            return false;
        }
        mode = st.st_mode & 07777;
    }
    remove_stale_temporaries_in(target);
    // The temporary name carries the process id: two launchers never share it.
    std::string tmp = target + ".tmp" + std::to_string((long)getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        SDL_Log("cannot write %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    int err = 0;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        left -= (size_t)n;
    }
    if (!err && fsync(fd) < 0) err = errno;
    if (close(fd) < 0 && !err) err = errno;
    if (!err && rename(tmp.c_str(), target.c_str()) < 0) err = errno;
    if (err) {
        unlink(tmp.c_str());
        SDL_Log("cannot write %s: %s (the old file is kept)", path.c_str(), std::strerror(err));
        return false;
    }
    return true;
}
