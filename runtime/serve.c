/* The FUSE side of the runtime: a serving process that mounts the image
 * read-only and answers the kernel's requests until the application's
 * process has ended, then unmounts and removes the mount folder.
 *
 * The serving process is a grandchild in a session of its own, so the
 * application never sees it as a child (nothing of ours to reap), terminal
 * signals and process-group kills meant for the application do not reach
 * it, and it outlives the application by exactly the unmount. It watches the
 * application through a pidfd, so the mount goes away however the
 * application ends, SIGKILL included. Without pidfds (kernels before 5.3) it
 * checks once a second instead.
 *
 * [SECTION] file system operations (lookup, getattr, readlink, open, read, readdir, statfs)
 * [SECTION] the serving process (mount, loop, unmount)
 * [SECTION] starting and stopping it from the runtime's process */
#define _GNU_SOURCE
#include "runtime.h"

#undef FUSE_USE_VERSION
#define FUSE_USE_VERSION 31
#include <fuse3/fuse_lowlevel.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

#define READY_WAIT_MS 20000 /* a mount through fusermount takes milliseconds; this only bounds a stuck one */
#define STOP_WAIT_MS 5000
#define TIMEOUT 86400.0     /* the image never changes: the kernel may keep what it learnt */

/* ---------------------------------------------------------------------------
 * [SECTION] file system operations
 * FUSE inode numbers are squashfs inode ids plus 2; 1 is the root folder. */

static fuse_ino_t ino_of(sqfs_inode_id id)
{
    return id == sqfs_inode_root(&R.fs) ? FUSE_ROOT_ID : (fuse_ino_t)id + 2;
}

static bool inode_of(fuse_ino_t ino, sqfs_inode *inode)
{
    sqfs_inode_id id = ino == FUSE_ROOT_ID ? sqfs_inode_root(&R.fs) : (sqfs_inode_id)(ino - 2);
    return ino != 0 && sqfs_inode_get(&R.fs, inode, id) == SQFS_OK;
}

static void op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    sqfs_inode dir, inode;
    sqfs_name namebuf;
    sqfs_dir_entry entry;
    bool found = false;
    if (!inode_of(parent, &dir)) {
        fuse_reply_err(req, EIO);
        return;
    }
    if (!S_ISDIR(sqfs_mode(dir.base.inode_type))) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    sqfs_dentry_init(&entry, namebuf);
    size_t len = strlen(name);
    if (len > SQUASHFS_NAME_LEN) {
        fuse_reply_err(req, ENAMETOOLONG);
        return;
    }
    if (sqfs_dir_lookup(&R.fs, &dir, name, len, &entry, &found) != SQFS_OK) {
        fuse_reply_err(req, EIO);
        return;
    }
    if (!found) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (sqfs_inode_get(&R.fs, &inode, sqfs_dentry_inode(&entry)) != SQFS_OK) {
        fuse_reply_err(req, EIO);
        return;
    }
    struct fuse_entry_param e;
    memset(&e, 0, sizeof e);
    e.ino = ino_of(sqfs_dentry_inode(&entry));
    e.attr_timeout = e.entry_timeout = TIMEOUT;
    stat_from_inode(&inode, &e.attr);
    fuse_reply_entry(req, &e);
}

static void op_forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup)
{
    (void)ino, (void)nlookup; /* inode numbers are computed, nothing is kept */
    fuse_reply_none(req);
}

static void op_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    (void)fi;
    sqfs_inode inode;
    struct stat st;
    if (!inode_of(ino, &inode)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    stat_from_inode(&inode, &st);
    fuse_reply_attr(req, &st, TIMEOUT);
}

static void op_readlink(fuse_req_t req, fuse_ino_t ino)
{
    sqfs_inode inode;
    char target[4097];
    size_t size = sizeof target;
    if (!inode_of(ino, &inode) || !S_ISLNK(sqfs_mode(inode.base.inode_type))) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (inode.xtra.symlink_size >= sizeof target || sqfs_readlink(&R.fs, &inode, target, &size) != SQFS_OK) {
        fuse_reply_err(req, EIO);
        return;
    }
    fuse_reply_readlink(req, target);
}

