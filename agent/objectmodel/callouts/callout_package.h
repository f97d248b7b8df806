// A callout package record: one CALLOUT element of a package description while that package's
// callouts are active. It says which callout package to install (its codebases), which mapper
// class registers its actions (CLSID or ProgID), whether the package may go on without it, and
// holds named text properties for the callout package's own code, which reaches the record as
// the action context of the current kit context (a QVTKRLCalloutPackageI) while the record is
// processed and while its actions run. The callout manager creates, fills, owns and deletes the
// records; each record owns its callout registry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/foundation/string_handle.h"
#include "platform/com.h"

class env_EnvironmentC;
class KrlCalloutRegistryC;

// The default of the property MAPFILE: the file the callout package's own code reads (nothing
// in this program reads it).
inline constexpr char kDefaultCalloutMapFile[] = "eventmap.xml";

// What callout code sees of a record: a plain interface, no reference count.
class QVTKRLCalloutPackageI {
 public:
  // E_POINTER for a null out; else the property's value (empty when never set) and 0.
  virtual plat::HRESULT GetProperty(const StringC& name, StringC* value) = 0;
  // Sets or replaces the value; 0.
  virtual plat::HRESULT SetProperty(const StringC& name, const StringC& value) = 0;
  // E_POINTER for a null out; else the user value and 0.
  virtual plat::HRESULT GetUserValue(std::int32_t* value) = 0;
  // Stores it (the program only keeps it); 0.
  virtual plat::HRESULT SetUserValue(std::int32_t value) = 0;

 protected:
  ~QVTKRLCalloutPackageI() = default;
};

class CalloutPackageC : public QVTKRLCalloutPackageI {
 public:
  // Empty texts, the null class id, flags and user value 0, no codebases, MAPFILE the default,
  // and a registry of its own (referenced).
  CalloutPackageC();
  // Releases the registry (and with it the live actions it made) and the properties.
  virtual ~CalloutPackageC();
  CalloutPackageC(const CalloutPackageC&) = delete;
  CalloutPackageC& operator=(const CalloutPackageC&) = delete;

  plat::HRESULT GetProperty(const StringC& name, StringC* value) override;
  plat::HRESULT SetProperty(const StringC& name, const StringC& value) override;
  plat::HRESULT GetUserValue(std::int32_t* value) override;
  plat::HRESULT SetUserValue(std::int32_t value) override;

  // Replaces the codebases by that many empty texts (none for 0 or less).
  void SetCodebaseCount(std::int32_t count);
  // Stores the text at an index below the count; any other index is ignored.
  void SetCodebase(const StringC& text, std::int32_t index);
  std::int32_t CodebaseCount() const { return static_cast<std::int32_t>(codebases_.size()); }
  // The text at the index; empty outside the range.
  StringC Codebase(std::int32_t index) const;

  // The record as callout code reaches it through the action context.
  QVTKRLCalloutPackageI* AsActionContext() { return this; }

  // The registry (not referenced for the caller).
  KrlCalloutRegistryC* Registry() const { return registry_; }

  // The NAME of the description that holds the CALLOUT element: the key by which the manager
  // finds and drops records.
  StringC package_name;
  // The mapper's identity as the CALLOUT names it (its CLASS text, else its CLSID text): shown
  // as the progress detail while the callout package installs, and compared among the active
  // records before a mapper is deregistered.
  StringC detail;
  StringC prog_id;                      // CLASS
  plat::CLSID clsid = plat::GUID_NULL;  // CLSID in brace form, else null
  std::int32_t mandatory = 0;           // MANDATORY
  std::int32_t installed = 0;           // set by the callout run
  std::int32_t registered = 0;          // set by the callout run

 private:
  std::vector<StringC> codebases_;
  std::int32_t user_value_ = 0;
  std::unique_ptr<env_EnvironmentC> properties_;
  KrlCalloutRegistryC* registry_;
};
