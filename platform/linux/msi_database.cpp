// msi.dll's database functions over msitools' libmsi: databases, views, records and summary
// information behind 32-bit handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/fs.h"
#include "platform/linux/msi_internal.h"
#include "platform/linux/msi_transform.h"
#include "platform/msi.h"

namespace plat {
namespace {

using msi_internal::GErrorHolder;
using msi_internal::GObjectHolder;

// A record of our own: libmsi's rows are copied into it when fetched.
struct RecordObject {
  // The vector holds one more entry than the record has fields, so field n is at index n. nullopt
  // marks a null field, which differs from an empty string: MsiRecordGetInteger gives
  // MSI_NULL_INTEGER for both, but only null fields are skipped as parameters.
  std::vector<std::optional<std::string>> fields;  // UTF-8; field 0 is the template
};

// The libmsi database is shared with the views and summaries made from this handle, so it stays
// open until the last of them is closed. read_only chooses the open flags and makes
// MsiDatabaseCommit do nothing.
struct DatabaseObject {
  std::shared_ptr<GObjectHolder<LibmsiDatabase>> database;
  std::string linux_path;
  bool read_only = true;
};

// The query is owned here and freed when the handle goes. executed stays false until
// MsiViewExecute succeeds, and MsiViewFetch refuses to run before that.
struct ViewObject {
  std::shared_ptr<GObjectHolder<LibmsiDatabase>> database;  // kept alive while the view is
  std::unique_ptr<GObjectHolder<LibmsiQuery>> query;
  bool executed = false;
};

// Holding the database keeps it open while the summary information read from it is in use.
struct SummaryObject {
  std::shared_ptr<GObjectHolder<LibmsiDatabase>> database;
  std::unique_ptr<GObjectHolder<LibmsiSummaryInfo>> summary;
};

using HandleObject = std::variant<std::shared_ptr<DatabaseObject>, std::shared_ptr<ViewObject>,
                                  std::shared_ptr<RecordObject>, std::shared_ptr<SummaryObject>>;

// Each MSIHANDLE maps to one of the four object kinds. Get<T> returns null when the handle is
// unknown or of another kind, so a view handle passed where a record is expected fails as an
// invalid handle.
class HandleTable {
 public:
  MSIHANDLE Add(HandleObject object) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handle 0 is never given out, because MsiCloseHandle treats 0 as no handle. Numbers still in
    // use are skipped after the counter wraps: from the largest MSIHANDLE it goes to 0, which is
    // skipped, and then to 1 unless 1 is still open.
    do {
      ++next_;
    } while (next_ == 0 || objects_.count(next_) != 0);
    objects_.emplace(next_, std::move(object));
    return next_;
  }
  template <typename T>
  std::shared_ptr<T> Get(MSIHANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = objects_.find(handle);
    if (found == objects_.end()) return nullptr;
    auto* object = std::get_if<std::shared_ptr<T>>(&found->second);
    return object != nullptr ? *object : nullptr;
  }
  bool Remove(MSIHANDLE handle) {
    // The object is moved out so that its destructor, and any libmsi objects it releases, runs
    // after mutex_ is unlocked rather than while other threads wait on the table.
    HandleObject removed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = objects_.find(handle);
      if (found == objects_.end()) return false;
      removed = std::move(found->second);
      objects_.erase(found);
    }
    return true;  // the object goes here, outside the lock
  }

 private:
  std::mutex mutex_;
  std::map<MSIHANDLE, HandleObject> objects_;
  MSIHANDLE next_ = 0;
};

HandleTable& Handles() {
  // The table is created on the heap and never deleted, so it is not destroyed at process exit
  // while handles may still be closed.
  static HandleTable* table = new HandleTable();  // lives as long as the process's handles
  return *table;
}

// The thread's last failure, for MsiGetLastErrorRecord.
thread_local std::optional<RecordObject> last_error;

// Records the failure for the calling thread and returns the code, so a caller can write return
// Fail(...). Field 1 is the code in decimal, field 2 the optional text, and field 0, the template,
// is null. A later failure on the same thread replaces the record.
UINT Fail(UINT code, const std::string& what = std::string()) {
  RecordObject record;
  record.fields = {std::nullopt, std::to_string(code), what};
  last_error = std::move(record);
  return code;
}

// A failure whose error record carries Windows Installer's own error number and its fields.
UINT FailWithRecord(UINT code, int record_error, const std::vector<std::string>& fields) {
  // Field 1 holds the Installer error number and fields 2 onward the given strings, so the [2] and
  // [3] of the message texts quoted below refer to the first and second of them.
  RecordObject record;
  record.fields = {std::nullopt, std::to_string(record_error)};
  for (const std::string& field : fields) record.fields.emplace_back(field);
  last_error = std::move(record);
  return code;
}

// Converts in two steps through UTF-16. The -1 lengths make every count include the terminator,
// which pop_back then drops. Null, empty or unconvertible input gives an empty string.
std::string Utf8OfAnsi(const char* text) {
  if (text == nullptr || *text == '\0') return std::string();
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return std::string();
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}

// Mirrors Utf8OfAnsi in the other direction, with the same handling of the terminator and of
// failures.
std::string AnsiOfUtf8(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  if (units <= 0) return std::string();
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), units);
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string ansi(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), bytes, nullptr, nullptr);
  ansi.pop_back();
  return ansi;
}

