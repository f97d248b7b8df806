// A library that is no network-selection library: it lacks the export.
extern "C" __attribute__((visibility("default"))) int VtlSomethingElse() { return 0; }
