// A shared object without the logger exports, which the log tests name in "LogModules"
// (log_test_probe.dll).
extern "C" __attribute__((visibility("default"))) int LogTestProbeAnswer() { return 42; }
