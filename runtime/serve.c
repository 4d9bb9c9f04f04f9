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
 * A serving process that dies (kill -9) leaves a dead mount: the next start
 * removes it and its folder, and says so (remove_stale_mounts). FUSE's
 * auto_unmount is not used: as root it costs a fusermount3 run (about 25 ms
 * more at every start), and for another user fusermount3 left the dead mount
 * in place all the same.
 *
 * The run from an extracted copy has a watching process of the same kind,
 * which removes the copy once the application has ended.
 *
 * [SECTION] file system operations (lookup, getattr, readlink, open, read, readdir, statfs)
 * [SECTION] the serving process (mount, loop, unmount)
 * [SECTION] the watching process of an extracted copy
 * [SECTION] starting and stopping them from the runtime's process
 * [SECTION] what a dead serving process left behind */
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
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

#define READY_WAIT_MS 20000      /* a mount through fusermount takes milliseconds; this only bounds a stuck one */
#define STOP_WAIT_MS 5000         /* the serving process's unmount after the runtime's SIGTERM */
#define UNMOUNT_WAIT_MS 5000      /* fusermount's lazy unmount, and an unmount that another process does */
#define UNMOUNT_STEP_MS 10        /* how often those waits look again */
#define NO_PIDFD_STEP_MS 1000     /* without pidfds, how often the application's pid is looked at */
#define READDIR_MAX (1 << 20)     /* bytes of one readdir answer; the kernel asks again for the rest */
#define TIMEOUT 86400.0           /* the image never changes: the kernel may keep what it learnt */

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
    if (size > READDIR_MAX)
        size = READDIR_MAX;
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
void close_others(int keep)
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

/* True when name is an executable file in a folder of PATH, /usr/bin or /bin. */
static bool on_path(const char *name)
{
    const char *path = getenv("PATH");
    char folders[8192];
    snprintf(folders, sizeof folders, "%s:/usr/bin:/bin", path && strlen(path) < 4096 ? path : "");
    char *save = NULL;
    for (char *dir = strtok_r(folders, ":", &save); dir; dir = strtok_r(NULL, ":", &save)) {
        char file[4200];
        struct stat st;
        snprintf(file, sizeof file, "%s/%s", dir, name);
        if (dir[0] == '/' && stat(file, &st) == 0 && S_ISREG(st.st_mode) && access(file, X_OK) == 0)
            return true;
    }
    return false;
}

/* libfuse 3 mounts for other users through fusermount3 only. A system with
 * FUSE 2 alone has fusermount, which speaks the same protocol: it mounts and
 * passes the opened /dev/fuse back over the socket named in _FUSE_COMMFD;
 * libfuse then takes that descriptor as "/dev/fd/N". */
static bool mount_with_fusermount(struct fuse_session *se, const char *mountpoint, const char *opts)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        char num[16];
        close(sv[0]);
        snprintf(num, sizeof num, "%d", sv[1]);
        setenv("_FUSE_COMMFD", num, 1);
        execlp("fusermount", "fusermount", "-o", opts, "--", mountpoint, (char *)NULL);
        fprintf(stderr, "cannot run fusermount: %s\n", strerror(errno));
        _exit(1);
    }
    close(sv[1]);
    int fd = -1;
    if (pid > 0) {
        char byte;
        struct iovec iov = {.iov_base = &byte, .iov_len = 1};
        union {
            struct cmsghdr align;
            char buf[CMSG_SPACE(sizeof(int))];
        } control;
        struct msghdr msg = {.msg_iov = &iov, .msg_iovlen = 1, .msg_control = control.buf,
                             .msg_controllen = sizeof control.buf};
        ssize_t got;
        while ((got = recvmsg(sv[0], &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
        }
        struct cmsghdr *c = got > 0 ? CMSG_FIRSTHDR(&msg) : NULL;
        if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            memcpy(&fd, CMSG_DATA(c), sizeof fd);
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
        }
    }
    close(sv[0]);
    if (fd < 0)
        return false;
    char dev[32];
    snprintf(dev, sizeof dev, "/dev/fd/%d", fd);
    if (fuse_session_mount(se, dev) == 0)
        return true;
    close(fd);
    return false;
}

/* A lazy unmount of point by the FUSE helper program helper ("fusermount3"
 * or "fusermount"), silent, waited for a bounded time. */
