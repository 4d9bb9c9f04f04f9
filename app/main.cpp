// The launcher program: everything lives in the core library (app/loop.cpp).
int launcher_main(int argc, char** argv);

int main(int argc, char** argv) { return launcher_main(argc, argv); }
