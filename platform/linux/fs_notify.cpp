// Change notifications on a folder tree over inotify: one instance per handle, non-blocking, with
// a watch on every folder of the tree and on the folders above it. The handle is signalled by any
// event that may stand for a change of the kinds asked for, and by anything after which the
// watches might no longer see every change (lost events, a refused or removed watch, the folder
// or a name leading to it moved or removed): a caller that keeps what it read from the tree
// while the handle is not signalled reads again rather than miss a change.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/linux/sync_internal.h"

namespace plat::fs {
namespace {

constexpr DWORD kKnownFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                                FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;

constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Events that end or invalidate a watch, or mean events were lost: always a change.
constexpr std::uint32_t kLossEvents = IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT;

// The events that stand for changes of the filter's kinds (name events still to be told apart by
// IN_ISDIR).
std::uint32_t EventsOfFilter(DWORD filter) {
  std::uint32_t events = 0;
  if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) events |= kNameEvents;
  if (filter &
      (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY)) {
    events |= IN_ATTRIB;
  }
  if (filter & FILE_NOTIFY_CHANGE_SIZE) events |= IN_MODIFY;
  // Setting a write time is a change of metadata (IN_ATTRIB).
  if (filter & FILE_NOTIFY_CHANGE_LAST_WRITE) events |= IN_MODIFY | IN_ATTRIB;
  if (filter & FILE_NOTIFY_CHANGE_LAST_ACCESS) events |= IN_ACCESS | IN_ATTRIB;
  return events;
}

class ChangeNotification : public HandleObject, public sync::Waitable {
 public:
  ChangeNotification(std::string linux_path, bool subtree, DWORD filter)
      : linux_path_(std::move(linux_path)),
        subtree_(subtree),
        filter_(filter),
        filter_events_(EventsOfFilter(filter)) {}

  // Sets the watches up on a new instance. 0, or the error the first call fails with.
  DWORD Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    fd_.reset(fd);
    return WatchAll();
  }