static void helper_unmount(const char *helper, const char *point)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0)
            dup2(null, 0), dup2(null, 1), dup2(null, 2);
        execlp(helper, helper, "-u", "-q", "-z", "--", point, (char *)NULL);
        _exit(1);
    }
    for (int waited = 0; pid > 0 && waited < UNMOUNT_WAIT_MS; waited += UNMOUNT_STEP_MS) {
        pid_t r = waitpid(pid, NULL, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        usleep(UNMOUNT_STEP_MS * 1000);
    }
}

/* Unmounts what mount_with_fusermount mounted (libfuse did not mount it, so
 * it leaves it alone): lazily, as libfuse does, then waits a bounded time. */
static void unmount_with_fusermount(const char *mountpoint)
{
    helper_unmount("fusermount", mountpoint);
}

static void serve(pid_t app_pid, int status)
{
    char msg[DIR_LEN + ERR_LEN], mountpoint[DIR_LEN];
    pid_t self = getpid();
    write_all(status, &self, sizeof self); /* first: the runtime may have to stop us */
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    /* SIGTERM (the runtime's "the application never started") arrives as
     * a readable descriptor beside the others. */
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, NULL);

    if (chdir("/") != 0) {
        /* nothing: the mount point is absolute */
    }
    close_others(status);
    /* Nothing started from here may hold the application's input or output
     * open. */
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0)
        dup2(null, 0), dup2(null, 1);
    /* The application's process is waiting for our answer, so the pid is
     * still its own when the pidfd is taken; gone already, it was killed:
     * nothing to do. */
    int pidfd = (int)syscall(SYS_pidfd_open, app_pid, 0);
    if (pidfd < 0 && errno == ESRCH)
        _exit(0);
    int termfd = signalfd(-1, &term, SFD_CLOEXEC);
    /* The folder is made here, so that it goes whenever the runtime is
     * killed after it exists. */
    /* Its name carries this process's pid: a later start tells by it,
     * without touching the mount, whether its server is gone. */
    char prefix[sizeof MNT_PREFIX + 24];
    snprintf(prefix, sizeof prefix, "%s%d-", MNT_PREFIX, (int)getpid());
    if (!make_private_dir(prefix, mountpoint, sizeof mountpoint, msg + 1)) {
        msg[0] = 'E';
        write_all(status, msg, strlen(msg));
        _exit(1);
    }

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
    bool old_helper = geteuid() != 0 && !on_path("fusermount3") && on_path("fusermount");
    char opts[160];
    snprintf(opts, sizeof opts, "ro,%s,subtype=appimage", fsname);
    char *argv[] = {"appimage", "-o", opts, NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);

    /* libfuse and fusermount explain a refusal on standard error: catch it
     * so that the runtime can give it as its one line. */
    int saved = dup(2);
    int messages = memfd_create("fuse-messages", MFD_CLOEXEC);
    if (messages >= 0)
        dup2(messages, 2);
    struct fuse_session *se = fuse_session_new(&args, &OPS, sizeof OPS, NULL);
    bool mounted = se && (old_helper ? mount_with_fusermount(se, mountpoint, opts)
                                     : fuse_session_mount(se, mountpoint) == 0);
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
    snprintf(msg, sizeof msg, "K%s", mountpoint);
    write_all(status, msg, strlen(msg)); /* one write below PIPE_BUF: read at once */
    if (null >= 0)
        dup2(null, 2);

    struct fuse_buf buf;
    memset(&buf, 0, sizeof buf);
    /* A negative descriptor is skipped by poll: without a pidfd the loop
     * wakes once a second to look for the application instead. */
    struct pollfd p[3] = {{.fd = fuse_session_fd(se), .events = POLLIN},
                          {.fd = termfd, .events = POLLIN},
                          {.fd = pidfd, .events = POLLIN}};
    while (!fuse_session_exited(se)) {
        int n = poll(p, 3, pidfd >= 0 ? -1 : NO_PIDFD_STEP_MS);
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && (p[1].revents || p[2].revents))
            break; /* asked to stop, or the application has ended */
        if (pidfd < 0 && kill(app_pid, 0) != 0 && errno == ESRCH)
            break;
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
    if (old_helper)
        unmount_with_fusermount(mountpoint);
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    rmdir(mountpoint);
    _exit(0);
}

/* ---------------------------------------------------------------------------
 * [SECTION] the watching process of an extracted copy */

/* More open files for the removal: it holds one per folder level. */
static void raise_open_files(void)
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

