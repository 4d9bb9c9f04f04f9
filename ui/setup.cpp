// The screens that take the player from nothing to a prepared game: the game
// folder and install choice (0), the preparation with its done and failed
// pages (1), the hardware question (2) and the notice that the launcher's
// files are missing (5). They read U and call the preparation flow; every
// decision about what to check, copy or run is the flow's.
//
// Index
// - [SECTION] Shared pieces: cards, centred texts
// - [SECTION] Screen 0: game folder and install choice
// - [SECTION] Screen 1: progress, done and failed
// - [SECTION] Screen 2: hardware check
// - [SECTION] Screen 5: launcher files missing

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "build_config.h"
#include "media/media.h"
#include "prepare/prepare.h"
#include "ui/texts.h"
#include "ui/ui.h"

//-----------------------------------------------------------------------------
// [SECTION] Shared pieces: cards, centred texts
//-----------------------------------------------------------------------------

static ImVec2 P(float x, float y) { return ImVec2(O.x + x * S, O.y + y * S); }
static float size_of(const ImFont* f) { return f ? f->LegacySize / S : 0; }

// A card behind content already drawn: channel 0 of the body's draw list.
static void card(float y0, float y1, unsigned fill = 0x1C1C1C) {
    DL->ChannelsSetCurrent(0);
    DL->AddRectFilled(P(36, y0), P(764, y1), col(fill), 10 * S);
    DL->ChannelsSetCurrent(1);
}

// Text with its horizontal centre at cx and its top at y.
static void text_centred_x(ImFont* f, float cx, float y, unsigned color, const char* text) {
    draw_text_at(f, cx - measure_text(f, text) / 2, y, color, text);
}

// A screen title without subtitle, centred in the title line that starts at y.
static void title_line(float y, const char* text) {
    ImFont* f = g_media.title;
    draw_text_at(f, 36, y + (font_line(f) - size_of(f)) / 2, col(0xF2F2F2), text);
}

static float text_rich(ImFont* f, const std::string& text, unsigned color, float x, float y, float width,
                       float line = 0) {
    Run run{text.c_str(), col(color), nullptr};
    return rich(f, &run, 1, x, y, width, line);
}

static float measure_cb(const void* font, const char* begin, const char* end) {
    return measure_text((ImFont*)font, begin, end);
}

// The lines text takes when wrapped inside width, as text_rich wraps it.
static int wrapped_lines(ImFont* f, const std::string& text, float width) {
    Run run{text.c_str(), 0, nullptr};
    std::vector<RichWord> words = rich_layout(&run, 1, width, measure_text(f, " "), measure_cb, f);
    return words.empty() ? 1 : words.back().line + 1;
}

// The detail under a hardware finding or a check verdict, when the catalogue has one.
static std::string detail_of(const std::string& key, const Json& args) {
    return has_text(key.c_str()) ? Tf(key.c_str(), args) : std::string();
}

//-----------------------------------------------------------------------------
// [SECTION] Screen 0: game folder and install choice
//-----------------------------------------------------------------------------

static float choose_card(float y) {
    bool checking = U.dump_state == 1;
    bool hovered = false, held = false;
    if (hit("pick", &hovered, &held, !checking, 36, y, 728, 88)) pick_folder(1, U.dump);
    DL->AddRectFilled(P(36, y), P(764, y + 88), col(hovered && !held ? 0x242424 : 0x1C1C1C), 10 * S);
    if (checking) {
        text_centred_x(g_media.body_medium, 400, y + 35, col(0x969696), T("checking"));
    } else {
        draw_image(g_media.ic_folder, 388, y + 18);
        text_centred_x(g_media.body_medium, 400, y + 50, col(0xF2F2F2), T("choose_folder"));
    }
    text_centred_x(g_media.small, 400, y + 102, col(0x6E6E6E), T("drop_hint"));
    return y + 120;
}

static float error_card(float y) {
    const char* other = T("choose_other");
    float bw = measure_text(g_media.body_medium, other) + 32;
    if (button("other", other, Light, true, 748 - bw, y + 18, bw, 40)) pick_folder(1, U.check_path);
    path_text(g_media.body, y + 28, 680 - bw, U.check_path.c_str());
    float yy = y + 74;
    draw_image(g_media.ic_error, 52, yy + 2);
    const char* head = has_text(U.dump_error.c_str()) ? T(U.dump_error.c_str()) : T("error_generic");
    yy += text_rich(g_media.body, head, 0xF2F2F2, 76, yy, 660) + 2;
    std::string detail = detail_of(U.dump_error + ".d", U.dump_args);
    if (!detail.empty()) yy += text_rich(g_media.body, detail, 0x969696, 76, yy, 660);
    card(y, yy + 14);
    return yy + 22;
}

