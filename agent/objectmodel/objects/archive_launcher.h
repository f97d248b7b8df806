// What the agent requires of archive launchers: the component classes, named
// "QVT.kR.Launcher." followed by an archive type, that do the type-specific work on a package
// file. No class of the agent implements them; they come from component modules (or from a
// test of its own). A launcher may also answer SummaryHolderI, through which the archive gives
// it the package summary to fill.
#pragma once

#include "agent/objectmodel/objects/component.h"
#include "common/kit/pkg_summary.h"
#include "platform/com.h"

class QVTKRContextI;

// {3D599136-6998-11D3-9BF5-004005E12D13}
inline constexpr plat::IID IID_ArchiveLauncherI = {
    0x3D599136, 0x6998, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {2684E331-C8A6-11D3-99F1-004005E12D13}
inline constexpr plat::IID IID_SummaryHolderI = {
    0x2684E331, 0xC8A6, 0x11D3, {0x99, 0xF1, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};

// The operations in their fixed order; the agent calls only those with a name.
class ArchiveLauncherI : public plat::IUnknown {
 public:
  // Prepares for the archive: 0 means the launcher accepts it and its file is ready.
  virtual plat::HRESULT Initialize(ArchiveLauncherI* parent, QVTKRContextI* context,
                                   QVTKRLComponentI* archive) = 0;
  virtual plat::HRESULT Reserved4() = 0;
  // Each status becomes the archive's result.
  virtual plat::HRESULT Install() = 0;
  virtual plat::HRESULT Uninstall() = 0;
  virtual plat::HRESULT Launch() = 0;
  virtual plat::HRESULT Reserved8() = 0;
  virtual plat::HRESULT Reserved9() = 0;
  // The launcher's object-model context, with one reference.
  virtual plat::HRESULT GetContext(QVTKRContextI** context) = 0;
  virtual plat::HRESULT Reserved11() = 0;
  virtual plat::HRESULT Reserved12() = 0;
  virtual plat::HRESULT Reserved13() = 0;
  virtual plat::HRESULT Reserved14() = 0;
  virtual plat::HRESULT Reserved15() = 0;
  virtual plat::HRESULT Reserved16() = 0;
  virtual plat::HRESULT Reserved17() = 0;
  virtual plat::HRESULT Reserved18() = 0;
  // The two texts that prefix the full name of a root task the launcher owns; new BSTRs.
  virtual plat::HRESULT GetFirstNameText(plat::BSTR* text) = 0;
  virtual plat::HRESULT GetSecondNameText(plat::BSTR* text) = 0;

 protected:
  ~ArchiveLauncherI() = default;
};

// ArchiveLauncherI with the operations the agent never calls answering E_NOTIMPL, for a launcher
// that has nothing to do in them (the slots stay where the interface puts them).
class ArchiveLauncherUnusedSlotsI : public ArchiveLauncherI {
 public:
  plat::HRESULT Reserved4() override { return plat::E_NOTIMPL; }
  plat::HRESULT Reserved8() override { return plat::E_NOTIMPL; }
  plat::HRESULT Reserved9() override { return plat::E_NOTIMPL; }
  plat::HRESULT Reserved11() override { return plat::E_NOTIMPL; }
  plat::HRESULT Reserved12() override { return plat::E_NOTIMPL; }
  plat::HRESULT Reserved13() override { return plat::E_NOTIMPL; }
  plat::HRESULT Reserved14() override { return plat::E_NOTIMPL; }
  plat::HRESULT Reserved15() override { return plat::E_NOTIMPL; }
  plat::HRESULT Reserved16() override { return plat::E_NOTIMPL; }
  plat::HRESULT Reserved17() override { return plat::E_NOTIMPL; }
  plat::HRESULT Reserved18() override { return plat::E_NOTIMPL; }

 protected:
  ~ArchiveLauncherUnusedSlotsI() = default;
};

class SummaryHolderI : public plat::IUnknown {
 public:
  // The summary the launcher fills from now on (not owned by the launcher).
  virtual plat::HRESULT SetSummary(PkgSummaryC* summary) = 0;
  // The summary the launcher fills (not referenced), or null.
  virtual plat::HRESULT GetSummary(PkgSummaryC** summary) = 0;

 protected:
  ~SummaryHolderI() = default;
};