static void watch(pid_t app_pid, int status)
{
    char dir[DIR_LEN], msg[DIR_LEN + ERR_LEN];
    pid_t self = getpid();
    write_all(status, &self, sizeof self);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    if (chdir("/") != 0) {
        /* nothing: the folder is absolute */
    }
    close_others(status);
    close(R.fd);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0)
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
    int pidfd = (int)syscall(SYS_pidfd_open, app_pid, 0);
    if (pidfd < 0 && errno == ESRCH)
        _exit(0); /* the runtime was killed before the copy began */
    if (!make_private_dir(RUN_PREFIX, dir, sizeof dir, msg + 1)) {
        msg[0] = 'E';
        write_all(status, msg, strlen(msg));
        _exit(1);
    }
    snprintf(msg, sizeof msg, "K%s", dir);
    write_all(status, msg, strlen(msg));
    close(status);
    if (pidfd >= 0) {
        struct pollfd p = {.fd = pidfd, .events = POLLIN};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    } else {
        while (kill(app_pid, 0) == 0 || errno != ESRCH)
            usleep(NO_PIDFD_STEP_MS * 1000);
    }
    char err[ERR_LEN];
    raise_open_files();
    remove_tree(dir, err);
    _exit(0);
}

/* ---------------------------------------------------------------------------
 * [SECTION] starting and stopping them */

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

/* Starts body(app_pid, status) in a grandchild in a session of its own,
 * left to init, and reads the pid it sends first. Returns the read end of
 * its status pipe (close-on-exec), or -1 with the reason in err. */
static int spawn_detached(void (*body)(pid_t, int), pid_t app_pid, pid_t *pid, char *err)
{
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        snprintf(err, ERR_LEN, "pipe: %s", strerror(errno));
        return -1;
    }
    fflush(NULL);
    pid_t mid = fork();
    if (mid == 0) {
        close(pipefd[0]);
        setsid();
        pid_t child = fork();
        if (child == 0)
            body(app_pid, pipefd[1]);
        _exit(child > 0 ? 0 : 1);
    }
    close(pipefd[1]);
    if (mid < 0) {
        snprintf(err, ERR_LEN, "fork: %s", strerror(errno));
        close(pipefd[0]);
        return -1;
    }
    int st;
    while (waitpid(mid, &st, 0) < 0 && errno == EINTR) {
    }
    *pid = -1;
    if (read(pipefd[0], pid, sizeof *pid) != (ssize_t)sizeof *pid || *pid <= 0) {
        snprintf(err, ERR_LEN, "its helper process could not be started");
        close(pipefd[0]);
        return -1;
    }
    return pipefd[0];
}

/* The helper's answer after its pid: "K" and the folder it made, or "E"
 * and the reason; false with the reason in err when it is not "K". */
static bool answer_of(int status, pid_t pid, const char *what, char *folder, size_t n, char *err)
{
    char answer[ERR_LEN + DIR_LEN];
    size_t got = read_until(status, answer, sizeof answer - 1, READY_WAIT_MS);
    answer[got] = 0;
    if (got > 1 && answer[0] == 'K') {
        snprintf(folder, n, "%s", answer + 1);
        return true;
    }
    if (got == 0) {
        kill(pid, SIGKILL);
        snprintf(err, ERR_LEN, "%s gave no answer", what);
    } else {
        snprintf(err, ERR_LEN, "%s", answer + 1);
    }
    return false;
}

bool serve_start(pid_t app_pid, char *mountpoint, size_t n, char *err)
{
    if (access("/dev/fuse", F_OK) != 0) {
        snprintf(err, ERR_LEN, "/dev/fuse does not exist");
        return false;
    }
    /* fusermount unmounts another user's mount only when it finds it in
     * /etc/mtab: without the file every run would leave a dead mount. */
    if (geteuid() != 0 && access("/etc/mtab", F_OK) != 0) {
        snprintf(err, ERR_LEN, "without /etc/mtab fusermount could not unmount it afterwards");
        return false;
    }
    pid_t pid;
    int status = spawn_detached(serve, app_pid, &pid, err);
    if (status < 0)
        return false;
    if (!answer_of(status, pid, "the FUSE mount", mountpoint, n, err)) {
        close(status);
        return false;
    }
    server_pid = pid;
    server_status = status;
    return true;
}

