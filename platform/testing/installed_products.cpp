#include "platform/testing/installed_products.h"

#include <cstdint>
#include <utility>

#include "platform/msi.h"

namespace plat::testing {

LONG RecordInstalledProduct(const InstalledProduct& product, std::optional<UserId> user) {
  const std::optional<std::string> packed = PackProductCode(product.code);
  if (!packed) return ERROR_INVALID_PARAMETER;
  const std::string path =
      (user ? SidTextOfUid(*user) + "\\" + kUserProductsKey : std::string(kMachineProductsKey)) +
      "\\" + *packed + "\\InstallProperties";
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(user ? HKEY_USERS : HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  const std::pair<const char*, const std::string*> values[] = {
      {"DisplayName", &product.name}, {"DisplayVersion", &product.version}};
  for (const auto& [name, text] : values) {
    if (rc == ERROR_SUCCESS) {
      rc =
          RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(text->c_str()),
                         static_cast<DWORD>(text->size() + 1));
    }
  }
  // Flushed, so that the machine's copy for other users' processes has it at once.
  if (rc == ERROR_SUCCESS) rc = RegFlushKey(key);
  RegCloseKey(key);
  return rc;
}

}  // namespace plat::testing
