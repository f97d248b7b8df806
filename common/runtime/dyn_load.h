// DynLoadC: a library loaded at run time, through which every optional system function of the
// program is bound (native system information, security and network libraries, logger plug-ins,
// installer functions).
#pragma once

#include <memory>

#include "common/foundation/string_handle.h"
#include "platform/module.h"

class DynLoadC {
 public:
  // Loads the library (LoadLibraryW of the path, with ".dll" appended when add_suffix is set).
  // A failed load leaves the object not loaded; GetErrorText then describes why.
  DynLoadC(const StringC& path, bool add_suffix);
  virtual ~DynLoadC();
  DynLoadC(const DynLoadC&) = delete;
  DynLoadC& operator=(const DynLoadC&) = delete;

  // Frees the library when it is loaded.
  void Unload();
  bool IsLoaded() const { return module_ != nullptr; }

  // The export's address, by name or by ordinal (plat::OrdinalName); null for a null or empty
  // name, when not loaded, or when the library has no such export.
  plat::FARPROC GetProcAddress(const char* name) const;

  // The text describing the last load failure: the message catalogue's text for the last Win32
  // error as an HRESULT, "LoadLibrary failed." when no catalogue knows it.
  static StringC GetErrorText();

 private:
  plat::HMODULE module_ = nullptr;
};

// The library of that name in the system directory ("<system directory>\name", ".dll"
// appended), or null when it cannot be loaded.
std::unique_ptr<DynLoadC> LoadSystemLibrary(const char* name);
