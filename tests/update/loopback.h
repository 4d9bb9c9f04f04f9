// A loopback HTTP server of our own (tests/update/release_server.py) serving
// the files of a temporary folder on 127.0.0.1; started per fixture. And the
// digest the update code checks a download against.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "update/update.h"

// SHA-256 of s as lowercase hex.
inline std::string sha(const std::string& s) {
    Sha256 h;
    h.add(s.data(), s.size());
    return h.hex();
}

#ifdef QM_SIGNING_DIR
#include <sys/stat.h>

#include <fstream>
#include <sstream>
// The build folder's signing key pair, which this build's launcher trusts.
inline std::string signing_dir() { return QM_SIGNING_DIR; }
inline std::string test_key_line() {
    std::ifstream f(signing_dir() + "/minisign.pub");
    std::string comment, line;
    std::getline(f, comment);
    std::getline(f, line);
    return line;
}
// Signs file with minisign and the key pair in dir (the build's by default):
// file.minisig next to it. extra: more options (-l: the legacy form).
inline bool minisign_sign(const std::string& file, const std::string& dir = signing_dir(),
                          const std::string& extra = "") {
    std::string cmd = "minisign -S -s '" + dir + "/minisign.key' -m '" + file + "' " + extra + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}
// A second key pair in dir: one this build does not trust.
inline bool minisign_new_key(const std::string& dir) {
    std::string cmd = "minisign -G -W -p '" + dir + "/minisign.pub' -s '" + dir + "/minisign.key' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}
#endif

struct LoopbackServer {
    pid_t pid = -1;
    int port = 0;
#ifdef QM_SOURCE_DIR
    // The server script of the source tree (the tests know where it is).
    explicit LoopbackServer(const std::string& folder)
        : LoopbackServer(folder, std::string(QM_SOURCE_DIR) + "/tests/update/release_server.py") {}
#endif
    LoopbackServer(const std::string& folder, const std::string& script) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            // The system interpreter starts at once; a version-manager shim may not.
            execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), (char*)nullptr);
            execlp("python3", "python3", script.c_str(), folder.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        FILE* f = fdopen(fds[0], "r");
        if (f && fscanf(f, "%d", &port) != 1) port = 0;
        if (f) fclose(f);
    }
    ~LoopbackServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};
