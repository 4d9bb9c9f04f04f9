/* The AppImage runtime: the small static ELF program at the head of every
 * AppImage we ship. The file is this program followed by a squashfs image of
 * the AppDir, starting where the ELF ends (end of its section header table).
 *
 * Run, the program mounts its image read-only through FUSE (a serving
 * process of its own, see serve.c) and executes the AppDir's AppRun in its
 * own process; without FUSE it extracts the image into a private folder,
 * runs AppRun from there and removes the folder afterwards (extract.c).
 *
 * State: one record, R, filled once by image_open() in main and read-only
 * afterwards (the serving process inherits a copy through fork).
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
#define RT_ZSTD 6 /* squashfs compression id of zstd, the one this runtime reads */

typedef struct Runtime {
    int fd;               /* the image file, opened through /proc/self/exe: renaming or replacing the file later changes nothing */
    char path[4096];      /* absolute path of the image file (APPIMAGE) */
    uint64_t offset;      /* where the squashfs image starts: end of the ELF */
    uint64_t file_size;   /* size of the image file when opened */
    sqfs fs;              /* the opened file system; valid after fs_open() */
    bool fs_ready;        /* fs_open() succeeded */
} Runtime;

extern Runtime R;

/* image.c: finding and checking the appended image */
bool image_open(char *err);                 /* fills R.fd, R.path, R.offset, R.file_size */
bool fs_open(char *err);                    /* checks the image and opens R.fs; finds AppRun */
void stat_from_inode(sqfs_inode *inode, struct stat *st);

/* extract.c: writing the tree into a folder, and removing a folder */
/* Extracts the entries whose path inside the image matches the shell
 * pattern (all when pattern is NULL) below the folder dest, which it creates
 * when missing. Nothing is written outside dest: names are checked, symbolic
 * links are made as links and never followed, and links that would lead out
 * of dest are left out with a warning. list prints each extracted path with
 * the prefix shown. */
bool extract_tree(const char *dest, const char *pattern, const char *list, char *err);
bool remove_tree(const char *path, char *err);
bool link_stays_inside(const char *entry_path, const char *target);

/* serve.c: the FUSE mount and its serving process */
/* Starts the serving process, which mounts R.fs at mountpoint and serves it
 * until the process app_pid has ended (any way it ends), then unmounts and
 * removes mountpoint. True once the mount is ready; false with the reason
 * (FUSE missing or refused) otherwise, the mount point then removed. */
bool serve_start(const char *mountpoint, pid_t app_pid, char *err);
/* Asks the serving process to unmount now (the application never started)
 * and waits a bounded time for it to finish. */
void serve_stop(void);

/* tmp folder for private folders: $TMPDIR when it names a usable absolute
 * folder, else /tmp (main.c) */
bool make_private_dir(const char *prefix, char *out, size_t n, char *err);

#endif
