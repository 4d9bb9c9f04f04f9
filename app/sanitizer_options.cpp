// Linked into the test program and the launcher of the sanitizer build only.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
