// Line-format description files: the input is the file's bytes, read as a description (its
// header section, then its lines in effect) by a machine whose preferences say WinNT 5,1,0,0,
// then digested by a fresh description and by one that keeps lines as text.
//
// Checks: header lines have a key and a value, and command lines a command key; every line read
// is in effect, has a text without trailing white space and is neither empty, a comment nor a
// directive; the nesting never goes past its levels; the digest equals that of the texts of
// the lines a fresh description reads from the start; each line formats and writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "agent/describe/lines/web_app.h"
#include "common/files/digester.h"
#include "common/files/file_name.h"
#include "common/files/md5_file.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/testing/pref_store.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

bool IsLineSpace(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

StringC Sys8Name(const char* text) { return StringC::FromText(text, kEncSystem8); }

// A context whose store says the machine is WinNT 5,1,0,0, for the process's life.
bool SetUpPreferences() {
  static env_test::ContextScope* scope = new env_test::ContextScope();
  EnvPreferencesC preferences(&scope->Store());
  preferences.SetValueByName(Sys8Name("OS"), Sys8Name("WinNT"), true);
  preferences.SetValueByName(Sys8Name("OSVERSION"), Sys8Name("5,1,0,0"), true);
  preferences.SetValueByName(Sys8Name("Base"), Sys8Name("C:\\base"), true);
  return true;
}

bool IsCommandKey(const char* key) {
  for (const char* command : {"Execute", "AppDir", "Installer", "InstExecute", "Reboot"}) {
    if (EqualsAsciiNoCase(key, command)) return true;
  }
  return false;
}

void CheckLine(WebLineC* line) {
  const std::int32_t kind = line->GetKind();
  FUZZ_CHECK(kind != kWebLineEmpty && kind != kWebLineComment && kind != kWebLineDirective);
  const std::string text = line->GetText();
  FUZZ_CHECK(text.empty() || !IsLineSpace(text.back()));
  line->Format();
  fuzz::ReadAll(line->GetText(), std::strlen(line->GetText()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool prepared = fuzz::EnterFuzzFolder() && SetUpPreferences();
  FUZZ_CHECK(prepared);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::WriteInputFile("contents.krc", bytes);
  const std::string directory = path.substr(0, path.rfind('\\'));

  WebAppC description;
  std::FILE* file = description.OpenFile(directory.c_str(), nullptr, "contents.krc");
  FUZZ_CHECK(file != nullptr);
  description.ReadHeaders(file);
  for (const auto& header : description.GetHeaderLines()) {
    FUZZ_CHECK(header->GetKey() != nullptr && header->GetValue() != nullptr);
  }
  for (const auto& command : description.GetCommandLines()) {
    FUZZ_CHECK(command->GetKey() != nullptr && IsCommandKey(command->GetKey()));
  }
  std::FILE* out = OpenFileOrStdStream(fuzz::InputPath("written.krc").c_str(), "wb");
  while (std::unique_ptr<WebLineC> line = description.ReadLine(file)) {
    FUZZ_CHECK(description.GetNesting().InEffect());
    CheckLine(line.get());
    line->Write(out, '\n');
  }
  FUZZ_CHECK(description.GetNesting().GetDepth() <= WebCondStackC::kMaxLevels + 1);
  std::fclose(file);
  if (out != nullptr) std::fclose(out);

  // The digest reads the file on its own; it must give the digest of the lines ReadLine gives,
  // for either kind of description.
  const FileNameC name(Sys8Name(path.c_str()));
  const auto read_lines = [&directory](WebAppC* reader) {
    DigesterMD5C expected;
    std::FILE* read = reader->OpenFile(directory.c_str(), nullptr, "contents.krc");
    FUZZ_CHECK(read != nullptr);
    while (std::unique_ptr<WebLineC> line = reader->ReadLine(read)) {
      expected.Update(line->GetText(), std::strlen(line->GetText()));
    }
    expected.Finish();
    std::fclose(read);
    return std::string(expected.hex());
  };
  WebAppC reader;
  WebAppC digested;
  DigesterMD5C digest;
  FUZZ_CHECK(digested.DigestFile(name, &digest));
  FUZZ_CHECK(read_lines(&reader) == digest.hex());
  PlatformSpecificAppC platform_reader;
  PlatformSpecificAppC platform;
  FUZZ_CHECK(platform.DigestFile(name, &digest));
  FUZZ_CHECK(read_lines(&platform_reader) == digest.hex());
  return 0;
}
