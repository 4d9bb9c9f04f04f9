// Every setup screen as the player sees it: the real launcher pictures a
// sample screen under the offscreen driver, in English and in Russian, and
// the picture shows each screen's defining pixels where the layout puts them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support.h"

namespace {

// Pictures the sample demo in lang ("en" or "ru"); files are written into
// the launcher's folder first (path relative to it, content).
Shot shoot_demo(const std::string& demo, const std::string& lang,
                const std::map<std::string, std::string>& files = {}, const std::string& keys = "") {
    ShotFolder r(lang);
    // "run" prepares for real: it needs the stand-in builder beside the launcher.
    if (demo == "run") {
        std::filesystem::copy(std::string(QM_SOURCE_DIR) + "/tools", r.dir / "tools",
                              std::filesystem::copy_options::recursive);
        write_file(r.dir / "quillmarch-launcher.ini",
                   "# Quillmarch Launcher\nlang=" + lang + "\ndump=" + QM_SOURCE_DIR + "/tests/prepare/sample_game\n");
    }
    for (auto& [name, text] : files) {
        std::filesystem::create_directories(std::filesystem::path(r.dir / name).parent_path());
        write_file(r.dir / name, text);
    }
    return take_shot(r, demo, {{"QMRCH_LAUNCHER_SHOT_KEYS", keys}, {"QMRCH_STANDIN_HW", "none"}});
}

struct ScreenCase {
    const char* demo;
    std::vector<Probe> probes;
    std::map<std::string, std::string> files;
};

}  // namespace

TEST(Screens, SamplesShowTheirDefiningPixelsInBothLanguages) {
    const ScreenCase cases[] = {
        {"",
         {{"choose card", 40, 190, 100, 270, 0x1C1C1C, 0.6}, {"folder icon", 388, 204, 412, 228, 0xF2F2F2, 0.05, 40}},
         {}},
        {"dump_bad",
         {{"light button", 730, 208, 744, 240, 0xECECEC, 0.9}, {"error icon", 52, 262, 68, 278, 0xCD6D61, 0.1, 40},
          {"error card", 40, 190, 48, 300, 0x1C1C1C, 0.9}},
         {}},
        {"dump_ok",
         {{"accent button", 570, 412, 590, 452, 0x207A60, 0.9}, {"folder card", 40, 190, 48, 250, 0x1C1C1C, 0.9}},
         {}},
        {"dump_ok",  // the install needs more than any disk has: red lines, disabled button
         {{"disabled button", 570, 412, 590, 452, 0x2E2E2E, 0.9}, {"red need line", 52, 326, 600, 342, 0xCD6D61, 0.015, 40}},
         {{"tools/disk_space.json", R"({"build_gb": 1000000, "copy_gb": 1})"}}},
        {"build",
         {{"bar fill to 11 %", 38, 200, 112, 206, 0x3DD68C, 0.95}, {"bar rest", 122, 200, 760, 206, 0x343434, 0.95},
          {"warning icon on the check row", 36, 233, 52, 249, 0xA36A42, 0.2},
          {"cancel button", 40, 420, 60, 452, 0x2E2E2E, 0.9},
          {"the whole run's time left beside the percent", 640, 172, 716, 186, 0x969696, 0.04, 40}},
         {}},
        {"hw",
         {{"accent answer", 40, 190, 48, 222, 0x207A60, 0.9}, {"stop finding icon", 36, 252, 52, 268, 0xCD6D61, 0.1, 40},
          {"warn finding icon", 36, 300, 52, 320, 0xA36A42, 0.1}},
         {}},
        {"failed",
         {{"grey bar fill", 38, 200, 112, 206, 0x606060, 0.95},
          {"error mark of the failed row", 36, 286, 52, 302, 0xCD6D61, 0.04, 40},
          {"log button", 700, 412, 760, 420, 0x2E2E2E, 0.9}},
         {}},
        {"done",
         {{"full bar", 38, 169, 760, 175, 0x3DD68C, 0.95}, {"accent Done", 652, 411, 670, 452, 0x207A60, 0.9}},
         {}},
        {"run",  // a real preparation under way: the progress page with its Cancel button
         {{"bar track", 200, 200, 760, 206, 0x343434, 0.9}, {"cancel button", 40, 420, 60, 452, 0x2E2E2E, 0.9}},
         {}},
        {"dump_ok",  // a long remembered path with quotes, spaces and bytes that are no UTF-8
         {{"Change button left edge untouched by the path", 663, 204, 671, 236, 0x2E2E2E, 0.9},
          {"the path is drawn", 52, 226, 600, 244, 0xF2F2F2, 0.02, 40},
          {"nothing runs past the card", 768, 330, 798, 398, 0x161616, 0.97, 12}},
         {{"quillmarch-launcher.ini",
           "# Quillmarch Launcher\ndump=/home/\xff\xfe user/\"Games\" 'old'/" + std::string(300, 'x') +
               "/\xd0\x9f\xd1/Embervale copy\n"}}},
        {"no_such_sample",  // an unknown name: the setup screen with the sample folder, not checked
         {{"choose card", 40, 190, 100, 270, 0x1C1C1C, 0.6}},
         {}},
    };
    for (const ScreenCase& c : cases) {
        for (const char* lang : {"en", "ru"}) {
            SCOPED_TRACE(std::string(c.demo) + " " + lang);
            Shot s = shoot_demo(c.demo, lang, c.files);
            ASSERT_EQ(s.run.code, 0) << s.run.out_err;
            ASSERT_NE(s.pic->surf, nullptr);
            for (const Probe& p : c.probes)
                EXPECT_GE(probe_share(*s.pic, p), p.min_share) << p.what;
        }
    }
}
