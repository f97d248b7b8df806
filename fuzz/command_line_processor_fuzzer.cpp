// The agent's command-line processor: the input is a mode byte, the bytes of a preference file,
// four NULs (kIniSeparator), and the arguments after the program path, each ended by a NUL. An
// argument "@f" stands for the path of the preference file (C:\fuzz\cmdline.ini). The mode's
// low bits choose a plain run, a worker run whose requester is impersonated, or one whose
// requester cannot be; the record is then layered into a store.
//
// Only files of the fuzz machine's drive C are read: every drive letter in an argument becomes C,
// a doubled separator loses its second character (no UNC names), and relative paths resolve
// against C:\fuzz, so that no argument makes the processor read the real machine's files (a
// device such as \dev\zero on drive Z: would never end).
//
// Checks: MainCmdLine is the first entry of both lists, every variable has a name and a value,
// and every variable but MainCmdLine and StagedPrefix is also an option; targetName is the
// file-name part of the trailing file when there is one, and absent when no option names a
// target; a parse that ran to its end leaves the finishing rules true; every impersonation is
// reverted, and the only error recorded is the refused impersonation; the layer writes the
// last MainCmdLine of the variables (the record's own unless an -o of that name follows) and
// leaves the store's lock check on.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/driver_base/command_line_processor.h"
#include "agent/driver_base/user_opt_processor_builder.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/paths.h"
#include "common/svc_api/client_proxy.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr std::string_view kIniSeparator("\0\0\0\0", 4);
constexpr std::size_t kMaxCommandArguments = 64;

// A requester that is impersonated or not, as the mode says; it answers no record.
class ProxyC : public svc_ClientProxyI {
 public:
  explicit ProxyC(bool accepts) : accepts_(accepts) {}
  bool Write(const ServiceRecordC&) override { return false; }
  bool Read(ServiceRecordC*) override { return false; }
  bool ImpersonateClient() override {
    ++asked_;
    if (accepts_) ++held_;
    return accepts_;
  }
  bool Revert() override {
    FUZZ_CHECK(held_ > 0);
    --held_;
    return true;
  }

  bool accepts_;
  int asked_ = 0;
  int held_ = 0;
};

// The argument with every drive letter made C and no doubled separator.
std::string Confined(std::string text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (text[i + 1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) text[i] = 'C';
    const bool separator = c == '\\' || c == '/';
    if (separator && (text[i + 1] == '\\' || text[i + 1] == '/')) text[i + 1] = '_';
  }
  return text;
}

bool Present(const char* text) { return text != nullptr; }

void CheckLists(const zud_UserOptionsProcessorI& r) {
  for (const zud_OptionListC* list : {&r.variables, &r.options}) {
    FUZZ_CHECK(list->Count() >= 1);
    FUZZ_CHECK(std::strcmp(list->At(0)->GetName(), "MainCmdLine") == 0);
    FUZZ_CHECK(Present(list->At(0)->GetValue()));
  }
  for (std::int32_t i = 1; i < r.variables.Count(); ++i) {
    const krk_VariableC* variable = r.variables.At(i);
    FUZZ_CHECK(Present(variable->GetName()) && variable->GetName()[0] != '\0');
    FUZZ_CHECK(Present(variable->GetValue()));
    if (std::strcmp(variable->GetName(), "StagedPrefix") == 0 && i == r.variables.Count() - 1 &&
        r.cachedVersion) {
      continue;
    }
    // The option this variable came from, in the same order.
    bool found = false;
    for (std::int32_t j = 1; j < r.options.Count() && !found; ++j) {
      const krk_VariableC* option = r.options.At(j);
      found = std::strcmp(option->GetName(), variable->GetName()) == 0 &&
              std::strcmp(option->GetValue() != nullptr ? option->GetValue() : "",
                          variable->GetValue()) == 0;
    }
    FUZZ_CHECK(found);
  }
  for (std::int32_t i = 1; i < r.options.Count(); ++i)
    FUZZ_CHECK(Present(r.options.At(i)->GetName()));
}

