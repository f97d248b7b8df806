/*
 * Gives the upgrade agent a named shared block and a registered broadcast message for its state.
 * SharedMemoryC opens or makes the block while holding a named lock, and only the maker zero-fills
 * it. SystemStateC makes its block on the first Broadcast, stores the state there, then posts the
 * message, so a receiver reading on the message sees the new value.
 */
#include "programs/upgradesvc/system_state.h"

#include <cstring>

#include "common/foundation/text_conversions.h"
#include "common/runtime/named_sync.h"
#include "platform/memory.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/ui.h"

std::string SharedMemoryC::MappingName(const std::string& name) {
  bool global = false;
  UseGlobalObjectNames(&global);
  plat::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Example: NT 5.1 has major version 5, so with global names on the name becomes
  // "Global\\KRSystemState"; version 6 and up, or a failed query, keeps the bare name.
  const bool before_six = plat::GetVersionExA(&version) && version.dwMajorVersion < 6;
  return global && before_six ? "Global\\" + name : name;
}

SharedMemoryC::SharedMemoryC(const std::string& name, std::size_t size) : size_(size) {
  lock_ = CreateSimpleSemaphore(FromSystem8(kSharedMemoryLockPrefix + name), 0, 1);
  // Without the lock the constructor returns with a null address, which callers test before use.
  if (!lock_ || !lock_->Acquire()) return;
  // Every user may open the block; the layer keeps writing it to its maker.
  plat::SECURITY_DESCRIPTOR descriptor{};
  plat::InitializeSecurityDescriptor(&descriptor, plat::SECURITY_DESCRIPTOR_REVISION);
  plat::SetSecurityDescriptorDacl(&descriptor, 1, nullptr, 0);
  plat::SECURITY_ATTRIBUTES attributes{sizeof(plat::SECURITY_ATTRIBUTES), &descriptor, 0};
  mapping_ = plat::CreateFileMappingA(plat::INVALID_HANDLE_VALUE, &attributes, plat::PAGE_READWRITE,
                                      0, static_cast<plat::DWORD>(size),
                                      MappingName(name).c_str());
  // The last error is read straight after the create call: success means this process made the
  // block, while an existing block is mapped without zeroing, so a later opener keeps the state
  // already stored.
  const bool made = mapping_ != nullptr && plat::GetLastError() == plat::ERROR_SUCCESS;
  if (mapping_ != nullptr) {
    address_ = plat::MapViewOfFile(mapping_, plat::FILE_MAP_WRITE, 0, 0, size);
    if (address_ != nullptr && made) std::memset(address_, 0, size);
  }
  lock_->Release();
}

SharedMemoryC::~SharedMemoryC() {
  if (address_ != nullptr) plat::UnmapViewOfFile(address_);
  if (mapping_ != nullptr) plat::CloseHandle(mapping_);
}

SystemStateC::SystemStateC() = default;
SystemStateC::~SystemStateC() = default;

bool SystemStateC::Broadcast(std::uint32_t state) {
  if (!block_) block_ = std::make_unique<SharedMemoryC>(kSystemStateName, sizeof state);
  if (block_->Address() != nullptr) std::memcpy(block_->Address(), &state, sizeof state);
  const plat::UINT message = plat::RegisterWindowMessageA(kSystemStateName);
  if (message == 0) return false;
  return plat::PostMessageA(plat::HWND_BROADCAST, message, 0, 0) != 0;
}
