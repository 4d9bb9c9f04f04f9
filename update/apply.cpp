// Applying a verified download: the new AppImage replaces the launcher's and
// is started as a detached process; at every start the leftovers of earlier
// updates are removed from the "update" folder.

#include <SDL3/SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "update/update.h"

namespace {

// A list of a few paths; anything far larger is not one.
const uint64_t CLEANUP_MAX_BYTES = 1u << 20;

// Writes all of an int to fd (the child's report of a failed start).
void report(int fd, int err) {
    ssize_t w = write(fd, &err, sizeof err);
    (void)w;
}

}  // namespace

bool appimage_update(const std::string& file, const std::string& folder, std::string& error) {
    std::string target = path_join(folder, "Quillmarch.AppImage");
    // The running launcher's AppImage is kept under this name until the new
    // one has started: a file that cannot start must not leave no launcher.
    std::string old = target + ".old-update";
    bool had_old = false;
    auto failed = [&](int err) {
        error = "Quillmarch.AppImage: " + std::string(strerror(err));
        SDL_Log("update: %s -> %s failed: %s", file.c_str(), target.c_str(), strerror(err));
        return false;
    };
    if (chmod(file.c_str(), 0755) != 0) return failed(errno);
    if (path_is_file(target)) {
        if (rename(target.c_str(), old.c_str()) != 0) return failed(errno);
        had_old = true;
    }
    if (rename(file.c_str(), target.c_str()) != 0) {
        int err = errno;
        if (had_old) rename(old.c_str(), target.c_str());
        return failed(err);
    }
    SDL_Log("update: %s is the new Quillmarch.AppImage, starting it", file.c_str());
    // The new launcher takes the lock while this one is still quitting.
    single_instance_release();
    // The child tells a failed start through this pipe; a successful exec
    // closes it (close-on-exec) with nothing written.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(folder.c_str()) == 0) execl(target.c_str(), target.c_str(), (char*)nullptr);
        if (fds[1] >= 0) report(fds[1], errno);
        _exit(127);
    }
    int fork_err = errno;
    if (fds[1] >= 0) close(fds[1]);
    // exec is a matter of milliseconds; two seconds bound the wait even on a
    // machine under load (then the start counts as done).
    int child_err = 0;
    if (pid > 0 && fds[0] >= 0) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 2000) > 0 && read(fds[0], &child_err, sizeof child_err) != (ssize_t)sizeof child_err)
            child_err = 0;
    }
    if (fds[0] >= 0) close(fds[0]);
    if (pid < 0 || child_err) {
        // The child ends right after its report: collect it, so that each
        // "Try again" leaves no zombie behind.
        if (pid > 0) waitpid(pid, nullptr, 0);
        // Back to the state before: the old launcher in place, this process
        // holding the lock again.
        if (had_old ? rename(old.c_str(), target.c_str()) != 0 : rename(target.c_str(), file.c_str()) != 0)
            SDL_Log("update: cannot put the previous Quillmarch.AppImage back: %s", strerror(errno));
        if (!single_instance_take()) SDL_Log("update: the single-instance lock is held by another launcher now");
        if (pid < 0) {
            error = "fork: " + std::string(strerror(fork_err));
            return false;
        }
        error = "Quillmarch.AppImage: " + std::string(strerror(child_err));
        SDL_Log("update: %s did not start: %s", target.c_str(), strerror(child_err));
        return false;
    }
    if (had_old && unlink(old.c_str()) != 0) SDL_Log("update: %s stays: %s", old.c_str(), strerror(errno));
    return true;
}

void update_cleanup(const std::string& root) {
    std::string dir = path_join(root, "update"), list = path_join(dir, "cleanup.txt");
    std::vector<std::string> kept;
    std::string text;
    if (read_file_capped(list, CLEANUP_MAX_BYTES, text) == FILE_READ) {
        size_t at = 0;
        while (at <= text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.find(".old-update") == std::string::npos) continue;
            // A file still open elsewhere may refuse for a moment.
            for (int tries = 0; path_is_file(line) && !SDL_RemovePath(line.c_str()) && tries < 20; tries++)
                SDL_Delay(100);
            if (path_is_file(line)) kept.push_back(line);
        }
    }
    if (!kept.empty()) {
        std::string out;
        for (const std::string& k : kept) out += k + "\n";
        write_file_atomic(list, out);
        return;
    }
    SDL_RemovePath(list.c_str());
    auto each = [](void* user, const char* parent, const char* name) -> SDL_EnumerationResult {
        std::string n(name), path = path_join(parent, name);
        if ((n.find(".zip") != std::string::npos || n.find(".AppImage") != std::string::npos ||
             n.find(".log") != std::string::npos) &&
            path_is_file(path))
            ((std::vector<std::string>*)user)->push_back(path);
        return SDL_ENUM_CONTINUE;
    };
    std::vector<std::string> doomed;
    SDL_EnumerateDirectory(dir.c_str(), each, &doomed);
    for (const std::string& p : doomed) SDL_RemovePath(p.c_str());
    SDL_RemovePath(dir.c_str());
}