/* open and opendir keep a copy of the inode in fi->fh for read and readdir. */
static void open_common(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi, bool want_dir)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    sqfs_inode *inode = malloc(sizeof *inode);
    if (!inode || !inode_of(ino, inode)) {
        free(inode);
        fuse_reply_err(req, inode ? ENOENT : ENOMEM);
        return;
    }
    bool is_dir = S_ISDIR(sqfs_mode(inode->base.inode_type));
    if (is_dir != want_dir) {
        free(inode);
        fuse_reply_err(req, want_dir ? ENOTDIR : EISDIR);
        return;
    }
    fi->fh = (uint64_t)(uintptr_t)inode;
    fi->keep_cache = 1;
    if (want_dir)
        fi->cache_readdir = 1;
    if (fuse_reply_open(req, fi) != 0)
        free(inode); /* the opener was interrupted: no release follows */
}

static void op_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    open_common(req, ino, fi, false);
}

static void op_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    open_common(req, ino, fi, true);
}

static void op_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    (void)ino;
    free((void *)(uintptr_t)fi->fh);
    fuse_reply_err(req, 0);
}

static void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi)
{
    (void)ino;
    static char *buf;
    static size_t cap;
    sqfs_inode *inode = (sqfs_inode *)(uintptr_t)fi->fh;
    uint64_t file_size = inode->xtra.reg.file_size;
    if (off < 0 || (uint64_t)off >= file_size || size == 0) {
        fuse_reply_buf(req, NULL, 0);
        return;
    }
    if (size > file_size - (uint64_t)off)
        size = (size_t)(file_size - (uint64_t)off);
    if (size > cap) {
        char *grown = realloc(buf, size);
        if (!grown) {
            fuse_reply_err(req, ENOMEM);
            return;
        }
        buf = grown;
        cap = size;
    }
    sqfs_off_t n = (sqfs_off_t)size;
    if (sqfs_read_range(&R.fs, inode, off, &n, buf) != SQFS_OK) {
        fuse_reply_err(req, EIO);
        return;
    }
    fuse_reply_buf(req, buf, (size_t)n);
}

/* Directory offsets are squashfs's own: each entry's offset of the next one. */
static void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi)
{
    (void)ino;
    sqfs_inode *inode = (sqfs_inode *)(uintptr_t)fi->fh;
    sqfs_dir dir;
    sqfs_name namebuf;
    sqfs_dir_entry entry;
    sqfs_err err = SQFS_OK;
    if (size > 1 << 20)
        size = 1 << 20;
    char *buf = malloc(size);
    if (!buf) {
        fuse_reply_err(req, ENOMEM);
        return;
    }
    if (sqfs_dir_open(&R.fs, inode, &dir, off) != SQFS_OK) {
        free(buf);
        fuse_reply_err(req, EIO);
        return;
    }
    sqfs_dentry_init(&entry, namebuf);
    size_t used = 0;
    while (sqfs_dir_next(&R.fs, &dir, &entry, &err)) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = sqfs_dentry_inode_num(&entry);
        st.st_mode = sqfs_dentry_mode(&entry);
        size_t need = fuse_add_direntry(req, buf + used, size - used, sqfs_dentry_name(&entry), &st,
                                        (off_t)sqfs_dentry_next_offset(&entry));
        if (need > size - used)
            break; /* the kernel asks again from this entry's offset */
        used += need;
    }
    if (err != SQFS_OK && used == 0)
        fuse_reply_err(req, EIO);
    else
        fuse_reply_buf(req, buf, used);
    free(buf);
}

static void op_statfs(fuse_req_t req, fuse_ino_t ino)
{
    (void)ino;
    struct statvfs st;
    memset(&st, 0, sizeof st);
    st.f_bsize = st.f_frsize = R.fs.sb.block_size;
    st.f_blocks = R.fs.sb.block_size ? R.fs.sb.bytes_used / R.fs.sb.block_size + 1 : 0;
    st.f_files = R.fs.sb.inodes;
    st.f_namemax = SQUASHFS_NAME_LEN;
    st.f_flag = ST_RDONLY;
    fuse_reply_statfs(req, &st);
}

