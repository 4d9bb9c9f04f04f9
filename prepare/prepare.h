// prepare — game preparation: child processes and their output lines, the
// builder's event protocol and progress model, the game-folder check, the
// preparation flow (install folder, estimates, builder copy, builder runs)
// and the per-frame polling of all background jobs.
//
// State: the preparation fields of U (ui/ui.h); every child is a SetupProc
// owned by exactly one field of U and freed with setup_free.
//
// Entry points: poll() once per frame from ui_frame; check_dump, start_build,
// use_install, link_deps and the queries below from the screens and ui_init.
// Everything runs on the UI thread except each SetupProc's reader thread and
// the reaper thread that ends and frees children released while still running.
//
// Depends on: app/ (paths, settings, logging), json/, ui/texts.h, update/
// (version strings). It never draws.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Json;

// ---------------------------------------------------------------------------
// [SECTION] Child processes (prepare/proc.cpp)
// ---------------------------------------------------------------------------

// A running child whose standard output and error are read by a thread of
// its own ("setup-output"), written raw to a log and split into lines.
struct SetupProc;

// Bounds on what a child can make the launcher hold.
constexpr size_t PROC_LINE_MAX = 1 << 20;        // a longer line is dropped whole (one log line); a run may set its own
constexpr size_t PROC_QUEUE_MAX = 4 << 20;       // bytes of untaken lines at which the reader waits
constexpr unsigned long long PROC_LOG_MAX = 256ull << 20;  // the raw log stops here with a note
constexpr unsigned PROC_GRACE_MS = 3000;         // from SIGTERM to SIGKILL
constexpr uint64_t PROC_ECHO_MAX = 1 << 20;       // bytes of one child's lines copied into the launcher's log
constexpr size_t PROC_ECHO_LINE_MAX = 2000;       // bytes of one such line; the rest is left out

// The interpreter of a package folder's tools: dir/deps/python/bin/python3,
// else $QMRCH_PYTHON, else "" (the launcher's files are incomplete).
std::string python_path(const std::string& dir);
// Starts args[0] (searched on PATH without a "/") in cwd; log_path "" means no
// log. Never returns null: failures show up as an early end (exit 127 or -1).
// inherit_fd (above 2), when given, stays open in the child (the install
// folder's lock); every other descriptor of the launcher is closed on exec.
// A line longer than line_max is dropped whole.
// With a hook, each complete line goes to hook(ctx, line, size) on the reader
// thread instead of the queue (setup_line then gives nothing): a run whose one
// long line costs a frame's worth to parse is parsed there. The hook runs
// without the run's lock held; ctx must outlive the reader thread, which may
// still be in the hook after setup_free of a running child.
using SetupLineHook = void (*)(void* ctx, const char* line, size_t size);
SetupProc* setup_start(const std::vector<std::string>& args, const std::string& cwd, const std::string& log_path,
                       int inherit_fd = -1, size_t line_max = PROC_LINE_MAX, SetupLineHook hook = nullptr,
                       void* hook_ctx = nullptr);
// Takes the oldest complete output line; false when none is queued. Never blocks.
bool setup_line(SetupProc* p, std::string& line);
// True once a line over the run's line_max was dropped. Never blocks.
bool setup_cut(SetupProc* p);
// True while the queue is full and the reader waits for lines to be taken
// (the child is then held back on its own write). Never blocks.
bool setup_held_back(SetupProc* p);
// Copies one of the child's lines into the launcher's log, as tag + line
// (line alone without tag_line), at most PROC_ECHO_LINE_MAX bytes of it. Once
// PROC_ECHO_MAX bytes of this child were copied, one note (with tag) says the
// launcher's log stops here; later lines stay only in the child's own log.
void setup_echo(SetupProc* p, const char* tag, const std::string& line, bool tag_line = true);
// Writes text + "\n" to the child's standard input; a closed pipe is ignored.
void setup_answer(SetupProc* p, const char* text);
// True once the output ended, every line was taken and the child was reaped.
// A child that has exited ends the run even while a process it left behind
// holds the output open: what was already written is still read, later
// output is dropped. Whatever the child left in its process group gets
// SIGTERM when it is reaped, and SIGKILL after PROC_GRACE_MS (from here, or
// from the reaper once the handle is freed). Sends SIGKILL once PROC_GRACE_MS
// have passed since setup_kill. Never blocks.
bool setup_finished(SetupProc* p, int* exit_code);
// The child's pid, which also names its process group; -1 once it is reaped
// or when it never started.
int setup_pid(const SetupProc* p);
// SIGTERM to the child's process group, SIGKILL after PROC_GRACE_MS (sent by
// setup_finished, or by the background reaper after setup_free); the handle
// stays valid.
void setup_kill(SetupProc* p);
// Releases the handle at once; accepts null. A child still running gets
// SIGTERM and goes to a background reaper thread, which sends SIGKILL after
// PROC_GRACE_MS, reaps it and frees what is left; the UI never waits for it.
// So does a reaped child whose process group still holds processes it left
// behind: they get SIGKILL from the reaper when the grace period is over.
void setup_free(SetupProc* p);
// Waits at most ms for the children handed to the reaper; whatever still runs
// then gets SIGKILL and a short last wait. For the launcher's exit. True when
// none is left.
bool setup_wait_released(unsigned ms);
// Stops a process group this launcher did not start (another launcher's
// run) the way released children are stopped: SIGTERM now, SIGKILL from the
// reaper thread after PROC_GRACE_MS while the group still has members. False
// (one log line) when the group cannot be signalled.
bool setup_stop_group(int pgid);

