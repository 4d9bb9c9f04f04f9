/* Writing the image's tree into a folder (--appimage-extract and the run
 * without FUSE), and removing such a folder afterwards.
 *
 * Every file is created relative to a descriptor of its parent folder,
 * opened component by component with O_NOFOLLOW: a symbolic link in the
 * image, or one already in the destination, is never followed while
 * writing, so nothing lands outside the destination whatever the image
 * holds. Links themselves are kept as links when their target stays inside
 * the tree. */
#define _GNU_SOURCE
#include "runtime.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define CHUNK (256 * 1024)

/* Whether a link at entry_path (inside the tree) to target leads to a place
 * inside the tree: a relative target that never climbs above the root. */
static bool link_stays_inside(const char *entry_path, const char *target)
{
    if (!target[0] || target[0] == '/')
        return false;
    int depth = 0; /* folders between the tree's root and the link */
    for (const char *p = entry_path; *p; p++)
        depth += *p == '/';
    bool climbing = true;
    const char *p = target;
    while (*p) {
        const char *end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            /* ".." only at the start: after a name it could climb out of
             * whatever that name (itself perhaps a link) leads to. */
            if (!climbing || --depth < 0)
                return false;
        } else if (n > 0 && !(n == 1 && p[0] == '.')) {
            climbing = false;
        }
        p += n;
        while (*p == '/')
            p++;
    }
    return true;
}

/* A path inside the image is acceptable when every component is a plain
 * name: not empty, not "." and not "..", and there are at most
 * EXTRACT_MAX_DEPTH of them (the removal holds a descriptor per level). */
static bool path_is_plain(const char *path)
{
    const char *p = path;
    for (int depth = 1; depth <= EXTRACT_MAX_DEPTH; depth++) {
        const char *end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
            return false;
        if (!end)
            return true;
        p = end + 1;
    }
    return false;
}

/* The folders met so far, by inode id: a tree holds each folder once, so a
 * second meeting is a folder that contains itself (a damaged or crafted
 * image), which would otherwise be walked for ever. */
typedef struct Seen {
    uint64_t *ids;  /* open addressing; 0 marks a free slot, so ids are stored plus 1 */
    size_t cap, used;
} Seen;

static bool seen_before(Seen *s, uint64_t id, bool *oom)
{
    if (2 * (s->used + 1) > s->cap) {
        size_t cap = s->cap ? 2 * s->cap : 1024;
        uint64_t *ids = calloc(cap, sizeof *ids);
        if (!ids) {
            *oom = true;
            return true;
        }
        for (size_t i = 0; i < s->cap; i++)
            if (s->ids[i])
                for (size_t j = (size_t)(s->ids[i] * 0x9E3779B97F4A7C15ull) & (cap - 1);; j = (j + 1) & (cap - 1))
                    if (!ids[j]) {
                        ids[j] = s->ids[i];
                        break;
                    }
        free(s->ids);
        s->ids = ids;
        s->cap = cap;
    }
    uint64_t key = id + 1;
    for (size_t j = (size_t)(key * 0x9E3779B97F4A7C15ull) & (s->cap - 1);; j = (j + 1) & (s->cap - 1)) {
        if (s->ids[j] == key)
            return true;
        if (!s->ids[j]) {
            s->ids[j] = key;
            s->used++;
            return false;
        }
    }
}

typedef struct Dest {
    int root;           /* the destination folder */
    char dir[4096];     /* path (inside the tree) of the folder cached in dir_fd */
    int dir_fd;         /* that folder, or -1 */
    const char *show;   /* prefix of the listed paths, or NULL for no list */
    uint64_t left;      /* bytes the files may still add up to */
} Dest;

/* Makes (or reuses) the folder name inside parent and opens it, never
 * following a link: a link or file in its place is replaced by a folder. */
static int open_dir_at(int parent, const char *name, mode_t mode)
{
    if (mkdirat(parent, name, 0700) != 0 && errno == EEXIST) {
        struct stat st;
        if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            if (unlinkat(parent, name, 0) != 0 || mkdirat(parent, name, 0700) != 0)
                return -1;
        }
    }
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && mode)
        fchmod(fd, (mode & 0777) | 0700); /* the owner keeps the right to fill and remove it */
    return fd;
}

/* Opens the folder that holds path (creating the folders on the way) and
 * sets *name to the last component. Returns a descriptor owned by d. */