// The Linux path of a Windows path in the system code page; nothing when it maps nowhere.
std::optional<std::string> LinuxPathOf(const char* windows_path) {
  // A null or empty path maps nowhere. The converted text loses its terminator before it is handed
  // to WindowsPathToLinux.
  if (windows_path == nullptr || *windows_path == '\0') return std::nullopt;
  const int units = MultiByteToWideChar(CP_ACP, 0, windows_path, -1, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, windows_path, -1, wide.data(), units);
  wide.pop_back();
  std::string linux_path;
  if (!WindowsPathToLinux(wide, &linux_path)) return std::nullopt;
  return linux_path;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies a value out in the system code page, as the A functions do.
UINT CopyOut(const std::string& utf8, char* buffer, DWORD* size) {
  // A null size is allowed only with a null buffer. Otherwise *size gets the length without the
  // NUL. For "abc": capacity 3 copies "ab" plus NUL and returns ERROR_MORE_DATA with *size 3, and
  // capacity 4 copies it all and returns ERROR_SUCCESS.
  if (size == nullptr) return buffer == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  const std::string ansi = AnsiOfUtf8(utf8);
  const DWORD capacity = *size;
  *size = static_cast<DWORD>(ansi.size());
  if (buffer == nullptr) return ERROR_SUCCESS;
  if (capacity <= ansi.size()) {
    if (capacity > 0) {
      std::memcpy(buffer, ansi.data(), capacity - 1);
      buffer[capacity - 1] = '\0';
    }
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, ansi.c_str(), ansi.size() + 1);
  return ERROR_SUCCESS;
}

// Reads every table and the summary information of the database, as a check that libmsi can
// read the file through. 0 when it can, 1 when the file is no database, 2 otherwise.
int ReadThrough(const std::string& path) {
  // Runs in the child made by RunApart, and its result becomes the child's exit status. Every
  // value is read and thrown away, so any failure of libmsi on a damaged file happens in the
  // child. A crash or timeout there makes RunApart return -1, which callers treat like any status
  // other than 0 and 1.
  GErrorHolder error;
  GObjectHolder<LibmsiDatabase> database(
      libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error.error));
  if (database.object == nullptr) return 1;
  {
    GErrorHolder summary_error;
    GObjectHolder<LibmsiSummaryInfo> summary(
        libmsi_summary_info_new(database.object, 0, &summary_error.error));
    if (summary.object != nullptr) {
      // Walks every summary property up to LIBMSI_PROPERTY_SECURITY and reads only those of string
      // type.
      for (int property = 0; property <= LIBMSI_PROPERTY_SECURITY; ++property) {
        GErrorHolder property_error;
        const LibmsiPropertyType type = libmsi_summary_info_get_property_type(
            summary.object, static_cast<LibmsiProperty>(property), &property_error.error);
        if (type == LIBMSI_PROPERTY_TYPE_STRING) {
          GErrorHolder text_error;
          libmsi_summary_info_get_string(summary.object, static_cast<LibmsiProperty>(property),
                                         &text_error.error);
        }
      }
    }
  }
  GObjectHolder<LibmsiQuery> tables(
      libmsi_query_new(database.object, "SELECT `Name` FROM `_Tables`", nullptr));
  // Once the file has opened, a missing or failing _Tables query still counts as readable.
  if (tables.object == nullptr || !libmsi_query_execute(tables.object, nullptr, nullptr)) return 0;
  std::vector<std::string> names;
  while (true) {
    GObjectHolder<LibmsiRecord> row(libmsi_query_fetch(tables.object, nullptr));
    if (row.object == nullptr) break;
    gchar* name = libmsi_record_get_string(row.object, 1);
    if (name != nullptr) names.emplace_back(name);
    g_free(name);
  }
  for (const std::string& name : names) {
    // A name containing a backtick cannot be quoted in the SQL below, so that table is not read.
    if (name.find('`') != std::string::npos) continue;
    const std::string sql = "SELECT * FROM `" + name + "`";
    GObjectHolder<LibmsiQuery> query(libmsi_query_new(database.object, sql.c_str(), nullptr));
    if (query.object == nullptr || !libmsi_query_execute(query.object, nullptr, nullptr)) continue;
    while (true) {
      GObjectHolder<LibmsiRecord> row(libmsi_query_fetch(query.object, nullptr));
      if (row.object == nullptr) break;
      const guint count = libmsi_record_get_field_count(row.object);
      for (guint i = 1; i <= count; ++i) g_free(libmsi_record_get_string(row.object, i));
    }
  }
  return 0;
}

// The summary information of a file by its Linux path, with the database it is read from.
UINT OpenSummaryOfFile(const std::string& linux_path, std::shared_ptr<SummaryObject>* summary) {
  // The file is read through in a child first, and only then opened in this process. The child
  // writes no answer, so a max_answer of 0 is enough and the answer is ignored.
  if (!IsRegularFile(linux_path)) return ERROR_OPEN_FAILED;
  std::string answer;
  const int checked = msi_internal::RunApart(
      [&linux_path](int) { return ReadThrough(linux_path); }, 0, &answer);
  // Status 1 means the file opened as no database. Any other nonzero value, including RunApart's
  // -1 after a crash or timeout, makes the package invalid.
  if (checked == 1) return ERROR_OPEN_FAILED;
  if (checked != 0) return ERROR_INSTALL_PACKAGE_INVALID;
  auto object = std::make_shared<SummaryObject>();
  GErrorHolder error;
  object->database = std::make_shared<GObjectHolder<LibmsiDatabase>>(
      libmsi_database_new(linux_path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error.error));
  if (object->database->object == nullptr) return ERROR_OPEN_FAILED;
  GErrorHolder summary_error;
  object->summary = std::make_unique<GObjectHolder<LibmsiSummaryInfo>>(
      libmsi_summary_info_new(object->database->object, 0, &summary_error.error));
  if (object->summary->object == nullptr) return ERROR_FUNCTION_FAILED;
  *summary = std::move(object);
  return ERROR_SUCCESS;
}

