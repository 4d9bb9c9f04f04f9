/* The runtime's entry: reads its options, opens and checks the image behind
 * its own ELF, and runs AppRun from a FUSE mount, or from an extracted copy
 * when FUSE is missing or refused.
 *
 * Only the first argument is looked at, and only the --appimage-* options of
 * OPTIONS below are the runtime's; any other --appimage-* word there is a
 * mistake (one line, exit 1, nothing started), and every other argument goes
 * to AppRun untouched.
 * Exit status 127: the image is damaged or incomplete, it cannot be mounted
 * for --appimage-mount, or AppRun could not be started; otherwise the status
 * is the application's own. */
#define _GNU_SOURCE
#include "runtime.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RT_VERSION
#define RT_VERSION "unknown"
#endif

#define FAIL 127
#define USAGE 1 /* an --appimage-* option this runtime does not know */

static const char HELP[] =
    "This file is an AppImage: a program and its files in one file.\n"
    "Run it to start the program; its arguments go to the program.\n"
    "Options the AppImage itself understands (as the first argument only):\n"
    "  --appimage-extract [PATTERN]  extract the files (those whose path matches\n"
    "                                the shell PATTERN) into ./squashfs-root\n"
    "  --appimage-extract-and-run    run from an extracted copy instead of a FUSE\n"
    "                                mount (also: APPIMAGE_EXTRACT_AND_RUN=1)\n"
    "  --appimage-mount              mount the files, print the mount folder and\n"
    "                                keep it mounted until stopped\n"
    "  --appimage-offset             print where the file system image starts\n"
    "  --appimage-updateinformation  print the update information\n"
    "  --appimage-signature          print the signature the file carries\n"
    "  --appimage-verify             check the file against its integrity digest\n"
    "  --appimage-portable-home      make FILE.home beside this file: the program\n"
    "                                gets it as HOME while it exists\n"
    "  --appimage-portable-config    make FILE.config beside this file: the program\n"
    "                                gets it as XDG_CONFIG_HOME while it exists\n"
    "  --appimage-help               this text\n"
    "  --appimage-version            the runtime's version\n"
    "A damaged or partly downloaded file is refused before anything runs.\n"
    "Without FUSE the AppImage extracts itself into a private folder under\n"
    "$TMPDIR (else /tmp), runs from there and the folder goes afterwards.\n";

static int fail(const char *err)
{
    fprintf(stderr, "appimage: %s\n", err);
    return FAIL;
}

const char *tmp_folder(void)
{
    static const char *tmp;
    if (tmp)
        return tmp;
    const char *env = getenv("TMPDIR");
    struct stat st;
    if (env && *env) {
        bool usable = env[0] == '/' && strlen(env) < TMPDIR_MAX && stat(env, &st) == 0 && S_ISDIR(st.st_mode) &&
                      access(env, W_OK | X_OK) == 0;
        if (usable) {
            /* Without trailing slashes, as the mount table writes paths. */
            static char own[TMPDIR_MAX];
            snprintf(own, sizeof own, "%s", env);
            for (size_t n = strlen(own); n > 1 && own[n - 1] == '/'; n--)
                own[n - 1] = 0;
            return tmp = own;
        }
        fprintf(stderr, "appimage: TMPDIR is not a folder this user can write to; using /tmp\n");
    }
    return tmp = "/tmp";
}

bool make_private_dir(const char *prefix, char *out, size_t n, char *err)
{
    const char *tmp = tmp_folder();
    const char *base = strrchr(R.path, '/');
    base = base ? base + 1 : R.path;
    /* The image's name (at most 40 bytes of it) shows whose folder it is. */
    snprintf(out, n, "%s/%s%.40s.XXXXXX", tmp, prefix, base);
    for (char *c = out + strlen(tmp) + 1; *c; c++)
        if (*c == '/' || (unsigned char)*c < 0x20)
            *c = '_';
    if (!mkdtemp(out)) {
        snprintf(err, ERR_LEN, "cannot make a folder in %s: %s", tmp, strerror(errno));
        return false;
    }
    return true;
}

/* FILE.AppImage.home / .config beside the image, as --appimage-portable-*
 * make them; out gets the path. */
static void portable_path(const char *suffix, char *out, size_t n)
{
    snprintf(out, n, "%s.%s", R.path, suffix);
}

/* The four variables every AppRun gets, and HOME / XDG_CONFIG_HOME when the
 * image's portable folders exist. */
static void set_environment(const char *appdir, const char *argv0)
{
    char owd[4096], portable[sizeof R.path + 16];
    struct stat st;
    setenv("APPIMAGE", R.path, 1);
    setenv("APPDIR", appdir, 1);
    setenv("ARGV0", argv0, 1);
    if (getcwd(owd, sizeof owd))
        setenv("OWD", owd, 1);
    else
        unsetenv("OWD");
    static const char *const PORTABLE[][2] = {{"home", "HOME"}, {"config", "XDG_CONFIG_HOME"}};
    for (size_t i = 0; i < sizeof PORTABLE / sizeof PORTABLE[0]; i++) {
        portable_path(PORTABLE[i][0], portable, sizeof portable);
        if (stat(portable, &st) == 0 && S_ISDIR(st.st_mode))
            setenv(PORTABLE[i][1], portable, 1);
    }
}

