/* Finding the squashfs image behind the runtime's ELF and checking it before
 * anything is mounted or extracted: a truncated or damaged image is reported
 * here, once, and never reaches the mount. */
#define _GNU_SOURCE
#include "runtime.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

Runtime R = {.fd = -1};

/* Zero sections that tools fill after the build: the update information and
 * the integrity digest (make_appimage.sh writes both), a signature and its
 * key (left empty: the release's signature is a file beside it). */
__attribute__((section(".upd_info"), used)) static const char upd_info[1024] = {0};
__attribute__((section(".sha256_sig"), used)) static const char sha256_sig[1024] = {0};
__attribute__((section(".sig_key"), used)) static const char sig_key[8192] = {0};
__attribute__((section(".image_digest"), used)) static const char image_digest[DIGEST_LEN] = {0};

#define HASH_CHUNK (1 << 20) /* bytes read per call while hashing the image */

/* The compiler sees these arrays as zeros; their bytes are what the packer
 * wrote into the file, so they are read through a pointer it cannot follow. */
static const char *filled(const char *section)
{
    __asm__("" : "+r"(section));
    return section;
}

const char *image_section(const char *name, size_t *size)
{
    static const struct {
        const char *name;
        const char *bytes;
        size_t size;
    } SECTIONS[] = {
        {".upd_info", upd_info, sizeof upd_info},
        {".sha256_sig", sha256_sig, sizeof sha256_sig},
        {".sig_key", sig_key, sizeof sig_key},
        {".image_digest", image_digest, sizeof image_digest},
    };
    for (size_t i = 0; i < sizeof SECTIONS / sizeof SECTIONS[0]; i++)
        if (!strcmp(SECTIONS[i].name, name)) {
            *size = SECTIONS[i].size;
            return filled(SECTIONS[i].bytes);
        }
    return NULL;
}

static bool read_at(int fd, void *buf, size_t n, uint64_t at)
{
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, (char *)buf + done, n - done, (off_t)(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += (size_t)got;
    }
    return true;
}