static float folder_card(float y, float cw) {
    float drawn = 0;
    if (U.dump_state == 3) {
        draw_text_at(g_media.small, 52, y + 14, col(0x969696), T("dump_label"));
        path_text(g_media.body, y + 38, 656 - cw, U.dump.c_str(), &drawn);
        draw_image(g_media.ic_check, 52 + drawn + 8, y + 39);
        if (button("dump_change", T("change"), Dark, true, 748 - cw, y + 14, cw, 40)) pick_folder(1, U.dump);
        card(y, y + 68);
        return y + 76;
    }
    draw_text_at(g_media.small, 52, y + 14, col(0x969696), T("data_label"));
    std::string data = path_join(U.install, "data");
    path_text(g_media.body, y + 38, 640, data.c_str(), &drawn);
    draw_image(g_media.ic_check, 52 + drawn + 8, y + 39);
    float note = text_rich(g_media.small, T("data_note"), 0x969696, 52, y + 62, 700);
    card(y, y + 62 + note + 12);
    return y + 62 + note + 20;
}

static float install_card(float y, float cw) {
    draw_text_at(g_media.small, 52, y + 14, col(0xF2F2F2), T("install_label"));
    path_text(g_media.body, y + 38, 680 - cw, U.install.c_str());
    if (button("inst_change", T("change"), Dark, true, 748 - cw, y + 12, cw, 40)) pick_folder(2, U.install);
    const Facts& fx = facts();
    std::string free_text = fx.free_gb < 0 ? "?" : gb(fx.free_gb);
    float yy = y + 64;
    ImFont* f = g_media.small;
    if (!U.install_error.empty()) yy += text_rich(f, T(U.install_error.c_str()), 0xCD6D61, 52, yy, 700) + 4;
    if (U.dump_state == 3) {
        std::string need = Tf("need_free", {{"need", gb(fx.need_gb)}, {"free", free_text}});
        std::string tail;
        unsigned need_color = 0x969696, tail_color = 0xF2F2F2;
        if (fx.enough_space) {
            tail = " " + Tf("wait_time", {{"lo", std::to_string(fx.wait_lo)}, {"hi", std::to_string(fx.wait_hi)}});
        } else {
            tail = " " + Tf("no_space", {{"drive", short_path(f, fx.drive, 700)}});
            need_color = tail_color = 0xCD6D61;
        }
        Run runs[2] = {{need.c_str(), col(need_color), nullptr}, {tail.c_str(), col(tail_color), nullptr}};
        yy += rich(f, runs, 2, 52, yy, 700);
        // Deleting the original files would delete the game too when one
        // folder holds the other.
        if (!path_within(U.install, U.dump) && !path_within(U.dump, U.install))
            // A path inside a sentence is one word to the wrap: never wider than the line.
            yy += text_rich(f, Tf("can_delete", {{"dump", short_path(f, U.dump, 700)}}), 0x969696, 52, yy, 700);
    } else {
        yy += text_rich(f, Tf("free_only", {{"free", free_text}}), 0x969696, 52, yy, 700);
    }
    card(y, yy + 14);
    return yy + 22;
}

// The launcher's folder cannot be written (a release unpacked by root): one
// line under the page's cards, since nothing it chooses there is kept.
static void read_only_note(float y) {
    if (!U.own_read_only) return;
    y += 12;
    float h = text_rich(g_media.small, T("own_read_only"), 0xCD6D61, 36, y, 728);
    ImGui::SetCursorScreenPos(P(0, y + h));  // the body scrolls down to it
    ImGui::Dummy(ImVec2(1, 1));
}

// Another launcher's run holds the install folder and rewrites it: the page
// says so and nothing about the data, which are read again once it is free.
static void busy_page() {
    float y = title(82, T("busy_title"), T("busy_sub")) + 24;
    float cw = measure_text(g_media.body_medium, T("change")) + 32;
    draw_text_at(g_media.small, 52, y + 14, col(0xF2F2F2), T("install_label"));
    path_text(g_media.body, y + 38, 680 - cw, U.install.c_str());
    if (button("inst_change", T("change"), Dark, true, 748 - cw, y + 12, cw, 40)) pick_folder(2, U.install);
    card(y, y + 70);
}

