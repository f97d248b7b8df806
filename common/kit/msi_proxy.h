// The Windows Installer library (msi.dll), bound at run time so that the agent also starts where
// it is missing, and the installed-product questions of the installer and the security analysis.
//
// The library is loaded once per process, from the system directory, and kept; a load that
// failed is tried again by the next proxy made. In a worker run per-user products belong to the
// requesting user: a product the worker does not find is asked of the requester, and the search
// by name runs while the worker impersonates the requester.
#pragma once

#include <array>
#include <cstddef>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/runtime/com_string.h"
#include "platform/module.h"
#include "platform/msi.h"

class MsiProxyC {
 public:
  // The library's entry points, in the order they are bound.
  enum EntryE : std::size_t {
    kMsiDatabaseOpenViewA,
    kMsiViewClose,
    kMsiViewExecute,
    kMsiViewModify,
    kMsiViewFetch,
    kMsiCreateRecord,
    kMsiRecordClearData,
    kMsiRecordGetStringA,
    kMsiRecordSetStringA,
    kMsiRecordGetInteger,
    kMsiRecordSetInteger,
    kMsiRecordSetStreamA,
    kMsiOpenDatabaseA,
    kMsiOpenPackageA,
    kMsiOpenProductA,
    kMsiGetPropertyA,
    kMsiDatabaseExportA,
    kMsiDatabaseImportA,
    kMsiDatabaseCommit,
    kMsiDatabaseMergeA,
    kMsiSummaryInfoPersist,
    kMsiSummaryInfoSetPropertyA,
    kMsiGetSummaryInformationA,
    kMsiEnumProductsA,
    kMsiEnumRelatedProductsA,
    kMsiEnumPatchesA,
    kMsiGetProductInfoA,
    kMsiGetProductPropertyA,
    kMsiCloseHandle,
    kMsiCloseAllHandles,
    kMsiInstallProductA,
    kMsiEnableLogA,
    kMsiSetInternalUI,
    kMsiSourceListAddSourceA,
    kMsiSourceListClearAllA,
    kMsiSourceListForceResolutionA,
    kMsiQueryProductStateA,
    kMsiEnumComponentsA,
    kMsiGetComponentPathA,
    kMsiGetProductCodeA,
    kMsiIsProductElevatedA,
    kEntryCount
  };
  // The exported names, by entry.
  static const std::array<const char*, kEntryCount> kEntryNames;

  using MsiEnumProductsAF = plat::UINT (*)(plat::DWORD index, char* product_code);
  using MsiGetProductInfoAF = plat::UINT (*)(const char* product_code, const char* property,
                                             char* value, plat::DWORD* size);

  // Loads the library ("<system directory>\msi.dll") unless the process holds it already, then
  // binds every entry point (one the library lacks stays null).
  MsiProxyC();
  MsiProxyC(const MsiProxyC&) = delete;
  MsiProxyC& operator=(const MsiProxyC&) = delete;

  // True when the process holds the library.
  bool IsLoaded() const;
  // The entry point's address; null when the library or the export is missing.
  plat::FARPROC Entry(EntryE entry) const { return entries_[entry]; }

  MsiEnumProductsAF EnumProducts() const;
  MsiGetProductInfoAF GetProductInfo() const;

 private:
  std::array<plat::FARPROC, kEntryCount> entries_{};
};

// True when Windows Installer lists the product (its code compared ignoring case). In a worker
// run a product not found is asked of the requester (ProductInstalledRequest); a failed
// exchange or another reply counts as not installed. Without the library (or its product
// enumeration) the answer is false and the requester is not asked.
bool IsProductInstalled(const QVTStringC& product_code);

// Appends to the array the version of every installed product whose name equals the name
// exactly, in Windows Installer's order (a product without a version adds nothing). True when
// at least one product of that name was found. A product whose name or version cannot be read
// is passed over. In a worker run the products are searched while impersonating the requester.
bool GetInstalledProductVersions(const StringC& name, StringArrayC* versions);