// The type is checked first, so a property that is not a string gives empty text.
std::string SummaryText(LibmsiSummaryInfo* summary, LibmsiProperty property) {
  GErrorHolder type_error;
  if (libmsi_summary_info_get_property_type(summary, property, &type_error.error) !=
      LIBMSI_PROPERTY_TYPE_STRING) {
    return std::string();
  }
  GErrorHolder error;
  const gchar* text = libmsi_summary_info_get_string(summary, property, &error.error);
  return text != nullptr ? std::string(text) : std::string();
}

// Likewise, a property that is not an integer gives 0.
int SummaryInt(LibmsiSummaryInfo* summary, LibmsiProperty property) {
  GErrorHolder type_error;
  if (libmsi_summary_info_get_property_type(summary, property, &type_error.error) !=
      LIBMSI_PROPERTY_TYPE_INT) {
    return 0;
  }
  GErrorHolder error;
  return libmsi_summary_info_get_int(summary, property, &error.error);
}

// Only ASCII letters are changed. It is used to compare product codes without regard to case.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The database's ProductCode, or empty.
std::string ProductCodeOf(LibmsiDatabase* database) {
  // Only the first matching row is read. A missing Property table or row gives empty.
  GObjectHolder<LibmsiQuery> query(libmsi_query_new(
      database, "SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'", nullptr));
  if (query.object == nullptr || !libmsi_query_execute(query.object, nullptr, nullptr)) {
    return std::string();
  }
  GObjectHolder<LibmsiRecord> row(libmsi_query_fetch(query.object, nullptr));
  if (row.object == nullptr) return std::string();
  gchar* value = libmsi_record_get_string(row.object, 1);
  std::string code = value != nullptr ? value : "";
  g_free(value);
  libmsi_query_close(query.object, nullptr);
  return code;
}

// ---- Transforms ------------------------------------------------------------------------------

// The largest transform file read.
constexpr std::size_t kMaxTransformBytes = 64u << 20;

// A table a transform changes: its columns as the database has them, and the transform's rows.
struct TransformTableS {
  // column_names and columns run in parallel, one index per column in the database's order. Rows
  // index their fields the same way.
  std::string name;
  std::vector<std::string> column_names;
  std::vector<msi_internal::TransformColumnS> columns;
  std::vector<msi_internal::TransformRowS> rows;
};

// The columns of the database's table; false when it has no such table.
bool DescribeTable(LibmsiDatabase* database, TransformTableS* table) {
  // Worked example: a type string starting "i4" gives a column that is neither text nor binary,
  // with 4 bytes. "s72" gives text, and since its second character is not '4', 2 bytes. A first
  // letter of v or V marks it binary. Key columns are those named by the table's primary keys.
  const std::string sql = "SELECT * FROM `" + table->name + "`";
  GObjectHolder<LibmsiQuery> query(libmsi_query_new(database, sql.c_str(), nullptr));
  if (query.object == nullptr) return false;
  GObjectHolder<LibmsiRecord> names(
      libmsi_query_get_column_info(query.object, LIBMSI_COL_INFO_NAMES, nullptr));
  GObjectHolder<LibmsiRecord> types(
      libmsi_query_get_column_info(query.object, LIBMSI_COL_INFO_TYPES, nullptr));
  GObjectHolder<LibmsiRecord> keys(
      libmsi_database_get_primary_keys(database, table->name.c_str(), nullptr));
  if (names.object == nullptr || types.object == nullptr || keys.object == nullptr) return false;
  std::vector<std::string> key_names;
  for (guint i = 1; i <= libmsi_record_get_field_count(keys.object); ++i) {
    gchar* name = libmsi_record_get_string(keys.object, i);
    key_names.emplace_back(name != nullptr ? name : "");
    g_free(name);
  }
  for (guint i = 1; i <= libmsi_record_get_field_count(names.object); ++i) {
    gchar* name = libmsi_record_get_string(names.object, i);
    gchar* type = libmsi_record_get_string(types.object, i);
    const std::string column = name != nullptr ? name : "";
    const char kind = type != nullptr ? type[0] : '\0';
    msi_internal::TransformColumnS described;
    described.key = std::find(key_names.begin(), key_names.end(), column) != key_names.end();
    described.binary = kind == 'v' || kind == 'V';
    described.text = kind == 's' || kind == 'S' || kind == 'l' || kind == 'L';
    described.bytes = type != nullptr && type[0] != '\0' && type[1] == '4' ? 4 : 2;
    g_free(name);
    g_free(type);
    // An empty column name, or one with a backtick, cannot be quoted safely into SQL, so the whole
    // table is refused.
    if (column.empty() || column.find('`') != std::string::npos) return false;
    table->column_names.push_back(column);
    table->columns.push_back(described);
  }
  return !table->columns.empty();
}

