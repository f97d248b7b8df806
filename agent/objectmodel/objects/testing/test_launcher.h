// A launcher of the tests' own: a test registers it for an archive type and says per case what
// it answers and what it writes into the package summary; it records the calls made and what it
// saw of the archive.
//
//   objects_testing::TestLauncherRegistrationC osd("osd", {.install = 0, .flags = 0x101});
//   ... run an archive of type "osd" ...
//   EXPECT_EQ(osd.Record().calls, (std::vector<std::string>{"Initialize", "Install"}));
//
// The registration binds "QVT.kR.Launcher.<type>" in the process registry's name space to a class
// of its own whose class object it registers with the registry; its destructor takes both out.
// The binding lives in the process registry of the moment: when UninitializeComRegistry drops
// that registry, the binding goes with it (the class object stays registered with COM unless it
// was registered while the thread was initialised).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/com_object.h"
#include "common/kit/pkg_summary.h"
#include "platform/com.h"

namespace objects_testing {

// What the launcher does in a case.
struct LauncherScriptT {
  plat::HRESULT initialize = plat::S_OK;  // Initialize's answer (0 accepts the archive)
  plat::HRESULT install = plat::S_OK;     // the statuses of the three operations
  plat::HRESULT uninstall = plat::S_OK;
  plat::HRESULT launch = plat::S_OK;
  // Put into the summary by Install, Uninstall and Launch (when the launcher was given one).
  std::uint32_t flags = kPkgSucceeded;
  std::optional<std::string> name{}, title{}, version{}, type{}, extra_a{};
  // Preferences (name, value) set in the current kit context during Install.
  std::vector<std::pair<std::string, std::string>> preferences{};
  // False: the launcher does not answer SummaryHolderI.
  bool holds_summary = true;
  // When set, Install runs it (with the launcher, its context and the archive, none of them
  // referenced for it) and its status takes the place of `install`: the work a real launcher
  // does with the archive.
  std::function<plat::HRESULT(ArchiveLauncherI* launcher, QVTKRContextI* context,
                              QVTKRLComponentI* archive)>
      on_install{};
};

// What the launchers of a registration saw.
struct LauncherRecordT {
  std::vector<std::string> calls;    // "Initialize", "Install", "Uninstall", "Launch"
  std::int32_t created = 0;          // launchers made
  std::int32_t alive = 0;            // launchers not yet deleted
  bool had_summary = false;          // a summary was given before the last operation
  QVTKRContextI* context = nullptr;  // the context of the last Initialize (not referenced)
  // The archive's attributes at Install ("<absent>" when it had none), and whether the file
  // that "stageName" names existed then.
  std::string href, stage_name, full_name, source_from_cache, p2p_request, encoding;
  bool stage_existed = false;
};

inline constexpr char kAbsent[] = "<absent>";

// The launcher. It keeps the context and archive it is initialised with (referenced) and the
// summary it is given; GetContext hands out that context (or the one given by SetContext).
class TestLauncherC final
    : public ComObjectT<ComOwnCountT, ComIfT<ArchiveLauncherUnusedSlotsI, IID_ArchiveLauncherI>,
                        ComIfT<SummaryHolderI, IID_SummaryHolderI>> {
 public:
  TestLauncherC(const LauncherScriptT* script, LauncherRecordT* record);

  // SummaryHolderI only when the script says the launcher holds a summary.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override;

  plat::HRESULT Initialize(ArchiveLauncherI* parent, QVTKRContextI* context,
                           QVTKRLComponentI* archive) override;
  plat::HRESULT Install() override;
  plat::HRESULT Uninstall() override;
  plat::HRESULT Launch() override;
  plat::HRESULT GetContext(QVTKRContextI** context) override;
  plat::HRESULT GetFirstNameText(plat::BSTR* text) override;
  plat::HRESULT GetSecondNameText(plat::BSTR* text) override;

  plat::HRESULT SetSummary(PkgSummaryC* summary) override;
  plat::HRESULT GetSummary(PkgSummaryC** summary) override;

  // The context GetContext gives (referenced; null clears).
  void SetContext(QVTKRContextI* context);

 private:
  ~TestLauncherC() override;
  // Records the call and fills the summary; the status the script gives.
  plat::HRESULT Run(const char* call, plat::HRESULT status);

  const LauncherScriptT* script_;
  LauncherRecordT* record_;
  QVTKRContextI* context_ = nullptr;
  QVTKRLComponentI* archive_ = nullptr;
  PkgSummaryC* summary_ = nullptr;
};

// The registration of a launcher type for the life of the object.
class TestLauncherRegistrationC {
 public:
  TestLauncherRegistrationC(const std::string& type, LauncherScriptT script);
  // Unbinds the name and revokes the class object.
  ~TestLauncherRegistrationC();
  TestLauncherRegistrationC(const TestLauncherRegistrationC&) = delete;
  TestLauncherRegistrationC& operator=(const TestLauncherRegistrationC&) = delete;

  // The case's script, which the test may change between runs.
  LauncherScriptT& Script() { return script_; }
  LauncherRecordT& Record() { return record_; }
  // Forgets what was recorded (the launchers still alive stay counted).
  void ClearRecord();
  const std::string& Name() const { return name_; }
  const plat::CLSID& ClassId() const { return clsid_; }

 private:
  class FactoryC;

  std::string name_;
  LauncherScriptT script_;
  LauncherRecordT record_;
  plat::CLSID clsid_ = plat::GUID_NULL;
  FactoryC* factory_;
  plat::DWORD cookie_ = 0;
};

}  // namespace objects_testing
