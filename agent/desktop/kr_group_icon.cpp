// The agent's conventions over program groups: the requester's folders and identity in a worker
// run, and the log.
#include <cstdint>
#include <memory>
#include <string>

#include "agent/desktop/group_icon.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "platform/text.h"

namespace {

constexpr std::int32_t kLogLevel = 7;

// A catalogue message id is paired with a fallback format text, and both go to LogMessage
// together.
struct GroupMessagesC {
  std::uint32_t id;
  const char* text;
};

// The positional arguments are the group, the folder text and the all-users text, in the order
// LogGroup passes them.
constexpr GroupMessagesC kCreatedGroup = {0xE00200B5,
                                          "\1\1i\1Created group \u201c%1$s\u201d %2$s %3$s"};
constexpr GroupMessagesC kCreateGroupFailed = {
    0xE00200B6, "\1\1e\1FAILED to create group \u201c%1$s\u201d %2$s %3$s"};
constexpr GroupMessagesC kCreatedIcon = {0xE00200B8,
                                         "\1\1i\1Created icon \u201c%1$s\u201d using %2$s account"};
// The failure form adds the error as an int and the component-model result as hex, matching the
// arguments at the call below.
constexpr GroupMessagesC kCreateIconFailed = {
    0xE00200B9,
    "\1\1e\1FAILED to create icon \u201c%1$s\u201d using %2$s account: error %3$d/%4$#lx"};
constexpr GroupMessagesC kDeletedGroup = {0xE00200BB,
                                          "\1\1i\1Deleted group \u201c%1$s\u201d %2$s %3$s"};
constexpr GroupMessagesC kDeleteGroupFailed = {
    0xE00200BC, "\1\1e\1FAILED to delete group \u201c%1$s\u201d %2$s %3$s"};
constexpr GroupMessagesC kDeletedIcon = {
    0xE00200BE, "\1\1i\1Deleted icon \u201c%1$s\u201d in group \u201c%2$s\u201d %3$s %4$s"};
constexpr GroupMessagesC kDeleteIconFailed = {
    0xE00200BF,
    "\1\1e\1FAILED to delete icon \u201c%1$s\u201d in group \u201c%2$s\u201d %3$s %4$s"};

// Only all-users operations log this catalogue text; per-user ones log an empty string in its
// place.
constexpr std::uint32_t kAllUsersText = 0xE00200C4;

// The catalogue's text of the message, empty when the catalogue has none.
std::string CatalogueText(std::uint32_t id) {
  // Without a log manager there is no catalogue to ask.
  log_LogManagerI* log = GetLogManager();
  if (log == nullptr) return std::string();
  // The text starts null, so the free at the end has nothing to release when the lookup never set
  // it.
  plat::BSTR text = nullptr;
  std::string result;
  if (plat::SUCCEEDED(log->GetMessageText(id, &text)) && text != nullptr) {
    // The length comes from the string itself rather than from a terminator before the text is
    // converted to the system 8-bit code page.
    result = ToSystem8(FromUtf16(std::u16string_view(text, plat::SysStringLen(text))));
  }
  // The text is freed whether or not the call succeeded, since a failing call may still have set
  // it.
  plat::SysFreeString(text);
  return result;
}

std::string FolderText(int kind) {
  switch (kind) {
    case kGroupFolderDesktop:
      return CatalogueText(0xE00200C0);
    case kGroupFolderStartMenu:
      return CatalogueText(0xE00200C1);
    case kGroupFolderStartup:
      return CatalogueText(0xE00200C2);
    case kGroupFolderPrograms:
      return CatalogueText(0xE00200C3);
    case kGroupFolderNone:
      return CatalogueText(0xE00200C5);
    // An unknown kind logs an empty folder text.
    default:
      return std::string();
  }
}

std::string AllUsersText(bool all_users) {
  return all_users ? CatalogueText(kAllUsersText) : std::string();
}

// A null name is logged as an empty string instead of reaching the formatter as null.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Per-user work in a worker run acts as the requester.
class FolderIdentityC {
 public:
  // The requester's identity is taken only for per-user work in a run that has a requester.
  // All-users work, or work without a requester, keeps the process's identity.
  explicit FolderIdentityC(bool all_users) {
    if (!all_users && HasRequester()) identity_ = std::make_unique<RequesterIdentityC>();
  }

 private:
  // The identity is held exactly as long as this object; it is null when none was taken.
  std::unique_ptr<RequesterIdentityC> identity_;
};

void LogGroup(const GroupMessagesC& message, const char* group, int kind, bool all_users) {
  GetLogManager()->LogMessage('G', kLogLevel, message.id, message.text, Text(group),
                              FolderText(kind).c_str(), AllUsersText(all_users).c_str());
}

}  // namespace

