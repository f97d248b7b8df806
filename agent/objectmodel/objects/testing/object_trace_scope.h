// The object-model trace of a test: while the scope lives, "KRKRLTRACE" holds the given flags
// (read from the process environment), a process object of the scope's own carries a flag set
// built from them, and trace text goes to a file of the current machine root, emptied by the
// scope, which Text reads. Everything is put back when the scope ends. The machine root
// (log_testing's environment) must be in place before the scope and outlive it.
#pragma once

#include <optional>
#include <string>

#include "agent/objectmodel/objects/object_trace.h"
#include "common/appprefs/app_settings.h"
#include "common/appprefs/trace_output.h"
#include "common/log/testing/log_test_util.h"
#include "common/runtime/process_services.h"
#include "platform/env.h"

namespace objects_testing {

class ObjectTraceScope {
 public:
  explicit ObjectTraceScope(const char* flags)
      : saved_flags_(Variable(kSetting)), saved_file_(Variable(kFileVariable)) {
    Set(kFileVariable, kFile);
    log_testing::WriteFile(kFile, "");  // empty, in its folder
    ResetTraceOutputForTesting();
    AllowEnvironment();
    Set(kSetting, flags);
    services_.emplace();
    InitObjectModelTrace();
  }
  ~ObjectTraceScope() {
    services_.reset();
    ResetTraceOutputForTesting();
    ResetAppSettingFlagsForTesting();
    Set(kSetting, saved_flags_);
    Set(kFileVariable, saved_file_);
  }
  ObjectTraceScope(const ObjectTraceScope&) = delete;
  ObjectTraceScope& operator=(const ObjectTraceScope&) = delete;

  // The trace text written so far, lines ending in CR LF (the file is closed first; the next
  // trace line opens it again).
  static std::string Text() {
    ResetTraceOutputForTesting();
    const std::string text = log_testing::ReadFile(kFile);
    return text == "<missing>" ? std::string() : text;
  }

 private:
  static constexpr char kSetting[] = "KRKRLTRACE";
  static constexpr char kFileVariable[] = "KRTRACEFILE";
  static constexpr char kFile[] = "C:\\trace\\objects.txt";

  static std::optional<std::string> Variable(const char* name) {
    std::string value;
    if (!ReadProcessEnvironmentVariable(name, &value)) return std::nullopt;
    return value;
  }
  static void Set(const char* name, const std::optional<std::string>& value) {
    plat::SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
  }

  std::optional<std::string> saved_flags_, saved_file_;
  std::optional<ProcessServicesC> services_;
};

}  // namespace objects_testing