// How a child run with a time limit stands after setup_step.
struct StepEnd {
    bool ended = false;  // the child has ended: its handle was freed and cleared
    int code = -1;       // its exit code, once ended
    bool cut = false;    // a line over its line_max was dropped, once ended
};
// The end of a child run with a time limit, once a frame after its lines were
// taken: once deadline (SDL_GetTicks(); 0 none) has passed the child is
// stopped (setup_kill) with why logged, deadline becomes 0 and *limited (when
// given) true; once it has finished, the handle is freed and p cleared.
StepEnd setup_step(SetupProc*& p, uint64_t& deadline, const char* why, bool* limited = nullptr);

// ---------------------------------------------------------------------------
// [SECTION] Builder events and progress model (prepare/events.cpp)
// ---------------------------------------------------------------------------

constexpr int PLAN_STEPS = 10;
constexpr int STEP_ROWS = 7;
extern const char* const PLAN_IDS[PLAN_STEPS];     // "tools" … "deck", plan order
extern const double DEFAULT_WEIGHTS[PLAN_STEPS];   // percent of a full run
extern const char* const ROW_IDS[STEP_ROWS];       // "check" … "deck"

// Numbers from the builder are bounded before use: durations (step seconds,
// estimates, the measured run) to 0..SECS_MAX, plan weights to 0..WEIGHT_MAX;
// NaN reads as the lower bound.
constexpr double SECS_MAX = 1e7;
constexpr double WEIGHT_MAX = 1000;
double bounded(double x, double lo, double hi);
// done / total of a progress event, 0..0.999; -1 when either is no finite
// number or total is not above 0 (the event then changes nothing).
double progress_fraction(const Json& done, const Json& total);

void start_build_state();
void on_event(const Json& ev);
int setup_index(const char* id);   // plan step index, or -1
int row_of(const char* id);        // display row index, or -1
// The expected time of a whole run: built from the step times learned here
// (below), else "full_secs" of the install's data/setup.json, else 0.
double measured_secs();
// "quillmarch-setup-times.json" in the install folder: how long each plan
// step took the last run that finished it ({"compile": 41.2, …}), kept by the
// launcher from the builder's step events, since a run that skipped steps
// (every run after an interruption) records no whole-run time.
constexpr const char* STEP_TIMES_FILE = "quillmarch-setup-times.json";
// The learned seconds by plan index, -1 where none was learned.
void step_times_load(double out[PLAN_STEPS]);
// The steps this run finished go into the file (one atomic write); called
// when the run has ended, and when the launcher quits while it runs.
void step_times_save();
// A whole run from the steps learned (the rest at their pace, by the default
// weights); full_secs while they are too few to tell (a twelfth of the plan)
// or none; 0 when neither is known.
double expected_secs(const double step_secs[PLAN_STEPS], double full_secs);
double overall_fraction();         // 0..1 of the whole run
// Seconds left of the whole preparation: each unfinished step's weight share
// of a full run (at the pace of the steps this run finished, else the last
// measured run, else 35 min), the running step's own estimate where the
// builder gave one; 0..SECS_MAX, -1 once the run is done or failed (or
// the plan weighs nothing).
double time_left();
// time_left as the progress page shows it beside the percent ("about 38 min
// left", "about 20 s left"), or "".
std::string time_left_text();
// The small text beside a step row ("took 3m 40s", "about 4 min left", …), or "".
std::string row_detail(int row);

