/* The runtime's entry: reads its options, opens the image behind its own
 * ELF, and runs AppRun from a FUSE mount, or from an extracted copy when
 * FUSE is missing or refused.
 *
 * Only the first argument is looked at, and only the --appimage-* options
 * below are the runtime's; every other argument goes to AppRun untouched.
 * Exit status 127: the image is damaged or incomplete, or AppRun could not
 * be started; otherwise the status is the application's own. */
#define _GNU_SOURCE
#include "runtime.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef RT_VERSION
#define RT_VERSION "unknown"
#endif

#define FAIL 127

/* Zero sections that tools fill after the build: the update information
 * (make_appimage.sh writes it), a signature and its key (left empty). */
__attribute__((section(".upd_info"), used)) static const char upd_info[1024] = {0};
__attribute__((section(".sha256_sig"), used)) static const char sha256_sig[1024] = {0};
__attribute__((section(".sig_key"), used)) static const char sig_key[8192] = {0};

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
    "  --appimage-help               this text\n"
    "  --appimage-version            the runtime's version\n"
    "Without FUSE the AppImage extracts itself into a private folder under\n"
    "$TMPDIR (else /tmp), runs from there and removes the folder afterwards.\n";

static int fail(const char *err)
{
    fprintf(stderr, "appimage: %s\n", err);
    return FAIL;
}

bool make_private_dir(const char *prefix, char *out, size_t n, char *err)
{
    const char *tmp = getenv("TMPDIR");
    struct stat st;
    if (tmp && *tmp) {
        bool usable = tmp[0] == '/' && strlen(tmp) < 1024 && stat(tmp, &st) == 0 && S_ISDIR(st.st_mode) &&
                      access(tmp, W_OK | X_OK) == 0;
        if (!usable) {
            fprintf(stderr, "appimage: TMPDIR is not a folder this user can write to; using /tmp\n");
            tmp = NULL;
        }
    }
    if (!tmp || !*tmp)
        tmp = "/tmp";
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

/* The four variables every AppRun gets. */
static void set_environment(const char *appdir, const char *argv0)
{
    char owd[4096];
    setenv("APPIMAGE", R.path, 1);
    setenv("APPDIR", appdir, 1);
    setenv("ARGV0", argv0, 1);
    if (getcwd(owd, sizeof owd))
        setenv("OWD", owd, 1);
    else
        unsetenv("OWD");
}

/* Executes appdir/AppRun with args (argv without the runtime's own name).
 * Returns only when that fails, with the reason in err. */
static void exec_apprun(const char *appdir, const char *argv0, int argc, char **args, char *err)
{
    char apprun[2200];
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

static pid_t app_child = -1;
static void forward(int sig)
{
    if (app_child > 0)
        kill(app_child, sig);
}

static int run_extracted(const char *argv0, int argc, char **args, const char *why)
{
    char dir[2048], err[ERR_LEN];
    if (!make_private_dir("appimage-run-", dir, sizeof dir, err))
        return fail(err);
    if (why)
        fprintf(stderr, "appimage: %s; running from a copy extracted into %s\n", why, dir);
    if (!extract_tree(dir, NULL, NULL, err)) {
        char err2[ERR_LEN];
        remove_tree(dir, err2);
        return fail(err);
    }
    /* Signals meant for the application by its pid reach this process:
     * they are passed on. Terminal signals reach both already. */
    static const int passed[] = {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2};
    sigset_t block, old;
    sigemptyset(&block);
    for (size_t i = 0; i < sizeof passed / sizeof passed[0]; i++)
        sigaddset(&block, passed[i]);
    sigprocmask(SIG_BLOCK, &block, &old);
    fflush(NULL);
    app_child = fork();
    if (app_child == 0) {
        sigprocmask(SIG_SETMASK, &old, NULL);
        exec_apprun(dir, argv0, argc, args, err);
        fprintf(stderr, "appimage: %s\n", err);
        _exit(FAIL);
    }
    if (app_child < 0) {
        snprintf(err, ERR_LEN, "fork: %s", strerror(errno));
        remove_tree(dir, err + strlen(err));
        return fail(err);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = forward;
    for (size_t i = 0; i < sizeof passed / sizeof passed[0]; i++)
        sigaction(passed[i], &sa, NULL);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    sigprocmask(SIG_SETMASK, &old, NULL);
    int status = 0;
    while (waitpid(app_child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!remove_tree(dir, err))
        fprintf(stderr, "appimage: %s\n", err);
    if (WIFSIGNALED(status)) {
        /* End the same way the application did, so the caller sees it. */
        int sig = WTERMSIG(status);
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        sigprocmask(SIG_UNBLOCK, &one, NULL);
        raise(sig);
        return 128 + sig;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : FAIL;
}

/* ---- running from the FUSE mount ---------------------------------------- */

/* Mounts the image in a private folder; false with the reason when FUSE is
 * missing or refuses. */
static bool mount_image(char *mnt, size_t n, char *err)
{
    if (!make_private_dir("appimage-mnt-", mnt, n, err))
        return false;
    return serve_start(mnt, getpid(), err);
}

static int run_mounted(const char *argv0, int argc, char **args)
{
    char mnt[2048], err[ERR_LEN];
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

int main(int argc, char **argv)
{
    char err[ERR_LEN];
    const char *opt = argc > 1 ? argv[1] : "";
    const char *argv0 = argc > 0 && argv[0] ? argv[0] : "";
    if (!strcmp(opt, "--appimage-help")) {
        fputs(HELP, stdout);
        return 0;
    }
    if (!strcmp(opt, "--appimage-version")) {
        printf("AppImage runtime %s\n", RT_VERSION);
        return 0;
    }
    if (!image_open(err))
        return fail(err);
    if (!strcmp(opt, "--appimage-offset")) {
        printf("%llu\n", (unsigned long long)R.offset);
        return 0;
    }
    if (!fs_open(err))
        return fail(err);

    if (!strcmp(opt, "--appimage-extract")) {
        if (argc > 3)
            return fail("--appimage-extract takes at most one pattern");
        const char *pattern = argc == 3 ? argv[2] : NULL;
        if (!extract_tree("squashfs-root", pattern, "squashfs-root", err))
            return fail(err);
        return 0;
    }
    if (!strcmp(opt, "--appimage-mount")) {
        char mnt[2048];
        if (!mount_image(mnt, sizeof mnt, err)) {
            fprintf(stderr, "appimage: cannot mount the image with FUSE (%s)\n", err);
            return 1;
        }
        printf("%s\n", mnt);
        fflush(stdout);
        for (;;)
            pause(); /* the serving process unmounts once this process is gone */
    }
    if (!strcmp(opt, "--appimage-extract-and-run"))
        return run_extracted(argv0, argc - 2, argv + 2, NULL);
    const char *env = getenv("APPIMAGE_EXTRACT_AND_RUN");
    if (env && !strcmp(env, "1"))
        return run_extracted(argv0, argc - 1, argv + 1, NULL);
    return run_mounted(argv0, argc - 1, argv + 1);
}
