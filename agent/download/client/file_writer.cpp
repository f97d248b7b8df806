/*
 * Checks that a download target lies below one of the agent's folders and writes received bytes
 * into it, gathering them into blocks of kWriterBlockSize. Open checks the target, opens or makes
 * the file and seeks to a start offset set beforehand. Write moves the progress and fills the
 * block, which PutDown writes and, with a digester, hands to a helper thread. SetOffset puts the
 * gathered bytes down before seeking, so each byte lands where it was sent. Close puts down the
 * rest and drains the digest thread, so the digest is complete when Close returns.
 */
#include "agent/download/client/file_writer.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "agent/download/client/block_digester.h"

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/files/file_stream.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/kit/file_helpers.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/prefs/env_preferences.h"
#include "common/runtime/error_report.h"
#include "common/runtime/paths.h"
#include "platform/fs.h"

namespace {

// The folders a download may write below.
constexpr const char* kAllowedFolders[] = {
    "TempDirectory",   "CacheDirectory", "PkgCacheDirectory", "PublicAppCache",  "PrivateAppCache",
    "CalloutAppCache", "PublicPkgCache", "PrivatePkgCache",   "CalloutPkgCache",
};

}  // namespace

bool IsDownloadTargetAllowed(const char* target) {
  if (target == nullptr || target[0] == '\0') return false;
  EnvPreferencesC preferences;
  for (const char* name : kAllowedFolders) {
    // Each folder is looked up by name in the preferences; a name with no value is skipped rather
    // than allowing every path.
    const std::string folder =
        ToSystem8(preferences.GetValueByName(StringC::FromText(name, kEncSystem8)));
    if (folder.empty()) continue;
    if (IsBelowResolvedFolder(target, ResolvedLinuxPath(folder))) return true;
  }
  return false;
}

void zud_FileWriterI::SetPosition(std::uint32_t low, std::uint32_t high) {
  // The high half is shifted above the low one; high 0x1 and low 0x10 give offset 0x100000010.
  SetOffset(static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low));
}

zud_FileWriterC::zud_FileWriterC(const char* target, ngi_ProgressInteractionI* progress,
                                 ngi_InformInteractionI* inform, ngi_StringManagerI* strings)
    : progress_(progress),
      inform_(inform),
      strings_(strings),
      target_(target != nullptr ? target : "") {
  if (progress_ != nullptr) base_position_ = progress_->GetPosition();
}

zud_FileWriterC::~zud_FileWriterC() {
  if (!closed_) Close();
}

void zud_FileWriterC::SetDigester(DigesterI* digester) {
  // Bytes already handed to the old digester are finished before its thread goes, so they are
  // never fed to the new one.
  if (digest_thread_ != nullptr) digest_thread_->Drain();
  digest_thread_.reset();
  digester_ = digester;
}

std::unique_ptr<IOStreamC> zud_FileWriterC::OpenTarget(bool keep) {
  const FileNameC path(StringC::FromText(target_.c_str(), kEncSystem8));
  return keep ? GetFileService()->OpenStream(&path, kOpenAlways, kAccessRead | kAccessWrite,
                                             kShareRead, false)
              : GetFileService()->OpenStream(&path, kOpenCreateAlways, kAccessWrite, kShareRead,
                                             false);
}

int zud_FileWriterC::Open() {
  // A second Open on an open file changes nothing, neither the offset nor the count written.
  if (file_ != nullptr) return 1;
  if (progress_ != nullptr) progress_->RefreshProgress(true);
  // Nothing is made, not even a directory, for a target outside the agent's folders.
  if (!IsDownloadTargetAllowed(target_.c_str())) {
    Fail(nullptr);
    return kWriterRefused;
  }
  // An offset above 0 is a resumed range: the file is opened keeping its content and read/write,
  // then SetOffset seeks there. Offset 0 truncates.
  const std::int64_t offset = GetOffset();
  file_ = OpenTarget(offset > 0);
  if (file_ != nullptr && offset > 0) SetOffset(offset);
  if (file_ == nullptr) {
    // The directory buffer is two longer than the target, room for the directory part and its
    // terminator.
    std::vector<char> directory(target_.size() + 2);
    std::vector<char> path(target_.begin(), target_.end());
    path.push_back('\0');
    GetDirectoryPart(path.data(), directory.data(), directory.size());
    if (directory[0] != '\0' && !IsDirectoryName(directory.data())) {
      CreateDirectoryTree(directory.data());
    }
    // The retry after making the directory opens with truncation and no seek.
    file_ = OpenTarget(false);
  }
  if (file_ == nullptr) {
    // A file that cannot be had fails the transfer; the reason stays in the error buffer.
    Fail(nullptr);
    return kWriterOpenFailed;
  }
  // Only a successful open resets the count and the ok flag, and marks the file for the destructor
  // to close.
  written_ = 0;
  SetGood(true);
  closed_ = false;
  return 1;
}

