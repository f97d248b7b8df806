// An uploader library for the upgrade events' tests: its entry "UplUpload" appends the seven
// texts it is given, one a line, to the file named by UPGRADE_EVENTS_UPLOAD_RECORD, and answers 7.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

extern "C" __attribute__((visibility("default"))) int UplUpload(const char* a, const char* b,
                                                                const char* c, const char* d,
                                                                const char* e, const char* f,
                                                                const char* g) {
  const char* record = std::getenv("UPGRADE_EVENTS_UPLOAD_RECORD");
  if (record == nullptr) return -1;
  std::FILE* file = std::fopen(record, "a");
  if (file == nullptr) return -1;
  for (const char* text : {a, b, c, d, e, f, g}) std::fprintf(file, "%s\n", text ? text : "(null)");
  std::fclose(file);
  return 7;
}
