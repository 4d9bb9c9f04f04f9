// Left-stick navigation: which way a stick points, and how a held direction
// repeats its focus moves.
#include <gtest/gtest.h>
#include <imgui.h>

#include "ui/ui.h"

TEST(Stick, Direction) {
    struct Case {
        float dx, dy;
        int dir;
    } cases[] = {
        {0, 0, -1},        {0.5f, 0, -1},    {-0.5f, 0, -1},  {0.51f, 0, ImGuiDir_Right}, {-0.6f, 0.2f, ImGuiDir_Left},
        {0.2f, 0.7f, ImGuiDir_Down}, {0, -0.9f, ImGuiDir_Up}, {0.7f, 0.7f, ImGuiDir_Down},  // equal: vertical
        {-0.7f, -0.7f, ImGuiDir_Up}, {0.9f, 0.4f, ImGuiDir_Right}, {0.4f, 0.45f, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(stick_direction(c.dx, c.dy), c.dir) << c.dx << ", " << c.dy;
}

// Frames of a stick held right: a move at once, the next after 0.35 s, then
// every 0.12 s; turning it up moves at once and starts the delay again.
TEST(Stick, HeldDirectionRepeats) {
    struct Frame {
        double t;
        int dir;
        bool moves;
    } frames[] = {
        {0.00, ImGuiDir_Right, true}, {0.10, ImGuiDir_Right, false}, {0.34, ImGuiDir_Right, false},
        {0.35, ImGuiDir_Right, true}, {0.40, ImGuiDir_Right, false}, {0.47, ImGuiDir_Right, true},
        {0.59, ImGuiDir_Right, true}, {0.60, ImGuiDir_Up, true},     {0.70, ImGuiDir_Up, false},
        {0.95, ImGuiDir_Up, true},    {1.00, ImGuiDir_Right, true},
    };
    int held = -1;
    double next_at = 0;
    for (const Frame& f : frames) {
        EXPECT_EQ(stick_repeat(f.dir, held, f.t, next_at), f.moves) << "at " << f.t;
        held = f.dir;
    }
}
