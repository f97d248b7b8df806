// A callout package record: one CALLOUT element of a package description, which the callout
// manager keeps in its list, oldest first, and owns. So far the record holds nothing: its
// content joins when records are read from package descriptions.
#pragma once

class CalloutPackageC {
 public:
  CalloutPackageC() = default;
  virtual ~CalloutPackageC() = default;
  CalloutPackageC(const CalloutPackageC&) = delete;
  CalloutPackageC& operator=(const CalloutPackageC&) = delete;
};