  // Resets the signal; see FindNextChangeNotification.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    Drain();
    if (root_gone_) return;
    if (broken_) {
      // A new instance in place of the old one, under the same descriptor number, so that a wait
      // that sleeps on it meanwhile keeps a valid descriptor.
      const int fresh = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fresh < 0 || ::dup3(fresh, fd_.get(), O_CLOEXEC) < 0) {
        if (fresh >= 0) ::close(fresh);
        return;
      }
      ::close(fresh);
      watches_.clear();
      broken_ = false;
      fired_ = false;
      again_ = false;
      if (WatchAll() != 0) Fire(true);
      return;
    }
    fired_ = again_;
    again_ = false;
  }

  sync::Take TryTake(std::uint32_t thread_id) override {
    return IsSignalled(thread_id) ? sync::Take::kTaken : sync::Take::kNotSignalled;
  }
  bool IsSignalled(std::uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Drain();
    // The drive's folder moved (another machine root, a drive mapped for another user): the
    // path names another folder now.
    std::string drive_root;
    if (drive_ != 0 && (!DriveRoot(drive_, &drive_root) || drive_root != drive_root_)) {
      root_gone_ = true;
      Fire(true);
    }
    return fired_;
  }

  // The drive of the path and the Linux folder it stood for when the handle was set up.
  void SetDrive(char16_t drive, std::string root) {
    drive_ = drive;
    drive_root_ = std::move(root);
  }
  void Untake(std::uint32_t) override {}
  sync::WakeSource GetWakeSource() override {
    sync::WakeSource source;
    source.fd = fd_.get();  // readable while events wait to be read
    return source;
  }

 private:
  struct Watch {
    std::string path;                     // a folder of the tree; empty for one above it
    std::vector<std::string> next_names;  // above the tree: the names that lead down to it
  };

  void Fire(bool broken) {
    if (fired_) {
      again_ = true;
    } else {
      fired_ = true;
    }
    if (broken) broken_ = true;
  }

  // The folders above the tree, each for the name below it on the way down: the path as written
  // and, where links lead elsewhere, the path the links lead to. Then the tree, each folder
  // watched before it is listed, so that an entry made meanwhile is either listed or reported.
  DWORD WatchAll() {
    WatchAbove(linux_path_);
    if (char* real = ::realpath(linux_path_.c_str(), nullptr)) {
      if (linux_path_ != real) WatchAbove(real);
      std::free(real);
    }
    struct stat before;
    if (::stat(linux_path_.c_str(), &before) != 0) return ErrorFromErrno(errno);
    const int root = ::inotify_add_watch(fd_.get(), linux_path_.c_str(),
                                         TreeEvents() | IN_ONLYDIR | IN_MASK_ADD);
    if (root < 0) return errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno);
    root_wd_ = root;
    watches_[root].path = linux_path_;
    // The folder watched is the one the path named before: a folder put in its place meanwhile
    // is a change (the names above are watched from here on).
    struct stat after;
    if (::stat(linux_path_.c_str(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
      Fire(true);
    }
    if (subtree_) WatchBelow(linux_path_, false);
    return 0;
  }

  std::uint32_t TreeEvents() const {
    return filter_events_ | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  }

  void WatchAbove(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string below = path;
    while (slash != std::string::npos && !below.empty()) {
      const std::string name = below.substr(slash + 1);
      const std::string folder = slash == 0 ? "/" : below.substr(0, slash);
      const int wd = ::inotify_add_watch(
          fd_.get(), folder.c_str(),
          kNameEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD);
      if (wd < 0) {
        Fire(true);
      } else if (!name.empty()) {
        watches_[wd].next_names.push_back(name);
      }
      if (slash == 0) break;
      below = folder;
      slash = below.rfind('/');
    }
  }

  // Watches every folder below path, not through links. A folder that appeared after the watch
  // on its parent and already holds entries may have got them unseen: that is a change.
  void WatchBelow(const std::string& path, bool appeared) {
    std::vector<std::pair<std::string, bool>> pending{{path, appeared}};
    while (!pending.empty()) {
      auto [folder, is_new] = std::move(pending.back());
      pending.pop_back();
      if (folder != path || appeared) {
        const int wd = ::inotify_add_watch(
            fd_.get(), folder.c_str(), TreeEvents() | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD);
        if (wd < 0) {
          // Gone again or replaced by a file (a change), or a watch refused (the tree is no
          // longer watched whole).
          Fire(errno != ENOENT && errno != ENOTDIR);
          continue;
        }
        watches_[wd].path = folder;
      }
      // The folder itself may be reached through a link (as its watch was); none below it is.
      const int no_follow = folder == linux_path_ ? 0 : O_NOFOLLOW;
      const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | no_follow | O_CLOEXEC);
      if (dir_fd < 0) {
        Fire(errno != ENOENT && errno != ENOTDIR);
        continue;
      }
      DIR* dir = ::fdopendir(dir_fd);
      if (dir == nullptr) {
        ::close(dir_fd);
        Fire(true);
        continue;
      }
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (is_new) Fire(false);
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st;
          is_folder = ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISDIR(st.st_mode);
        }
        if (is_folder) pending.emplace_back(folder + "/" + name, is_new);
      }
      ::closedir(dir);
    }
  }

  // Reads every event waiting and takes it in. Without events this is one read(2).
  void Drain() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      const ssize_t length = ::read(fd_.get(), buffer, sizeof buffer);
      if (length < 0 && errno == EINTR) continue;
      if (length < 0 && errno == EAGAIN) return;
      if (length <= 0) {
        Fire(true);
        return;
      }
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        TakeEvent(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void TakeEvent(const inotify_event& event) {
    if (event.mask & kLossEvents) {
      if (event.wd == root_wd_ && (event.mask & (IN_IGNORED | IN_UNMOUNT))) root_gone_ = true;
      Fire(true);
      return;
    }
    const auto watch = watches_.find(event.wd);
    if (watch == watches_.end()) return;  // an event of a watch made by an earlier instance
    const std::string name = event.len > 0 ? event.name : "";
    if (!watch->second.next_names.empty() || watch->second.path.empty()) {
      // Above the tree: only what touches the way down to it.
      bool on_the_way = event.mask & (IN_DELETE_SELF | IN_MOVE_SELF);
      for (const std::string& next : watch->second.next_names) {
        if (!name.empty() && NamesEqualNoCase(name, next)) on_the_way = true;
      }
      if (on_the_way) {
        root_gone_ = true;
        Fire(true);
      }
      if (watch->second.path.empty()) return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      if (event.wd == root_wd_) root_gone_ = true;
      // The paths of the watches below it are out of date: set up again on a reset.
      Fire(true);
      return;
    }
    const bool is_folder = event.mask & IN_ISDIR;
    if (subtree_ && is_folder && (event.mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty()) {
      WatchBelow(watch->second.path + "/" + name, true);
    }
    std::uint32_t matched = event.mask & filter_events_;
    if (matched & kNameEvents) {
      const DWORD kind = is_folder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
      if (!(filter_ & kind)) matched &= ~kNameEvents;
    }
    if (matched != 0) Fire(false);
  }

  std::mutex mutex_;
  UniqueFd fd_;
  const std::string linux_path_;
  const bool subtree_;
  const DWORD filter_;
  const std::uint32_t filter_events_;
  std::unordered_map<int, Watch> watches_;
  int root_wd_ = -1;
  bool fired_ = false;  // signalled
  bool again_ = false;  // a change came after the one that signalled
  bool broken_ = false;
  bool root_gone_ = false;
  char16_t drive_ = 0;
  std::string drive_root_;
};

std::shared_ptr<ChangeNotification> NotificationOfHandle(HANDLE handle) {
  auto notification = std::dynamic_pointer_cast<ChangeNotification>(LookUpHandle(handle));
  if (!notification) SetLastError(ERROR_INVALID_HANDLE);
  return notification;
}

HANDLE FirstChangeNotification(std::u16string_view path, bool subtree, DWORD filter) {
  if (filter == 0 || (filter & ~kKnownFilters) != 0) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  ResolvedPath resolved;
  DWORD error = Resolve(path, kResolveExact, &resolved);
  if (error == 0 && !resolved.exists) error = NotFoundError(resolved);
  if (error == 0 && !S_ISDIR(resolved.st.st_mode)) error = ERROR_DIRECTORY;
  if (error != 0) {
    Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  auto notification = std::make_shared<ChangeNotification>(resolved.linux_path, subtree, filter);
  if (resolved.parsed.kind == ParsedPath::Kind::kDrive) {
    notification->SetDrive(resolved.parsed.drive, resolved.root);
  }
  if (DWORD armed = notification->Arm()) {
    Fail(armed);
    return INVALID_HANDLE_VALUE;
  }
  return AddHandle(std::move(notification));
}

}  // namespace
}  // namespace plat::fs

namespace plat {

HANDLE FindFirstChangeNotificationW(const WCHAR* path, BOOL watch_subtree, DWORD filter) {
  if (path == nullptr) {
    fs::Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return fs::FirstChangeNotification(std::u16string_view(path, fs::WideLength(path)),
                                     watch_subtree != 0, filter);
}

HANDLE FindFirstChangeNotificationA(const char* path, BOOL watch_subtree, DWORD filter) {
  std::u16string wide;
  if (path == nullptr || !fs::AnsiToWide(path, &wide)) {
    fs::Fail(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return fs::FirstChangeNotification(wide, watch_subtree != 0, filter);
}

BOOL FindNextChangeNotification(HANDLE handle) {
  const auto notification = fs::NotificationOfHandle(handle);
  if (!notification) return 0;
  notification->Reset();
  return 1;
}

BOOL FindCloseChangeNotification(HANDLE handle) {
  if (!fs::NotificationOfHandle(handle) || !fs::RemoveHandle(handle)) {
    return fs::Fail(ERROR_INVALID_HANDLE);
  }
  return 1;
}

}  // namespace plat
