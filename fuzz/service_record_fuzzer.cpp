// The service pipe's record as a requester (another user's program) may send it: the input is
// the record's bytes, whole or cut short (the rest stays zero), and also an environment block
// alone.
//
// Checks: a text read from a field ends before the field does and is followed there by a NUL; a
// field refused holds no NUL; a text written into a field reads back as written; a block that
// splits is its entries, each ended by a NUL, followed by an empty string, all inside its bytes,
// and a block refused has no empty string inside.
#include <string>
#include <string_view>
#include <vector>

#include "common/svc_api/service_record.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

namespace {

using namespace service_record;

constexpr ServiceRecordField kFields[] = {
    launch::kPipeName,
    launch::kProgramPath,
    launch::kArguments,
    launch::kDesktop,
    context::kDesktopFolder,
    context::kStartMenuFolder,
    context::kStartupFolder,
    context::kProgramsFolder,
    context::kUserSid,
    context::kCurrentDirectory,
    context::kUserName,
    context::kAppDataFolder,
    context::kLocalAppDataFolder,
    run_program::kCommandLine,
    run_program::kDirectory,
    run_program::kDirectoryLong,
    file_argument::kArgument,
    file_argument::kBrowser,
    file_argument::kResolved,
    file_argument::kDirectory,
    environment::kText,
    product::kProductCode,
    help::kHelpFile,
};

void CheckBlock(std::string_view block) {
  std::vector<std::string> entries;
  if (!SplitEnvironmentBlock(block, &entries)) {
    FUZZ_CHECK(entries.empty());
    // No empty string inside: no NUL at the start, and no two NULs in a row.
    FUZZ_CHECK(block.empty() || block[0] != '\0');
    FUZZ_CHECK(block.find(std::string_view("\0\0", 2)) == std::string_view::npos);
    return;
  }
  std::string joined;
  for (const std::string& entry : entries) {
    FUZZ_CHECK(!entry.empty());
    FUZZ_CHECK(entry.find('\0') == std::string::npos);
    joined += entry;
    joined.push_back('\0');
  }
  joined.push_back('\0');
  if (entries.empty()) joined = std::string(1, '\0');
  FUZZ_CHECK(block.substr(0, joined.size()) == joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckBlock(input);

  ServiceRecordC record;
  record.SetBytesAt({0, kServiceRecordSize}, input);
  for (const ServiceRecordField& field : kFields) {
    const std::string_view bytes = record.BytesAt(field);
    std::string text;
    if (record.TextAt(field, &text)) {
      FUZZ_CHECK(text.size() < field.size);
      FUZZ_CHECK(text.find('\0') == std::string::npos);
      FUZZ_CHECK(bytes[text.size()] == '\0');
      FUZZ_CHECK(bytes.substr(0, text.size()) == text);
    } else {
      FUZZ_CHECK(text.empty());
      FUZZ_CHECK(bytes.find('\0') == std::string_view::npos);
    }
  }
  CheckBlock(record.BytesAt(context::kEnvironment));
  CheckBlock(record.BytesAt(run_program::kEnvironment));

  // What is written into a field reads back, cut to the field.
  const std::string_view text = input.substr(0, input.find('\0'));
  ServiceRecordC written;
  const bool whole = written.SetTextAt(product::kProductCode, text);
  std::string back;
  FUZZ_CHECK(written.TextAt(product::kProductCode, &back));
  FUZZ_CHECK(whole == (back.size() == text.size()));
  FUZZ_CHECK(text.substr(0, back.size()) == back);
  return 0;
}
