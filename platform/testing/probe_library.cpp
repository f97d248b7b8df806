// A tiny shared object that tests load at run time.
extern "C" __attribute__((visibility("default"))) int VeldraneProbeAnswer() { return 42; }