// The key values of every row of the table (integers in decimal).
bool ReadKeys(LibmsiDatabase* database, const TransformTableS& table,
              const std::vector<std::size_t>& keys, std::set<std::vector<std::string>>* present) {
  // Worked example: keys A and B of table T give SELECT `A`, `B` FROM `T`. Integer keys are stored
  // as decimal text so that they compare equal to the transform's decimal fields.
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    sql += (i == 0 ? "`" : ", `") + table.column_names[keys[i]] + "`";
  }
  sql += " FROM `" + table.name + "`";
  GObjectHolder<LibmsiQuery> query(libmsi_query_new(database, sql.c_str(), nullptr));
  if (query.object == nullptr || !libmsi_query_execute(query.object, nullptr, nullptr)) {
    return false;
  }
  while (true) {
    GObjectHolder<LibmsiRecord> row(libmsi_query_fetch(query.object, nullptr));
    if (row.object == nullptr) break;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto field = static_cast<guint>(i + 1);
      if (!table.columns[keys[i]].text) {
        values.push_back(std::to_string(libmsi_record_get_int(row.object, field)));
        continue;
      }
      gchar* text = libmsi_record_get_string(row.object, field);
      values.emplace_back(text != nullptr ? text : "");
      g_free(text);
    }
    present->insert(std::move(values));
  }
  libmsi_query_close(query.object, nullptr);
  return true;
}

// The statements of one table's rows, each prepared once.
using PreparedQueries = std::map<std::string, std::unique_ptr<GObjectHolder<LibmsiQuery>>>;

// Runs the SQL with the fields as its parameters (integer columns as integers).
bool RunWithFields(LibmsiDatabase* database, PreparedQueries* prepared, const std::string& sql,
                   const TransformTableS& table, const std::vector<std::size_t>& columns,
                   const std::vector<std::optional<std::string>>& fields) {
  // Statements are keyed by their SQL text, so rows of one table that produce the same statement
  // share one prepared query.
  std::unique_ptr<GObjectHolder<LibmsiQuery>>& query = (*prepared)[sql];
  if (!query) {
    query = std::make_unique<GObjectHolder<LibmsiQuery>>(
        libmsi_query_new(database, sql.c_str(), nullptr));
  }
  if (query->object == nullptr) return false;
  // Parameters are numbered in the order of columns. A null field is left unset and reaches the
  // statement as null.
  GObjectHolder<LibmsiRecord> parameters(libmsi_record_new(static_cast<guint>(columns.size())));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::optional<std::string>& value = fields[columns[i]];
    if (!value) continue;
    const auto field = static_cast<guint>(i + 1);
    if (table.columns[columns[i]].text) {
      libmsi_record_set_string(parameters.object, field, value->c_str());
    } else {
      // Integer fields arrive as decimal text, are parsed with strtoll and then narrowed to gint.
      libmsi_record_set_int(parameters.object, field,
                            static_cast<gint>(std::strtoll(value->c_str(), nullptr, 10)));
    }
  }
  const bool executed = libmsi_query_execute(query->object, parameters.object, nullptr);
  // The query is closed after each run so that the same prepared statement can be run again for
  // the next row.
  libmsi_query_close(query->object, nullptr);
  return executed;
}

