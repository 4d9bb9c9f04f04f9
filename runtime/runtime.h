/* The AppImage runtime: the small static ELF program at the head of every
 * AppImage we ship. The file is this program followed by a squashfs image of
 * the AppDir, starting where the ELF ends (end of its section header table).
 *
 * Run, the program first checks the image against the integrity digest that
 * make_appimage.sh wrote into its .image_digest section (a damaged or
 * partly written download is refused before anything is mounted or
 * extracted), then mounts the image read-only through FUSE (a serving
 * process of its own, see serve.c) and executes the AppDir's AppRun in its
 * own process; without FUSE it extracts the image into a private folder and
 * executes AppRun from there, a watching process removing the folder once
 * the application has ended, however it ended (extract.c, serve.c).
 *
 * State: the record R, filled once by image_open() and fs_open() in main and
 * read-only afterwards (the serving and watching processes inherit a copy
 * through fork). Besides it: main.c keeps the folder for private folders
 * (tmp_folder, chosen once) and the digest it checked; serve.c the serving
 * process's pid and status pipe (the runtime's side) and op_read's growing
 * read buffer (the serving process's side).
 *
 * Errors: functions return false and put the reason into a caller's buffer
 * (ERR_LEN bytes); main prints it on one line prefixed with "appimage: ".
 *
 * Written for C11, glibc 2.31, libfuse 3.10 and squashfuse 0.1.103 or newer:
 * the oldest system the release is built on. */
#ifndef QM_RUNTIME_H
#define QM_RUNTIME_H

/* squashfuse's config.h sets _POSIX_C_SOURCE and FUSE_USE_VERSION of its own;
 * the system headers are configured by then (_GNU_SOURCE), so only the
 * redefinition warning is avoided here. */
#ifdef _POSIX_C_SOURCE
#undef _POSIX_C_SOURCE
#endif
#include <squashfuse/squashfuse.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#define ERR_LEN 512
#define RT_ZSTD 6         /* squashfs compression id of zstd, the one this runtime reads */
#define DIR_LEN 2048      /* bytes for a private folder's path: TMPDIR (below TMPDIR_MAX) and its own name */
#define TMPDIR_MAX 1024   /* a longer TMPDIR is not used: /tmp instead */
#define DIGEST_LEN 128    /* bytes of the .image_digest section */
#define MNT_PREFIX "appimage-mnt-" /* names of the private folders: a mount, */
#define RUN_PREFIX "appimage-run-" /* and an extracted copy (then the image's name) */

typedef struct Runtime {
    int fd;               /* the image file, opened through /proc/self/exe: renaming or replacing the file later changes nothing */
    char path[4096];      /* absolute path of the image file (APPIMAGE) */
    uint64_t offset;      /* where the squashfs image starts: end of the ELF */
    uint64_t file_size;   /* size of the image file when opened */
    sqfs fs;              /* the opened file system; valid after fs_open() succeeded */
} Runtime;

extern Runtime R;

/* image.c: finding and checking the appended image */
bool image_open(char *err);                 /* fills R.fd, R.path, R.offset, R.file_size */
/* Compares the image with the digest in the .image_digest section: its
 * size and its xxh128 hash. False with "damaged" or "incomplete" and the
 * advice to download it again in err; hex (33 bytes) gets the digest. */
bool image_verify(char *hex, char *err);
/* One of the sections that tools fill after the build (".upd_info",
 * ".sha256_sig", ".sig_key", ".image_digest"): a pointer to its bytes and
 * their number; NULL for another name. */
const char *image_section(const char *name, size_t *size);
bool fs_open(char *err);                    /* checks the image and opens R.fs; finds AppRun */
void stat_from_inode(sqfs_inode *inode, struct stat *st);

/* extract.c: writing the tree into a folder, and removing a folder */
/* Extracts the entries whose path inside the image matches the shell
 * pattern (all when pattern is NULL) below the folder dest, which it creates
 * when missing. Nothing is written outside dest: an entry name that is not
 * plain ("..", "/x", "x/../y") ends the extraction with an error, as do a
 * folder that contains itself, a path deeper than EXTRACT_MAX_DEPTH and
 * files adding up to more than EXTRACT_MAX_RATIO times the image; symbolic
 * links are made as links and never followed, and links that would lead out
 * of dest are left out with a warning. list prints each extracted path with
 * the prefix shown. */
bool extract_tree(const char *dest, const char *pattern, const char *list, char *err);
bool remove_tree(const char *path, char *err);
#define EXTRACT_MAX_DEPTH 256      /* folders in a path inside the image; deeper ones are refused */
#define EXTRACT_MAX_RATIO 64       /* the files written add up to at most this many times the image */

/* serve.c: the FUSE mount and its serving process */
/* Starts the serving process, which makes a private folder, mounts R.fs
 * there (its path into mountpoint) and serves it until the process app_pid
 * has ended (any way it ends), then unmounts and removes the folder. True
 * once the mount is ready; false with the reason (FUSE missing or refused)
 * otherwise, nothing then left. */
bool serve_start(pid_t app_pid, char *mountpoint, size_t n, char *err);
/* Asks the serving process to unmount now (the application never started)
 * and waits a bounded time for it to finish. */
void serve_stop(void);
/* Starts a watching process that makes a private folder for an extracted
 * copy (its path into dir) and removes it once the process app_pid has
 * ended, however it ends: the folder never exists unwatched. True once it
 * watches; false with the reason otherwise. */
bool watch_and_remove(pid_t app_pid, char *dir, size_t n, char *err);
/* Removes what an earlier run's dead serving process left in the folder
 * tmp: this user's mounts of ours whose server is gone with their folders,
 * and empty mount folders of ours whose server is gone (the folder's name
 * carries its pid); says so on standard error, a line for each. Live
 * mounts are never touched, so a stopped server cannot hold a start up. */
void remove_stale_mounts(const char *tmp);
/* Closes every descriptor above the standard ones but R.fd and keep. */
void close_others(int keep);

/* main.c: the folder for private folders: $TMPDIR when it names a usable
 * absolute folder, else /tmp; said once on standard error when TMPDIR is
 * set but not used */
const char *tmp_folder(void);
/* Makes a folder only this user may enter in tmp_folder(), named by prefix
 * and the image's name, its path into out; false with the reason in err.
 * The serving and the watching processes make theirs with it. */
bool make_private_dir(const char *prefix, char *out, size_t n, char *err);

#endif