static int parent_of(Dest *d, const char *path, const char **name)
{
    const char *slash = strrchr(path, '/');
    *name = slash ? slash + 1 : path;
    size_t dlen = slash ? (size_t)(slash - path) : 0;
    if (dlen == 0)
        return d->root;
    if (d->dir_fd >= 0 && strlen(d->dir) == dlen && memcmp(d->dir, path, dlen) == 0)
        return d->dir_fd;
    if (d->dir_fd >= 0)
        close(d->dir_fd);
    d->dir_fd = -1;
    if (dlen >= sizeof d->dir)
        return -1;
    int fd = dup(d->root);
    char comp[4096];
    const char *p = path;
    while (fd >= 0 && p < path + dlen) {
        const char *end = memchr(p, '/', (size_t)(path + dlen - p));
        size_t n = end ? (size_t)(end - p) : (size_t)(path + dlen - p);
        memcpy(comp, p, n);
        comp[n] = 0;
        int next = open_dir_at(fd, comp, 0);
        close(fd);
        fd = next;
        p += n + 1;
    }
    if (fd < 0)
        return -1;
    memcpy(d->dir, path, dlen);
    d->dir[dlen] = 0;
    d->dir_fd = fd;
    return fd;
}

static bool write_file(Dest *d, int parent, const char *name, sqfs_inode *inode, char *err, const char *path)
{
    if (inode->xtra.reg.file_size > d->left) {
        snprintf(err, ERR_LEN, "the image is damaged: its files add up to more than %d times its size (at %s)",
                 EXTRACT_MAX_RATIO, path);
        return false;
    }
    d->left -= inode->xtra.reg.file_size;
    if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) {
        snprintf(err, ERR_LEN, "cannot replace %s: %s", path, strerror(errno));
        return false;
    }
    int fd = openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        snprintf(err, ERR_LEN, "cannot create %s: %s", path, strerror(errno));
        return false;
    }
    static char buf[CHUNK];
    uint64_t size = inode->xtra.reg.file_size, at = 0;
    bool ok = true;
    while (ok && at < size) {
        sqfs_off_t n = (sqfs_off_t)(size - at < CHUNK ? size - at : CHUNK);
        if (sqfs_read_range(&R.fs, inode, (sqfs_off_t)at, &n, buf) != SQFS_OK || n <= 0) {
            snprintf(err, ERR_LEN, "the image is damaged: %s cannot be read", path);
            ok = false;
            break;
        }
        for (sqfs_off_t done = 0; done < n;) {
            ssize_t w = write(fd, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                snprintf(err, ERR_LEN, "cannot write %s: %s", path, strerror(errno));
                ok = false;
                break;
            }
            done += w;
        }
        at += (uint64_t)n;
    }
    if (ok) {
        /* Permission bits only: set-user-ID and the like never come from an image. */
        fchmod(fd, inode->base.mode & 0777);
        struct timespec t[2] = {{(time_t)inode->base.mtime, 0}, {(time_t)inode->base.mtime, 0}};
        futimens(fd, t);
    }
    if (close(fd) != 0 && ok) {
        snprintf(err, ERR_LEN, "cannot write %s: %s", path, strerror(errno));
        ok = false;
    }
    return ok;
}

static bool extract_entry(Dest *d, const char *path, sqfs_inode *inode, char *err)
{
    const char *name;
    int parent = parent_of(d, path, &name);
    if (parent < 0) {
        snprintf(err, ERR_LEN, "cannot make the folder of %s: %s", path, strerror(errno));
        return false;
    }
    mode_t mode = sqfs_mode(inode->base.inode_type);
    if (S_ISDIR(mode)) {
        int fd = open_dir_at(parent, name, inode->base.mode);
        if (fd < 0) {
            snprintf(err, ERR_LEN, "cannot make the folder %s: %s", path, strerror(errno));
            return false;
        }
        close(fd);
    } else if (S_ISREG(mode)) {
        if (!write_file(d, parent, name, inode, err, path))
            return false;
    } else if (S_ISLNK(mode)) {
        char target[4097];
        size_t size = sizeof target;
        if (inode->xtra.symlink_size >= sizeof target || sqfs_readlink(&R.fs, inode, target, &size) != SQFS_OK) {
            snprintf(err, ERR_LEN, "the image is damaged: the link %s cannot be read", path);
            return false;
        }
        if (!link_stays_inside(path, target)) {
            if (d->show) /* a run from a copy says one line only: why it runs from a copy */
                fprintf(stderr, "appimage: left out %s: its link target %s leads out of the folder\n", path, target);
            return true;
        }
        if ((unlinkat(parent, name, 0) != 0 && errno != ENOENT) || symlinkat(target, parent, name) != 0) {
            snprintf(err, ERR_LEN, "cannot make the link %s: %s", path, strerror(errno));
            return false;
        }
        struct timespec t[2] = {{(time_t)inode->base.mtime, 0}, {(time_t)inode->base.mtime, 0}};
        utimensat(parent, name, t, AT_SYMLINK_NOFOLLOW);
    } else {
        return true; /* devices, pipes and sockets have no place in an AppDir */
    }
    if (d->show)
        printf("%s/%s\n", d->show, path);
    return true;
}

