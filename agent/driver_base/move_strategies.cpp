#include "agent/driver_base/move_strategies.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/interact_api/interactions.h"
#include "common/kit/kit_path_text.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/error_report.h"

using kit_internal::IsEmptyText;
using kit_internal::PathOfText;

namespace {

constexpr std::int32_t kMoveLogLevel = 5;

struct MoveMessageT {
  std::uint32_t id;
  const char* text;
};

// Log lines.
constexpr MoveMessageT kMoved{0xE002000B, "\1\1i\1Moved file \u201c%1$s\u201d to \u201c%2$s\u201d"};
constexpr MoveMessageT kMoveFailed{
    0xE002000C, "\1\1e\1FAILED to move file \u201c%1$s\u201d to \u201c%2$s\u201d"};
constexpr MoveMessageT kDeleted{0xE0020011, "\1\1i\1Deleted file \u201c%1$s\u201d"};
constexpr MoveMessageT kDeleteFailed{0xE0020012, "\1\1e\1FAILED to delete file \u201c%1$s\u201d"};
constexpr MoveMessageT kMoveScheduled{
    0xE002000E, "\1\1i\1Scheduled move on reboot of file \u201c%1$s\u201d to \u201c%2$s\u201d"};
constexpr MoveMessageT kMoveScheduleFailed{
    0xE002000F,
    "\1\1e\1FAILED to schedule file for move on reboot from \u201c%1$s\u201d to \u201c%2$s\u201d"};
constexpr MoveMessageT kDeleteScheduled{
    0xE0020014, "\1\1i\1Scheduled file \u201c%1$s\u201d for deletion on reboot"};
constexpr MoveMessageT kDeleteScheduleFailed{
    0xE0020015, "\1\1e\1FAILED to schedule file \u201c%1$s\u201d for deletion on reboot"};

// Errors shown to the user.
constexpr MoveMessageT kCannotMove{0xE06B02C9, "\1\1e\1Cannot move \"%1$s\" to \"%2$s\""};
constexpr MoveMessageT kCannotDelete{0xE06B02CA, "\1\1e\1Cannot delete \"%1$s\""};
constexpr MoveMessageT kCannotReplaceOnReboot{0xE06B02CC,
                                              "\1\1e\1Cannot replace \"%1$s\"\non reboot"};
constexpr MoveMessageT kCannotRemoveOnReboot{0xE06B02CD,
                                             "\1\1e\1Cannot remove \"%1$s\"\non reboot"};

constexpr std::string_view kMoveOnRebootAllowed = "False";

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

void Log(const MoveMessageT& message, const char* first) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, kMoveLogLevel, message.id, message.text,
                              TextOrEmpty(first));
}

void Log(const MoveMessageT& message, const char* first, const char* second) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, kMoveLogLevel, message.id, message.text,
                              TextOrEmpty(first), TextOrEmpty(second));
}

// The error-buffer scope of one operation. The notifier presents, and takes, every error in the
// thread's buffer; the errors the caller had recorded before the operation are set aside while
// it does, so the user sees this failure alone and the caller keeps its own. The mark drops what
// the operation recorded; the set-aside errors are put back after that (members end in reverse
// order), with new sequence numbers but their codes, severities and texts.
class MoveErrorScopeC {
 public:
  MoveErrorScopeC() = default;
  MoveErrorScopeC(const MoveErrorScopeC&) = delete;
  MoveErrorScopeC& operator=(const MoveErrorScopeC&) = delete;

  // Records the error and shows what the operation recorded through the notifier, when the
  // notice shows failures.
  void ShowFailure(const zud_MoveNoticeC& notice, const MoveMessageT& message,
                   const ArgListC& arguments) {
    if (!notice.ShowsFailures()) return;
    ReportError(message.id, message.text, arguments);
    aside_.Take(mark_.Mark());
    notice.Notifier()->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
  }

 private:
  class SetAsideC {
   public:
    SetAsideC() = default;
    SetAsideC(const SetAsideC&) = delete;
    SetAsideC& operator=(const SetAsideC&) = delete;
    ~SetAsideC() {
      if (entries_.empty()) return;
      ErrBufI* buffer = GetThreadErrorBuffer(2);
      if (buffer == nullptr) return;
      for (const EntryT& entry : entries_) buffer->AddError(entry.code, entry.severity, entry.text);
    }

    // Takes out the entries older than the mark, oldest first.
    void Take(std::uint32_t mark) {
      ErrBufI* buffer = GetThreadErrorBuffer(2);
      if (buffer == nullptr) return;
      while (buffer->GetCount() > 0 && buffer->GetEntry(0)->GetSequence() < mark) {
        const ErrEntryI* entry = buffer->GetEntry(0);
        entries_.push_back({entry->GetCode(), entry->GetSeverity(), PartsText(*entry)});
        buffer->RemoveEntry(0);
      }
    }

   private:
    struct EntryT {
      std::uint32_t code;
      std::int32_t severity;
      StringC text;
    };

    // The entry's parts joined as AddError cuts them.
    static StringC PartsText(const ErrEntryI& entry) {
      const StringC reason = entry.GetReason();
      const StringC solution = entry.GetSolution();
      if (reason.IsEmpty() && solution.IsEmpty()) return entry.GetProblem();
      const StringC separator = StringC::FromText("\1", kEncUtf8);
      return entry.GetProblem().Concat(separator).Concat(reason).Concat(separator).Concat(solution);
    }

    std::vector<EntryT> entries_;
  };

