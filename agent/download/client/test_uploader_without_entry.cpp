// An uploader library for the uploader tests that lacks the entry.
extern "C" __attribute__((visibility("default"))) int UplSomethingElse() { return 0; }