bool extract_tree(const char *dest, const char *pattern, const char *list, char *err)
{
    if (mkdir(dest, 0700) != 0 && errno != EEXIST) {
        snprintf(err, ERR_LEN, "cannot make %s: %s", dest, strerror(errno));
        return false;
    }
    Dest d = {.root = open(dest, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
              .dir_fd = -1,
              .show = list,
              .left = (R.file_size - R.offset) * EXTRACT_MAX_RATIO};
    if (d.root < 0) {
        snprintf(err, ERR_LEN, "cannot open the folder %s: %s", dest, strerror(errno));
        return false;
    }
    sqfs_inode root;
    if (list && sqfs_inode_get(&R.fs, &root, sqfs_inode_root(&R.fs)) == SQFS_OK)
        fchmod(d.root, (root.base.mode & 0777) | 0700); /* a private copy stays 0700 */
    sqfs_traverse trv;
    if (sqfs_traverse_open(&trv, &R.fs, sqfs_inode_root(&R.fs)) != SQFS_OK) {
        snprintf(err, ERR_LEN, "the image is damaged: its root folder cannot be read");
        close(d.root);
        return false;
    }
    bool ok = true, oom = false;
    sqfs_err serr = SQFS_OK;
    Seen seen = {0};
    while (ok && sqfs_traverse_next(&trv, &serr)) {
        if (trv.dir_end)
            continue;
        const char *path = trv.path;
        /* Names that climb out or start at "/" never come from our packer:
         * the whole image is refused, before anything of that entry exists. */
        if (!path_is_plain(path)) {
            snprintf(err, ERR_LEN, "the image is damaged: it holds an entry named \"%.200s\"%s", path,
                     strlen(path) > 200 ? "…" : "");
            ok = false;
            break;
        }
        if (sqfs_dentry_is_dir(&trv.entry) && seen_before(&seen, sqfs_dentry_inode(&trv.entry), &oom)) {
            snprintf(err, ERR_LEN, oom ? "out of memory" : "the image is damaged: the folder %.300s contains itself",
                     path);
            ok = false;
            break;
        }
        if (pattern && fnmatch(pattern, path, 0) != 0)
            continue;
        sqfs_inode inode;
        if (sqfs_inode_get(&R.fs, &inode, sqfs_dentry_inode(&trv.entry)) != SQFS_OK) {
            snprintf(err, ERR_LEN, "the image is damaged: %s cannot be read", path);
            ok = false;
            break;
        }
        ok = extract_entry(&d, path, &inode, err);
    }
    if (ok && serr != SQFS_OK) {
        snprintf(err, ERR_LEN, "the image is damaged: its folders cannot be read");
        ok = false;
    }
    sqfs_traverse_close(&trv);
    free(seen.ids);
    if (d.dir_fd >= 0)
        close(d.dir_fd);
    close(d.root);
    return ok;
}

/* Removes every entry of the open folder fd, then closes it. Folders are
 * made writable first: the application may have left read-only ones. */
static bool empty_dir(int fd)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool ok = true;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        if (unlinkat(fd, e->d_name, 0) == 0)
            continue;
        int sub = openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            ok = false;
            continue;
        }
        fchmod(sub, 0700);
        ok = empty_dir(sub) && ok;
        if (unlinkat(fd, e->d_name, AT_REMOVEDIR) != 0)
            ok = false;
    }
    closedir(dir);
    return ok;
}

bool remove_tree(const char *path, char *err)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return true;
    if (fd < 0 || (fchmod(fd, 0700), !empty_dir(fd)) || rmdir(path) != 0) {
        snprintf(err, ERR_LEN, "cannot remove %s completely: %s", path, strerror(errno));
        return false;
    }
    return true;
}