/* Executes appdir/AppRun with args (argv without the runtime's own name).
 * Returns only when that fails, with the reason in err. */
static void exec_apprun(const char *appdir, const char *argv0, int argc, char **args, char *err)
{
    char apprun[DIR_LEN + sizeof "/AppRun"];
    snprintf(apprun, sizeof apprun, "%s/AppRun", appdir);
    char **av = calloc((size_t)argc + 2, sizeof *av);
    if (!av) {
        snprintf(err, ERR_LEN, "out of memory");
        return;
    }
    av[0] = apprun;
    for (int i = 0; i < argc; i++)
        av[i + 1] = args[i];
    set_environment(appdir, argv0);
    execv(apprun, av);
    snprintf(err, ERR_LEN, "cannot start %s: %s", apprun, strerror(errno));
    free(av);
}

/* ---- running from an extracted copy ------------------------------------- */

/* The application runs in this very process, as from the mount: signals
 * meant for it reach it, and a watching process removes the copy once it has
 * ended, however it ended (kill -9 included). */
static int run_extracted(const char *argv0, int argc, char **args, const char *why)
{
    char dir[DIR_LEN], err[ERR_LEN], err2[ERR_LEN];
    tmp_folder(); /* says here, once, when TMPDIR is not used */
    /* The folder is watched from the start: a runtime killed while it
     * extracts leaves no copy either. */
    if (!watch_and_remove(getpid(), dir, sizeof dir, err))
        return fail(err);
    if (why)
        fprintf(stderr, "appimage: %s; running from a copy extracted into %s\n", why, dir);
    if (!extract_tree(dir, NULL, NULL, err)) {
        /* removed at once all the same, not only once this process has ended */
        if (!remove_tree(dir, err2)) {
            /* both reasons on the one line */
            size_t used = strlen(err);
            snprintf(err + used, ERR_LEN - used, "; %s", err2);
        }
        return fail(err);
    }
    exec_apprun(dir, argv0, argc, args, err);
    return fail(err); /* the watching process removes the copy once this process has ended */
}

/* ---- running from the FUSE mount ---------------------------------------- */

/* Mounts the image in a private folder; false with the reason when FUSE is
 * missing or refuses. */
static bool mount_image(char *mnt, size_t n, char *err)
{
    remove_stale_mounts(tmp_folder());
    return serve_start(getpid(), mnt, n, err);
}

static int run_mounted(const char *argv0, int argc, char **args)
{
    char mnt[DIR_LEN], err[ERR_LEN];
    if (!mount_image(mnt, sizeof mnt, err)) {
        char why[ERR_LEN + 40];
        snprintf(why, sizeof why, "cannot mount the image with FUSE (%s)", err);
        return run_extracted(argv0, argc, args, why);
    }
    exec_apprun(mnt, argv0, argc, args, err);
    serve_stop();
    return fail(err);
}

/* ---- options ------------------------------------------------------------- */

/* What every option gets: the arguments after the runtime's name. */
typedef struct Call {
    int argc;
    char **argv;
    const char *argv0;
} Call;

static int opt_help(Call *c)
{
    (void)c;
    fputs(HELP, stdout);
    return 0;
}

static int opt_version(Call *c)
{
    (void)c;
    printf("AppImage runtime %s\n", RT_VERSION);
    return 0;
}

static int opt_offset(Call *c)
{
    (void)c;
    printf("%llu\n", (unsigned long long)R.offset);
    return 0;
}

/* Writes a section's bytes up to its first zero: as text when they are
 * text, else as hex. True when it held anything. */
static bool print_section(const char *name)
{
    size_t size = 0;
    const char *bytes = image_section(name, &size);
    size_t n = strnlen(bytes, size);
    if (n == 0)
        return false;
    bool text = true;
    for (size_t i = 0; i < n && text; i++) {
        unsigned char ch = (unsigned char)bytes[i];
        text = ch >= 0x20 || ch == '\n' || ch == '\r' || ch == '\t';
    }
    if (text) {
        fwrite(bytes, 1, n, stdout);
        if (bytes[n - 1] != '\n')
            putchar('\n');
    } else {
        for (size_t i = 0; i < n; i++)
            printf("%02x", (unsigned char)bytes[i]);
        putchar('\n');
    }
    return true;
}

static int opt_updateinformation(Call *c)
{
    (void)c;
    if (!print_section(".upd_info"))
        fprintf(stderr, "appimage: %s carries no update information\n", R.path);
    return 0;
}