  SetAsideC aside_;  // ends last
  ErrBufMarkC mark_;
};

ArgListC PathArguments(const char* first) { return ArgListC().AddTextArg(TextOrEmpty(first)); }

ArgListC PathArguments(const char* first, const char* second) {
  return ArgListC().AddTextArg(TextOrEmpty(first)).AddTextArg(TextOrEmpty(second));
}

bool IsRegularFile(const char* path) {
  const FileNameC name = PathOfText(path);
  return GetFileService()->IsRegularFile(&name);
}

}  // namespace

// ---- zud_MoveNoticeC ---------------------------------------------------------------------------

zud_MoveNoticeC::zud_MoveNoticeC(ngi_InformInteractionI* notifier, const char* context)
    : notifier_(notifier) {
  if (context != nullptr) context_.emplace(context);
}

// ---- zud_SimpleMoveC ---------------------------------------------------------------------------

zud_SimpleMoveC::zud_SimpleMoveC(ngi_InformInteractionI* notifier, const char* context)
    : notice_(notifier, context) {}

zud_SimpleMoveC::~zud_SimpleMoveC() = default;

int zud_SimpleMoveC::Move(const char* source, const char* destination) {
  MoveErrorScopeC errors;
  bool moved = false;
  if (!IsEmptyText(source) && !IsEmptyText(destination)) {
    FileServiceI* files = GetFileService();
    const FileNameC from = PathOfText(source);
    const FileNameC to = PathOfText(destination);
    // The rename replaces a regular destination in one step: deleting it first would lose it
    // whenever the rename then failed. The destination's folder (with its parents) is made only
    // when a first rename fails, as it rarely needs to be: a file service path walk costs as
    // much as the rename itself. What the first attempt recorded is dropped.
    {
      ErrBufMarkC first_attempt;
      moved = files->Rename(&from, &to) == 0;
    }
    if (!moved) {
      const FileNameC folder = to.GetParent();
      static_cast<void>(files->CreateDirectory(&folder, true));
      moved = files->Rename(&from, &to) == 0;
    }
  }
  if (!moved) errors.ShowFailure(notice_, kCannotMove, PathArguments(source, destination));
  Log(moved ? kMoved : kMoveFailed, source, destination);
  return moved ? 1 : -1;
}

int zud_SimpleMoveC::Remove(const char* path) {
  MoveErrorScopeC errors;
  bool removed = false;
  if (!IsEmptyText(path)) {
    if (IsRegularFile(path)) {
      const FileNameC name = PathOfText(path);
      removed = GetFileService()->Delete(&name, false, true);
      if (!removed) errors.ShowFailure(notice_, kCannotDelete, PathArguments(path));
    } else {
      removed = true;  // nothing there to delete, or a folder, which stays
    }
  }
  Log(removed ? kDeleted : kDeleteFailed, path);
  return removed ? 1 : -1;
}

// ---- zud_MoveOnRebootC -------------------------------------------------------------------------

zud_MoveOnRebootC::zud_MoveOnRebootC(ngi_InformInteractionI* notifier, const char* context)
    : notice_(notifier, context) {}

zud_MoveOnRebootC::~zud_MoveOnRebootC() = default;

int zud_MoveOnRebootC::Move(const char* source, const char* destination) {
  if (IsEmptyText(destination)) return Remove(source);
  MoveErrorScopeC errors;
  if (IsEmptyText(source)) {
    Log(kMoveScheduleFailed, "", destination);
    return -1;
  }
  const FileNameC from = PathOfText(source);
  const FileNameC to = PathOfText(destination);
  if (GetFileService()->MoveOnReboot(&from, &to) != 0) {
    errors.ShowFailure(notice_, kCannotReplaceOnReboot, PathArguments(destination));
    Log(kMoveScheduleFailed, source, destination);
    return -1;
  }
  Log(kMoveScheduled, source, destination);
  return 1;
}

int zud_MoveOnRebootC::Remove(const char* path) {
  MoveErrorScopeC errors;
  if (IsEmptyText(path)) {
    Log(kDeleteScheduleFailed, "");
    return -1;
  }
  if (!IsRegularFile(path)) return 1;
  const FileNameC name = PathOfText(path);
  if (GetFileService()->DeleteOnReboot(&name) != 0) {
    errors.ShowFailure(notice_, kCannotRemoveOnReboot, PathArguments(path));
    Log(kDeleteScheduleFailed, path);
    return -1;
  }
  Log(kDeleteScheduled, path);
  return 1;
}

// ---- zud_SmartMoveC ----------------------------------------------------------------------------

zud_SmartMoveC::zud_SmartMoveC(ngi_InformInteractionI* notifier, const char* context)
    : zud_SimpleMoveC(notifier, context) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const StringC never = preferences.GetValueByName(PreferenceNames::NeverMoveOnReboot);
  if (std::string_view(Sys8StringBufC(never).Text()) == kMoveOnRebootAllowed) {
    fallback_ = std::make_unique<zud_MoveOnRebootC>(notifier, context);
  }
}

zud_SmartMoveC::~zud_SmartMoveC() = default;

int zud_SmartMoveC::Move(const char* source, const char* destination) {
  const int result = zud_SimpleMoveC::Move(source, destination);
  if (result == 1 || !fallback_) return result;
  return fallback_->Move(source, destination);
}

int zud_SmartMoveC::Remove(const char* path) {
  const int result = zud_SimpleMoveC::Remove(path);
  if (result == 1 || !fallback_) return result;
  return fallback_->Remove(path);
}