// Reads the transform file and writes its rows into the database through libmsi's SQL.
UINT ApplyTransformRows(const DatabaseObject& object, const std::string& transform_path,
                        int error_conditions) {
  // Works in two passes: every changed table is described and its rows parsed before any row is
  // written. A bad table or malformed rows fail before the database changes; failures in the
  // second pass can leave earlier rows written.
  const std::string database_name = AnsiOfUtf8(object.linux_path);
  // 2226: "Database: [2]. Transform failed."
  const auto failed = [&database_name] {
    return FailWithRecord(ERROR_INSTALL_TRANSFORM_FAILURE, 2226, {database_name});
  };
  std::string bytes;
  {
    const int fd = ::open(transform_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(ERROR_OPEN_FAILED, transform_path);
    char buffer[65536];
    ssize_t got = 0;
    // The loop stops once more than the limit has been read, which can overshoot by up to one
    // buffer; the size check after the parse catches that.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() <= kMaxTransformBytes) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // got is negative only when the last read failed. Stopping for the size limit leaves got
    // positive.
    if (got < 0) return Fail(ERROR_OPEN_FAILED, transform_path);
  }
  msi_internal::TransformS transform;
  if (bytes.size() > kMaxTransformBytes || !msi_internal::ReadTransform(bytes, &transform)) {
    // 2246: "Database: [2]. Invalid Installer transform format."
    return FailWithRecord(ERROR_INSTALL_TRANSFORM_FAILURE, 2246, {database_name});
  }
  LibmsiDatabase* database = object.database->object;
  std::vector<TransformTableS> tables;
  for (const auto& [name, stream] : transform.tables) {
    // A table whose stream is empty changes nothing and is skipped.
    if (stream.empty()) continue;
    TransformTableS table;
    table.name = name;
    // New tables and columns, and the tables of streams, are not written here.
    if (name.empty() || name[0] == '_' || name.find('`') != std::string::npos ||
        !DescribeTable(database, &table)) {
      return failed();
    }
    if (!msi_internal::ReadTransformRows(transform, stream, table.columns, &table.rows)) {
      return FailWithRecord(ERROR_INSTALL_TRANSFORM_FAILURE, 2246, {database_name});
    }
    tables.push_back(std::move(table));
  }
  for (const TransformTableS& table : tables) {
    const std::string quoted = "`" + table.name + "`";
    std::vector<std::size_t> keys;
    std::string where;
    // Key columns in table order give the WHERE clause, as in " WHERE `A` = ? AND `B` = ?", and
    // keys keeps their indexes in the same order.
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (!table.columns[i].key) continue;
      where += (keys.empty() ? " WHERE `" : " AND `") + table.column_names[i] + "` = ?";
      keys.push_back(i);
    }
    // Rows cannot be matched in a table without a primary key, so the transform fails.
    if (keys.empty()) return failed();
    PreparedQueries prepared;
    std::set<std::vector<std::string>> present_keys;
    if (!ReadKeys(database, table, keys, &present_keys)) return failed();
    for (const msi_internal::TransformRowS& row : table.rows) {
      for (std::size_t key : keys) {
        // Every row must give every key column, since the key tuple decides whether the row
        // exists.
        if (!row.fields[key]) return failed();
      }
      std::vector<std::string> key_values;
      for (std::size_t key : keys) key_values.push_back(*row.fields[key]);
      // present_keys starts as the table's keys and is updated after each row, so later rows of
      // the same transform see earlier inserts and deletes.
      const bool exists = present_keys.count(key_values) != 0;
      // The rows of the table that the statement writes (keys not among them).
      std::vector<std::size_t> written;
      // Binary columns are never written, and only fields the row marks present count. An insert
      // writes its non-null fields, keys included; an update writes only non-key columns.
      for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (row.present[i] && !table.columns[i].binary &&
            (row.op == msi_internal::TransformRowOp::kInsert ? row.fields[i].has_value()
                                                             : !table.columns[i].key)) {
          written.push_back(i);
        }
      }
      int suppressed = 0;
      int record_error = 0;
      std::string sql;
      std::vector<std::size_t> parameters;
      switch (row.op) {
        case msi_internal::TransformRowOp::kInsert:
          if (exists) {
            suppressed = MSITRANSFORM_ERROR_ADDEXISTINGROW;
            record_error = 2250;  // "... Transform: Cannot add existing row. Table: [3]."
            break;
          }
          // Worked example: written columns A and C give INSERT INTO `T` (`A`, `C`) VALUES (?, ?).
          sql = "INSERT INTO " + quoted + " (";
          for (std::size_t i = 0; i < written.size(); ++i) {
            sql += (i == 0 ? "`" : ", `") + table.column_names[written[i]] + "`";
          }
          sql += ") VALUES (";
          for (std::size_t i = 0; i < written.size(); ++i) sql += i == 0 ? "?" : ", ?";
          sql += ")";
          parameters = written;
          break;
        case msi_internal::TransformRowOp::kDelete:
          if (!exists) {
            suppressed = MSITRANSFORM_ERROR_DELMISSINGROW;
            record_error = 2251;  // "... Cannot delete row that does not exist. Table: [3]."
            break;
          }
          sql = "DELETE FROM " + quoted + where;
          parameters = keys;
          break;
        case msi_internal::TransformRowOp::kUpdate:
          if (!exists) {
            suppressed = MSITRANSFORM_ERROR_UPDATEMISSINGROW;
            record_error = 2254;  // "... Cannot update row that does not exist. Table: [3]."
            break;
          }
          // An update with nothing to write leaves sql empty: no statement runs and the row counts
          // as applied.
          if (written.empty()) break;
          sql = "UPDATE " + quoted + " SET ";
          for (std::size_t i = 0; i < written.size(); ++i) {
            sql += (i == 0 ? "`" : ", `") + table.column_names[written[i]] + "` = ?";
          }
          sql += where;
          parameters = written;
          parameters.insert(parameters.end(), keys.begin(), keys.end());
          break;
      }
      if (record_error != 0) {
        // A row error whose flag is set in error_conditions skips that row only. Otherwise the
        // whole apply fails, with the database and table names in the record.
        if ((error_conditions & suppressed) != 0) continue;
        return FailWithRecord(ERROR_INSTALL_TRANSFORM_FAILURE, record_error,
                              {database_name, AnsiOfUtf8(table.name)});
      }
      if (!sql.empty() &&
          !RunWithFields(database, &prepared, sql, table, parameters, row.fields)) {
        return failed();
      }
      // Keeps the key set in step with what the database now holds.
      if (row.op == msi_internal::TransformRowOp::kInsert) present_keys.insert(key_values);
      if (row.op == msi_internal::TransformRowOp::kDelete) present_keys.erase(key_values);
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

namespace msi_internal {

// Uses the same child-process check as OpenSummaryOfFile, then opens the file read-only into the
// caller's holder.
unsigned OpenCheckedDatabase(const std::string& linux_path, GObjectHolder<LibmsiDatabase>* database) {
  if (!IsRegularFile(linux_path)) return ERROR_OPEN_FAILED;
  std::string answer;
  const int checked = RunApart([&linux_path](int) { return ReadThrough(linux_path); }, 0, &answer);
  if (checked == 1) return ERROR_OPEN_FAILED;
  if (checked != 0) return ERROR_INSTALL_PACKAGE_INVALID;
  GErrorHolder error;
  database->object =
      libmsi_database_new(linux_path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error.error);
  return database->object != nullptr ? ERROR_SUCCESS : ERROR_OPEN_FAILED;
}

bool LinuxPathOfAnsi(const char* windows_path, std::string* linux_path) {
  const std::optional<std::string> path = LinuxPathOf(windows_path);
  if (!path) return false;
  *linux_path = *path;
  return true;
}

}  // namespace msi_internal

UINT MsiOpenDatabaseA(const char* path, std::uintptr_t persist, MSIHANDLE* database) {
  if (path == nullptr || database == nullptr) return ERROR_INVALID_PARAMETER;
  *database = 0;
  // The patch-file bit is cleared, and what remains must be exactly read-only or transacted.
  const std::uintptr_t mode = persist & ~MSIDBOPEN_PATCHFILE;
  if (mode != MSIDBOPEN_READONLY && mode != MSIDBOPEN_TRANSACT) return ERROR_INVALID_PARAMETER;
  const std::optional<std::string> linux_path = LinuxPathOf(path);
  // The path must map to an existing regular file. The file is then read through in a child before
  // this process opens it.
  if (!linux_path || !IsRegularFile(*linux_path)) return Fail(ERROR_OPEN_FAILED, path);
  std::string answer;
  const std::string& checked_path = *linux_path;
  const int checked = msi_internal::RunApart(
      [&checked_path](int) { return ReadThrough(checked_path); }, 0, &answer);
  if (checked == 1) return Fail(ERROR_OPEN_FAILED, path);
  if (checked != 0) return Fail(ERROR_INSTALL_PACKAGE_INVALID, path);
  auto object = std::make_shared<DatabaseObject>();
  object->linux_path = *linux_path;
  object->read_only = mode == MSIDBOPEN_READONLY;
  // A patch package is a database like any other to libmsi (its own patch flag refuses files
  // that are not in a patch's storage format).
  const guint flags = object->read_only ? LIBMSI_DB_FLAGS_READONLY : LIBMSI_DB_FLAGS_TRANSACT;
  GErrorHolder error;
  // The third argument is the output file: null for read-only, the same path for transacted, so
  // that commit writes back into the opened file.
  object->database = std::make_shared<GObjectHolder<LibmsiDatabase>>(libmsi_database_new(
      linux_path->c_str(), flags, object->read_only ? nullptr : linux_path->c_str(),
      &error.error));
  if (object->database->object == nullptr) return Fail(ERROR_OPEN_FAILED, path);
  *database = Handles().Add(std::move(object));
  return ERROR_SUCCESS;
}

UINT MsiCloseHandle(MSIHANDLE handle) {
  // Closing handle 0 succeeds. A handle that is unknown, or already closed, gives
  // ERROR_INVALID_HANDLE.
  if (handle == 0) return ERROR_SUCCESS;
  return Handles().Remove(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

UINT MsiDatabaseCommit(MSIHANDLE database) {
  const auto object = Handles().Get<DatabaseObject>(database);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  // A read-only database has nothing to commit, which counts as success.
  if (object->read_only) return ERROR_SUCCESS;
  GErrorHolder error;
  if (!libmsi_database_commit(object->database->object, &error.error)) {
    return Fail(ERROR_FUNCTION_FAILED, object->linux_path);
  }
  return ERROR_SUCCESS;
}

UINT MsiDatabaseOpenViewA(MSIHANDLE database, const char* query, MSIHANDLE* view) {
  if (query == nullptr || view == nullptr) return ERROR_INVALID_PARAMETER;
  *view = 0;
  const auto object = Handles().Get<DatabaseObject>(database);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  // The query text is passed to libmsi in UTF-8. A parse failure gives ERROR_BAD_QUERY_SYNTAX,
  // with the original text in the error record.
  const std::string sql = Utf8OfAnsi(query);
  GErrorHolder error;
  auto made = std::make_shared<ViewObject>();
  made->database = object->database;
  made->query = std::make_unique<GObjectHolder<LibmsiQuery>>(
      libmsi_query_new(object->database->object, sql.c_str(), &error.error));
  if (made->query->object == nullptr) return Fail(ERROR_BAD_QUERY_SYNTAX, query);
  *view = Handles().Add(std::move(made));
  return ERROR_SUCCESS;
}

UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE record) {
  const auto object = Handles().Get<ViewObject>(view);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  GObjectHolder<LibmsiRecord> parameters;
  if (record != 0) {
    const auto given = Handles().Get<RecordObject>(record);
    if (!given) return Fail(ERROR_INVALID_HANDLE);
    // Field 0, the template, is not passed. Fields 1 to n are given as strings, and null fields
    // stay null in the parameter record.
    const guint count = given->fields.empty() ? 0 : static_cast<guint>(given->fields.size() - 1);
    parameters.object = libmsi_record_new(count);
    for (guint i = 1; i <= count; ++i) {
      if (given->fields[i]) libmsi_record_set_string(parameters.object, i, given->fields[i]->c_str());
    }
  }
  GErrorHolder error;
  if (!libmsi_query_execute(object->query->object, parameters.object, &error.error)) {
    return Fail(ERROR_FUNCTION_FAILED);
  }
  object->executed = true;
  return ERROR_SUCCESS;
}

UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record) {
  if (record == nullptr) return ERROR_INVALID_PARAMETER;
  *record = 0;
  const auto object = Handles().Get<ViewObject>(view);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  // Fetching needs a successful MsiViewExecute first.
  if (!object->executed) return Fail(ERROR_FUNCTION_FAILED);
  GErrorHolder error;
  GObjectHolder<LibmsiRecord> row(libmsi_query_fetch(object->query->object, &error.error));
  // The end of the rows is not recorded with Fail, so the thread's last error record stays as it
  // was.
  if (row.object == nullptr) return ERROR_NO_MORE_ITEMS;
  auto copy = std::make_shared<RecordObject>();
  const guint count = libmsi_record_get_field_count(row.object);
  copy->fields.resize(count + 1);
  for (guint i = 1; i <= count; ++i) {
    // Null fields stay nullopt. Every other field is stored as text, integers included, which
    // MsiRecordGetInteger parses back.
    if (libmsi_record_is_null(row.object, i)) continue;
    gchar* text = libmsi_record_get_string(row.object, i);
    copy->fields[i] = text != nullptr ? std::string(text) : std::string();
    g_free(text);
  }
  *record = Handles().Add(std::move(copy));
  return ERROR_SUCCESS;
}

MSIHANDLE MsiCreateRecord(UINT count) {
  // Too large a count gives handle 0, with no error record.
  if (count > 65535) return 0;
  auto record = std::make_shared<RecordObject>();
  record->fields.resize(count + 1);
  return Handles().Add(std::move(record));
}

UINT MsiRecordGetFieldCount(MSIHANDLE record) {
  const auto object = Handles().Get<RecordObject>(record);
  // An unknown handle gives UINT's largest value.
  if (!object) return static_cast<UINT>(-1);
  return static_cast<UINT>(object->fields.size() - 1);
}

UINT MsiRecordGetStringA(MSIHANDLE record, UINT field, char* value, DWORD* size) {
  const auto object = Handles().Get<RecordObject>(record);
  if (!object) return ERROR_INVALID_HANDLE;
  std::string text;
  // A field out of range or null reads as an empty string with success.
  if (field < object->fields.size() && object->fields[field]) text = *object->fields[field];
  return CopyOut(text, value, size);
}

int MsiRecordGetInteger(MSIHANDLE record, UINT field) {
  const auto object = Handles().Get<RecordObject>(record);
  // Returns MSI_NULL_INTEGER for a null or empty field, text that is not wholly a decimal number,
  // or a value outside 32 bits. "12x" gives null, and "-5" gives -5.
  if (!object || field >= object->fields.size() || !object->fields[field]) return MSI_NULL_INTEGER;
  const std::string& text = *object->fields[field];
  if (text.empty()) return MSI_NULL_INTEGER;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == nullptr || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    return MSI_NULL_INTEGER;
  }
  return static_cast<int>(value);
}

UINT MsiRecordSetStringA(MSIHANDLE record, UINT field, const char* value) {
  const auto object = Handles().Get<RecordObject>(record);
  if (!object) return ERROR_INVALID_HANDLE;
  if (field >= object->fields.size()) return ERROR_INVALID_PARAMETER;
  // An empty string makes the field null, so reading it back gives empty text and
  // MSI_NULL_INTEGER.
  if (value == nullptr || *value == '\0') {
    object->fields[field].reset();
  } else {
    object->fields[field] = Utf8OfAnsi(value);
  }
  return ERROR_SUCCESS;
}

UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value) {
  const auto object = Handles().Get<RecordObject>(record);
  if (!object) return ERROR_INVALID_HANDLE;
  if (field >= object->fields.size()) return ERROR_INVALID_PARAMETER;
  // Storing MSI_NULL_INTEGER makes the field null rather than storing its digits.
  if (value == MSI_NULL_INTEGER) {
    object->fields[field].reset();
  } else {
    object->fields[field] = std::to_string(value);
  }
  return ERROR_SUCCESS;
}