// The flag decides, for every operation, whether a log line is written afterwards.
KRGroupIconC::KRGroupIconC(bool log) : log_(log) {}

KRGroupIconC::~KRGroupIconC() = default;

bool KRGroupIconC::CreateGroup(const char* group, int kind, bool all_users) {
  bool done;
  {
    // The braces end the requester's identity before logging, so only the group operation itself
    // runs as the requester.
    FolderIdentityC identity(all_users);
    done = GroupIconC::CreateGroup(group, kind, all_users);
  }
  if (log_) LogGroup(done ? kCreatedGroup : kCreateGroupFailed, group, kind, all_users);
  return done;
}

bool KRGroupIconC::CreateShortcut(const char* group, const char* target, const char* name,
                                  const char* icon_path, int icon_index,
                                  const char* working_directory, const char* arguments,
                                  const char* description, int kind, bool all_users, bool unused,
                                  int show_mode, bool shell_link) {
  bool done;
  {
    FolderIdentityC identity(all_users);
    done = GroupIconC::CreateShortcut(group, target, name, icon_path, icon_index, working_directory,
                                      arguments, description, kind, all_users, unused, show_mode,
                                      shell_link);
  }
  if (log_) {
    // The account is "local system" only for all-users work in a run with a requester. For
    // example, a requester's per-user icon logs "current user".
    const char* account = HasRequester() && all_users ? "local system" : "current user";
    if (done) {
      GetLogManager()->LogMessage('G', kLogLevel, kCreatedIcon.id, kCreatedIcon.text, Text(name),
                                  account);
    } else {
      // The component-model result goes through uint32_t before long, so a negative value prints
      // with %#lx as its 32-bit pattern, without sign extension.
      GetLogManager()->LogMessage('G', kLogLevel, kCreateIconFailed.id, kCreateIconFailed.text,
                                  Text(name), account, static_cast<int>(Error()),
                                  static_cast<long>(static_cast<std::uint32_t>(ComResult())));
    }
  }
  return done;
}

bool KRGroupIconC::RemoveGroup(const char* group, bool delete_files, int kind, bool all_users) {
  bool done;
  {
    FolderIdentityC identity(all_users);
    done = GroupIconC::RemoveGroup(group, delete_files, kind, all_users);
  }
  // The removal is logged in the same way as creation, with the deleted or failed message.
  if (log_) LogGroup(done ? kDeletedGroup : kDeleteGroupFailed, group, kind, all_users);
  return done;
}

bool KRGroupIconC::RemoveShortcut(const char* group, const char* name, int kind, bool all_users,
                                  bool shell_link) {
  bool done;
  {
    FolderIdentityC identity(all_users);
    done = GroupIconC::RemoveItem(group, name, kind, all_users, false, shell_link);
  }
  if (log_) {
    // Icon messages take the name before the group, which is why LogGroup is not reused here.
    const GroupMessagesC& message = done ? kDeletedIcon : kDeleteIconFailed;
    GetLogManager()->LogMessage('G', kLogLevel, message.id, message.text, Text(name), Text(group),
                                FolderText(kind).c_str(), AllUsersText(all_users).c_str());
  }
  return done;
}

int KRGroupIconC::GetFolderPath(std::string* path, int kind, bool all_users) {
  // Without a requester, or for all-users folders, the base class finds the path. Otherwise the
  // requester's folders come from the user preferences.
  if (!HasRequester() || all_users) return GroupIconC::GetFolderPath(path, kind, all_users);
  path->clear();
  // No folder is not an error: the path is empty and the result is 0.
  if (kind == kGroupFolderNone) return 0;
  // Any kind other than desktop, start menu or startup, including an unknown one, reads the
  // programs key.
  const StringC& name = kind == kGroupFolderDesktop     ? PreferenceNames::szUserDesktopKey
                        : kind == kGroupFolderStartMenu ? PreferenceNames::szUserStartMenuKey
                        : kind == kGroupFolderStartup   ? PreferenceNames::szUserStartupKey
                                                        : PreferenceNames::szUserProgramKey;
  *path = ToSystem8(EnvPreferencesC().GetValueByName(name));
  while (path->size() > 3 && path->back() == '\\') path->pop_back();
  // Trailing backslashes have been trimmed while the path is longer than three characters. So
  // "C:\" keeps its backslash, while "C:\Users\x\Desktop\\" loses both. An empty value fails with
  // kGroupErrFolder.
  if (path->empty()) {
    Fail(kGroupErrFolder);
    return -1;
  }
  // The length is returned as the result, so callers treat only a negative value as failure.
  return static_cast<int>(path->size());
}
