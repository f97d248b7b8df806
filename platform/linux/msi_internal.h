// What the Windows Installer files share: libmsi's owners, and reading a file in a child process.
#pragma once

#include <libmsi.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// ---- Transforms (msi_transform.cpp) ----------------------------------------------------------
//
// A transform is an OLE compound file: its string pool (_StringPool, _StringData), one stream of
// changed rows per table (named as the database format names table streams), and summary
// information. libmsi's own application of transforms does not find the tables (it takes the
// name one byte into the marker of a table stream), so the rows are read here and written
// through libmsi's SQL.

// The streams of the compound file's root storage (storages below it are not entered), by their
// names as stored. False when the bytes are no compound file or one whose tables or chains do
// not hold together.
bool ReadCompoundStreams(std::string_view file,
                         std::vector<std::pair<std::u16string, std::string>>* streams);

// The table name of a table stream's stored name; nothing for a stream of no table.
std::optional<std::string> DecodeTableStreamName(const std::u16string& name);

// The contents of a transform: its strings (UTF-8, id i at [i]; [0] stands for no string) and
// the row streams of its tables, in the file's order.
struct TransformS {
  std::vector<std::string> strings;
  std::uint32_t bytes_per_string = 2;
  std::vector<std::pair<std::string, std::string>> tables;
};

// Reads a transform file; false for bytes that are none (no compound file, no string pool, a
// pool that does not fit its data, strings that do not convert from the pool's code page).
bool ReadTransform(std::string_view file, TransformS* transform);

// A column of the table a transform changes, as the database describes it.
struct TransformColumnS {
  bool key = false;
  bool text = false;    // a string column (its field a string id)
  bool binary = false;  // a stream column (its field a string id, the value not read)
  int bytes = 2;        // an integer column's width, 2 or 4
};

enum class TransformRowOp { kInsert, kUpdate, kDelete };

// One row of a table's stream: the fields it holds (UTF-8 text or decimal integer; nothing for
// a null field), and which columns it holds.
struct TransformRowS {
  TransformRowOp op = TransformRowOp::kUpdate;
  std::vector<std::optional<std::string>> fields;
  std::vector<bool> present;
};

// Reads the rows of a table's stream; false for a stream that does not fit the columns (a mask
// past them, a row cut short, a string id outside the pool).
bool ReadTransformRows(const TransformS& transform, std::string_view stream,
                       const std::vector<TransformColumnS>& columns,
                       std::vector<TransformRowS>* rows);

}  // namespace plat::msi_internal