bool watch_and_remove(pid_t app_pid, char *dir, size_t n, char *err)
{
    pid_t pid;
    int status = spawn_detached(watch, app_pid, &pid, err);
    if (status < 0)
        return false;
    bool ok = answer_of(status, pid, "the process that removes the copy afterwards", dir, n, err);
    close(status);
    return ok;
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

/* ---------------------------------------------------------------------------
 * [SECTION] what a dead serving process left behind */

/* mountinfo writes space, tab, newline and backslash as \ooo. */
static void unescape(char *s)
{
    char *out = s;
    for (; *s; s++) {
        if (s[0] == '\\' && s[1] >= '0' && s[1] <= '3' && s[2] >= '0' && s[2] <= '7' && s[3] >= '0' && s[3] <= '7') {
            *out++ = (char)((s[1] - '0') * 64 + (s[2] - '0') * 8 + (s[3] - '0'));
            s += 3;
        } else {
            *out++ = *s;
        }
    }
    *out = 0;
}

/* True when name is one of our mount folders ("appimage-mnt-PID-…") whose
 * serving process PID has ended. Only then may the folder be looked at: a
 * stat of a live mount asks its server, which may not answer. */
static bool server_gone(const char *name)
{
    size_t n = strlen(MNT_PREFIX);
    if (strncmp(name, MNT_PREFIX, n) != 0 || name[n] < '1' || name[n] > '9')
        return false;
    char *end;
    long pid = strtol(name + n, &end, 10);
    if (*end != '-' || pid <= 0 || pid >= (1L << 22))
        return false;
    if (kill((pid_t)pid, 0) != 0)
        return errno == ESRCH;
    /* It may be a zombie that nobody reaps (a container's init). */
    char path[40], stat[512];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = fopen(path, "re");
    size_t got = f ? fread(stat, 1, sizeof stat - 1, f) : 0;
    if (f)
        fclose(f);
    stat[got] = 0;
    const char *state = strrchr(stat, ')');
    return state && state[1] == ' ' && (state[2] == 'Z' || state[2] == 'X');
}

/* The folder of path when it is directly in tmp, else NULL. */
static const char *name_in(const char *path, const char *tmp)
{
    size_t n = strlen(tmp);
    return !strncmp(path, tmp, n) && path[n] == '/' && !strchr(path + n + 1, '/') ? path + n + 1 : NULL;
}

static void unmount_dead(const char *point)
{
    if (geteuid() == 0) {
        umount2(point, MNT_DETACH);
        return;
    }
    fflush(NULL);
    helper_unmount(on_path("fusermount3") ? "fusermount3" : "fusermount", point);
}

void remove_stale_mounts(const char *tmp)
{
    char uid[32];
    snprintf(uid, sizeof uid, "user_id=%u", (unsigned)getuid());
    /* Our mounts whose server is gone: the kernel answers ENOTCONN. */
    FILE *f = fopen("/proc/self/mountinfo", "re");
    char line[8192];
    while (f && fgets(line, sizeof line, f)) {
        char *fields[12] = {0}, *save = NULL;
        int n = 0;
        for (char *t = strtok_r(line, " \n", &save); t && n < 12; t = strtok_r(NULL, " \n", &save))
            fields[n++] = t;
        int dash = 6;
        while (dash < n && strcmp(fields[dash], "-") != 0)
            dash++;
        if (dash + 3 >= n || strcmp(fields[dash + 1], "fuse.appimage") != 0)
            continue;
        char *point = fields[4], *super = fields[dash + 3];
        unescape(point);
        char *at = strstr(super, uid);
        bool mine = at && (at == super || at[-1] == ',') && (at[strlen(uid)] == ',' || !at[strlen(uid)]);
        const char *name = name_in(point, tmp);
        struct stat st;
        if (!mine || !name || !server_gone(name) || lstat(point, &st) == 0 || errno != ENOTCONN)
            continue;
        unmount_dead(point);
        if (rmdir(point) == 0)
            fprintf(stderr, "appimage: removed %s, the mount of an earlier run whose server had ended\n", point);
    }
    if (f)
        fclose(f);
    /* Empty mount folders of ours whose serving process is gone (it died
     * before it mounted, or another hand unmounted the dead mount). */
    DIR *d = opendir(tmp);
    struct stat top;
    if (!d || fstat(dirfd(d), &top) != 0) {
        if (d)
            closedir(d);
        return;
    }
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        struct stat st;
        if (!server_gone(e->d_name) || fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != getuid() || st.st_dev != top.st_dev)
            continue;
        if (unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) == 0)
            fprintf(stderr, "appimage: removed %s/%s, the empty mount folder of an earlier run\n", tmp, e->d_name);
    }
    closedir(d);
}