// ---------------------------------------------------------------------------
// [SECTION] Preparation flow (prepare/flow.cpp)
// ---------------------------------------------------------------------------

void use_install(const std::string& folder);
void link_deps();
std::string game_exe(const std::string& folder);
bool installed();
bool stale();
bool package_replaces();
bool needs_copy();
Json setup_state();
bool data_ready();
// A preparation began here and did not finish: the run marker is there, or
// data/setup.json without a finished game or handheld package.
bool started_before();
std::pair<bool, double> need_gb();  // (copy needed, GB needed)
std::string gb(double x);
bool enough_space();                // the rule that enables the Prepare button
// A builder or builder copy still runs (or is still shutting down after a
// stop): no new preparation may start until poll has reaped it.
bool preparation_running();
std::pair<int, int> wait_minutes(); // (lo, hi) of the waiting estimate
std::pair<int, int> wait_minutes(double measured);  // the same from measured_secs()'s value
std::vector<std::string> setup_args();  // the builder's command line for run_setup
void start_build();
void run_setup();
void save();
void install_chosen(const std::string& folder);
void copy_ended(int exit_code);
std::string update_folder();
// dump_state from what exists: 4 with prepared data, else a check of the
// remembered game folder, else 0.
void settle_dump_state();
// A run stopped by the player (or declined at the hardware question): the
// play screen while the game there is installed and not stale, else the
// setup screen with the game-folder state settled again.
void screen_after_stop();
// The install folder is playable: installed (no unfinished run) and not stale.
bool playable();
// The install folder was read afresh after another launcher's run left it
// (lock_state, after Wait or Stop): the play screen when it is playable,
// else the setup screen with its offer; the run the player asked for starts
// only when the folder still needs it.
void lock_freed();

// "quillmarch-setup.unfinished" in the install folder: written (atomically)
// before the builder starts, removed only when the run reports success. While
// it is there the install is not playable, whatever the run left in place.
// It records how the run was asked for ({"full": true} for a full rebuild),
// and after a failure the builder's error event line ("error"), so that a
// later start still tells why and "Continue preparing" repeats a full rebuild.
constexpr const char* RUN_MARK_FILE = "quillmarch-setup.unfinished";
constexpr uint64_t RUN_MARK_MAX_BYTES = 8192;
bool run_marked();
void run_mark_begin(bool full);
bool run_mark_open();  // this launcher's run wrote it and has not yet reported success
bool run_mark_full();  // the marker there records a full rebuild
void run_mark_failed(const std::string& error_event);  // the run's error event line (JSON)
void run_mark_clear();
// The run has reported steps, none past the hardware check: it has changed
// nothing in the install yet.
bool run_untouched();
// A run that ends (the hardware question declined, Stop) while it is still
// untouched leaves the install as it was: the marker goes, or the one of an
// earlier unfinished run comes back. False when the run had gone further.
bool run_mark_undo();
// Such a run, stopped, that still reports a step past the check before it
// ends: the install is unfinished after all and the marker is written again.
bool run_mark_redo();  // true when it wrote the marker again
// The error event kept by the marker; null when there is none (or no marker).
Json run_mark_failure();
// The text of an error event as the failed page shows it ("" for null).
std::string failure_text(const Json& error_event);
// The first screen and dump_state at start-up (after use_install).
void choose_first_screen();

// ---------------------------------------------------------------------------
// [SECTION] The install folder's lock (prepare/folder_lock.cpp)
// ---------------------------------------------------------------------------

// "quillmarch-setup.lock" in the install folder is flock'ed while a
// preparation runs there: by the launcher that started it and by the builder
// copy and the builder, which inherit the lock. A launcher that was killed
// outright so leaves it held for as long as its builder (or anything that
// builder left behind) runs, and the next launcher starts no second builder
// in the same folder. The file holds the process group of the last child
// started with it, in decimal.
constexpr const char* LOCK_FILE = "quillmarch-setup.lock";

