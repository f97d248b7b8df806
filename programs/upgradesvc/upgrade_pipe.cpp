/*
 * Implements the upgrade pipe between the privileged upgrader and its user-mode partner, plus the
 * patch test both sides use. Both ends derive the pipe name from the arguments beyond the marker.
 * The privileged side calls ServePartner: it serves the pipe, admits only root or the logged-on
 * user, and installs a ClientProxyC over the pipe as the current context's client proxy.
 * IsPatchApplied asks Windows Installer first and uses that proxy only when the patch is not
 * listed locally. The partner calls AnswerPrivileged, which turns each record into its reply
 * through AnswerUpgradeRecord until the end record that SendEndRecord sends.
 */
#include "programs/upgradesvc/upgrade_pipe.h"

#include <cstring>
#include <strings.h>

#include "common/files/md5.h"
#include "common/identity/sessions.h"
#include "common/kit/msi_proxy.h"
#include "common/log/log_manager.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"
#include "common/svc_api/client_proxy.h"
#include "platform/security.h"
#include "programs/agentsvc/client_proxy.h"

namespace {

constexpr char kPartnerTimeoutText[] =
    "\1\1i\1The user-mode partner did not connect to %1$s within %2$d ms; going on without it";
constexpr char kPartnerRefusedText[] =
    "\1\1s\1Refused a client of the upgrade pipe that is neither root nor the logged-on user: %1$s";
constexpr char kPipeCreateFailedText[] = "\1\1s\1Could not create the upgrade pipe %1$s";

// MsiEnumPatchesA: (product, index, patch buffer of 39, transforms buffer, transforms size).
using MsiEnumPatchesAF = plat::UINT (*)(const char* product, plat::DWORD index, char* patch,
                                       char* transforms, plat::DWORD* transforms_size);

constexpr std::size_t kPatchBuffer = 39;
constexpr std::size_t kTransformsBuffer = 1024;

// Strictly shorter than the field, so the terminating NUL still fits: a 64-character code in a
// 64-byte field is refused.
bool FitsField(const char* text, ServiceRecordField field) {
  return text != nullptr && std::strlen(text) < field.size;
}

// Looks for the patch among Windows Installer's patches of the product, comparing codes without
// regard to case. Index by index, it stops at the first match or at the first result other than
// success or more data.
bool PatchListed(const char* product_code, const char* patch_code) {
  MsiProxyC msi;
  if (!msi.IsLoaded()) return false;
  auto enumerate = reinterpret_cast<MsiEnumPatchesAF>(msi.Entry(MsiProxyC::kMsiEnumPatchesA));
  if (enumerate == nullptr) return false;
  char patch[kPatchBuffer];
  char transforms[kTransformsBuffer];
  // As the library's callers do, the size is set once: a later call may find it lowered.
  plat::DWORD transforms_size = kTransformsBuffer - 1;
  for (plat::DWORD index = 0;; ++index) {
    std::memset(patch, 0, sizeof(patch));
    const plat::UINT result = enumerate(product_code, index, patch, transforms, &transforms_size);
    // ERROR_MORE_DATA only means the transforms did not fit; the patch code is still read. Any
    // other result, including the end of the list, means not listed.
    if (result != plat::ERROR_SUCCESS && result != plat::ERROR_MORE_DATA) return false;
    // Forces a terminator in case the library filled all 39 bytes, so strcasecmp cannot read past
    // the buffer.
    patch[kPatchBuffer - 1] = '\0';
    if (::strcasecmp(patch, patch_code) == 0) return true;
  }
}

}  // namespace

// Elements 0 to 3 (program, stage, agent, marker) are left out, so the privileged and user
// instances, whose markers differ, meet on one name. With {P, S, A, marker, "-x", "a"} the hashed
// text is "upgrader -x a"; with four elements or fewer it is "upgrader" alone.
std::string MakeUpgradePipeNameFor(const std::vector<std::string>& arguments) {
  std::string text = "upgrader";
  for (std::size_t i = 4; i < arguments.size(); ++i) text += " " + arguments[i];
  Md5C digest;
  digest.Update(text.data(), text.size());
  digest.Final();
  char hex[Md5C::kHexSize];
  digest.ToHex(hex);
  return std::string(kUpgradePipePrefix) + hex;
}

