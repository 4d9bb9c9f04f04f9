// Linked into the test program, the launcher and the stand-in game of the
// sanitizer build only.
// Leak reports are off (see CMakeLists.txt); any undefined behaviour ends the
// process, so a test that triggers it fails instead of passing with a
// warning on its standard error.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