UINT MsiFormatRecordA(MSIHANDLE install, MSIHANDLE record, char* result, DWORD* size) {
  // Only formatting without an install handle is supported; any other install handle is refused.
  if (install != 0) return ERROR_INVALID_HANDLE;
  const auto object = Handles().Get<RecordObject>(record);
  if (!object) return ERROR_INVALID_HANDLE;
  // Every record made here has field 0, so indexing it is always in range.
  const std::string format = object->fields[0] ? *object->fields[0] : std::string();
  std::string text;
  for (std::size_t at = 0; at < format.size();) {
    if (format[at] == '[') {
      const std::size_t close = format.find(']', at + 1);
      // A group counts as a field reference only if it has 1 to 5 digits and nothing else;
      // otherwise it is copied as it stands. For the template "Error [1]: [2x]" with field 1 "5"
      // the result is "Error 5: [2x]". A null field is replaced by nothing.
      if (close != std::string::npos && close > at + 1 && close - at <= 6 &&
          format.find_first_not_of("0123456789", at + 1) == close) {
        const std::size_t field = std::strtoul(format.c_str() + at + 1, nullptr, 10);
        if (field < object->fields.size() && object->fields[field]) text += *object->fields[field];
        at = close + 1;
        continue;
      }
    }
    text += format[at++];
  }
  return CopyOut(text, result, size);
}