void screen_setup() {
    // Looked at once a second while another run was last seen holding it.
    if ((g_lock.state == LOCK_OTHERS || g_lock.asked || g_lock.then) && lock_state() == LOCK_OTHERS) {
        busy_page();
        return;
    }
    bool data = U.dump_state == 4;
    // Prepared data from a first preparation that never finished: nothing was
    // prepared here before, a preparation only began.
    const Facts& fx = facts();
    const char* sub = !data ? "dump_sub" : fx.started_before && !fx.game_files ? "data_sub_unfinished" : "data_sub";
    float y = title(82, T(data ? "prep_title" : "dump_title"), T(sub)) + 24;
    if (U.dump_state <= 1) {
        y = choose_card(y);
    } else if (U.dump_state == 2) {
        y = error_card(y);
    } else {
        float cw = measure_text(g_media.body_medium, T("change")) + 32;
        y = install_card(folder_card(y, cw), cw);
    }
    read_only_note(y);
}

// Another launcher's preparation holds the install folder (one that was
// closed, or killed, and left its builder running): wait for it, or stop it.
static void lock_question() {
    ImFont* bm = g_media.body_medium;
    const char* wait = T("wait");
    const char* stop = T("stop");
    float ww = measure_text(bm, wait) + 40, sw = measure_text(bm, stop) + 40;
    text_rich(g_media.small, T("elsewhere_q"), 0xF2F2F2, 36, 412, 764 - ww - 12 - sw - 24 - 36, 17);
    // Waiting is the safe answer: keys and the pad start there. Escape and the
    // pad's B close the question; nothing is started or stopped.
    question_begin("lock");
    bool wait_clicked = button("lock_wait", wait, Accent, true, 764 - ww, 408, ww, 48);
    question_safe_focus();
    bool stop_clicked = button("lock_stop", stop, Dark, true, 764 - ww - 12 - sw, 408, sw, 48);
    bool back = question_back();
    question_end();
    if (back) lock_dismiss();
    else if (wait_clicked) lock_wait();
    else if (stop_clicked) lock_stop_other();
}

void footer_setup() {
    if (g_lock.asked) {
        lock_question();
        return;
    }
    if (U.dump_state < 3) {
        version_label();
        return;
    }
    const Facts& fx = facts();
    // While another launcher's run rewrites the folder, nothing is said of
    // its data: the button only asks about that run again.
    bool busy = g_lock.state == LOCK_OTHERS;
    bool is_stale = !busy && fx.stale, resumed = !busy && !is_stale && fx.started_before;
    // A stopped run's builder, or what it left behind, is still shutting
    // down; or the player chose to wait for, or stop, another launcher's run.
    int lock = g_lock.ours || g_lock.then ? lock_state() : LOCK_FREE;
    bool stopping = preparation_running() || lock == LOCK_OURS || g_lock.then == THEN_STOP;
    bool waiting = !stopping && g_lock.then == THEN_WAIT;
    const char* label = T(stopping  ? "stopping"
                          : waiting ? "waiting_other"
                          : is_stale ? "rebuild"
                          : resumed  ? "resume"
                                     : "prepare");
    float bw = std::max(196.0f, measure_text(g_media.body_medium, label) + 48);
    bool ready = fx.enough_space && !stopping && !waiting;
    if (button("prepare", label, Accent, ready, 764 - bw, 408, bw, 48)) start_build();
    // After a failure the hint tells why the last run stopped, also after a restart.
    std::string hint = is_stale                         ? T("rebuild_hint")
                       : !resumed                       ? ""
                       : fx.last_failure.empty()        ? T("resume_hint")
                                                        : Tf("resume_failed", {{"why", fx.last_failure}});
    if (!hint.empty()) text_rich(g_media.small, hint, 0x969696, 36, 418, 764 - bw - 68, 17);
}

//-----------------------------------------------------------------------------
// [SECTION] Screen 1: progress, done and failed
//-----------------------------------------------------------------------------

