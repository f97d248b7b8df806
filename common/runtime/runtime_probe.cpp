// A tiny shared object that the dynamic-library tests load at run time.
extern "C" __attribute__((visibility("default"))) int RuntimeProbeAnswer() { return 42; }