static const struct fuse_lowlevel_ops OPS = {
    .lookup = op_lookup,
    .forget = op_forget,
    .getattr = op_getattr,
    .readlink = op_readlink,
    .open = op_open,
    .read = op_read,
    .release = op_release,
    .opendir = op_opendir,
    .readdir = op_readdir,
    .releasedir = op_release,
    .statfs = op_statfs,
};

/* ---------------------------------------------------------------------------
 * [SECTION] the serving process */

static volatile sig_atomic_t stop_asked;
static void on_term(int sig)
{
    (void)sig;
    stop_asked = 1;
}

static void write_all(int fd, const void *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p = (const char *)p + w;
        n -= (size_t)w;
    }
}

/* Closes every descriptor but the standard ones, the image and keep: the
 * serving process must hold no pipe or file of the application's open. */
static void close_others(int keep)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    int self = dirfd(d);
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && fd > 2 && fd != self && fd != keep && fd != R.fd)
            close(fd);
    }
    closedir(d);
}

/* The last non-empty line of what libfuse and fusermount wrote, as the reason
 * a mount failed. */
static void last_line(int fd, char *out, size_t n)
{
    char text[2048];
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    out[0] = 0;
    if (got <= 0)
        return;
    text[got] = 0;
    char *line = NULL, *save = NULL;
    for (char *l = strtok_r(text, "\n", &save); l; l = strtok_r(NULL, "\n", &save))
        if (l[strspn(l, " \t\r")])
            line = l;
    if (line)
        snprintf(out, n, "%s", line);
}

static void serve(const char *mountpoint, pid_t app_pid, int status)
{
    char msg[ERR_LEN + 1];
    pid_t self = getpid();
    write_all(status, &self, sizeof self); /* first: the runtime may have to stop us */
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    sigset_t term, waitmask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &waitmask);
    sigdelset(&waitmask, SIGTERM);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, NULL);

    if (chdir("/") != 0) {
        /* nothing: the mount point is absolute */
    }
    close_others(status);
    /* The application's process is waiting for our answer, so the pid is
     * still its own when the pidfd is taken. */
    int pidfd = (int)syscall(SYS_pidfd_open, app_pid, 0);

    char fsname[80] = "fsname=";
    const char *base = strrchr(R.path, '/');
    base = base ? base + 1 : R.path;
    size_t at = strlen(fsname);
    for (; *base && at < sizeof fsname - 1; base++) {
        char c = *base;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        fsname[at++] = plain ? c : '_';
    }
    fsname[at] = 0;
    char opts[160];
    snprintf(opts, sizeof opts, "ro,%s,subtype=appimage", fsname);
    char *argv[] = {"appimage", "-o", opts, NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);

    /* libfuse and fusermount explain a refusal on standard error: catch it
     * so that the runtime can give it as its one line. */
    int saved = dup(2);
    int messages = (int)syscall(SYS_memfd_create, "fuse-messages", 1 /* MFD_CLOEXEC */);
    if (messages >= 0)
        dup2(messages, 2);
    struct fuse_session *se = fuse_session_new(&args, &OPS, sizeof OPS, NULL);
    bool mounted = se && fuse_session_mount(se, mountpoint) == 0;
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (!mounted) {
        char reason[ERR_LEN - 64];
        if (messages >= 0)
            last_line(messages, reason, sizeof reason);
        else
            reason[0] = 0;
        snprintf(msg, sizeof msg, "E%s", reason[0] ? reason : "the mount was refused");
        if (se)
            fuse_session_destroy(se);
        rmdir(mountpoint);
        write_all(status, msg, strlen(msg));
        _exit(1);
    }
    if (messages >= 0)
        close(messages);
    write_all(status, "K", 1);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        if (null > 2)
            close(null);
    }

    struct fuse_buf buf;
    memset(&buf, 0, sizeof buf);
    struct pollfd p[2] = {{.fd = fuse_session_fd(se), .events = POLLIN}, {.fd = pidfd, .events = POLLIN}};
    struct timespec second = {1, 0};
    while (!stop_asked && !fuse_session_exited(se)) {
        int n = ppoll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? NULL : &second, &waitmask);
        if (n < 0 && errno != EINTR)
            break;
        if (pidfd >= 0 ? (n > 0 && p[1].revents) : (kill(app_pid, 0) != 0 && errno == ESRCH))
            break; /* the application has ended */
        if (n <= 0)
            continue;
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            break; /* unmounted from outside */
        if (p[0].revents & POLLIN) {
            int r = fuse_session_receive_buf(se, &buf);
            if (r == -EINTR || r == -EAGAIN)
                continue;
            if (r <= 0)
                break;
            fuse_session_process_buf(se, &buf);
        }
    }
    free(buf.mem);
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    rmdir(mountpoint);
    _exit(0);
}