bool image_open(char *err)
{
    /* /proc/self/exe is the file this process was started from, even if it
     * was renamed or replaced since: the descriptor keeps that file. */
    R.fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (R.fd < 0) {
        snprintf(err, ERR_LEN, "cannot open its own file /proc/self/exe: %s", strerror(errno));
        return false;
    }
    ssize_t len = readlink("/proc/self/exe", R.path, sizeof R.path - 1);
    if (len <= 0 || (size_t)len >= sizeof R.path - 1) {
        snprintf(err, ERR_LEN, "cannot read the path of its own file: %s", len < 0 ? strerror(errno) : "too long");
        return false;
    }
    R.path[len] = 0;
    struct stat st;
    if (fstat(R.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snprintf(err, ERR_LEN, "%s is not a regular file", R.path);
        return false;
    }
    R.file_size = (uint64_t)st.st_size;

    Elf64_Ehdr eh;
    if (!read_at(R.fd, &eh, sizeof eh, 0) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64) {
        snprintf(err, ERR_LEN, "%s is not a 64-bit ELF file", R.path);
        return false;
    }
    /* The image starts where the section header table ends. */
    R.offset = eh.e_shoff + (uint64_t)eh.e_shnum * eh.e_shentsize;
    if (eh.e_shoff > R.file_size || R.offset > R.file_size) {
        snprintf(err, ERR_LEN, "%s is damaged: its ELF header points past the end of the file", R.path);
        return false;
    }
    return true;
}

bool image_verify(char *hex, char *err)
{
    /* "xxh128 SIZE HEX": SIZE bytes follow the runtime, HEX is their hash
     * as xxhsum -H2 prints it. */
    char text[DIGEST_LEN + 1];
    memcpy(text, filled(image_digest), DIGEST_LEN);
    text[DIGEST_LEN] = 0;
    unsigned long long want_size = 0;
    char want[33] = "";
    int used = 0;
    if (sscanf(text, "xxh128 %llu %32[0-9a-f]%n", &want_size, want, &used) != 2 || strlen(want) != 32 ||
        text[used] != 0) {
        snprintf(err, ERR_LEN, "%s is damaged (its integrity digest is missing): download it again", R.path);
        return false;
    }
    uint64_t have = R.file_size - R.offset;
    if (have != want_size) {
        snprintf(err, ERR_LEN, "%s is %s (%llu bytes after the runtime, made with %llu): download it again",
                 R.path, have < want_size ? "incomplete" : "damaged", (unsigned long long)have, want_size);
        return false;
    }
    static char buf[HASH_CHUNK];
    static XXH3_state_t state;
    XXH3_128bits_reset(&state);
    for (uint64_t at = 0; at < have;) {
        size_t n = have - at < HASH_CHUNK ? (size_t)(have - at) : HASH_CHUNK;
        errno = 0;
        if (!read_at(R.fd, buf, n, R.offset + at)) {
            snprintf(err, ERR_LEN, "%s cannot be read whole (%s): download it again", R.path,
                     errno ? strerror(errno) : "it became shorter");
            return false;
        }
        XXH3_128bits_update(&state, buf, n);
        at += n;
    }
    XXH128_canonical_t sum;
    XXH128_canonicalFromHash(&sum, XXH3_128bits_digest(&state));
    for (size_t i = 0; i < sizeof sum.digest; i++)
        snprintf(hex + 2 * i, 3, "%02x", sum.digest[i]);
    if (strcmp(hex, want) != 0) {
        snprintf(err, ERR_LEN, "%s is damaged (its contents do not match its digest): download it again", R.path);
        return false;
    }
    return true;
}

static const char *compression_name(int id)
{
    static const char *names[] = {"none", "gzip", "lzma", "lzo", "xz", "lz4", "zstd"};
    return id >= 0 && id < (int)(sizeof names / sizeof names[0]) ? names[id] : "unknown";
}

bool fs_open(char *err)
{
    struct squashfs_super_block sb;
    uint64_t avail = R.file_size - R.offset;
    if (avail == 0) {
        snprintf(err, ERR_LEN, "%s carries no image: nothing follows the runtime", R.path);
        return false;
    }
    if (avail < sizeof sb || !read_at(R.fd, &sb, sizeof sb, R.offset)) {
        snprintf(err, ERR_LEN, "%s is incomplete: the image after offset %llu is cut short", R.path,
                 (unsigned long long)R.offset);
        return false;
    }
    if (sb.s_magic != SQUASHFS_MAGIC || sb.s_major != SQUASHFS_MAJOR) {
        snprintf(err, ERR_LEN, "%s is damaged: no squashfs 4 image at offset %llu", R.path,
                 (unsigned long long)R.offset);
        return false;
    }
    if (sb.bytes_used > avail) {
        snprintf(err, ERR_LEN, "%s is incomplete: its image needs %llu bytes, the file holds %llu after offset %llu",
                 R.path, (unsigned long long)sb.bytes_used, (unsigned long long)avail,
                 (unsigned long long)R.offset);
        return false;
    }
    if (sb.compression != RT_ZSTD) {
        snprintf(err, ERR_LEN, "%s uses %s compression; this runtime reads zstd images only", R.path,
                 compression_name(sb.compression));
        return false;
    }
    if (sqfs_init(&R.fs, R.fd, (size_t)R.offset) != SQFS_OK) {
        snprintf(err, ERR_LEN, "%s is damaged: its image's tables cannot be read", R.path);
        return false;
    }
    /* The root folder and AppRun must be readable: that is where a damaged
     * inode or directory table shows, and nothing can run without them. */
    sqfs_inode inode;
    bool found = false;
    if (sqfs_inode_get(&R.fs, &inode, sqfs_inode_root(&R.fs)) != SQFS_OK || !S_ISDIR(sqfs_mode(inode.base.inode_type))) {
        snprintf(err, ERR_LEN, "%s is damaged: its root folder cannot be read", R.path);
        return false;
    }
    if (sqfs_lookup_path(&R.fs, &inode, "AppRun", &found) != SQFS_OK) {
        snprintf(err, ERR_LEN, "%s is damaged: its root folder cannot be read", R.path);
        return false;
    }
    if (!found) {
        snprintf(err, ERR_LEN, "%s holds no AppRun in its root folder", R.path);
        return false;
    }
    mode_t mode = sqfs_mode(inode.base.inode_type);
    if (!S_ISREG(mode) && !S_ISLNK(mode)) {
        snprintf(err, ERR_LEN, "%s: its AppRun is not a file", R.path);
        return false;
    }
    return true;
}

void stat_from_inode(sqfs_inode *inode, struct stat *st)
{
    memset(st, 0, sizeof *st);
    st->st_mode = inode->base.mode | sqfs_mode(inode->base.inode_type);
    st->st_nlink = inode->nlink > 0 ? (nlink_t)inode->nlink : 1;
    st->st_ino = inode->base.inode_number;
    st->st_mtime = st->st_ctime = st->st_atime = (time_t)inode->base.mtime;
    sqfs_id_t id;
    if (sqfs_id_get(&R.fs, inode->base.uid, &id) == SQFS_OK)
        st->st_uid = id;
    if (sqfs_id_get(&R.fs, inode->base.guid, &id) == SQFS_OK)
        st->st_gid = id;
    if (S_ISREG(st->st_mode))
        st->st_size = (off_t)inode->xtra.reg.file_size;
    else if (S_ISLNK(st->st_mode))
        st->st_size = (off_t)inode->xtra.symlink_size;
    else if (S_ISDIR(st->st_mode))
        st->st_size = (off_t)inode->xtra.dir.dir_size;
    else if (S_ISBLK(st->st_mode) || S_ISCHR(st->st_mode))
        st->st_rdev = makedev(inode->xtra.dev.major, inode->xtra.dev.minor);
    st->st_blksize = (blksize_t)R.fs.sb.block_size;
    st->st_blocks = (blkcnt_t)((st->st_size + 511) / 512);
}
