// The machine facts behind the computed defaults of the default builder: the program's
// directory, the registered web browser, the operating system's name and version, the locale
// tag and the processor architecture's name (default_builder.h).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/locale.h"
#include "common/prefs/default_builder.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/os_version.h"
#include "common/runtime/text_utils.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace {

// The module file name buffer, in characters with the NUL. A name that fills it is cut, so a
// result of this size or more counts as failure.
constexpr plat::DWORD kModuleNameSize = 4096;

plat::DWORD ProgramModuleFileName(plat::WCHAR* buffer, plat::DWORD size) {
  return plat::GetModuleFileNameW(nullptr, buffer, size);
}

// The directory part of the program's module file name; empty when the name cannot be had or
// has no backslash before its last component.
StringC ModuleDirectory(env_ModuleFileNameSourceF source) {
  std::vector<plat::WCHAR> buffer(kModuleNameSize + 1, u'\0');
  const plat::DWORD length =
      (source != nullptr ? source : &ProgramModuleFileName)(buffer.data(), kModuleNameSize);
  if (length == 0 || length >= kModuleNameSize) return StringC();
  // The source's own terminator is not relied on, and text after an embedded NUL is not part
  // of the name.
  std::u16string_view name(buffer.data(), length);
  name = name.substr(0, name.find(u'\0'));
  const std::size_t cut = name.rfind(u'\\');
  if (cut == std::u16string_view::npos || cut == 0) return StringC();
  std::u16string directory(name.substr(0, cut));
  // A program at a drive root: "C:" alone would name the drive's current directory.
  if (directory.size() == 2 && directory[1] == u':') directory += u'\\';
  return StringC::FromWideText(directory.c_str());
}

// The machine's "InstallDir" of the suite's base key followed by "/bin"; empty when it does not
// read or is empty.
StringC InstalledProgramDirectory() {
  const StringC path = GetComponentRegistryPath(Components::Root, true);
  const std::int32_t separator = path.FindChar('\\');
  if (separator < 0) return StringC();
  ConfigurationI* configuration = GetConfiguration(1);
  if (configuration == nullptr) return StringC();
  ConfRegistryI* registry = configuration->GetRegistry();
  if (registry == nullptr) return StringC();
  const plat::HKEY root = registry->ParseRoot(path.Left(separator));
  if (root == nullptr) return StringC();
  StringC text;
  if (registry->ReadString(root, path.Substring(separator + 1), PreferenceNames::InstallDir,
                           &text) != 0 ||
      text.IsEmpty()) {
    return StringC();
  }
  return text + FromAscii("/bin");
}

}  // namespace

StringC env_EnvDefaultBuilderC::GetProgramDirectory(env_ModuleFileNameSourceF module_file_name) {
  const StringC directory = ModuleDirectory(module_file_name);
  if (!directory.IsEmpty()) return directory;
  return InstalledProgramDirectory();
}

StringC BrowserPathFromCommand(const StringC& command) {
  const UTF8StringBufC buffer(command);
  std::string text(buffer.Text(), buffer.Length());
  text.resize(std::string_view(text.c_str()).size());  // up to an embedded NUL
  if (text.empty()) return StringC();
  if (const char* exe = FindTextNoCase(text.c_str(), ".exe")) {
    std::size_t end = static_cast<std::size_t>(exe - text.c_str()) + 4;
    if (end < text.size() && text[end] == '"') ++end;
    text.resize(end);
  }
  if (text[0] == '"') {
    const std::size_t last = text.rfind('"');
    // A lone opening quote: the path runs to the end.
    text = last > 0 ? text.substr(1, last - 1) : text.substr(1);
  }
  return FromUtf8(text);
}

StringC GetDefaultBrowserPath() {
  ConfigurationI* configuration = GetConfiguration(1);
  if (configuration == nullptr || configuration->GetRegistry() == nullptr) return StringC();
  StringC command;
  if (configuration->GetRegistry()->ReadString(plat::HKEY_CLASSES_ROOT,
                                               FromAscii("http\\shell\\open\\command"), StringC(),
                                               &command) != 0) {
    return StringC();
  }
  return BrowserPathFromCommand(command);
}

const char* OsNameOfPlatformCode(std::uint32_t code) {
  switch (code) {
    case 1:
      return "DOS";
    case 2:
      return "Win31";
    case 3:
      return "Win95";
    case 4:
      return "WinNT";
    case 5:
      return "Mac OS X";
    case 6:
      return "OS/2";
    case 7:
      return "AIX";
    case 9:
      return "HP-UX";
    case 10:
      return "Linux";
    case 11:
      return "SunOS";
    default:
      return nullptr;
  }
}

void GetOsNameAndVersion(StringC* name, StringC* version) {
  const OsVersionC& os = GetOsVersion();
  if (const char* text = OsNameOfPlatformCode(os.PlatformCode()); text && name)
    *name = FromAscii(text);
  if (version) {
    // Each part is printed as a signed int, as the record's numbers are small.
    *version = FromAscii((std::to_string(static_cast<std::int32_t>(os.MajorVersion())) + "," +
                          std::to_string(static_cast<std::int32_t>(os.MinorVersion())) + ",0,0")
                             .c_str());
  }
}

StringC GetLocaleTag(LocaleRegionI* region) {
  if (region == nullptr) return StringC();
  return region->GetLanguageCode() + FromAscii("-") + region->GetCountryCode();
}

const char* ArchitectureNameOf(std::uint16_t processor_architecture) {
  switch (processor_architecture) {
    case 0:
      return "i386";
    case 6:
      return "ia64";
    case 9:
      return "x86_64";
    default:
      return "unknown";
  }
}