/* ---------------------------------------------------------------------------
 * [SECTION] starting and stopping it */

static pid_t server_pid = -1;
static int server_status = -1; /* read end: EOF once the serving process is gone */

/* Reads from fd until n bytes, EOF or the deadline; returns the count. */
static size_t read_until(int fd, char *out, size_t n, int wait_ms)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    size_t got = 0;
    while (got < n) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (long)(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        struct pollfd p = {.fd = fd, .events = POLLIN};
        int r = poll(&p, 1, spent >= wait_ms ? 0 : (int)(wait_ms - spent));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        ssize_t k = read(fd, out + got, n - got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        got += (size_t)k;
        if (out[0] == 'K')
            break; /* the one byte of success; failures run to EOF */
    }
    return got;
}

bool serve_start(const char *mountpoint, pid_t app_pid, char *err)
{
    if (access("/dev/fuse", F_OK) != 0) {
        snprintf(err, ERR_LEN, "/dev/fuse does not exist");
        rmdir(mountpoint);
        return false;
    }
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        snprintf(err, ERR_LEN, "pipe: %s", strerror(errno));
        rmdir(mountpoint);
        return false;
    }
    fflush(NULL);
    pid_t mid = fork();
    if (mid == 0) {
        close(pipefd[0]);
        setsid();
        pid_t pid = fork();
        if (pid == 0)
            serve(mountpoint, app_pid, pipefd[1]);
        _exit(pid > 0 ? 0 : 1); /* leaves the serving process to init */
    }
    close(pipefd[1]);
    if (mid < 0) {
        snprintf(err, ERR_LEN, "fork: %s", strerror(errno));
        close(pipefd[0]);
        rmdir(mountpoint);
        return false;
    }
    pid_t pid = -1;
    int st;
    while (waitpid(mid, &st, 0) < 0 && errno == EINTR) {
    }
    if (read(pipefd[0], &pid, sizeof pid) != (ssize_t)sizeof pid || pid <= 0) {
        snprintf(err, ERR_LEN, "the serving process could not be started");
        close(pipefd[0]);
        rmdir(mountpoint);
        return false;
    }
    char answer[ERR_LEN];
    size_t got = read_until(pipefd[0], answer, sizeof answer - 1, READY_WAIT_MS);
    answer[got] = 0;
    if (got == 1 && answer[0] == 'K') {
        server_pid = pid;
        server_status = pipefd[0];
        return true;
    }
    if (got == 0) {
        kill(pid, SIGKILL);
        snprintf(err, ERR_LEN, "the FUSE mount gave no answer");
    } else {
        snprintf(err, ERR_LEN, "%s", answer + 1);
    }
    close(pipefd[0]);
    rmdir(mountpoint);
    return false;
}

void serve_stop(void)
{
    if (server_pid <= 0)
        return;
    kill(server_pid, SIGTERM);
    char c;
    read_until(server_status, &c, 1, STOP_WAIT_MS); /* EOF: unmounted and gone */
    close(server_status);
    server_pid = -1;
}
