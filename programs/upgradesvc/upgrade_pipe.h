// The upgrade pipe between the privileged instance of the upgrade agent and its user-mode partner:
// its name, its records, both ends of the conversation and the patch test both instances use.
//
// The privileged instance serves the pipe and asks; the partner, in the logged-on user's session,
// answers from its own Windows Installer state whether a product is installed and whether a patch
// is applied, until the end record. Only the partner's user (the logged-on user) and root may hold
// the privileged end's connection: any other client is sent away. The privileged instance waits
// for its partner a bounded time and then goes on without it (every question is answered "no").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/svc_api/service_record.h"
#include "platform/sysinfo.h"
#include "programs/agentsvc/service_pipe.h"
#include "programs/upgradesvc/upgrade_modes.h"

class ClientProxyC;

inline constexpr char kUpgradePipePrefix[] = "\\\\.\\pipe\\QVTKRLService.upgrader.";

// The codes of the patch question (19 and 20, the product question, are the service pipe's).
inline constexpr std::int32_t kPatchAppliedRequest = 23;
inline constexpr std::int32_t kPatchAppliedReply = 24;
inline constexpr std::int32_t kUpgradeEndRecord = 2;

namespace upgrade_record {
inline constexpr ServiceRecordField kProductCode{4, 64};
inline constexpr std::size_t kInstalled = 68;  // byte, in the reply to code 19
inline constexpr ServiceRecordField kPatchCode{68, 64};
inline constexpr std::size_t kApplied = 132;  // byte, in the reply to code 23
inline constexpr std::size_t kExitCode = 4;   // int32 of the end record
}  // namespace upgrade_record

// Log messages of the pipe.
inline constexpr std::uint32_t kPartnerTimeoutMessage = 0xE1A50010;
inline constexpr std::uint32_t kPartnerRefusedMessage = 0xE1A50011;
inline constexpr std::uint32_t kPipeCreateFailedMessage = 0xE1A50012;

// "\\.\pipe\QVTKRLService.upgrader." and the MD5 (lower-case hexadecimal) of "upgrader" followed
// by one blank and each argument from element 4 on, as received.
std::string MakeUpgradePipeNameFor(const std::vector<std::string>& arguments);

// What the partner answers from.
class UpgradeAnswersI {
 public:
  virtual bool ProductInstalled(const std::string& product_code) = 0;
  virtual bool PatchApplied(const std::string& product_code, const std::string& patch_code) = 0;

 protected:
  ~UpgradeAnswersI() = default;
};

// The partner's handling of one record it read.
enum class PartnerStepE {
  kAnswered,  // the record now holds the reply to write back
  kIgnored,   // no answer (any other code)
  kEnd,       // the end record
};
// Code 19 becomes 20 with the answer byte at 68, code 23 becomes 24 with the byte at 132. A code
// field without its NUL is answered "no" (0).
PartnerStepE AnswerUpgradeRecord(ServiceRecordC* record, UpgradeAnswersI* answers);

// The answers of this process's Windows Installer state.
class LocalUpgradeAnswersC : public UpgradeAnswersI {
 public:
  bool ProductInstalled(const std::string& product_code) override;
  bool PatchApplied(const std::string& product_code, const std::string& patch_code) override;
};

// How long the privileged instance waits for its partner, looking every step. The clock is
// GetTickCount unless a test gives its own.
struct PartnerWaitC {
  plat::DWORD bound_ms = 60000;
  plat::DWORD step_ms = 200;
  std::function<plat::DWORD()> now;
};

// How often the partner tries to connect, and how long it sleeps before each try.
struct PartnerConnectC {
  int tries = 50;
  plat::DWORD sleep_ms = 200;
};

// The process's end of the upgrade pipe, in either role.
class UpgradePipeC : public UpgradePipeRolesI {
 public:
  explicit UpgradePipeC(PartnerWaitC wait = {}, PartnerConnectC connect = {},
                        UpgradeAnswersI* answers = nullptr);
  // Takes its client proxy out of the current context when it put one there.
  ~UpgradePipeC();
  UpgradePipeC(const UpgradePipeC&) = delete;
  UpgradePipeC& operator=(const UpgradePipeC&) = delete;

  // Serves the pipe and waits for the partner within the bound: a client that is neither root nor
  // the logged-on user is disconnected and logged. Connected, the proxy over the pipe becomes the
  // current context's client proxy. Without a partner the pipe is closed, logged, and the run goes
  // on without one.
  void ServePartner(const std::string& pipe_name) override;
  // Connects (PartnerConnectC) and answers every question until the end record or a failed read;
  // the context's client proxy is taken out first. Without a connection it returns at once.
  void AnswerPrivileged(const std::string& pipe_name) override;

  bool IsOpen() const { return pipe_.IsOpen(); }
  bool HasPartner() const { return proxy_ != nullptr; }
  // The number of records the partner answered or passed over (for tests).
  int RecordsServed() const { return records_served_; }

  // When the pipe is open: sends the end record with the exit code of the last patch command,
  // waits 100 ms, lets the partner read it and disconnects.
  void SendEndRecord(std::int32_t last_exit_code);

 private:
  bool IsAcceptedPartner(const std::string& sid) const;

  PartnerWaitC wait_;
  PartnerConnectC connect_;
  UpgradeAnswersI* answers_;
  ServicePipeC pipe_;
  std::unique_ptr<ClientProxyC> proxy_;
  std::string partner_sid_;
  int records_served_ = 0;
};

// The SID text of the logged-on user the partner runs as (the console's, else any session's);
// empty when no user is logged on.
std::string LoggedOnUserSid();

// True when the patch is applied to the product: Windows Installer's list of the product's
// patches, else (with a partner) the partner's answer. Codes that do not fit their 64-byte fields
// are not asked.
bool IsPatchApplied(const char* product_code, const char* patch_code);
