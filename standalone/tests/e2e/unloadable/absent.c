// The library the unloadable program was linked with; it names itself libombrix_test_absent.so, a
// file that is nowhere, so the program cannot be loaded.
int ombrix_test_absent(void) { return 0; }
