/*
 * Each operation of the worker's file service first calls the inner service as the service's
 * account. When the result counts as failure and a requester token is held, the call runs once
 * more while the thread impersonates that token. TakeRequesterToken has to come first. It
 * impersonates the client over the pipe, reads the thread's token, and keeps none when that token
 * names the process's own user. SetToken holds a primary duplicate in token_, which is closed when
 * it is replaced and on destruction. A rename that still fails falls back to copying under a
 * staged name and then deleting.
 */
#include "programs/agentsvc/launcher_file_service.h"

#include <cstring>
#include <utility>

#include "common/files/file_lister.h"
#include "common/files/file_stream.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/svc_api/client_proxy.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/security.h"

namespace {

// A Win32 error as a status: 0x8007xxxx, or the value itself when it is not positive.
std::uint32_t StatusOfWin32(plat::DWORD error) {
  // Read as signed, so 0 and values with the high bit already set pass unchanged. For example,
  // error 5 gives 0x80070005.
  const auto value = static_cast<std::int32_t>(error);
  if (value <= 0) return error;
  return 0x80070000u | (error & 0xFFFFu);
}

constexpr plat::DWORD kTokenAccess = plat::TOKEN_READ | plat::TOKEN_DUPLICATE;
// A token user that does not fit into this buffer makes ReadTokenUser fail.
constexpr plat::DWORD kTokenInfoSize = 1024;

// The user of a token into the buffer; false when it cannot be read.
bool ReadTokenUser(plat::HANDLE token, unsigned char (&buffer)[kTokenInfoSize]) {
  plat::DWORD length = 0;
  return plat::GetTokenInformation(token, plat::TokenUser, buffer, kTokenInfoSize, &length) != 0;
}

plat::PSID SidOf(unsigned char (&buffer)[kTokenInfoSize]) {
  plat::TOKEN_USER user;
  // The header is copied out of the byte buffer rather than cast. The SID it points to lies in
  // that same buffer, so it stays valid only as long as the buffer does.
  std::memcpy(&user, buffer, sizeof user);
  return user.User.Sid;
}

}  // namespace

LauncherFileServiceC::~LauncherFileServiceC() {
  if (token_) plat::CloseHandle(token_);
}

std::uint32_t LauncherFileServiceC::TakeRequesterToken(svc_ClientProxyI* proxy) {
  // Stays null unless impersonation and reading the thread's token both succeed. Null then makes
  // SetToken drop any token held before.
  plat::HANDLE thread_token = nullptr;
  if (proxy && proxy->ImpersonateClient()) {
    plat::HANDLE opened = nullptr;
    unsigned char thread_user[kTokenInfoSize];
    // The third argument, 1, opens the thread token with the process's own rights rather than the
    // impersonated client's.
    if (plat::OpenThreadToken(plat::GetCurrentThread(), kTokenAccess, 1, &opened)) {
      if (ReadTokenUser(opened, thread_user)) {
        thread_token = opened;
      } else {
        plat::CloseHandle(opened);
      }
    }
    // Reverts before anything else runs, so the checks that follow run as the service.
    proxy->Revert();
    if (thread_token) {
      // A requester under the service's own account needs no impersonation.
      plat::HANDLE process_token = nullptr;
      unsigned char process_user[kTokenInfoSize];
      // When the process token cannot be opened or read, the requester's token is kept.
      if (plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_READ, &process_token)) {
        const bool same = ReadTokenUser(process_token, process_user) &&
                          plat::EqualSid(SidOf(thread_user), SidOf(process_user));
        plat::CloseHandle(process_token);
        if (same) {
          plat::CloseHandle(thread_token);
          thread_token = nullptr;
        }
      }
    }
  }
  // SetToken keeps a duplicate, so the handle opened here is closed in every case.
  const std::uint32_t status = SetToken(thread_token);
  if (thread_token) plat::CloseHandle(thread_token);
  return status;
}