// A step row's state as the page shows it: the hardware check runs on while
// its question waits for an answer (behind the stop question, say), however
// its findings turned out.
static int shown_state(int row) {
    if (row == 0 && U.hw_waiting && !U.failed && U.steps[0].state != 4) return 1;
    return U.steps[row].state;
}

static const char* headline() {
    if (U.failed) return T("failed_title");
    if (U.copy_proc) return T("copying");
    if (shown_state(0) == 1) return T(U.steps[0].key);
    for (const StepRow& r : U.steps)
        if (r.state == 1) return T(r.key);
    return T("processing");
}

// The mark left of a step row: circle, ring or icon by its state.
static void row_mark(int state, float row_y) {
    ImVec2 c = P(44, row_y + 8);
    switch (state) {
    case 0: DL->AddCircleFilled(c, 7 * S, col(0x3A3A3A), 24); break;
    case 1: DL->AddCircle(c, 6.5f * S, col(0x40B396), 24, 1.6f * S); break;
    case 2: draw_image(g_media.ic_check, 36, row_y); break;
    case 3: draw_image(g_media.ic_warn, 36, row_y); break;
    default:  // failed: the error mark, as on the game-folder and hardware pages
        if (g_media.ic_error.tex) draw_image(g_media.ic_error, 36, row_y);
        else DL->AddCircle(c, 6.5f * S, col(0xCD6D61), 24, 1.6f * S);
        break;
    }
}

// The hardware findings as a tooltip over the check row.
static void findings_tooltip(float row_y) {
    if (U.hw.kind != 4 || U.hw.items.empty()) return;
    if (!ImGui::IsMouseHoveringRect(P(36, row_y - 2), P(760, row_y + 20), false)) return;
    if (!tooltip_begin()) return;
    for (const Json& f : U.hw.items) {
        std::string code = f["code"].str("");
        ImGui::TextUnformatted(Tf(code.c_str(), f["args"]).c_str());
        std::string d = detail_of(code + ".d", f["args"]);
        if (!d.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(col(0x969696)));
            ImGui::TextUnformatted(d.c_str());
            ImGui::PopStyleColor();
        }
    }
    tooltip_end();
}

void screen_progress() {
    float y;
    if (U.failed && !U.done) {
        y = title(82, T("failed_page_title"), T("failed_page_sub")) + 26;
    } else if (!U.done) {
        y = title(82, T("prep_title"), T("prep_sub")) + 26;
    } else {
        title_line(84, T("done_title"));
        y = 84 + 32 + 21;
    }
    double f = overall_fraction();
    char percent[16];
    SDL_snprintf(percent, sizeof percent, "%d%%", (int)(f * 100));
    ImFont* body = g_media.body;
    const char* head = headline();
    if (!U.done) draw_text_at(body, 36, y + 1, col(0xF2F2F2), head);
    float percent_x = 764 - measure_text(body, percent);
    draw_text_at(body, percent_x, y + 1, col(0xF2F2F2), percent);
    // The whole preparation's time left, beside the percent, where the headline leaves room.
    std::string text = time_left_text();
    if (!text.empty()) {
        float x = percent_x - 16 - measure_text(g_media.small, text.c_str());
        if (x >= 36 + measure_text(body, head) + 24) draw_text_at(g_media.small, x, y + 3, col(0x969696), text.c_str());
    }
    DL->AddRectFilled(P(36, y + 31), P(764, y + 39), col(0x343434), 4 * S);
    if (f > 0) {
        // The end moves in whole pixels: progress too small to see leaves
        // the frame as it was, so it need not be drawn again.
        ImVec2 end = P(36 + (float)f * 728, y + 39);
        end.x = std::floor(end.x);
        DL->AddRectFilled(P(36, y + 31), end, col(U.failed ? 0x606060 : 0x3DD68C), 4 * S);
    }

    float top = y + 31 + 34;
    float reserve = U.failed && !U.fail_text.empty() ? 22 : 0;
    // A failed row's reason wraps inside the window, under its own first line;
    // the rows below it move down by the lines it takes.
    std::string details[6];
    float extra[6] = {};
    for (int i = 0; i < 6; i++) {
        details[i] = row_detail(i);
        if (U.steps[i].state != 4 || details[i].empty()) continue;
        float dx = 58 + measure_text(body, T(U.steps[i].key)) + 8;
        extra[i] = (float)(wrapped_lines(body, details[i], 764 - dx) - 1) * font_line(body);
        reserve += extra[i];
    }
    float spacing = std::clamp((398 - top - reserve) / 6, 20.0f, 26.0f);
    float shift = 0;
    for (int i = 0; i < 6; i++) {
        const StepRow& r = U.steps[i];
        float row_y = top + i * spacing + shift;
        int state = shown_state(i);
        row_mark(state, row_y);
        unsigned label_color = state == 0 ? 0x6E6E6E : state == 4 ? 0xCD6D61 : 0xF2F2F2;
        const char* label = T(r.key);
        draw_text_at(body, 58, row_y - 1, col(label_color), label);
        float dx = 58 + measure_text(body, label) + 8;
        const std::string& detail = details[i];
        if (r.state == 4) text_rich(body, detail, 0xCD6D61, dx, row_y - 1, 764 - dx);
        else if (!detail.empty()) draw_text_at(g_media.small, dx, row_y + 1, col(0x6E6E6E), detail.c_str());
        if (i == 0) findings_tooltip(row_y);
        shift += extra[i];
    }
    if (U.failed && !U.fail_text.empty())
        text_rich(g_media.small, U.fail_text, 0xCD6D61, 36, top + 6 * spacing + shift + 4, 728);
}

