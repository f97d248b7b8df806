// The system message catalogue: the texts of status codes that no catalogue file of the suite
// holds (Win32 errors, HRESULTs, codes of loaded modules), from the message tables of the
// modules loaded in the process, in the process's module order, and then the system's own.
//
// The module list is shared by the instances made with it (by default the process's list) and made
// on the first lookup; it is rebuilt after a lookup finds nothing, so modules loaded later are
// found the next time. It comes from psapi's
// EnumProcessModules on Windows NT 4 and later, else from the tool-help snapshot functions of
// kernel32, both bound at run time; without either only the system's messages are searched.
// Lookups read the list under a shared lock and may run together; a rebuild holds it exclusively.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/foundation/string_handle.h"
#include "common/kitcore/named_condition.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/message_catalog.h"
#include "platform/module_list.h"

// The modules whose message tables the catalogues made with the list search, in the process's
// module order; empty, and due to be made, until the first lookup.
class SystemModuleListC {
 public:
  SystemModuleListC() = default;
  SystemModuleListC(const SystemModuleListC&) = delete;
  SystemModuleListC& operator=(const SystemModuleListC&) = delete;

  std::size_t GetCount();

 private:
  friend class ErrSystemCatalogC;

  std::vector<plat::HMODULE> modules_;
  NamedLockC lock_{StringC()};
  std::atomic<bool> refresh_{true};
};

class ErrSystemCatalogC : public ErrCatalogI {
 public:
  // Loads "kernel32.dll" and "psapi.dll" and binds CreateToolhelp32Snapshot, Module32First and
  // Module32Next, and EnumProcessModules, each only where its library loaded. The list (not
  // owned; null: the process's, kept until the process ends) must outlive the catalogue.
  explicit ErrSystemCatalogC(SystemModuleListC* modules = nullptr);
  ~ErrSystemCatalogC() override;
  ErrSystemCatalogC(const ErrSystemCatalogC&) = delete;
  ErrSystemCatalogC& operator=(const ErrSystemCatalogC&) = delete;

  // The system's text for the code with its insert markers prepared for the formatter
  // (PrepareSystemMessageText), or an empty text when no module and not the system knows it. The
  // severity is always 4; the default text and the selector are not used. Returns text.
  StringC* GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                      const char* default_text, const char* selector) override;
  // Does nothing; returns 0.
  std::int32_t AddCatalog(const StringC& name) override;

 private:
  // The text of the first module of the list, else of the system, that knows the code.
  bool Lookup(std::uint32_t code, StringC* text);
  void RefreshModuleList();

  using CreateSnapshotF = plat::HANDLE (*)(plat::DWORD, plat::DWORD);
  using ModuleWalkF = plat::BOOL (*)(plat::HANDLE, plat::MODULEENTRY32*);
  using EnumModulesF = plat::BOOL (*)(plat::HANDLE, plat::HMODULE*, plat::DWORD, plat::DWORD*);

  SystemModuleListC* modules_;
  std::unique_ptr<DynLoadC> kernel32_;
  std::unique_ptr<DynLoadC> psapi_;
  CreateSnapshotF create_snapshot_ = nullptr;
  ModuleWalkF module_first_ = nullptr;
  ModuleWalkF module_next_ = nullptr;
  EnumModulesF enum_process_modules_ = nullptr;
};

// The most modules the list takes from EnumProcessModules.
inline constexpr std::size_t kMaxListedModules = 2048;

// A message table's text made ready for the formatter (StringC::Format), which reads "%1" as a
// width: an insert "%<n>" becomes the positional conversion "%<n>$s" ("%<n>!<printf format>!"
// becomes "%<n>$<format>"); "%%" stays; the other escapes of message tables become what they stand
// for ("%n" a line break "\r\n", "%r", "%t", "% ", "%.", "%!"; "%0" ends the text); trailing
// blanks, tabs and line breaks are removed.
StringC PrepareSystemMessageText(std::u16string_view text);