static int opt_signature(Call *c)
{
    (void)c;
    bool any = print_section(".sha256_sig");
    any = print_section(".sig_key") || any;
    if (!any)
        printf("%s carries no signature in its .sha256_sig and .sig_key sections; a release's signature is "
               "the .minisig file published beside it\n",
               R.path);
    return 0;
}

static int make_portable(const char *suffix, const char *variable)
{
    char path[sizeof R.path + 16];
    struct stat st;
    portable_path(suffix, path, sizeof path);
    if (mkdir(path, 0755) != 0 && !(errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode))) {
        char err[ERR_LEN];
        snprintf(err, ERR_LEN, "cannot make %s: %s", path, strerror(errno));
        return fail(err);
    }
    printf("%s: the program gets it as %s while it exists\n", path, variable);
    return 0;
}

static int opt_portable_home(Call *c)
{
    (void)c;
    return make_portable("home", "HOME");
}

static int opt_portable_config(Call *c)
{
    (void)c;
    return make_portable("config", "XDG_CONFIG_HOME");
}

/* The image's digest as main checked it (options that need it intact). */
static char checked_digest[33];

static int opt_verify(Call *c)
{
    (void)c;
    printf("%s is intact: %llu bytes after the runtime, xxh128 %s\n", R.path,
           (unsigned long long)(R.file_size - R.offset), checked_digest);
    return 0;
}

static int opt_extract(Call *c)
{
    char err[ERR_LEN];
    if (c->argc > 2)
        return fail("--appimage-extract takes at most one pattern");
    const char *pattern = c->argc == 2 ? c->argv[1] : NULL;
    if (!extract_tree("squashfs-root", pattern, "squashfs-root", err))
        return fail(err);
    return 0;
}

static int opt_mount(Call *c)
{
    (void)c;
    char mnt[DIR_LEN], err[ERR_LEN], why[ERR_LEN + 40];
    if (!mount_image(mnt, sizeof mnt, err)) {
        snprintf(why, sizeof why, "cannot mount the image with FUSE (%s)", err);
        return fail(why);
    }
    printf("%s\n", mnt);
    fflush(stdout);
    for (;;)
        pause(); /* the serving process unmounts once this process is gone */
}

static int opt_extract_and_run(Call *c)
{
    return run_extracted(c->argv0, c->argc - 1, c->argv + 1, NULL);
}

/* What an option needs before it runs: nothing, the image file opened, the
 * image checked against its digest, or the file system opened as well. */
enum Needs { NEEDS_NOTHING, NEEDS_FILE, NEEDS_INTACT, NEEDS_FS };

static const struct {
    const char *name;
    enum Needs needs;
    int (*run)(Call *c);
} OPTIONS[] = {
    {"--appimage-help", NEEDS_NOTHING, opt_help},
    {"--appimage-version", NEEDS_NOTHING, opt_version},
    {"--appimage-offset", NEEDS_FILE, opt_offset},
    {"--appimage-updateinformation", NEEDS_FILE, opt_updateinformation},
    {"--appimage-signature", NEEDS_FILE, opt_signature},
    {"--appimage-portable-home", NEEDS_FILE, opt_portable_home},
    {"--appimage-portable-config", NEEDS_FILE, opt_portable_config},
    {"--appimage-verify", NEEDS_INTACT, opt_verify},
    {"--appimage-extract", NEEDS_FS, opt_extract},
    {"--appimage-mount", NEEDS_FS, opt_mount},
    {"--appimage-extract-and-run", NEEDS_FS, opt_extract_and_run},
};

int main(int argc, char **argv)
{
    char err[ERR_LEN];
    Call call = {.argc = argc > 1 ? argc - 1 : 0, .argv = argv + 1, .argv0 = argc > 0 && argv[0] ? argv[0] : ""};
    const char *opt = argc > 1 ? argv[1] : "";
    int chosen = -1;
    for (int i = 0; i < (int)(sizeof OPTIONS / sizeof OPTIONS[0]); i++)
        if (!strcmp(opt, OPTIONS[i].name))
            chosen = i;
    if (chosen < 0 && !strncmp(opt, "--appimage-", strlen("--appimage-"))) {
        fprintf(stderr, "appimage: unknown option %.100s (--appimage-help lists the options)\n", opt);
        return USAGE;
    }
    enum Needs needs = chosen >= 0 ? OPTIONS[chosen].needs : NEEDS_FS;
    if (needs >= NEEDS_FILE && !image_open(err))
        return fail(err);
    if (needs >= NEEDS_INTACT && !image_verify(checked_digest, err))
        return fail(err);
    if (needs >= NEEDS_FS && !fs_open(err))
        return fail(err);
    if (chosen >= 0)
        return OPTIONS[chosen].run(&call);
    const char *env = getenv("APPIMAGE_EXTRACT_AND_RUN");
    if (env && !strcmp(env, "1"))
        return run_extracted(call.argv0, call.argc, call.argv, NULL);
    return run_mounted(call.argv0, call.argc, call.argv);
}