std::uint32_t LauncherFileServiceC::SetToken(plat::HANDLE token) {
  // The old token is always released first, so a failing call leaves none held.
  if (token_) plat::CloseHandle(std::exchange(token_, nullptr));
  if (!token) return 0;
  using DuplicateTokenExF =
      plat::BOOL (*)(plat::HANDLE, plat::DWORD, const plat::SECURITY_ATTRIBUTES*,
                     plat::SECURITY_IMPERSONATION_LEVEL, plat::TOKEN_TYPE, plat::HANDLE*);
  // DuplicateTokenEx is looked up at run time. A missing library or a missing function gives the
  // last error as the status.
  plat::HMODULE advapi32 = plat::LoadLibraryA("advapi32");
  auto duplicate =
      advapi32
          ? reinterpret_cast<DuplicateTokenExF>(plat::GetProcAddress(advapi32, "DuplicateTokenEx"))
          : nullptr;
  plat::DWORD error = 0;
  if (!duplicate) {
    error = plat::GetLastError();
  } else if (!duplicate(token, kTokenAccess, nullptr, plat::SecurityImpersonation,
                        plat::TokenPrimary, &token_)) {
    error = plat::GetLastError();
    // Cleared so that no handle remains after a failed duplication.
    token_ = nullptr;
  }
  if (advapi32) plat::FreeLibrary(advapi32);
  if (token_) return 0;
  // A failure with no error recorded still gives a nonzero status, from ERROR_GEN_FAILURE.
  return StatusOfWin32(error != 0 ? error : plat::ERROR_GEN_FAILURE);
}

template <typename Call, typename Succeeded>
auto LauncherFileServiceC::Retry(bool recover, Call call, Succeeded succeeded) {
  // Only with recover is the thread's error buffer used, and the position it holds is marked
  // before the first attempt.
  ErrBufI* errors = recover ? GetThreadErrorBuffer(2) : nullptr;
  const std::uint32_t mark = errors ? errors->GetMark() : 0;
  auto result = call();
  // With success, or with no token, the first result stands and nothing runs again.
  if (succeeded(result) || !token_) return result;
  // Drops the errors of the first attempt, so a second attempt that succeeds leaves none behind.
  if (errors) errors->Recover(mark);
  // A failed impersonation is not reported: the call is repeated as the service.
  plat::ImpersonateLoggedOnUser(token_);
  // The guard reverts to the service when the function returns, after the second result has been
  // built.
  struct RevertS {
    ~RevertS() { plat::RevertToSelf(); }
  } revert;
  return call();
}

template <typename Call>
auto LauncherFileServiceC::RetryOnError(Call call) {
  // Here success shows only as the error buffer's mark being unchanged. Without a buffer, the
  // first result stands.
  ErrBufI* errors = GetThreadErrorBuffer(2);
  const std::uint32_t mark = errors ? errors->GetMark() : 0;
  auto result = call();
  if (!errors || errors->GetMark() == mark || !token_) return result;
  errors->Recover(mark);
  plat::ImpersonateLoggedOnUser(token_);
  struct RevertS {
    ~RevertS() { plat::RevertToSelf(); }
  } revert;
  return call();
}

namespace {

// What counts as success, by result type. A time of 0, a negative size or a null pointer counts as
// failure.
const auto kTrue = [](bool value) { return value; };
const auto kZero = [](std::uint32_t status) { return status == 0; };
const auto kNonZeroTime = [](std::int64_t time) { return time != 0; };
const auto kNotNegative = [](std::int64_t value) { return value >= 0; };
const auto kGiven = [](const auto& pointer) { return pointer != nullptr; };

}  // namespace

std::unique_ptr<FileNameC> LauncherFileServiceC::GetShortPath(const FileNameC* path) {
  return Retry(
      true, [&] { return Inner()->GetShortPath(path); }, kGiven);
}

std::unique_ptr<FileNameC> LauncherFileServiceC::GetLongPath(const FileNameC* path) {
  return Retry(
      true, [&] { return Inner()->GetLongPath(path); }, kGiven);
}

bool LauncherFileServiceC::CanOpenForReading(const FileNameC* path) {
  return Retry(
      false, [&] { return Inner()->CanOpenForReading(path); }, kTrue);
}

