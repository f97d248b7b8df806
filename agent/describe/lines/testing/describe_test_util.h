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
// at a time: Texts() are those of the collector that lives.
class ReportedErrorsC final : public FatalErrorReporterI {
 public:
  ReportedErrorsC() : previous_(GetCurrentContext()->GetFatalErrorReporter()), outer_(Live()) {
    foundation_testing::ClearThreadErrors();
    Live() = this;
    GetCurrentContext()->SetFatalErrorReporter(this);
  }
  ~ReportedErrorsC() {
    GetCurrentContext()->SetFatalErrorReporter(previous_);
    Live() = outer_;
  }
  ReportedErrorsC(const ReportedErrorsC&) = delete;
  ReportedErrorsC& operator=(const ReportedErrorsC&) = delete;

  // The texts kept by the collector that lives.
  static std::vector<std::string>& Texts() { return Live()->texts_; }

  void OnFatalError() override {
    for (const auto& entry : foundation_testing::ThreadErrors()) texts_.push_back(entry.text);
  }

 private:
  static ReportedErrorsC*& Live() {
    static ReportedErrorsC* live = nullptr;
    return live;
  }

  FatalErrorReporterI* previous_;
  ReportedErrorsC* outer_;
  std::vector<std::string> texts_;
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
