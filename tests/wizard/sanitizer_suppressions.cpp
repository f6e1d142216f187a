// Leak checks of the sanitizer build: fontconfig (behind Qt's fonts) keeps its configuration
// allocated until the process ends; that memory is not the program's to free. The sanitizer's
// runtime asks the program for this list by name, so it must be visible to it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