int zud_FileWriterC::Write(const void* data, std::uint32_t length) {
  if (file_ == nullptr || data == nullptr) return -1;
  if (length == 0) return 0;
  // Progress moves by the whole length as it is accepted, before the bytes reach the file.
  if (progress_ != nullptr) progress_->AdvancePosition(length);
  written_ += length;
  if (block_.capacity() < kWriterBlockSize) block_.reserve(kWriterBlockSize);
  const char* bytes = static_cast<const char*>(data);
  std::size_t left = length;
  while (left > 0) {
    // With 256000 bytes gathered, a Write of 16384 first takes 6144 to fill the 262144-byte block,
    // which is put down; the other 10240 start the next block.
    const std::size_t taken = std::min(left, kWriterBlockSize - block_.size());
    block_.insert(block_.end(), bytes, bytes + taken);
    bytes += taken;
    left -= taken;
    if (block_.size() == kWriterBlockSize && !PutDown()) {
      Fail(nullptr);
      return -1;
    }
  }
  // A failing put-down returns -1 even though the progress and the count already include all of
  // length.
  return static_cast<int>(length);
}

bool zud_FileWriterC::PutDown() {
  if (block_.empty()) return true;
  if (file_->Write(block_.data(), static_cast<std::uint32_t>(block_.size())) != 0) {
    block_.clear();
    return false;
  }
  if (digester_ == nullptr) {
    block_.clear();
    return true;
  }
  if (digest_thread_ == nullptr) {
    // The helper thread is made on the first full block, sized to kWriterBlockSize.
    digest_thread_ = std::make_unique<zud_BlockDigesterC>(digester_, kWriterBlockSize);
  }
  digest_thread_->Hand(block_);
  return true;
}

int zud_FileWriterC::Close() {
  if (closed_) return kWriterAlreadyClosed;
  if (progress_ != nullptr) progress_->RefreshProgress(true);
  if (file_ != nullptr) {
    // Bytes the system could not put down make the file incomplete.
    if (!PutDown()) Fail(nullptr);
    if (file_->Close() != 0) Fail(nullptr);
    file_.reset();
  }
  // Draining after the file is closed makes the digest complete when Close returns.
  if (digest_thread_ != nullptr) digest_thread_->Drain();
  closed_ = true;
  return 1;
}

void zud_FileWriterC::Fail(const char* text) {
  SetGood(false);
  // Without text, or without an inform interaction or a string manager, only the ok flag changes.
  if (text == nullptr || inform_ == nullptr || strings_ == nullptr) return;
  ReportErrorNoArgs(0, text);
  inform_->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
}

void zud_FileWriterC::SetOffset(std::int64_t offset) {
  // The progress follows the offset only while no byte was written since Open, and restarts its
  // rate from now at the new position.
  if (progress_ != nullptr && written_ == 0) {
    progress_->SetPosition(base_position_ + offset);
    progress_->SetRateBase(static_cast<std::int64_t>(std::time(nullptr)), progress_->GetPosition());
    progress_->RefreshProgress(true);
  }
  if (file_ != nullptr) {
    // The bytes gathered belong before the new place.
    if (!PutDown()) Fail(nullptr);
    // A seek that fails leaves nothing in the error buffer.
    const ErrBufMarkC mark;
    file_->Seek(offset, kSeekBegin);
  }
  // The offset is stored back in the sink base as two 32-bit halves, which GetOffset reads.
  krk_DataSinkC::SetPosition(static_cast<std::uint32_t>(static_cast<std::uint64_t>(offset)),
                             static_cast<std::uint32_t>(static_cast<std::uint64_t>(offset) >> 32));
}
