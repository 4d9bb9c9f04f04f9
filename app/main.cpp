// The launcher program: everything lives in the core library (app/loop.cpp).
// The same file is also the stand-in game (tools/standin_game.cpp): the
// release folder's tools/standin_game is a copy of this program, and the
// stand-in builder installs it as linux/quillmarch. One program for both
// keeps a single copy of SDL3 in the download.
#include <cstring>

int launcher_main(int argc, char** argv);
int standin_game_main(int argc, char** argv);

// The stand-in game runs when this program file is called by one of its
// names; a path or "./" before the name does not matter.
static bool called_as_game(const char* argv0) {
    if (!argv0) return false;
    const char* slash = std::strrchr(argv0, '/');
    const char* name = slash ? slash + 1 : argv0;
    return std::strcmp(name, "quillmarch") == 0 || std::strcmp(name, "standin_game") == 0;
}

int main(int argc, char** argv) {
    if (argc >= 1 && called_as_game(argv[0])) return standin_game_main(argc, argv);
    return launcher_main(argc, argv);
}