// "Go on": the preparation goes on, on the screen shown before the question;
// the hardware question, when it was that screen, still waits for its answer.
static void go_on() {
    bool running = (U.setup_proc || U.copy_proc) && !U.failed && !U.done && !U.stopped;
    if (running) U.screen = U.stop_return;
    U.stop_return = 1;
    U.cancel_asked = U.quit_after_stop = false;
}

// Stop from the question: the builder and the copy end; the play screen
// returns while the game there is still playable, else the setup screen.
static void stop_preparing() {
    // Tells whoever reads the log that the exit code which follows is this stop.
    SDL_Log("preparation stopped by the player%s", U.quit_after_stop ? " (closing the launcher)" : "");
    if (U.setup_proc) setup_kill(U.setup_proc);
    if (U.copy_proc) setup_kill(U.copy_proc);
    U.stopped = true;
    U.cancel_asked = false;
    U.stop_return = 1;
    // Stopped in its hardware check, the run has changed nothing: the install
    // stays as it was (a playable game stays playable).
    if (!U.failed) run_mark_undo();
    screen_after_stop();
    question_answered();
    if (U.quit_after_stop) {
        SDL_Event quit;
        SDL_zero(quit);
        quit.type = SDL_EVENT_QUIT;
        SDL_PushEvent(&quit);
    }
}

