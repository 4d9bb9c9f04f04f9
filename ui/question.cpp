// The question guard: which question is on show, and the time that keeps the
// press which opened it (or a double click) from answering it. Each question
// names itself with question_begin when it is drawn; the frame driver opens
// and closes the guard's frame. All state is in the record Q.

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "ui/ui.h"

QuestionGuard Q;

// A double click is two presses within about half a second on the desktops
// the launcher runs on; the second one must not land on the new question.
static const double QUESTION_CALM_SECS = 0.5;

static double guard_now() { return Q.clock ? Q.clock() : (double)SDL_GetTicksNS() / 1e9; }

// Only in a frame that the driver opened: drawing without it (a single
// widget in a test) has no question.
static bool this_frame() { return Q.frame == ImGui::GetFrameCount(); }

// Whether input is ignored now: a question that appeared less than the calm
// time ago, a page that an answer led to as recently, or the release of a
// mouse press made in either time.
static void settle_quiet(double now) {
    bool released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    double calm = Q.shown_at + QUESTION_CALM_SECS;
    bool asking = Q.shown && (now < calm || (released && Q.pressed_at < calm));
    double after = Q.answered_at + QUESTION_CALM_SECS;
    Q.quiet = asking || now < after || (released && Q.pressed_at < after);
}

void question_frame() {
    int frame = ImGui::GetFrameCount();
    // A new GUI context (the library's frame count starts again) keeps
    // nothing of the old one's questions.
    if (frame < Q.frame) {
        double (*clock)() = Q.clock;
        Q = QuestionGuard();
        Q.clock = clock;
    }
    double now = guard_now();
    Q.frame = frame;
    Q.focus = Q.refocus;
    Q.refocus = false;
    Q.inside = false;
    Q.new_page = false;
    Q.drawn = nullptr;
    // Times ahead of now belong to another clock (a test's).
    if (Q.answered_at > now) Q.answered_at = -1e9;
    if (Q.shown_at > now) Q.shown_at = now;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        Q.pressed_at = now;
        // A click beside the answers focuses the window under it, which
        // leaves the keyboard and pad without a control to act on.
        Q.refocus = Q.shown != nullptr;
    }
    settle_quiet(now);
}

void question_begin(const char* id) {
    Q.inside = true;
    if (!this_frame()) return;
    Q.drawn = id;
    if (Q.shown && std::strcmp(Q.shown, id) == 0) return;
    // It appears in this frame: the key or button that opened it is still
    // down, and its safe answer takes the focus.
    double now = guard_now();
    Q.shown = id;
    Q.shown_at = now;
    Q.focus = true;
    g_input_held = true;
    settle_quiet(now);
}

void question_end() { Q.inside = false; }

void question_frame_end() {
    // A question not drawn in this frame has gone; its controls were left
    // out of navigation in this frame, so the page takes the focus anew.
    Q.gone = Q.shown && !Q.drawn && !Q.new_page;
    Q.shown = Q.drawn;
    Q.inside = false;
    // A list (the language list, a dropdown) open at the end of this frame:
    // the library closes it on the next frame's Escape or B, which then
    // belongs to the list and not to the question under it.
    Q.list_was_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// On a new page the question of the last frame counts only once it is drawn again.
const char* question_shown() { return this_frame() && (!Q.new_page || Q.drawn) ? Q.shown : nullptr; }

// On a new page the question of the last frame may not be drawn again: its
// page's controls stay in navigation, so that the new page's first focus can
// land on them.
bool question_outside() { return question_shown() && !Q.inside && !Q.new_page; }

void question_new_page() {
    // A question still on show keeps the focus on its safe answer.
    if (question_shown()) Q.focus = true;
    Q.new_page = true;
}

void question_answered() { Q.answered_at = guard_now(); }

bool question_quiet() { return Q.quiet && this_frame(); }

void question_safe_focus() {
    if (!Q.focus || !this_frame()) return;
    Q.focus = false;
    ImGui::FocusItem();
    // The ring shows where Return or A goes: the library activates only a
    // focus that is drawn.
    ImGui::SetNavCursorVisible(true);
}

bool question_back() {
    // The folder picker over the page takes its own Escape, an open list its own.
    if (!question_shown() || !Q.inside || Q.quiet || g_input_held || FP.open || Q.list_was_open) return false;
    return ImGui::IsKeyPressed(ImGuiKey_Escape, false) || ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false);
}