PartnerStepE AnswerUpgradeRecord(ServiceRecordC* record, UpgradeAnswersI* answers) {
  const std::int32_t code = record->Code();
  if (code == kUpgradeEndRecord) return PartnerStepE::kEnd;
  std::string product;
  // Read before the code is looked at; TextAt fails when the field has no NUL, and that failure
  // turns into a "no" answer below.
  const bool product_read = record->TextAt(upgrade_record::kProductCode, &product);
  if (code == static_cast<std::int32_t>(ServiceRecordCode::ProductInstalledRequest)) {
    // Without a readable product code the answers object is not consulted at all.
    const bool installed = product_read && answers->ProductInstalled(product);
    record->SetInt32At(0, static_cast<std::int32_t>(ServiceRecordCode::ProductInstalledReply));
    record->SetByteAt(upgrade_record::kInstalled, installed ? 1 : 0);
    return PartnerStepE::kAnswered;
  }
  if (code == kPatchAppliedRequest) {
    std::string patch;
    const bool patch_read = record->TextAt(upgrade_record::kPatchCode, &patch);
    const bool applied = product_read && patch_read && answers->PatchApplied(product, patch);
    record->SetInt32At(0, kPatchAppliedReply);
    record->SetByteAt(upgrade_record::kApplied, applied ? 1 : 0);
    return PartnerStepE::kAnswered;
  }
  // Any other code is left as it is and gets no reply, so the privileged side must not wait for
  // one.
  return PartnerStepE::kIgnored;
}

bool LocalUpgradeAnswersC::ProductInstalled(const std::string& product_code) {
  return IsProductInstalled(QVTStringC::FromText(product_code.c_str()));
}

bool LocalUpgradeAnswersC::PatchApplied(const std::string& product_code,
                                        const std::string& patch_code) {
  return IsPatchApplied(product_code.c_str(), patch_code.c_str());
}

std::string LoggedOnUserSid() {
  plat::HANDLE token = nullptr;
  // A nonzero result or no token means no logged-on user, so the result is empty and only root can
  // be a partner.
  if (GetAnyUserToken(&token) != 0 || token == nullptr) return {};
  const std::optional<plat::UserId> uid = plat::UidOfToken(token);
  plat::CloseHandle(token);
  return uid ? plat::SidTextOfUid(*uid) : std::string();
}

UpgradePipeC::UpgradePipeC(PartnerWaitC wait, PartnerConnectC connect, UpgradeAnswersI* answers)
    : wait_(std::move(wait)), connect_(connect), answers_(answers) {
  // Tests pass their own clock; without one the tick count is used.
  if (!wait_.now) wait_.now = [] { return plat::GetTickCount(); };
}

UpgradePipeC::~UpgradePipeC() {
  // Clears the context's proxy only while it is still this object's, so a proxy set by other code
  // is left in place.
  if (proxy_ && GetCurrentContext()->GetClientProxy() == proxy_.get()) {
    GetCurrentContext()->SetClientProxy(nullptr);
  }
}

bool UpgradePipeC::IsAcceptedPartner(const std::string& sid) const {
  // The empty check keeps a client whose user could not be read (empty SID) from matching when no
  // user is logged on.
  if (sid == plat::kLocalSystemSid) return true;
  return !partner_sid_.empty() && sid == partner_sid_;
}

void UpgradePipeC::ServePartner(const std::string& pipe_name) {
  pipe_.Open(pipe_name.c_str(), true);
  if (!pipe_.IsOpen()) {
    GetLogManager()->LogMessage('G', 0, kPipeCreateFailedMessage, kPipeCreateFailedText,
                                pipe_name.c_str());
    return;
  }
  // Taken after the pipe opens, so a user who logs on while the upgrader starts is still admitted.
  partner_sid_ = LoggedOnUserSid();
  // The start is taken once, so a refused client and the reopened pipe do not restart the bound.
  const plat::DWORD start = wait_.now();
  while (true) {
    std::uint32_t process_id = 0;
    // A client process ID means someone has connected; without one, only the clock is checked.
    if (pipe_.GetClientProcessId(&process_id)) {
      pipe_.WaitForClient();
      std::string sid;
      if (pipe_.GetClientUser(&sid) && IsAcceptedPartner(sid)) break;
      GetLogManager()->LogMessage('G', 0, kPartnerRefusedMessage, kPartnerRefusedText,
                                  sid.empty() ? "(unknown)" : sid.c_str());
      // A new instance, listening at once: a disconnected one would take no client until a wait
      // without a bound, and the partner may come meanwhile.
      pipe_.Open(pipe_name.c_str(), true);
      if (!pipe_.IsOpen()) {
        GetLogManager()->LogMessage('G', 0, kPipeCreateFailedMessage, kPipeCreateFailedText,
                                    pipe_name.c_str());
        return;
      }
      continue;
    }
    // Unsigned subtraction stays correct when the tick count wraps: a start of 0xFFFFFF00 and a
    // now of 0x100 give 512 ms.
    if (wait_.now() - start >= wait_.bound_ms) {
      GetLogManager()->LogMessage('G', 0, kPartnerTimeoutMessage, kPartnerTimeoutText,
                                  pipe_name.c_str(), static_cast<int>(wait_.bound_ms));
      pipe_.Close();
      return;
    }
    plat::Sleep(wait_.step_ms);
  }
  // Only an accepted partner gets here; from now on, questions asked through the context go over
  // this pipe.
  proxy_ = std::make_unique<ClientProxyC>(&pipe_);
  GetCurrentContext()->SetClientProxy(proxy_.get());
}