bool LauncherFileServiceC::CanOpenForWriting(const FileNameC* path) {
  return Retry(
      false, [&] { return Inner()->CanOpenForWriting(path); }, kTrue);
}

bool LauncherFileServiceC::IsReadOnly(const FileNameC* path) {
  return Retry(
      false, [&] { return Inner()->IsReadOnly(path); }, kTrue);
}

bool LauncherFileServiceC::Exists(const FileNameC* path) {
  return Retry(
      false, [&] { return Inner()->Exists(path); }, kTrue);
}

bool LauncherFileServiceC::IsDirectory(const FileNameC* path) {
  return Retry(
      false, [&] { return Inner()->IsDirectory(path); }, kTrue);
}

bool LauncherFileServiceC::IsRegularFile(const FileNameC* path) {
  return Retry(
      false, [&] { return Inner()->IsRegularFile(path); }, kTrue);
}

bool LauncherFileServiceC::IsHidden(const FileNameC* path) {
  return RetryOnError([&] { return Inner()->IsHidden(path); });
}

std::int64_t LauncherFileServiceC::GetSize(const FileNameC* path, std::int32_t* file_count) {
  return Retry(
      false, [&] { return Inner()->GetSize(path, file_count); }, kNotNegative);
}

std::int64_t LauncherFileServiceC::GetModifiedTime(const FileNameC* path) {
  return Retry(
      false, [&] { return Inner()->GetModifiedTime(path); }, kNonZeroTime);
}

std::uint32_t LauncherFileServiceC::SetModifiedTime(const FileNameC* path, std::int64_t time) {
  return Retry(
      false, [&] { return Inner()->SetModifiedTime(path, time); }, kZero);
}

std::int64_t LauncherFileServiceC::GetCreatedTime(const FileNameC* path) {
  return Retry(
      false, [&] { return Inner()->GetCreatedTime(path); }, kNonZeroTime);
}

std::uint32_t LauncherFileServiceC::SetCreatedTime(const FileNameC* path, std::int64_t time) {
  return Retry(
      false, [&] { return Inner()->SetCreatedTime(path, time); }, kZero);
}

bool LauncherFileServiceC::SetReadOnly(const FileNameC* path, bool read_only) {
  return Retry(
      false, [&] { return Inner()->SetReadOnly(path, read_only); }, kTrue);
}

std::uint32_t LauncherFileServiceC::Reserved23(std::uint32_t unused1, std::uint32_t unused2) {
  return Retry(
      false, [&] { return Inner()->Reserved23(unused1, unused2); }, kZero);
}

std::int64_t LauncherFileServiceC::GetFreeSpace(const FileNameC* path) {
  return Retry(
      false, [&] { return Inner()->GetFreeSpace(path); }, kNotNegative);
}

bool LauncherFileServiceC::Delete(const FileNameC* path, bool clear_read_only, bool recursive) {
  // A path that is gone counts as deleted, and so does one in a folder the service cannot see
  // at all (a drive of the user's session): that answer is taken only where the service sees
  // the folder, else the user deletes.
  const auto deleted = [&](bool done) {
    // A false result or a null path is taken as it is. True is success only when the service can
    // see the parent folder. For example, a path on a drive of the user's session reports true as
    // gone, but its folder is not a directory for the service, so the delete is repeated as the
    // user.
    if (!done || !path) return done;
    const FileNameC folder = path->GetParent();
    return Inner()->IsDirectory(&folder);
  };
  return Retry(
      false, [&] { return Inner()->Delete(path, clear_read_only, recursive); }, deleted);
}

bool LauncherFileServiceC::CreateDirectory(const FileNameC* path, bool create_parents) {
  return Retry(
      false, [&] { return Inner()->CreateDirectory(path, create_parents); }, kTrue);
}

std::uint32_t LauncherFileServiceC::Rename(const FileNameC* source, const FileNameC* target) {
  return RenameWith(&FileServiceI::Rename, source, target);
}