// FolderLock::state, who held the lock at the last look: nobody, this
// launcher's preparation (or what it left behind while shutting down), or
// another launcher's.
enum LockHolder { LOCK_FREE, LOCK_OURS, LOCK_OTHERS };
// FolderLock::then, what follows the question about another launcher's run.
enum LockThen { THEN_NOTHING, THEN_WAIT, THEN_STOP };

struct FolderLock {
    int32_t fd = -1;          // this launcher's hold while its preparation runs; -1 none
    int state = LOCK_FREE;    // a LockHolder: the last look
    uint64_t looked_at = 0;   // SDL_GetTicks() of the last look; 0 look at once
    bool ours = false;        // this launcher held it last and has not seen it free since
    bool asked = false;       // the question "the preparation still runs elsewhere" is shown
    int then = THEN_NOTHING;  // a LockThen: after that question, waiting for the other run or stopping
                              // it; once the lock is free the folder is read afresh (lock_freed)
    bool run_wanted = false;  // the question came from a button that starts a run: once the folder is
                              // free that run starts, when the folder still needs it
};
extern FolderLock g_lock;

// How lock_take went.
enum LockTake { LOCK_TAKEN, LOCK_HELD, LOCK_UNUSABLE };

// Takes the lock for a preparation of this launcher: LOCK_HELD when another
// holds it; LOCK_UNUSABLE when something other than a regular file (a link,
// a FIFO, a folder) sits at its name, which would turn the guard off. A lock
// file that cannot be made for another reason (a read-only folder) does not
// stop the preparation, which then reports the folder's own fault.
LockTake lock_take();
// Writes the process group of a child started with the lock into the file.
void lock_note(SetupProc* p);
// The lock's state (FolderLock::state, a LockHolder), looked at on disk at
// most once every LOCK_LOOK_EVERY_MS; once another run is seen to have left the folder (after a wait
// for it, a stop of it, or while its page showed), calls lock_freed. Never
// waits. UI thread only.
constexpr uint64_t LOCK_LOOK_EVERY_MS = 1000;
int lock_state();
// The answers to the question: wait for the other run, or stop it (its
// process group, once its leader is seen to hold the lock, is stopped as
// setup_stop_group does: SIGTERM, SIGKILL after PROC_GRACE_MS). lock_dismiss
// (Escape, B) closes the question and does nothing else.
void lock_wait();
void lock_stop_other();
void lock_dismiss();
// This launcher's preparation has ended: its own hold goes.
void lock_release();
// The process group named in the lock file, when its leader holds the lock
// itself (its open file carries the flock, seen in /proc/<pid>/fdinfo); -1
// otherwise. A process that merely has the file open (a reader) never counts.
int lock_holder();

// ---------------------------------------------------------------------------
// [SECTION] Cached facts of the install folder (prepare/facts.cpp)
// ---------------------------------------------------------------------------

