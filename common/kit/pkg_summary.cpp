/*
 * Keeps the package summary's texts as owned copies, hands a fresh copy out of every getter, and
 * reaches one process-wide summary through a slot of the process object under kProcessSummaryKey.
 */
#include "common/kit/pkg_summary.h"

#include "common/runtime/c_text.h"
#include "common/runtime/process_services.h"

namespace {

constinit ProcessServiceKeyT kProcessSummaryKey{"package summary"};

// Null becomes the empty text, so after any setter the field is never null; only Clear or a fresh
// object leaves a field null.
std::unique_ptr<char[]> StoredCopy(const char* text) { return DuplicateText(text ? text : ""); }

}  // namespace

std::unique_ptr<char[]> PkgSummaryC::GetName() const { return DuplicateText(name_.get()); }

std::unique_ptr<char[]> PkgSummaryC::GetTitle() const {
  // An empty title counts as missing too; when the name is also unset, the result is null.
  if (!title_ || title_[0] == '\0') return DuplicateText(name_.get());
  return DuplicateText(title_.get());
}

std::unique_ptr<char[]> PkgSummaryC::GetVersion() const { return DuplicateText(version_.get()); }
std::unique_ptr<char[]> PkgSummaryC::GetExtraA() const { return DuplicateText(extra_a_.get()); }
std::unique_ptr<char[]> PkgSummaryC::GetType() const { return DuplicateText(type_.get()); }
std::unique_ptr<char[]> PkgSummaryC::GetExtraB() const { return DuplicateText(extra_b_.get()); }

void PkgSummaryC::SetName(const char* text) { name_ = StoredCopy(text); }
void PkgSummaryC::SetTitle(const char* text) { title_ = StoredCopy(text); }
void PkgSummaryC::SetVersion(const char* text) { version_ = StoredCopy(text); }
void PkgSummaryC::SetExtraA(const char* text) { extra_a_ = StoredCopy(text); }
void PkgSummaryC::SetType(const char* text) { type_ = StoredCopy(text); }
void PkgSummaryC::SetExtraB(const char* text) { extra_b_ = StoredCopy(text); }

void PkgSummaryC::Clear() {
  name_.reset();
  title_.reset();
  version_.reset();
  extra_a_.reset();
  type_.reset();
  extra_b_.reset();
  flags_ = kPkgSucceeded;
}

// Name, title, version and extra A stay the parent's. A child without a type still overwrites the
// parent's type: its null copy passes through StoredCopy and becomes the empty text.
void PkgSummaryC::MergeNested(const PkgSummaryI& child) {
  SetType(child.GetType().get());
  SetExtraB(child.GetExtraB().get());
  flags_ |= child.GetFlags();
}

PkgSummaryC& GetProcessPackageSummary() {
  return ProcessServicesC::Get<PkgSummaryC>(kProcessSummaryKey);
}