std::uint32_t LauncherFileServiceC::ReplaceByRename(const FileNameC* source,
                                                    const FileNameC* target) {
  return RenameWith(&FileServiceI::ReplaceByRename, source, target);
}

std::uint32_t LauncherFileServiceC::RenameWith(RenameF rename, const FileNameC* source,
                                               const FileNameC* target) {
  const std::uint32_t status = Retry(
      false, [&] { return (Inner()->*rename)(source, target); }, kZero);
  // The fallback is used only after both attempts have failed, with a token held and both names
  // given.
  if (status == 0 || !token_ || !source || !target) return status;
  // What the service cannot move, the user may still copy and delete. The copy goes to a new
  // name beside the target, so that the target is replaced only once the source is gone: a
  // source that cannot be deleted leaves the target as it was, and only the copy is removed.
  const FileNameC folder = target->GetParent();
  // An empty unique file in the target's folder, whose name begins with the target's last
  // component and a dot.
  std::unique_ptr<FileNameC> staged = Retry(
      false,
      [&] {
        return Inner()->CreateUniqueFile(&folder, target->GetLastComponent().ConcatChar('.'),
                                         StringC(), true);
      },
      kGiven);
  if (!staged) return status;
  // When the copy fails, the staged file is removed and the copy's status is returned.
  if (const std::uint32_t copied = Copy(source, staged.get(), nullptr, nullptr)) {
    Delete(staged.get(), false, true);
    return copied;
  }
  // The delete goes through this service, so it too is retried as the user. On failure, the C
  // runtime's DOS error becomes the status and the target is left untouched.
  if (!Delete(source, false, true)) {
    const std::uint32_t failed = StatusOfWin32(static_cast<plat::DWORD>(plat::crt::GetDosErrno()));
    Delete(staged.get(), false, true);
    return failed;
  }
  // The staged copy is placed with the same kind of rename that was asked for.
  const std::uint32_t placed = Retry(
      false, [&] { return (Inner()->*rename)(staged.get(), target); }, kZero);
  if (placed != 0) {
    // The copy holds the only bytes now: back to the source's name.
    Retry(
        false, [&] { return Inner()->Rename(staged.get(), source); }, kZero);
  }
  // The placement's status is returned even when the move back to the source's name succeeds.
  return placed;
}

std::uint32_t LauncherFileServiceC::Copy(const FileNameC* source, const FileNameC* target,
                                         FileCopyProgressF progress, void* context) {
  return Retry(
      true, [&] { return Inner()->Copy(source, target, progress, context); }, kZero);
}

bool LauncherFileServiceC::IsSystem(const FileNameC* path) {
  return RetryOnError([&] { return Inner()->IsSystem(path); });
}

std::uint32_t LauncherFileServiceC::SetHidden(const FileNameC* path, bool hidden) {
  return Retry(
      true, [&] { return Inner()->SetHidden(path, hidden); }, kZero);
}

bool LauncherFileServiceC::IsLocked(const FileNameC* path) {
  // Locked only when the requester cannot open it exclusively either.
  if (!Inner()->IsLocked(path)) return false;
  if (!token_) return true;
  // The impersonation's result is not checked, and the thread reverts right after the second
  // check.
  plat::ImpersonateLoggedOnUser(token_);
  const bool locked = Inner()->IsLocked(path);
  plat::RevertToSelf();
  return locked;
}

std::unique_ptr<IOStreamC> LauncherFileServiceC::OpenStream(const FileNameC* path,
                                                            std::uint32_t mode,
                                                            std::uint32_t access,
                                                            std::uint32_t share, bool flag) {
  // Like the other calls that return pointers, errors from a first attempt that failed are dropped
  // before the retry.
  return Retry(
      true, [&] { return Inner()->OpenStream(path, mode, access, share, flag); }, kGiven);
}

std::unique_ptr<FileInfoC> LauncherFileServiceC::GetFileInfo(const FileNameC* path, bool flag) {
  return Retry(
      true, [&] { return Inner()->GetFileInfo(path, flag); }, kGiven);
}