void UpgradePipeC::AnswerPrivileged(const std::string& pipe_name) {
  // Sleeps before every try, the first included, so with the defaults it gives up after 50 tries
  // of 200 ms, about 10 s.
  for (int attempt = 0; attempt < connect_.tries && !pipe_.IsOpen(); ++attempt) {
    plat::Sleep(connect_.sleep_ms);
    pipe_.Open(pipe_name.c_str(), false);
  }
  if (!pipe_.IsOpen()) return;
  // LocalUpgradeAnswersC::PatchApplied goes through IsPatchApplied, which would forward to a
  // context proxy; with it cleared, the local list alone decides.
  GetCurrentContext()->SetClientProxy(nullptr);
  LocalUpgradeAnswersC local;
  UpgradeAnswersI* answers = answers_ ? answers_ : &local;
  ServiceRecordC record;
  while (pipe_.ReadRecord(&record)) {
    // Counts every record read, including ignored ones and the end record.
    ++records_served_;
    const PartnerStepE step = AnswerUpgradeRecord(&record, answers);
    if (step == PartnerStepE::kEnd) break;
    // A failed write ends the conversation, because the privileged side would be left waiting for
    // a reply that never arrives.
    if (step == PartnerStepE::kAnswered && !pipe_.WriteRecord(record)) break;
  }
  pipe_.Close();
}

void UpgradePipeC::SendEndRecord(std::int32_t last_exit_code) {
  if (!pipe_.IsOpen()) return;
  ServiceRecordC record;
  record.SetInt32At(0, kUpgradeEndRecord);
  record.SetInt32At(upgrade_record::kExitCode, last_exit_code);
  // With a partner the record goes through the proxy that carried the questions; otherwise it is
  // written to the pipe directly.
  if (proxy_) {
    proxy_->Write(record);
  } else {
    pipe_.WriteRecord(record);
  }
  plat::Sleep(100);
  pipe_.Disconnect();
}

bool IsPatchApplied(const char* product_code, const char* patch_code) {
  if (!FitsField(product_code, upgrade_record::kProductCode) ||
      !FitsField(patch_code, upgrade_record::kPatchCode)) {
    return false;
  }
  // Windows Installer's own list wins; the partner is asked only when the patch is not listed
  // here.
  if (PatchListed(product_code, patch_code)) return true;
  svc_ClientProxyI* proxy = GetCurrentContext()->GetClientProxy();
  // No partner, no question: the answer is "no".
  if (proxy == nullptr) return false;
  ServiceRecordC request;
  request.SetInt32At(0, kPatchAppliedRequest);
  request.SetTextAt(upgrade_record::kProductCode, product_code);
  request.SetTextAt(upgrade_record::kPatchCode, patch_code);
  // The answer byte starts at 0, so a partner that echoes the request unchanged cannot make it
  // read as applied.
  request.SetByteAt(upgrade_record::kApplied, 0);
  ServiceRecordC reply;
  if (!proxy->Write(request) || !proxy->Read(&reply)) return false;
  // Both the reply code and the byte must agree; a reply with another code, such as 20, counts as
  // "no".
  return reply.Code() == kPatchAppliedReply && reply.ByteAt(upgrade_record::kApplied) != 0;
}