UINT MsiGetSummaryInformationA(MSIHANDLE database, const char* path, UINT update_count,
                               MSIHANDLE* summary) {
  // Only reading is supported, so any update count other than 0 is refused.
  if (summary == nullptr || update_count != 0) return ERROR_INVALID_PARAMETER;
  *summary = 0;
  std::shared_ptr<SummaryObject> object;
  // A database handle reuses that open database. Without one, the path is opened and checked in a
  // child like any other package.
  if (database != 0) {
    const auto open = Handles().Get<DatabaseObject>(database);
    if (!open) return Fail(ERROR_INVALID_HANDLE);
    object = std::make_shared<SummaryObject>();
    object->database = open->database;
    GErrorHolder error;
    object->summary = std::make_unique<GObjectHolder<LibmsiSummaryInfo>>(
        libmsi_summary_info_new(open->database->object, 0, &error.error));
    if (object->summary->object == nullptr) return Fail(ERROR_FUNCTION_FAILED, open->linux_path);
  } else {
    const std::optional<std::string> linux_path = LinuxPathOf(path);
    if (!linux_path) return Fail(ERROR_OPEN_FAILED, path != nullptr ? path : "");
    const UINT rc = OpenSummaryOfFile(*linux_path, &object);
    if (rc != ERROR_SUCCESS) return Fail(rc, path);
  }
  *summary = Handles().Add(std::move(object));
  return ERROR_SUCCESS;
}

