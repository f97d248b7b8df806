#include "programs/agentsvc/service_pipe.h"

#include <chrono>
#include <cstring>

#include "common/interact_api/interaction_manager.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/process_services.h"
#include "common/svc_api/service_record.h"
#include "platform/pipe.h"
#include "platform/security.h"
#include "platform/sync.h"

namespace {

constexpr plat::DWORD kPipeBufferSize = 2 * kServiceRecordSize;
constexpr plat::DWORD kPipeTimeoutMs = 1000;
constexpr plat::DWORD kWaitStepMs = 200;
constexpr std::size_t kSpareSize = 256;

}  // namespace

void ServicePipeC::Open(const char* name, bool server) {
  server_ = server;
  Close();
  // Every user may connect: the requester runs as the user, the service as LocalSystem.
  plat::SECURITY_DESCRIPTOR descriptor;
  plat::InitializeSecurityDescriptor(&descriptor, plat::SECURITY_DESCRIPTOR_REVISION);
  plat::SetSecurityDescriptorDacl(&descriptor, 1, nullptr, 0);
  plat::SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = &descriptor;
  attributes.bInheritHandle = 1;
  plat::HANDLE handle;
  if (server) {
    handle =
        plat::CreateNamedPipeA(name, plat::PIPE_ACCESS_DUPLEX,
                               plat::PIPE_TYPE_BYTE | plat::PIPE_READMODE_BYTE | plat::PIPE_WAIT,
                               plat::PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize,
                               kPipeTimeoutMs, &attributes);
  } else {
    handle = plat::CreateFileA(name, plat::GENERIC_READ | plat::GENERIC_WRITE, 0, nullptr,
                               plat::OPEN_EXISTING, 0, nullptr);
  }
  handle_ = handle == plat::INVALID_HANDLE_VALUE ? nullptr : handle;
}

void ServicePipeC::Close() {
  if (handle_) plat::CloseHandle(handle_);
  handle_ = nullptr;
}

void ServicePipeC::WaitForClient() {
  if (!server_ || !handle_) return;
  // A client that came before the call is connected already; that is fine.
  plat::ConnectNamedPipe(handle_, nullptr);
}

void ServicePipeC::Disconnect() {
  if (!server_ || !handle_) return;
  // A client that has gone, or never reads, lets the flush fail (or end at the layer's bound);
  // the instance is disconnected in any case, so that it takes the next client.
  plat::FlushFileBuffers(handle_);
  plat::DisconnectNamedPipe(handle_);
}

bool ServicePipeC::ImpersonateClient() {
  if (!server_ || !handle_) return true;
  return plat::ImpersonateNamedPipeClient(handle_) != 0;
}

bool ServicePipeC::Revert() {
  if (!server_) return true;
  return plat::RevertToSelf() != 0;
}

bool ServicePipeC::WriteRecord(const ServiceRecordC& record) {
  if (!handle_) return true;
  plat::DWORD written = 0;
  return plat::WriteFile(handle_, record.Data(), static_cast<plat::DWORD>(record.Size()), &written,
                         nullptr) != 0 &&
         written == record.Size();
}

bool ServicePipeC::ReadRecord(ServiceRecordC* record) {
  record->Clear();
  // With no pipe there is no record: an empty one would read as a context reply.
  if (!handle_) return false;
  WaitForData();
  // The other end's record may arrive in pieces: read until it is whole.
  std::size_t have = 0;
  while (have < record->Size()) {
    plat::DWORD got = 0;
    if (!plat::ReadFile(handle_, record->Data() + have,
                        static_cast<plat::DWORD>(record->Size() - have), &got, nullptr) ||
        got == 0) {
      record->Clear();
      return false;
    }
    have += got;
  }
  return true;
}

void ServicePipeC::WaitForData() {
  if (!handle_) return;
  for (;;) {
    plat::DWORD available = 0;
    if (!plat::PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
      return;
    }
    // The pipe's handle is waited on with the thread's input: a reply is taken as it comes, not
    // at the next step.
    plat::MsgWaitForMultipleObjects(1, &handle_, 0, kWaitStepMs, plat::QS_ALLINPUT);
    plat::MSG message;
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
      if (message.message == plat::WM_QUIT) {
        // Left for the thread's own loop.
        plat::PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      KRContextC* context = GetCurrentContext();
      if (context->HasInteractionManager()) {
        context->GetInteractionManager()->DispatchWindowMessage(&message);
      } else {
        plat::TranslateMessage(&message);
        plat::DispatchMessageA(&message);
      }
    }
  }
}

bool ServicePipeC::ReadRecordWithin(ServiceRecordC* record, plat::DWORD timeout_ms,
                                    plat::HANDLE cancel) {
  record->Clear();
  if (!server_ || !handle_) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::size_t have = 0;
  while (have < record->Size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The handle is signalled once a read would not wait: data came, or the client went.
    const plat::HANDLE handles[] = {handle_, cancel};
    if (plat::WaitForMultipleObjects(cancel ? 2 : 1, handles, 0,
                                     static_cast<plat::DWORD>(left.count())) !=
        plat::WAIT_OBJECT_0) {
      break;
    }
    plat::DWORD got = 0;
    if (!plat::ReadFile(handle_, record->Data() + have,
                        static_cast<plat::DWORD>(record->Size() - have), &got, nullptr) ||
        got == 0) {
      break;
    }
    have += got;
  }
  if (have == record->Size()) return true;
  record->Clear();
  return false;
}

bool ServicePipeC::GetClientProcessId(std::uint32_t* process_id) const {
  if (!server_ || !handle_) return false;
  plat::ULONG id = 0;
  if (!plat::GetNamedPipeClientProcessId(handle_, &id)) return false;
  *process_id = id;
  return true;
}

bool ServicePipeC::GetClientUser(std::string* sid) {
  if (!server_ || !handle_ || !plat::ImpersonateNamedPipeClient(handle_)) return false;
  *sid = plat::CurrentTokenSidText();
  return plat::RevertToSelf() != 0;
}

bool ServicePipeC::GetServerUser(std::string* sid) const {
  return !server_ && handle_ && plat::GetNamedPipeServerUserSid(handle_, sid);
}

void ServicePipeC::HandOverTo(ServicePipeC* other) {
  other->Close();
  other->server_ = server_;
  other->handle_ = handle_;
  handle_ = nullptr;
}

void ServicePipeC::ReserveSpareMemory() { spare_ = std::make_unique<char[]>(kSpareSize); }

namespace {

constinit ProcessServiceKeyT kServicePipeKey{"service pipe"};

}  // namespace

ServicePipeC& GetServicePipe() { return ProcessServicesC::Get<ServicePipeC>(kServicePipeKey); }
