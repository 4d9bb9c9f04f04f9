// The bindings model against the game config file: the swap rule's cases,
// stored values the launcher never writes, defaults by pad layout, and the
// names the boxes show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/controls.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace {

// An install folder of its own holding the given config file.
using Install = ConfigInstall;

const Ctl& row(const char* name) {
    const Ctl* c = ctl_find(name);
    EXPECT_NE(c, nullptr) << name;
    return c ? *c : CTL_BUTTONS[0];
}

std::string joined(const Names& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : "|") + n;
    return s;
}

}  // namespace

// Each case sets one binding through the swap rule and compares the whole
// file afterwards (keys appended at the end show the order of the writes)
// and what it reports as moved, which the controls page tells the player.
TEST(Bindings, SwapRuleGivesTheLosersWhatTheActionGaveUp) {
    struct Case {
        const char* what;
        const char* before;
        bool pad;
        const char* action;
        Names list;
        const char* after;
        const char* moved;  // what ctl_set reports: "row:lost>got", "; " between
    } cases[] = {
        {"a takes Space from x; x gets E, written first", "", false, "a", {"Space"}, "key_x=E\nkey_a=Space\n", "x:Space>E"},
        {"y takes Space: x gets Mouse Left, T is dropped", "", false, "y", {"Space"},
         "key_x=Mouse Left\nkey_y=Space\n", "x:Space>Mouse Left"},
        {"x takes Mouse Left: y keeps T and gets Space in its place", "", false, "x", {"Mouse Left"},
         "key_y=Space,T\nkey_x=Mouse Left\n", "y:Mouse Left>Space"},
        {"the own default alone writes an empty value", "", false, "a", {"E"}, "", ""},
        {"the same explicit list is written again", "key_a=F5\n", false, "a", {"F5"}, "key_a=F5\n", ""},
        {"two holders: the first in table order gets the one freed input, the second none", "key_b=Space\n", false,
         "a", {"Space"}, "key_b=E\nkey_x=none\nkey_a=Space\n", "b:Space>E; x:Space>"},
        {"one freed input per lost input, across rows", "key_a=E,Q\nkey_b=Q\n", false, "zl", {"Q"},
         "key_a=E,Mouse Right\nkey_b=Z\nkey_l=none\nkey_zl=Q\n", "a:Q>Mouse Right; b:Q>Z; l:Q>"},
        {"a candidate skipped for one row is not offered to later rows", "key_a=F,E\nkey_x=Space,F\nkey_zr=Space\n",
         false, "a", {"Space"}, "key_a=Space\nkey_x=E,F\nkey_zr=none\n", "x:Space>E; zr:Space>"},
        {"the pad kind leaves key bindings and junk movement pad keys alone", "key_a=a\npad_move_up=a\n", true, "a",
         {"a"}, "key_a=a\npad_move_up=a\npad_b=b\npad_a=a\n", "b:a>b"},
        {"a lower-case stored name conflicts with the new one", "key_l=q\n", false, "a", {"Q"},
         "key_l=E\nkey_a=Q\n", "l:q>E"},
        {"a default in other letter case writes an empty value", "key_a=F5\n", false, "a", {"e"}, "", ""},
        {"movement rows resolve against the button rows", "", false, "move_up", {"E"}, "key_a=W\nkey_move_up=E\n", "a:E>W"},
        {"button rows resolve against the movement rows", "", false, "a", {"Up"}, "key_cam_up=E\nkey_a=Up\n", "cam_up:Up>E"},
        {"an action given nothing is stored as none", "", false, "r", {}, "key_r=none\n", ""},
        {"empty names are no names", "", false, "r", {"", ""}, "key_r=none\n", ""},
        {"back to the default list removes the key", "key_a=Space\nkey_x=E\n", false, "a", {"E"}, "", "x:E>Space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install in(c.before);
        std::string moved;
        for (const CtlMove& m : ctl_set(c.pad, row(c.action), c.list))
            moved += (moved.empty() ? "" : "; ") + std::string(m.row->name) + ":" + m.lost + ">" + m.got;
        EXPECT_EQ(in.cfg(), c.after);
        EXPECT_EQ(moved, c.moved);
    }
}

// Stored values that the launcher never writes are read as the rules say and
// shown by their names; nothing is rewritten by reading.
TEST(Bindings, OddStoredValuesReadSanely) {
    std::string hundred, hundred_names;
    for (int i = 0; i < 100; i++) {
        hundred += (i ? "," : "") + std::string("K") + std::to_string(i);
        hundred_names += (i ? "|" : "") + std::string("K") + std::to_string(i);
    }
    struct Case {
        std::string stored;
        std::string read;  // names joined with "|"
    } cases[] = {
        {"", "E"},
        {"none", ""},
        {"None", "None"},
        {" , ,,", ""},
        {" Q , Mouse 4 ,,", "Q|Mouse 4"},
        {"No Such Key,Q", "No Such Key|Q"},
        {"none,Q", "none|Q"},
        {hundred, hundred_names},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::string file = c.stored.empty() ? "" : "key_a=" + c.stored + "\n";
        Install in(file);
        EXPECT_EQ(joined(ctl_current(false, row("a"))), c.read);
        EXPECT_EQ(in.cfg(), file);
    }
    // A list of only blanks and commas is stored back as "none".
    Install in("key_a= , ,\n");
    ctl_store(false, row("a"), ctl_current(false, row("a")));
    EXPECT_EQ(in.cfg(), "key_a=none\n");
}

TEST(Bindings, PadDefaultsFollowTheLayoutAndTheDeck) {
    struct Case {
        const char* layout;  // "pad_layout"
        bool deck;
        const char* pad_a;   // default of "a"
    } cases[] = {
        {"", false, "b"}, {"", true, "a"}, {"xbox", false, "a"}, {"nintendo", true, "b"}, {"odd", true, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + (c.deck ? " deck" : ""));
        Install in(*c.layout ? std::string("pad_layout=") + c.layout + "\n" : "", c.deck);
        EXPECT_EQ(ctl_default(true, row("a")), c.pad_a);
        EXPECT_EQ(ctl_default(true, row("zl")), "lefttrigger");
        EXPECT_EQ(ctl_default(true, row("move_up")), "") << "movement has no pad binding";
    }
    // The layout decides which stored value equals the default.
    Install in("pad_a=a\npad_layout=xbox\n");
    ctl_store(true, row("a"), {"a"});
    EXPECT_EQ(in.cfg(), "pad_layout=xbox\n");
}

// A running capture binds through ctl_assign: one input replaces the whole
// binding; an action name of no row, or a pad capture of a keys-only row,
// changes nothing.
TEST(Bindings, AssignBindsTheCapturedActionOnly) {
    struct Case {
        const char* action;
        bool pad;
        const char* name;
        const char* after;
    } cases[] = {
        {"y", false, "G", "key_y=G\n"},
        {"cam_left", false, "Q", "key_l=Left\nkey_cam_left=Q\n"},
        {"nothing", false, "Q", nullptr},
        {"move_up", true, "a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Install in("");
        g_cap.action = c.action;
        ctl_assign(c.pad, c.name);
        EXPECT_EQ(in.cfg(), c.after ? c.after : "");
    }
    g_cap = Capture{};
}

TEST(Bindings, DisplayNamesPerLayoutAndOnTheDeck) {
    struct Case {
        bool pad;
        const char* stored;
        const char* nintendo;  // not a deck
        const char* xbox;      // not a deck
        const char* deck;      // a deck with the Xbox layout
    } cases[] = {
        {true, "a", "B", "A", "A"},
        {true, "b", "A", "B", "B"},
        {true, "x", "Y", "X", "X"},
        {true, "y", "X", "Y", "Y"},
        {true, "leftshoulder", "L", "LB", "L1"},
        {true, "rightshoulder", "R", "RB", "R1"},
        {true, "lefttrigger", "ZL", "LT", "L2"},
        {true, "righttrigger", "ZR", "RT", "R2"},
        {true, "back", "\u2212", "View", "View"},
        {true, "start", "+", "Menu", "Menu"},
        {true, "leftstick", "LS", "LS", "LS"},
        {true, "dpup", "\u2191", "\u2191", "\u2191"},
        {true, "dpright", "\u2192", "\u2192", "\u2192"},
        {true, "paddle2", "P2", "P2", "P2"},
        {true, "misc1", "Share", "Share", "Share"},
        {true, "touchpad", "touchpad", "touchpad", "touchpad"},
        {true, "START", "+", "Menu", "Menu"},
        {false, "Mouse Left", "Left click", "Left click", "Left click"},
        {false, "Mouse Right", "Right click", "Right click", "Right click"},
        {false, "Mouse Middle", "Middle click", "Middle click", "Middle click"},
        {false, "Mouse 4", "Mouse 4", "Mouse 4", "Mouse 4"},
        {false, "a", "a", "a", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ctl_display(c.pad, c.stored, false, false), c.nintendo);
        EXPECT_EQ(ctl_display(c.pad, c.stored, true, false), c.xbox);
        EXPECT_EQ(ctl_display(c.pad, c.stored, true, true), c.deck);
    }
    // A Deck on the Nintendo layout names its face buttons by the layout,
    // its shoulders and menu buttons by the Deck.
    EXPECT_EQ(ctl_display(true, "a", false, true), "B");
    EXPECT_EQ(ctl_display(true, "lefttrigger", false, true), "L2");
    EXPECT_EQ(ctl_display(true, "start", false, true), "Menu");
    g_lang = LANG_RU;
    EXPECT_EQ(ctl_display(false, "Mouse Right", false, false), "Правый клик");
    g_lang = LANG_EN;
}
