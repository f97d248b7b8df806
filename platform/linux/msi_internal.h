// What the Windows Installer files share: libmsi's owners, and reading a file in a child process.
#pragma once

#include <libmsi.h>

#include <functional>
#include <string>

namespace plat::msi_internal {

// Owners of libmsi's objects and errors.
template <typename Object>
struct GObjectHolder {
  Object* object = nullptr;
  GObjectHolder() = default;
  explicit GObjectHolder(Object* o) : object(o) {}
  GObjectHolder(const GObjectHolder&) = delete;
  GObjectHolder& operator=(const GObjectHolder&) = delete;
  ~GObjectHolder() {
    if (object != nullptr) g_object_unref(object);
  }
};

struct GErrorHolder {
  GError* error = nullptr;
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
};

// The longest a reading apart may take.
inline constexpr int kApartTimeoutMs = 30000;

// Runs the work in a child process of its own, so that a crash or a hang of libmsi on a hostile
// file ends only the child. The work writes its answer (at most max_answer bytes) to the
// descriptor it is given and returns the child's exit status. The child's status, with *answer
// filled, or -1 when it crashed, ran out of time or answered too much.
int RunApart(const std::function<int(int answer_fd)>& work, std::size_t max_answer,
             std::string* answer);

// Opens the database at the Linux path read-only once it was read through in a child process:
// ERROR_SUCCESS, ERROR_OPEN_FAILED (no regular file, or no database) or
// ERROR_INSTALL_PACKAGE_INVALID (libmsi could not read it through).
unsigned OpenCheckedDatabase(const std::string& linux_path, GObjectHolder<LibmsiDatabase>* database);

// The Linux path of a Windows path in the system code page; false when it maps nowhere.
bool LinuxPathOfAnsi(const char* windows_path, std::string* linux_path);

// Writes all the bytes; false on a failure.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace plat::msi_internal
