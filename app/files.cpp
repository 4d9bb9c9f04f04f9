// Whole-file writes that never leave a half-written file behind: the bytes go
// to a temporary file in the same folder, are flushed to the disk, and the
// temporary file is then renamed over the old one. A reader sees either the
// old file or the new one, whatever happens in between (full disk, crash,
// power loss). The launcher settings and the game config file use it.
#include "app/app.h"

#include <SDL3/SDL_log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool write_file_atomic(const std::string& path, const std::string& bytes) {
    // The temporary name carries the process id: two launchers never share it.
    std::string tmp = path + ".tmp" + std::to_string((long)getpid());
    // Keep the old file's permissions (a player may have made it read-only for
    // others); a new file gets the usual 0644 less the umask.
    mode_t mode = 0644;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            SDL_Log("cannot write %s: not a regular file", path.c_str());
            return false;
        }
        mode = st.st_mode & 07777;
    }
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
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
    if (!err && rename(tmp.c_str(), path.c_str()) < 0) err = errno;
    if (err) {
        unlink(tmp.c_str());
        SDL_Log("cannot write %s: %s (the old file is kept)", path.c_str(), std::strerror(err));
        return false;
    }
    return true;
}