void footer_progress() {
    ImFont* bm = g_media.body_medium;
    if (U.done) {
        bool finish = button("done", T("done_btn"), Accent, true, 649, 408, 115, 48);
        ImGui::SetItemDefaultFocus();  // the page's focus starts here: Enter or A finishes
        if (finish) {
            if (installed()) {
                U.screen = 3;
            } else {
                U.screen = 0;
                settle_dump_state();
            }
        }
    } else if (U.failed) {
        static const std::string issues = std::string(QM_REPO_URL) + "/issues/new";
        Run runs[3] = {{T("report1"), col(0x969696), nullptr},
                       {T("report_link"), col(0xF2F2F2), issues.c_str()},
                       {T("report2"), col(0x969696), nullptr}};
        const char* label = T("open_log");
        float bw = measure_text(bm, label) + 70;
        const char* back = T("back");
        float kw = measure_text(bm, back) + 40, back_x = 764 - bw - 12 - kw;
        rich(g_media.small, runs, 3, 36, 416, std::min(422.0f, back_x - 24 - 36), 17);
        if (button("open_log", label, Dark, true, 764 - bw, 408, bw, 48))
            reveal_in_folder(path_join(U.install, "quillmarch-setup.log"));
        // A failed run is no dead end: back to the play screen while the game
        // there is still playable, else to the setup screen, where the next
        // run continues (a failed builder still ending makes it wait).
        // Escape and the pad's B go back as the button does.
        bool back_key = !g_input_held && !FP.open && !question_quiet() &&
                        (ImGui::IsKeyPressed(ImGuiKey_Escape, false) ||
                         ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false));
        if (button("failed_back", back, Dark, true, back_x, 408, kw, 48) || back_key) {
            SDL_Log("failed preparation: the player goes back");
            screen_after_stop();
            question_answered();
        }
    } else if (!U.cancel_asked) {
        const char* label = T("cancel");
        if (button("cancel", label, Dark, true, 36, 416, measure_text(bm, label) + 40, 40)) {
            U.cancel_asked = true;
            U.stop_return = 1;
        }
        const char* hint = T("bg_hint");
        draw_text_at(g_media.small, 764 - measure_text(g_media.small, hint), 430, col(0x969696), hint);
    } else {
        text_rich(g_media.small, T("cancel_q"), 0xF2F2F2, 36, 412, 420, 17);
        const char* go = T("go_on");
        const char* stop = T("stop");
        float gw = measure_text(bm, go) + 40, sw = measure_text(bm, stop) + 40;
        // "Go on" is the safe answer: it has the focus, and Escape or the pad's B give it.
        question_begin("stop");
        bool go_clicked = button("go_on", go, Accent, true, 764 - gw, 408, gw, 48);
        question_safe_focus();
        bool stop_clicked = button("stop", stop, Dark, true, 764 - gw - 12 - sw, 408, sw, 48);
        bool back = question_back();
        question_end();
        if (go_clicked || back) go_on();
        else if (stop_clicked) stop_preparing();
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Screen 2: hardware check
//-----------------------------------------------------------------------------

void screen_hw() {
    title_line(82, T("hw_title"));
    float y = 82 + 32 + 8;
    static const std::string en_link = std::string(QM_REPO_URL) + "#requirements-for-either-method";
    static const std::string ru_link = std::string(QM_REPO_URL) + "/blob/HEAD/README.ru.md";
    Run runs[3] = {{T("hw_text1"), col(0x969696), nullptr},
                   {T("hw_link"), col(0xF2F2F2), (g_lang == LANG_RU ? ru_link : en_link).c_str()},
                   {T("hw_text2"), col(0x969696), nullptr}};
    y += rich(g_media.body, runs, 3, 36, y, 700) + 25;
    ImFont* bm = g_media.body_medium;
    const char* go = T("hw_go");
    const char* no = T("cancel");
    float gw = measure_text(bm, go) + 36, nw = measure_text(bm, no) + 36;
    question_begin("hardware");
    bool go_clicked = button("hw_go", go, Accent, true, 36, y, gw, 40);
    // "Cancel" is the safe answer: it has the focus, and Escape or the pad's B give it.
    bool no_clicked = button("hw_no", no, Dark, true, 36 + gw + 8, y, nw, 40);
    question_safe_focus();
    no_clicked = no_clicked || question_back();
    question_end();
    if (go_clicked || no_clicked) U.hw_waiting = false;
    if (go_clicked) {
        SDL_Log("hardware question: continue anyway");
        setup_answer(U.setup_proc, "yes");
        U.screen = 1;
    } else if (no_clicked) {
        SDL_Log("hardware question: cancel");
        setup_answer(U.setup_proc, "no");
        // The builder ends by itself; nothing of it is reported as a failure.
        // It ends in its hardware check, before it changed anything: the
        // install stays as it was (a playable game stays playable).
        U.stopped = true;
        run_mark_undo();
        screen_after_stop();
        question_answered();
    }
    y += 64;
    for (size_t i = 0; U.hw.kind == 4 && i < U.hw.items.size(); i++) {
        const Json& f = U.hw[i];
        std::string code = f["code"].str("");
        const Json& args = f["args"];
        draw_image(f["sev"].str("") == "stop" ? g_media.ic_error : g_media.ic_warn, 36, y + 2);
        y += text_rich(bm, Tf(code.c_str(), args), 0xF2F2F2, 60, y, 700);
        std::string key = code == "no_shader_object" && truthy(args["layer"]) ? code + ".layer" : code + ".d";
        std::string d = detail_of(key, args);
        if (!d.empty()) y += text_rich(g_media.body, d, 0x969696, 60, y, 700);
        y += 10;
    }
    // Lets the body scroll down to the last finding.
    ImGui::SetCursorScreenPos(P(0, y));
    ImGui::Dummy(ImVec2(1, 1));
}

//-----------------------------------------------------------------------------
// [SECTION] Screen 5: launcher files missing
//-----------------------------------------------------------------------------

void screen_broken() {
    title_line(82, T("broken_title"));
    text_rich(g_media.body, T("broken_text"), 0x969696, 36, 118, 700);
}
