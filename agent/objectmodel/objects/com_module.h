// A component-module library: a shared library that brings further classes of the object model
// (archive launchers among them). It exports, with C linkage,
//   HRESULT QVTComModuleInitialize(ComRegistryI* registry)
// through which it registers its names and class objects with the registry it is given, and
// optionally "QVTComModuleFinalize", which is looked up but not called.
#pragma once

#include <memory>

#include "common/foundation/string_handle.h"
#include "common/runtime/dyn_load.h"
#include "platform/com.h"
#include "platform/module.h"

class ComRegistryC;
class ComRegistryI;

inline constexpr char kComModuleInitializeExport[] = "QVTComModuleInitialize";
inline constexpr char kComModuleFinalizeExport[] = "QVTComModuleFinalize";
using ComModuleInitializeT = plat::HRESULT (*)(ComRegistryI* registry);

// One loaded module library and its two exports.
class ComModuleC {
 public:
  // Loads path + ".dll" (the platform's module names: "x.dll" may be libx.so or x.so) and looks
  // the two exports up.
  explicit ComModuleC(const StringC& path);
  // Gives back the registry reference Initialize took, then unloads the library: drop a module
  // only when nothing it registered is in use any more (the plug-in scan never drops one).
  ~ComModuleC();
  ComModuleC(const ComModuleC&) = delete;
  ComModuleC& operator=(const ComModuleC&) = delete;

  bool IsLoaded() const { return library_.IsLoaded(); }
  bool HasInitializer() const { return initialize_ != nullptr; }
  bool HasFinalizer() const { return finalize_ != nullptr; }

  // References the registry for the module (held until the module is dropped) and calls the
  // initialise export with it; its result, or E_FAIL without that export.
  plat::HRESULT Initialize(ComRegistryC* registry);

 private:
  DynLoadC library_;
  ComModuleInitializeT initialize_ = nullptr;
  plat::FARPROC finalize_ = nullptr;
  ComRegistryC* registry_ = nullptr;
};

// Loads the module library of the path (without its extension) and initialises it with the
// process's registry. E_FAIL with *module null when the library does not load; otherwise the
// module is in *module, loaded, whatever the result: Initialize's (E_FAIL when the module has no
// initialise export). E_INVALIDARG for a null out.
plat::HRESULT LoadComModule(const StringC& path, std::unique_ptr<ComModuleC>* module);