void CheckOptions(const zud_UserOptionsProcessorI& r) {
  CheckLists(r);
  if (!r.packageGiven && !r.deleteGiven && !r.retrieveGiven && !r.fileGiven) {
    FUZZ_CHECK(!r.targetName);
  }
  if (r.fileGiven) {
    FUZZ_CHECK(r.fileName && !r.fileName->empty() && (*r.fileName)[0] != '-');
    FUZZ_CHECK(r.targetName && *r.targetName == GetFileNamePart(r.fileName->c_str()));
    FUZZ_CHECK(!r.helpRequested);
  }
  if (r.updateGiven) FUZZ_CHECK(r.packageGiven);
  if (r.packageGiven && !r.usageError) {
    FUZZ_CHECK(r.packageName && !r.packageName->empty() && (*r.packageName)[0] != '-');
  }
  if (r.interactionGiven && !r.usageError) {
    FUZZ_CHECK(r.interactionLevel && !r.interactionLevel->empty());
  }
  if (r.restartGiven && !r.usageError) FUZZ_CHECK(r.restartArgs && !r.restartArgs->empty());
  if (r.positionGiven && !r.usageError) FUZZ_CHECK(r.position && !r.position->empty());
  FUZZ_CHECK(r.addRemove.empty() || r.addRemove == "Create" || r.addRemove == "NoCreate");
  // The finishing rules hold after a parse that ran to its end.
  if (r.fileGiven || (!r.helpRequested && !r.usageError)) {
    if (!r.usePackageCache) FUZZ_CHECK(!r.useAppCache && !r.cachedVersion);
    if (!r.useAppCache) FUZZ_CHECK(!r.stage);
    FUZZ_CHECK(!(r.stagedOnly && r.stagedInstall));
    if (r.cachedVersion) {
      const krk_VariableC* last = r.variables.At(r.variables.Count() - 1);
      FUZZ_CHECK(std::strcmp(last->GetName(), "StagedPrefix") == 0 &&
                 std::strcmp(last->GetValue(), "pkg") == 0);
    }
  }
}

void CheckLayer(const zud_UserOptionsProcessorI& r) {
  env_EnvironmentC store;
  zud_EnvUserOptProcessorBuilderC(&r).Build(&store);
  FUZZ_CHECK(store.GetLockCheck());
  // MainCmdLine as written last: the record's own, or a user's -o of that name after it.
  const char* expected = nullptr;
  for (std::int32_t i = 0; i < r.variables.Count(); ++i) {
    const krk_VariableC* variable = r.variables.At(i);
    if (krk_CompareTextNoCase(variable->GetName(), "MainCmdLine") == 0) {
      expected = variable->GetValue();
    }
  }
  FUZZ_CHECK(expected != nullptr);
  FUZZ_CHECK(store.Find(env_EnvOptsC(StringC::FromText("MainCmdLine", kEncAscii)))
                 ->GetValue()
                 .Compare(StringC::FromText(expected, kEncSystem8)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FUZZ_CHECK(fuzz::EnterFuzzFolder());

  FuzzInputC input(data, size);
  const std::uint8_t mode = input.Byte() % 3;
  const std::string file = fuzz::WriteInputFile("cmdline.ini", input.TextUntil(kIniSeparator));
  std::vector<std::string> texts = {"agent"};
  while (!input.Empty() && texts.size() <= kMaxCommandArguments) {
    const std::string text = input.TextUntil('\0');
    texts.push_back(text == "@f" ? file : Confined(text));
  }
  std::vector<const char*> vector;
  for (const std::string& text : texts) vector.push_back(text.c_str());

  ProxyC proxy(mode == 1);
  KRContextC* context = nullptr;
  if (mode != 0) {
    context = GetCurrentContext()->PushCopy();
    context->SetClientProxy(&proxy);
  }
  ErrBufI* errors = GetThreadErrorBuffer(2);
  const std::uint32_t mark = errors->GetMark();
  const std::uint32_t before = errors->GetCount();
  {
    const zud_CommandLineProcessorC record(static_cast<std::int32_t>(vector.size()), vector.data());
    FUZZ_CHECK(proxy.held_ == 0);
    // Only a refused impersonation is recorded, once for each time it was asked.
    const std::uint32_t recorded = errors->GetCount() - before;
    FUZZ_CHECK(recorded == (mode == 2 ? static_cast<std::uint32_t>(proxy.asked_) : 0u));
    for (std::uint32_t i = before; i < errors->GetCount(); ++i) {
      FUZZ_CHECK(errors->GetEntry(i)->GetCode() == kCannotReadAsRequester);
    }
    CheckOptions(record);
    CheckLayer(record);
  }
  errors->Recover(mark);
  if (context != nullptr) context->Pop();
  return 0;
}
