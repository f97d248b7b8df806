// Program groups (folders of the desktop, the Start menu, its Startup folder or its program menu,
// of the current user or of all users) and the shortcuts in them: shell links (.lnk) and internet
// shortcuts (.url), made through the shell's link objects.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com.h"
#include "platform/shell_link.h"

// The folder kinds; any other value but kGroupFolderNone is the program menu.
inline constexpr int kGroupFolderDesktop = 0;
inline constexpr int kGroupFolderStartMenu = 1;
inline constexpr int kGroupFolderStartup = 2;
inline constexpr int kGroupFolderPrograms = 3;
inline constexpr int kGroupFolderNone = 4;

// The error codes; 0 is none.
enum GroupIconErrorE : std::uint32_t {
  kGroupErrCreateFolder = 1,
  kGroupErrNotEmpty = 2,
  kGroupErrBuildPath = 3,
  kGroupErrNoGroup = 4,
  kGroupErrNoTarget = 5,
  kGroupErrNoName = 6,
  kGroupErrComInit = 14,
  kGroupErrCreateLink = 15,
  kGroupErrPersistFile = 16,
  kGroupErrFolder = 17,
  kGroupErrTarget = 18,
  kGroupErrDescription = 19,
  kGroupErrIcon = 20,
  kGroupErrWorkingDirectory = 21,
  kGroupErrArguments = 22,
  kGroupErrShowCommand = 23,
  kGroupErrSave = 24,
  kGroupErrSetUrl = 25,
  kGroupErrCreateUrl = 26,
  kGroupErrUrlLink = 27,
};

// The show modes of a shell link.
inline constexpr int kShowModeMinimised = 1;
inline constexpr int kShowModeMaximised = 2;

class GroupIconC {
 public:
  GroupIconC();
  virtual ~GroupIconC();
  GroupIconC(const GroupIconC&) = delete;
  GroupIconC& operator=(const GroupIconC&) = delete;

  // Creates the group's folders (a group "A\B" is two nested folders) below the kind's folder.
  virtual bool CreateGroup(const char* group, int kind, bool all_users);
  // A shell link (shell_link true) or an internet shortcut to the target, "<name>.lnk" or
  // "<name>.url" in the group (made when missing). Texts may be null (not set); a target or icon
  // path in double quotes loses them. `unused` is not read.
  virtual bool CreateShortcut(const char* group, const char* target, const char* name,
                              const char* icon_path, int icon_index, const char* working_directory,
                              const char* arguments, const char* description, int kind,
                              bool all_users, bool unused, int show_mode, bool shell_link);
  // Removes the group's folder: with delete_files its files first (its subfolders stay, and then
  // so does the folder); without, a group that holds anything fails with kGroupErrNotEmpty.
  virtual bool RemoveGroup(const char* group, bool delete_files, int kind, bool all_users);
  // Deletes the item "<name>.lnk" (or ".url") of the group; whether the file went is not checked.
  virtual bool RemoveItem(const char* group, const char* name, int kind, bool all_users,
                          bool unused, bool shell_link);
  // Loads "<name>.lnk" of the group into the link object (then readable through Link()).
  virtual bool LoadShortcut(const char* group, const char* name, int kind, bool all_users);
  // The kind's folder, without a trailing "\": its length, or -1 (kGroupErrFolder).
  virtual int GetFolderPath(std::string* path, int kind, bool all_users);

  std::uint32_t Error() const { return error_; }
  plat::HRESULT ComResult() const { return com_result_; }
  plat::IShellLinkA* Link() const { return link_; }

  // Splits the relative path at "\" and creates each level below the base; a level that exists
  // counts as made. The result is that of the last level. Levels "." and ".." and names holding
  // ":" or "/" are refused: a group stays inside its folder.
  static bool CreateFolders(const std::string& base, const std::string& relative);
  // The base, each "\"-separated component of the group and, for a non-empty name, the name with
  // ".lnk" (shell_link) or ".url" when with_extension. False for a component that is empty, "."
  // or "..", or holds ":" or "/".
  static bool BuildItemPath(std::string* out, const std::string& base, const char* group,
                            const char* name, bool with_extension, bool shell_link);
  // A text that begins and ends with a double quote loses both.
  static std::string Unquote(const char* text);

 protected:
  // Records the first error; false always, for returning.
  bool Fail(std::uint32_t code);
  bool Failed() const { return error_ != 0; }

 private:
  bool MakeInternetShortcut();
  bool SetShellLink(const std::string& target, const char* icon_path, int icon_index,
                    const char* working_directory, const char* arguments, const char* description,
                    int show_mode);
  bool SetInternetShortcut(const std::string& target, const char* icon_path, int icon_index,
                           const char* description);

  std::uint32_t error_ = 0;
  bool com_initialised_ = false;
  plat::IShellLinkA* link_ = nullptr;
  plat::IPersistFile* persist_ = nullptr;
  plat::IUnknown* url_ = nullptr;
  plat::IShellLinkA* url_link_ = nullptr;
  plat::IPersistFile* url_persist_ = nullptr;
  plat::HRESULT com_result_ = plat::S_OK;
};

// The agent's program groups: in a worker run per-user folders are the requester's (from its
// preferences, worked on as the requester), and each create and delete can be logged.
class KRGroupIconC : public GroupIconC {
 public:
  explicit KRGroupIconC(bool log);
  ~KRGroupIconC() override;

  bool CreateGroup(const char* group, int kind, bool all_users) override;
  bool CreateShortcut(const char* group, const char* target, const char* name,
                      const char* icon_path, int icon_index, const char* working_directory,
                      const char* arguments, const char* description, int kind, bool all_users,
                      bool unused, int show_mode, bool shell_link) override;
  bool RemoveGroup(const char* group, bool delete_files, int kind, bool all_users) override;
  int GetFolderPath(std::string* path, int kind, bool all_users) override;
  // RemoveItem with the log.
  virtual bool RemoveShortcut(const char* group, const char* name, int kind, bool all_users,
                              bool shell_link);

 private:
  bool log_;
};
