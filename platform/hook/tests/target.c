/* The function the hooking tests hook, in an object of its own. */
__attribute__((visibility("default"))) int hook_target(int x) { return 2 * x; }
