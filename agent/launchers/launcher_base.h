// What the agent's own archive launchers share: the launcher and summary-holder interfaces with
// their reference count, the archive and context they are initialised with, and the fetch of the
// archive's file into its stage name.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/component.h"
#include "common/foundation/com_object.h"
#include "common/kit/pkg_summary.h"
#include "platform/com.h"

class KrlLauncherBaseC
    : public ComObjectT<ComOwnCountT, ComIfT<ArchiveLauncherUnusedSlotsI, IID_ArchiveLauncherI>,
                        ComIfT<SummaryHolderI, IID_SummaryHolderI>> {
 public:
  KrlLauncherBaseC(const KrlLauncherBaseC&) = delete;
  KrlLauncherBaseC& operator=(const KrlLauncherBaseC&) = delete;

  // IUnknown and ArchiveLauncherI give the launcher, SummaryHolderI its second base.

  // Keeps the context and the archive (referenced), fetches the archive's file (FetchArchive)
  // and then asks the launcher's own preparation (Prepare). S_OK accepts the archive. A file that
  // cannot be fetched marks the summary failed (cancelled when the user cancelled the transfer)
  // and is accepted all the same: the archive is this launcher's, and the retrieval has told
  // why it failed; what is not there is then neither read nor taken for a file of another format
  // (the operations below fail at once). A local file that is not there (nothing to fetch) is
  // refused with the summary left alone.
  plat::HRESULT Initialize(ArchiveLauncherI* parent, QVTKRContextI* context,
                           QVTKRLComponentI* archive) override;
  // E_FAIL, with nothing done, when the archive's file could not be fetched; else the launcher's
  // own operation.
  plat::HRESULT Install() final;
  plat::HRESULT Uninstall() final;
  plat::HRESULT Launch() final;
  // The context given to Initialize, referenced (null before).
  plat::HRESULT GetContext(QVTKRContextI** context) override;
  // "Veldrane" and the archive type; new BSTRs.
  plat::HRESULT GetFirstNameText(plat::BSTR* text) override;
  plat::HRESULT GetSecondNameText(plat::BSTR* text) override;

  // The summary is the caller's; the launcher fills its own until one is given.
  plat::HRESULT SetSummary(PkgSummaryC* summary) override;
  plat::HRESULT GetSummary(PkgSummaryC** summary) override;

 protected:
  explicit KrlLauncherBaseC(const char* type);
  ~KrlLauncherBaseC() override;

  // The launcher's own work once the file is in place; S_OK accepts the archive.
  virtual plat::HRESULT Prepare() = 0;
  // The launcher's own operations on the archive's file, once it is in place. Uninstall and
  // Launch are not provided unless a launcher has them (E_NOTIMPL).
  virtual plat::HRESULT InstallFile() = 0;
  virtual plat::HRESULT UninstallFile() { return plat::E_NOTIMPL; }
  virtual plat::HRESULT LaunchFile() { return plat::E_NOTIMPL; }

  // The archive's attribute (system code page), empty when it has none.
  std::string Attribute(const char* name) const;
  bool HasAttribute(const char* name) const;
  // The local file of the archive: its "stageName".
  std::string StagePath() const { return Attribute("stageName"); }
  // The summary that Install fills: the one given, else the launcher's own.
  PkgSummaryC* Summary() { return summary_ != nullptr ? summary_ : &own_summary_; }
  // Marks the summary: succeeded (other bits kept, failed and cancelled cleared), failed or
  // cancelled (succeeded cleared).
  void MarkSucceeded();
  void MarkFailed();
  void MarkCancelled();
  QVTKRContextI* Context() const { return context_; }
  // Whether Initialize was given a parent launcher: the archive runs on another launcher's behalf.
  bool HasParent() const { return has_parent_; }

 private:
  enum class FetchE { kReady, kNoFile, kFailed, kCancelled };
  // Brings the archive's "href" into its "stageName" when the archive has to be fetched: an href
  // and no staged copy made current ("lastModified"). kReady when the stage file is there;
  // kNoFile when there was nothing to fetch and no file; else the retrieval failed or the user
  // cancelled it.
  FetchE FetchArchive();

  std::string type_;
  // The archive's file could not be fetched (or the user cancelled the transfer).
  bool unavailable_ = false;
  QVTKRContextI* context_ = nullptr;
  QVTKRLComponentI* archive_ = nullptr;
  PkgSummaryC* summary_ = nullptr;
  PkgSummaryC own_summary_;
  bool has_parent_ = false;
};

// The location the archive's "href" stands for: a URL as it is; an absolute local path (a whole
// drive path, or one that begins with a separator) as it is unless the package was described from
// the network; anything else resolved against the base URL failover's current base (a package's
// contents are named relative to its description), or as it is when there is no base. A name
// that begins like a drive but is no whole drive path ("C:x.krc") is a relative name.
std::string ArchiveSourceLocation(const std::string& href);

// Logs a line of the launchers (category 'G', level 0) with the texts as arguments %1$s, %2$s,
// %3$s.
void LogLauncherMessage(std::uint32_t id, const char* text, const char* first,
                        const char* second = "", const char* third = "");