UINT MsiSummaryInfoGetPropertyA(MSIHANDLE summary, UINT property, UINT* type, int* value,
                                void* /*file_time*/, char* text, DWORD* size) {
  const auto object = Handles().Get<SummaryObject>(summary);
  if (!object) return ERROR_INVALID_HANDLE;
  // Properties beyond LIBMSI_PROPERTY_SECURITY are unknown.
  if (property > LIBMSI_PROPERTY_SECURITY) return ERROR_UNKNOWN_PROPERTY;
  LibmsiSummaryInfo* info = object->summary->object;
  const auto id = static_cast<LibmsiProperty>(property);
  GErrorHolder error;
  const LibmsiPropertyType kind = libmsi_summary_info_get_property_type(info, id, &error.error);
  switch (kind) {
    case LIBMSI_PROPERTY_TYPE_INT:
      // The code page and security properties report VT_I2, and every other integer property
      // reports VT_I4.
      if (type != nullptr) {
        *type = property == LIBMSI_PROPERTY_CODEPAGE || property == LIBMSI_PROPERTY_SECURITY
                    ? VT_I2
                    : VT_I4;
      }
      if (value != nullptr) *value = SummaryInt(info, id);
      return ERROR_SUCCESS;
    case LIBMSI_PROPERTY_TYPE_STRING:
      if (type != nullptr) *type = VT_LPSTR;
      return CopyOut(SummaryText(info, id), text, size);
    // File times report only their type; the file_time argument is never written.
    case LIBMSI_PROPERTY_TYPE_FILETIME:
      if (type != nullptr) *type = VT_FILETIME;
      return ERROR_SUCCESS;
    // A property with no value reports VT_EMPTY, clears the text if given and sets a size of 0.
    default:
      if (type != nullptr) *type = VT_EMPTY;
      if (size != nullptr) *size = 0;
      if (text != nullptr) *text = '\0';
      return ERROR_SUCCESS;
  }
}

UINT MsiDatabaseApplyTransformA(MSIHANDLE database, const char* transform,
                                int error_conditions) {
  const auto object = Handles().Get<DatabaseObject>(database);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (transform == nullptr) return ERROR_INVALID_PARAMETER;
  const std::optional<std::string> linux_path = LinuxPathOf(transform);
  if (!linux_path) return Fail(ERROR_OPEN_FAILED, transform);
  std::shared_ptr<SummaryObject> summary;
  // The transform is opened as a database through OpenSummaryOfFile, so a damaged transform fails
  // in the child rather than here.
  const UINT opened = OpenSummaryOfFile(*linux_path, &summary);
  if (opened == ERROR_OPEN_FAILED) return Fail(ERROR_OPEN_FAILED, transform);
  if (opened != ERROR_SUCCESS) return Fail(ERROR_INSTALL_TRANSFORM_FAILURE, transform);
  // The validation flags sit in the upper 16 bits of the restrict property. For a value of
  // 0x01230000 the flags are 0x0123.
  const int validation =
      (SummaryInt(summary->summary->object, LIBMSI_PROPERTY_RESTRICT) >> 16) & 0xFFFF;
  if ((validation & MSITRANSFORM_VALIDATE_PRODUCT) != 0) {
    // The product code is taken from the start of the revision property, up to and including its
    // first closing brace. It is compared with the database's ProductCode after both are made
    // upper case.
    const std::string revision = SummaryText(summary->summary->object, LIBMSI_PROPERTY_UUID);
    const std::size_t close = revision.find('}');
    const std::string made_from =
        close == std::string::npos ? std::string() : Upper(revision.substr(0, close + 1));
    const std::string found = Upper(ProductCodeOf(object->database->object));
    if (made_from.empty() || made_from != found) {
      // 2746: "Transform [2] invalid for package [3]. Expected product [4], found product [5]."
      return FailWithRecord(ERROR_INSTALL_TRANSFORM_FAILURE, 2746,
                            {transform, AnsiOfUtf8(object->linux_path), AnsiOfUtf8(made_from),
                             AnsiOfUtf8(found)});
    }
  }
  return ApplyTransformRows(*object, *linux_path, error_conditions);
}

MSIHANDLE MsiGetLastErrorRecord() {
  // A thread with no recorded failure gets handle 0.
  if (!last_error) return 0;
  // The record moves into a new handle, and the thread's slot is cleared, so a second call returns
  // 0. The caller must close the handle.
  auto record = std::make_shared<RecordObject>(std::move(*last_error));
  last_error.reset();
  return Handles().Add(std::move(record));
}

}  // namespace plat