// What the setup screens show about the install folder, read from the disk
// at most once a second, and at once when the folders, the game-folder
// state, the screen, a step row or the running children change, or after
// facts_dirty(). A frame never waits on a sleeping drive for more than that.
struct Facts {
    double free_gb = -1;        // disk_free_gb(install); below 0 unknown
    double need_gb = 0;         // need_gb().second
    bool enough_space = true;   // the rule that enables the Prepare button
    bool installed = false;     // installed()
    bool stale = false;         // stale()
    bool started_before = false;// started_before()
    bool game_files = false;    // the game and its settings file are there: a run finished here once
    std::string last_failure;   // why the unfinished run here failed (run marker), in the language shown; "" none
    double measured_secs = 0;   // measured_secs(); 0 or less unknown
    double step_secs[PLAN_STEPS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // step_times_load()
    int wait_lo = 30, wait_hi = 40;  // wait_minutes()
    std::string drive;          // drive_of(install)
};
// The facts, refreshed first when due. UI thread only.
const Facts& facts();
// Something on disk changed (a pick, the end of a run): refresh on next use.
void facts_dirty();
// Number of refreshes so far (for the benchmarks and tests).
long facts_refreshes();

// ---------------------------------------------------------------------------
// [SECTION] Game-folder check (prepare/check.cpp) and polling (prepare/poll.cpp)
// ---------------------------------------------------------------------------

void check_dump(const std::string& folder);
void check_line(const std::string& line);  // one output line of the check
void check_ended();                        // the check process has finished
void poll();
void poll_update();
// Set by poll when it left queued lines for the next frame; ui_busy reads it
// so that the next frame comes without waiting for input.
extern bool g_poll_more;
// A frame's time for taking lines, in nanoseconds: 4 ms (tests shorten it to
// see a flood spread over frames on any machine).
extern uint64_t g_poll_budget_ns;
// Takes p's next line while this frame's line budget (started by poll) lasts;
// false when none is queued or the budget is spent (g_poll_more is then set).
// Every child the frame reads shares the one budget.
bool frame_line(SetupProc* p, std::string& line);

// ---------------------------------------------------------------------------
// [SECTION] Game launch (prepare/launch.cpp)
// ---------------------------------------------------------------------------

// The game started from the play screen, watched until it ends: it runs in a
// session of its own, so the launcher knows it only by its pid, held either
// by a pidfd or, on kernels without one, by the start time /proc gives it.
struct GameWatch {
    int32_t pid = -1;                  // the game; -1 none
    int32_t pidfd = -1;                // readable once the game has ended; -1 none (start_time is used)
    unsigned long long start_time = 0; // field 22 of /proc/<pid>/stat when the game was started
};

// The Play sequence: the mods tool builds the mods' code, the game prepares
// its shaders (up to three runs), then the game starts. UI thread only.
struct GameLaunch {
    SetupProc* shader_proc = nullptr;  // the running shader preparation; null when idle
    SetupProc* mods_proc = nullptr;    // the running mods-code build; null when idle
    int shader_tries = 0;              // failed shader preparations since Play was pressed
    double shader_done = 0;            // counts of the last progress line; 0 until one arrives
    double shader_total = 0;
    bool play_mode = false;            // started with --play and ready to play
    bool show_window = false;          // a shader progress line arrived: the hidden window may show
    bool quit_for_game = false;        // play mode: the sequence ended; the game replaces the launcher
    bool cancelled = false;            // the player cancelled: the running stage is being stopped, nothing follows
    uint64_t mods_deadline = 0;        // SDL_GetTicks() after which a hanging mods build is stopped; 0 none
    uint64_t shader_deadline = 0;      // SDL_GetTicks() after which a shader run without progress is stopped; 0 none
    uint64_t shader_run_end = 0;       // SDL_GetTicks() after which a shader run is stopped whatever it prints
    bool shader_limited = false;       // the last shader run was stopped by its time limit: not repeated, the
                                       // footer says so until Play is pressed again
    GameWatch game;                    // the game started from the play screen
    uint64_t game_checked_at = 0;      // SDL_GetTicks() of the last look at it
};
extern GameLaunch L;
extern bool g_play_failed;  // the last start from the play screen failed ("play_failed")

void play_start();   // the mods build when there are mods, else the shaders (the Play button clears
                     // g_play_failed and shader_tries first); nothing while the game it started runs
void gfx_start();    // one shader preparation run
void play_step();    // once per frame after poll(): drains the running stage, moves to the next
bool play_busy();    // a stage runs in play mode: the hidden loop should not sleep between frames
bool play_stage();   // the mods build or a shader run is running (or being stopped)
// The footer's Cancel: the running stage gets SIGTERM (SIGKILL after the
// grace period), and neither a later stage nor the game follows.
void play_cancel();
// At the launcher's end: the running stage is stopped and released; the game
// it started is left alone.
void play_stop();
// The install's game runs, whether this launcher started it or not (an
// earlier launcher, the player by hand: a process whose executable is
// game_exe(install)). Looks at most once a second and never waits.
bool game_running();
// The next game_running() looks at once (start-up, Play).
void game_look_now();
// "prepare-shaders: N of M": N and M unsigned decimal numbers (at most
// SHADER_COUNT_MAX; larger ones read as it); anything may follow M.
constexpr double SHADER_COUNT_MAX = 1e15;
bool shader_progress(const std::string& line, double& done, double& total);
// Replaces the launcher process with the game of folder (the lock released
// first); returns only when that failed (one log line).
bool exec_game(const std::string& folder);
void play_mode_enter();     // --play: take the install beside the launcher and play when it is ready
bool play_window_wanted();  // not play mode, or shader progress to show
bool play_quit_wanted();    // play mode and the sequence finished
bool play_finish();         // after shutdown: exec the game, else start it detached
