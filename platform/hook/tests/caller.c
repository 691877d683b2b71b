/* Calls the hooked function through this object's procedure linkage table. */
int hook_target(int x);
__attribute__((visibility("default"))) int CALLER_NAME(int x) { return hook_target(x); }
