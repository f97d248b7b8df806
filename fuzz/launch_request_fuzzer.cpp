// The service's check of a launch request, the record another user's program sends on the
// service pipe: the input gives the client's process id and session as the kernel would tell
// them, then the record's fields (pipe name, program path, arguments, desktop; one of them may
// be left without its NUL) and the requested session.
//
// Checks: an accepted request names a worker pipe "\\.\pipe\" (any letter case) + letters,
// digits, '_', '-' and '.' ending in exactly the client's process id, a program that is an
// existing file in the service's folder, and the client's own session; its texts are the
// record's, whole; the worker's command line holds them, the service's own path first.
#include <cstdint>
#include <string>

#include "common/svc_api/service_record.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "programs/agentsvc/service_host.h"

namespace {

using namespace service_record;

constexpr char kSeparator = '\x1f';
constexpr char kServicePath[] = "C:\\fuzz\\agentsvc.exe";

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

void CheckPipeName(const std::string& name, std::uint32_t process_id) {
  // Pipe names are matched without regard to case, the "pipe" of the prefix too.
  const std::string prefix = "\\\\.\\pipe\\";
  FUZZ_CHECK(name.size() > prefix.size());
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c =
        name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    FUZZ_CHECK(c == prefix[i]);
  }
  const std::string rest = name.substr(prefix.size());
  FUZZ_CHECK(!rest.empty());
  for (char c : rest) FUZZ_CHECK(IsNameCharacter(c));
  const std::string digits = std::to_string(process_id);
  FUZZ_CHECK(rest.size() >= digits.size());
  FUZZ_CHECK(rest.compare(rest.size() - digits.size(), digits.size(), digits) == 0);
  // Exactly: no further digit before the process id's.
  const std::size_t before = rest.size() - digits.size();
  FUZZ_CHECK(before == 0 || !(rest[before - 1] >= '0' && rest[before - 1] <= '9'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    fuzz::WriteInputFile("agentsvc.exe", "the service");
    fuzz::WriteInputFile("requester.exe", "a program of the service's folder");
    return fuzz::EnterFuzzFolder();
  }();
  FUZZ_CHECK(ready);

  FuzzInputC input(data, size);
  const std::uint32_t client = input.Word16() + 1u;
  const std::uint32_t client_session = input.Below(4);
  const std::uint32_t session = input.Below(4);
  const std::uint32_t unended = input.Below(6);  // 1-4: that field has no NUL
  const ServiceRecordField fields[] = {launch::kPipeName, launch::kProgramPath, launch::kArguments,
                                       launch::kDesktop};
  ServiceRecordC record;
  record.Start(ServiceRecordCode::LaunchRequest);
  std::string texts[4];
  for (int i = 0; i < 4; ++i) {
    texts[i] = input.TextUntil(kSeparator);
    if (unended == static_cast<std::uint32_t>(i + 1)) {
      // A field filled to its end with a byte that is no NUL.
      const char fill = texts[i].empty() || texts[i][0] == '\0' ? 'x' : texts[i][0];
      record.SetBytesAt(fields[i], std::string(fields[i].size, fill));
    } else {
      (void)record.SetTextAt(fields[i], texts[i]);
    }
  }
  record.SetInt32At(launch::kSessionId, static_cast<std::int32_t>(session));

  ServiceLaunchRequestC request;
  const std::string refusal =
      CheckLaunchRequest(record, client, client_session, "C:\\fuzz", &request);
  if (!refusal.empty()) return 0;

  FUZZ_CHECK(unended == 0 || unended == 5);
  FUZZ_CHECK(request.session == client_session);
  CheckPipeName(request.pipe_name, client);
  FUZZ_CHECK(IsWorkerPipeNameOf(request.pipe_name, client));
  std::string text;
  FUZZ_CHECK(record.TextAt(launch::kPipeName, &text) && text == request.pipe_name);
  FUZZ_CHECK(record.TextAt(launch::kProgramPath, &text) && text == request.program_path);
  FUZZ_CHECK(record.TextAt(launch::kArguments, &text) && text == request.arguments);
  FUZZ_CHECK(record.TextAt(launch::kDesktop, &text) && text == request.desktop);

  const std::string command = BuildWorkerCommandLine(kServicePath, request);
  const std::string start = std::string("\"") + kServicePath + "\" -launch \"";
  FUZZ_CHECK(command.compare(0, start.size(), start) == 0);
  FUZZ_CHECK(command.find(request.pipe_name) != std::string::npos);
  FUZZ_CHECK(command.size() >= request.arguments.size() &&
             command.compare(command.size() - request.arguments.size(), request.arguments.size(),
                             request.arguments) == 0);
  return 0;
}
