// What the description tests share: the texts of the fatal errors (the parser's warnings)
// reported while a collector lives, and description files in temporary files.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/testing/thread_errors.h"
#include "common/kit/fatal_error.h"
#include "common/prefs/kit_context.h"

namespace describe_testing {

// The current kit context's fatal-error reporter while it lives: keeps the texts of the thread's
// errors before they are reported; the previous reporter comes back at the end. One collector
// at a time.
class ReportedErrorsC final : public FatalErrorReporterI {
 public:
  ReportedErrorsC() : previous_(GetCurrentContext()->GetFatalErrorReporter()) {
    foundation_testing::ClearThreadErrors();
    Texts().clear();
    GetCurrentContext()->SetFatalErrorReporter(this);
  }
  ~ReportedErrorsC() { GetCurrentContext()->SetFatalErrorReporter(previous_); }
  ReportedErrorsC(const ReportedErrorsC&) = delete;
  ReportedErrorsC& operator=(const ReportedErrorsC&) = delete;

  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }

  void OnFatalError() override {
    for (const auto& entry : foundation_testing::ThreadErrors()) Texts().push_back(entry.text);
  }

 private:
  FatalErrorReporterI* previous_;
};

// A temporary file holding the bytes, positioned at its start; closed when the pointer goes.
struct FileCloserT {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TempFileT = std::unique_ptr<std::FILE, FileCloserT>;

inline TempFileT FileOf(const std::string& bytes) {
  TempFileT file(std::tmpfile());
  if (!file) return file;
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

}  // namespace describe_testing
