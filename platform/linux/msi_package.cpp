// Products of real packages: the Property table of a .msi file read with msitools' libmsi, and
// the product records made from it.
#include <fcntl.h>
#include <libmsi.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "platform/fs.h"
#include "platform/msi.h"
#include "platform/registry.h"
#include "platform/linux/msi_internal.h"

namespace plat {
namespace {

using msi_internal::GErrorHolder;
using msi_internal::GObjectHolder;

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The properties the record needs, read from the package's Property table; false when the file
// is no database or has no such table.
bool ReadProperties(const std::string& path, std::map<std::string, std::string>* properties) {
  GErrorHolder error;
  GObjectHolder<LibmsiDatabase> database;
  database.object =
      libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error.error);
  if (database.object == nullptr) return false;
  GObjectHolder<LibmsiQuery> query;
  query.object =
      libmsi_query_new(database.object, "SELECT `Property`, `Value` FROM `Property`", &error.error);
  if (query.object == nullptr || !libmsi_query_execute(query.object, nullptr, &error.error)) {
    return false;
  }
  while (true) {
    GObjectHolder<LibmsiRecord> record;
    record.object = libmsi_query_fetch(query.object, nullptr);
    if (record.object == nullptr) break;
    if (libmsi_record_get_field_count(record.object) < 2) continue;
    gchar* name = libmsi_record_get_string(record.object, 1);
    gchar* value = libmsi_record_get_string(record.object, 2);
    if (name != nullptr && value != nullptr &&
        (std::strcmp(name, "ProductCode") == 0 || std::strcmp(name, "ProductName") == 0 ||
         std::strcmp(name, "ProductVersion") == 0)) {
      (*properties)[name] = value;
    }
    g_free(name);
    g_free(value);
  }
  libmsi_query_close(query.object, nullptr);
  return true;
}

// The most the reading's answer may hold.
constexpr std::size_t kMaxAnswerBytes = 3 * (32 + kMaxProductTextBytes + 2);

// ReadProperties in a child process of its own: libmsi is not hardened against hostile files (a
// crafted one makes it dereference null). The child sends "name\0value\0" pairs (values cut one
// byte past the bound, so that a longer one still fails the check) and exits 0, or exits 1 when
// the file has no Property table.
bool ReadPropertiesApart(const std::string& path, std::map<std::string, std::string>* properties) {
  std::string answer;
  const int status = msi_internal::RunApart(
      [&path](int fd) {
        std::map<std::string, std::string> found;
        const bool read = ReadProperties(path, &found);
        std::string bytes;
        for (const auto& [name, value] : found) {
          bytes += name;
          bytes += '\0';
          bytes += value.substr(0, kMaxProductTextBytes + 1);
          bytes += '\0';
        }
        return read && msi_internal::WriteAll(fd, bytes) ? 0 : 1;
      },
      kMaxAnswerBytes, &answer);
  if (status != 0) return false;
  std::size_t at = 0;
  while (at < answer.size()) {
    const std::size_t name_end = answer.find('\0', at);
    if (name_end == std::string::npos) return false;
    const std::size_t value_end = answer.find('\0', name_end + 1);
    if (value_end == std::string::npos) return false;
    (*properties)[answer.substr(at, name_end - at)] =
        answer.substr(name_end + 1, value_end - name_end - 1);
    at = value_end + 1;
  }
  return true;
}

// A product name is shown on a line of its own: no control character and no line or paragraph
// separator (read from the UTF-8 bytes: C1 controls are C2 80-9F, the separators E2 80 A8-A9).
bool IsProductName(const std::string& name) {
  if (name.empty() || name.size() > kMaxProductTextBytes) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (bytes[i] < 0x20 || bytes[i] == 0x7F) return false;
    if (bytes[i] == 0xC2 && i + 1 < name.size() && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x9F) {
      return false;
    }
    if (bytes[i] == 0xE2 && i + 2 < name.size() && bytes[i + 1] == 0x80 &&
        (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
      return false;
    }
  }
  return true;
}

// Decimal fields separated by dots ("1.2.3").
bool IsProductVersion(const std::string& version) {
  if (version.empty() || version.size() > kMaxProductTextBytes) return false;
  bool digit_before = false;
  for (char c : version) {
    if (c == '.') {
      if (!digit_before) return false;
      digit_before = false;
    } else if (c >= '0' && c <= '9') {
      digit_before = true;
    } else {
      return false;
    }
  }
  return digit_before;
}

std::u16string WideOf(const std::string& utf8) {
  if (utf8.empty()) return std::u16string();
  const int length = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), units);
  return wide;
}

LONG SetText(HKEY key, const char16_t* name, const std::string& utf8) {
  const std::u16string wide = WideOf(utf8);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(wide.c_str()),
                        static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
}

}  // namespace

UINT ReadPackageProduct(const WCHAR* package_path, MsiProductFacts* facts) {
  if (package_path == nullptr || facts == nullptr) return ERROR_INVALID_PARAMETER;
  std::string linux_path;
  if (!WindowsPathToLinux(package_path, &linux_path)) return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
  // Opened once, without waiting on a FIFO, and handed to libmsi by its descriptor, so that what
  // is read is the regular file checked here whatever the path leads to by then.
  Descriptor file;
  file.fd = ::open(linux_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
  }
  std::map<std::string, std::string> properties;
  if (!ReadPropertiesApart("/proc/self/fd/" + std::to_string(file.fd), &properties)) {
    return ERROR_INSTALL_PACKAGE_INVALID;
  }
  const std::optional<std::string> packed = PackProductCode(properties["ProductCode"]);
  const std::string& name = properties["ProductName"];
  const std::string& version = properties["ProductVersion"];
  if (!packed || !IsProductName(name) || !IsProductVersion(version)) {
    return ERROR_INSTALL_PACKAGE_INVALID;
  }
  std::string code = properties["ProductCode"];
  for (char& c : code) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  *facts = MsiProductFacts{code, name, version};
  return ERROR_SUCCESS;
}

LONG RecordProduct(const MsiProductFacts& facts, std::optional<UserId> user) {
  const std::optional<std::string> packed = PackProductCode(facts.code);
  if (!packed) return ERROR_INVALID_PARAMETER;
  const std::string path =
      (user ? SidTextOfUid(*user) + "\\" + kUserProductsKey : std::string(kMachineProductsKey)) +
      "\\" + *packed + "\\InstallProperties";
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(user ? HKEY_USERS : HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = SetText(key, u"DisplayName", facts.name);
  if (rc == ERROR_SUCCESS) rc = SetText(key, u"DisplayVersion", facts.version);
  // Flushed, so that the machine's copy for other users' processes has it at once.
  if (rc == ERROR_SUCCESS) rc = RegFlushKey(key);
  RegCloseKey(key);
  return rc;
}

}  // namespace plat
