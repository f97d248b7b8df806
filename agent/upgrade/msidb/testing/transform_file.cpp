/*
 * Produces Windows Installer transform files with no Windows tools, and helps tests compare and
 * edit databases. DiffDatabases reads two databases through libmsi and turns each shared table
 * with a matching schema into TransformTableS rows of inserts, updates and deletes. WriteTransform
 * encodes those rows into one stream per table, filling a single string pool as it goes. It then
 * appends the pool, string data and summary information, and BuildCompoundFile lays every stream
 * out as a compound file. ApplyTransform applies the result through the platform's Msi* calls, and
 * ChangeDatabaseWithLibmsi edits a database from a forked child.
 */
#include "agent/upgrade/msidb/testing/transform_file.h"

#include <libmsi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "platform/fs.h"
#include "platform/msi.h"
#include "platform/text.h"

namespace msidb_testing {
namespace {

// ---- Little-endian output ------------------------------------------------------------------

void Put16(std::string* out, std::uint32_t value) {
  // Writes the low byte first and keeps only the low 16 bits of value.
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string* out, std::uint32_t value) {
  // For example, 0x00020006 becomes the bytes 06 00 02 00.
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Zero-fills to the next multiple. A string already at a multiple, including an empty one, is left
// unchanged.
void PadTo(std::string* out, std::size_t multiple) {
  while (out->size() % multiple != 0) out->push_back('\0');
}

// ---- Compound file ---------------------------------------------------------------------------

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kMiniSectorSize = 64;
// Streams shorter than this go into 64-byte mini sectors; longer ones get whole 512-byte sectors.
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// Each 4-byte FAT entry names one sector, so a 512-byte FAT sector covers 128 sectors.
constexpr std::uint32_t kEntriesPerSector = kSectorSize / 4;

// Directory order: the shorter name first, names of one length by their upper-case characters.
bool DirectoryLess(const std::u16string& a, const std::u16string& b) {
  // Length is compared first, so "Zz" sorts before "abc". Only ASCII a-z are folded to upper case,
  // so "ab" and "AB" compare equal.
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 32 : a[i];
    const char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 32 : b[i];
    if (x != y) return x < y;
  }
  return false;
}

// Holds one directory entry before encoding. left, right and child are indexes into the entry
// vector, and start plus size locate the data in the FAT or the mini FAT.
struct DirectoryEntryS {
  std::u16string name;
  std::uint8_t type = 0;  // 2 stream, 5 root
  std::uint32_t left = kNoStream;
  std::uint32_t right = kNoStream;
  std::uint32_t child = kNoStream;
  std::uint32_t start = kEndOfChain;
  std::uint32_t size = 0;
};

// Produces exactly 128 bytes. The name is zero-padded to 64 bytes, followed by its byte length
// including a terminator: "Root Entry", at 10 characters, gives 22. An unused entry (type 0) gets
// length 0.
std::string EncodeDirectoryEntry(const DirectoryEntryS& entry, const unsigned char* object_class) {
  std::string out;
  for (char16_t c : entry.name) Put16(&out, c);
  out.resize(64, '\0');
  Put16(&out, entry.type == 0 ? 0 : static_cast<std::uint32_t>(entry.name.size() + 1) * 2);
  out.push_back(static_cast<char>(entry.type));
  out.push_back(1);  // black
  Put32(&out, entry.left);
  Put32(&out, entry.right);
  Put32(&out, entry.child);
  for (int i = 0; i < 16; ++i) out.push_back(object_class != nullptr ? object_class[i] : 0);
  out.append(4 + 8 + 8, '\0');  // state bits, creation and modification times
  Put32(&out, entry.start);
  Put32(&out, entry.size);
  Put32(&out, 0);
  return out;
}

// Links the sorted entries [first, last) into a balanced tree; its root, or kNoStream.
std::uint32_t LinkTree(std::vector<DirectoryEntryS>* entries, const std::vector<std::uint32_t>& order,
                       std::size_t first, std::size_t last) {
  // The middle entry becomes the root, and each half is linked recursively. With five sorted
  // entries, position 2 is the root, 1 is its left child with 0 below it, and 4 is its right child
  // with 3 below it. The returned value is an entry index, not a position.
  if (first >= last) return kNoStream;
  const std::size_t middle = first + (last - first) / 2;
  DirectoryEntryS& entry = (*entries)[order[middle]];
  entry.left = LinkTree(entries, order, first, middle);
  entry.right = LinkTree(entries, order, middle + 1, last);
  return order[middle];
}

// Appends a chain of count sectors starting at the table's end; the first sector's number.
std::uint32_t AppendChain(std::vector<std::uint32_t>* table, std::size_t count) {
  // Sector numbers equal table indexes because data is appended to the output in the same order
  // the chains are appended. For example, a table of size 3 and count 2 pushes {4, kEndOfChain}
  // and returns 3. A count of 0 adds nothing and returns kEndOfChain.
  if (count == 0) return kEndOfChain;
  const auto first = static_cast<std::uint32_t>(table->size());
  for (std::size_t i = 0; i < count; ++i) {
    table->push_back(i + 1 == count ? kEndOfChain : static_cast<std::uint32_t>(table->size() + 1));
  }
  return first;
}

// Rounds up: 4097 bytes in 512-byte sectors need 9 sectors, and 0 bytes need 0.
std::size_t SectorsFor(std::size_t bytes, std::size_t sector) { return (bytes + sector - 1) / sector; }

// ---- Transform contents ----------------------------------------------------------------------

int CharacterCode(char c) {
  // Maps the 64 characters that can be packed into stream names to 0..63. Any other character
  // gives -1.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  if (c == '.') return 62;
  if (c == '_') return 63;
  return -1;
}

// Column types are identified by their first character. IntegerBytes returns 4 only when the
// second character is '4', so "i2" and a bare "i" both use 2 bytes.
bool IsBinary(const std::string& type) { return !type.empty() && (type[0] == 'v' || type[0] == 'V'); }
bool IsInteger(const std::string& type) {
  return !type.empty() && (type[0] == 'i' || type[0] == 'I');
}
int IntegerBytes(const std::string& type) { return type.size() > 1 && type[1] == '4' ? 4 : 2; }

// The transform's strings: ids from 1 in order of first use, each with its use count.
class StringPoolC {
 public:
  // An absent or empty string is id 0 and is not counted. Ids start at 1, so id - 1 indexes
  // strings_ and counts_. Repeated text only raises its count.
  std::uint32_t Id(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    const auto found = ids_.find(*text);
    if (found != ids_.end()) {
      ++counts_[found->second - 1];
      return found->second;
    }
    strings_.push_back(*text);
    counts_.push_back(1);
    const auto id = static_cast<std::uint32_t>(strings_.size());
    ids_.emplace(*text, id);
    return id;
  }
  // Writes the codepage first, then one 4-byte entry of length and count per string in id order.
  // Counts are capped at 0xFFFF, and a long string's entry takes 8 bytes.
  std::string Pool(std::uint32_t codepage) const {
    std::string pool;
    Put32(&pool, codepage);
    for (std::size_t i = 0; i < strings_.size(); ++i) {
      const auto length = static_cast<std::uint32_t>(strings_[i].size());
      const std::uint32_t count = std::min<std::uint32_t>(counts_[i], 0xFFFF);
      if (length > 0xFFFF) {
        // A long string: an entry of no length, then its length's two halves.
        Put16(&pool, 0);
        Put16(&pool, count);
        Put32(&pool, length);
      } else {
        Put16(&pool, length);
        Put16(&pool, count);
      }
    }
    return pool;
  }
  // Concatenates the strings with no separators; the lengths in Pool are the only way to split
  // them apart again.
  std::string Data() const {
    std::string data;
    for (const std::string& text : strings_) data += text;
    return data;
  }
  std::size_t Count() const { return strings_.size(); }

 private:
  std::map<std::string, std::uint32_t> ids_;
  std::vector<std::string> strings_;
  std::vector<std::uint32_t> counts_;
};

// Strings are stored as 16-bit pool ids. Integers are biased: a 2-byte 5 becomes 0x8005 and -1
// becomes 0x7FFF, while a 4-byte 5 becomes 0x80000005. Null stays 0, so it differs from a stored
// 0. std::stoll throws on non-numeric text.
bool EncodeField(const std::string& type, const std::optional<std::string>& value,
                 StringPoolC* strings, std::string* out, std::string* error) {
  if (IsBinary(type)) {
    *error = "binary fields are not written";
    return false;
  }
  if (!IsInteger(type)) {
    Put16(out, strings->Id(value));
    return true;
  }
  const long long number = value ? std::stoll(*value) : 0;
  if (IntegerBytes(type) == 2) {
    Put16(out, value ? static_cast<std::uint32_t>(number + 0x8000) & 0xFFFF : 0);
  } else {
    Put32(out, value ? static_cast<std::uint32_t>(number) ^ 0x80000000u : 0);
  }
  return true;
}

// Each row is written as a 16-bit mask followed by fields in column order. An insert uses columns
// << 8 | 1 (3 columns give 0x0301) and writes every field. An update sets bit i for each changed
// non-key column and writes keys plus changed fields. A delete keeps mask 0 and writes only the
// keys.
bool EncodeTable(const TransformTableS& table, StringPoolC* strings, std::string* out,
                 std::string* error) {
  const std::size_t columns = table.column_types.size();
  for (const TransformRowS& row : table.rows) {
    if (row.fields.size() != columns) {
      *error = "a row of " + table.name + " does not hold every column";
      return false;
    }
    std::uint32_t mask = 0;
    std::vector<bool> written(columns, false);
    if (row.op == TransformOp::kInsert) {
      mask = static_cast<std::uint32_t>(columns << 8) | 1u;
      written.assign(columns, true);
    } else {
      for (std::size_t i = 0; i < columns; ++i) {
        // Entries missing from row.changed count as unchanged, and a change marked on a key column
        // is ignored.
        const bool changed = row.op == TransformOp::kUpdate && i < row.changed.size() &&
                             row.changed[i] && !table.keys[i];
        written[i] = table.keys[i] || changed;
        if (!changed) continue;
        if (i == 0 || i >= 16) {
          *error = "column " + std::to_string(i) + " of " + table.name + " cannot be masked";
          return false;
        }
        mask |= 1u << i;
      }
      // Only updates are skipped when nothing changed; a delete still writes mask 0 and its keys.
      if (row.op == TransformOp::kUpdate && mask == 0) continue;  // nothing changes
    }
    Put16(out, mask);
    for (std::size_t i = 0; i < columns; ++i) {
      if (written[i] && !EncodeField(table.column_types[i], row.fields[i], strings, out, error)) {
        return false;
      }
    }
  }
  return true;
}

// The summary information property set: its properties in ascending order.
std::string SummaryStream(const TransformSummaryS& summary, std::uint32_t codepage) {
  struct PropertyS {
    std::uint32_t id;
    std::uint32_t type;  // 2 (VT_I2), 3 (VT_I4), 30 (VT_LPSTR)
    std::uint32_t number;
    std::string text;
  };
  const std::vector<PropertyS> properties = {
      {1, 2, codepage, {}},
      {2, 30, 0, "Transform"},
      {7, 30, 0, summary.template_text},
      {8, 30, 0, summary.last_author},
      {9, 30, 0, summary.revision},
      {14, 3, 200, {}},
      {16, 3,
       (static_cast<std::uint32_t>(summary.validation) << 16) |
           (static_cast<std::uint32_t>(summary.error_conditions) & 0xFFFF),
       {}},
  };
  std::string values;
  std::string index;
  const std::size_t header = 8 + properties.size() * 8;
  for (const PropertyS& property : properties) {
    Put32(&index, property.id);
    Put32(&index, static_cast<std::uint32_t>(header + values.size()));
    Put32(&values, property.type);
    if (property.type == 2) {
      Put16(&values, property.number);
      Put16(&values, 0);
    } else if (property.type == 3) {
      Put32(&values, property.number);
    } else {
      // A string's count includes its terminator and is padded to 4 bytes. "Transform" takes 4 + 4
      // + 10 bytes, padded to 20.
      Put32(&values, static_cast<std::uint32_t>(property.text.size() + 1));
      values += property.text;
      values.push_back('\0');
      PadTo(&values, 4);
    }
  }
  std::string out;
  Put16(&out, 0xFFFE);
  Put16(&out, 0);
  Put32(&out, 0x00020006);  // system: Windows, version 6.2
  out.append(16, '\0');
  Put32(&out, 1);
  static const unsigned char kFormat[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                            0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  out.append(reinterpret_cast<const char*>(kFormat), 16);
  // The fields written so far take 44 bytes, so the section starts at offset 48, right after this
  // field.
  Put32(&out, static_cast<std::uint32_t>(out.size() + 4));
  Put32(&out, static_cast<std::uint32_t>(header + values.size()));
  Put32(&out, static_cast<std::uint32_t>(properties.size()));
  return out + index + values;
}

// ---- libmsi ------------------------------------------------------------------------------------

template <typename T>
struct Unref {
  // Holds one GObject reference and drops it at scope end. Copying is deleted so the reference is
  // never released twice.
  T* object;
  explicit Unref(T* value) : object(value) {}
  ~Unref() {
    if (object != nullptr) g_object_unref(object);
  }
  Unref(const Unref&) = delete;
  Unref& operator=(const Unref&) = delete;
};

// Collects a GError from libmsi and frees it at scope end. Text falls back to a fixed message when
// no error was set.
struct ErrorS {
  GError* error = nullptr;
  ~ErrorS() {
    if (error != nullptr) g_error_free(error);
  }
  std::string Text() const { return error != nullptr ? error->message : "libmsi failed"; }
};

std::string RecordText(LibmsiRecord* record, guint field) {
  // Copies libmsi's string, then frees it; a null string becomes "".
  gchar* text = libmsi_record_get_string(record, field);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// Runs the work in a child process; true when it succeeded there.
bool InChild(const std::function<bool()>& work) {
  const pid_t child = ::fork();
  // _exit ends the child without running destructors or atexit handlers, so the parent's state is
  // left alone.
  if (child == 0) ::_exit(work() ? 0 : 1);
  int status = 1;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Column names and types come from the query's column information, with record fields numbered
// from 1. A column counts as a key when its name appears in the primary-key record. The returned
// table has no rows.
std::optional<TransformTableS> DescribeOpenTable(LibmsiDatabase* database, const std::string& name,
                                                 std::string* error) {
  TransformTableS table;
  table.name = name;
  const std::string sql = "SELECT * FROM `" + name + "`";
  ErrorS failure;
  Unref<LibmsiQuery> query(libmsi_query_new(database, sql.c_str(), &failure.error));
  if (query.object == nullptr) {
    *error = name + ": " + failure.Text();
    return std::nullopt;
  }
  Unref<LibmsiRecord> names(
      libmsi_query_get_column_info(query.object, LIBMSI_COL_INFO_NAMES, nullptr));
  Unref<LibmsiRecord> types(
      libmsi_query_get_column_info(query.object, LIBMSI_COL_INFO_TYPES, nullptr));
  Unref<LibmsiRecord> keys(libmsi_database_get_primary_keys(database, name.c_str(), nullptr));
  if (names.object == nullptr || types.object == nullptr || keys.object == nullptr) {
    *error = name + ": no column information";
    return std::nullopt;
  }
  std::vector<std::string> key_names;
  for (guint i = 1; i <= libmsi_record_get_field_count(keys.object); ++i) {
    key_names.push_back(RecordText(keys.object, i));
  }
  for (guint i = 1; i <= libmsi_record_get_field_count(names.object); ++i) {
    table.column_names.push_back(RecordText(names.object, i));
    table.column_types.push_back(RecordText(types.object, i));
    table.keys.push_back(std::find(key_names.begin(), key_names.end(),
                                   table.column_names.back()) != key_names.end());
  }
  return table;
}

// Every row of the table, by its key values.
using RowsByKey = std::map<std::vector<std::string>, std::vector<std::optional<std::string>>>;

// Binary and null fields are read as nullopt, and the key holds each key field in column order
// with null as "". emplace keeps the first row when two rows share a key.
std::optional<RowsByKey> ReadRows(LibmsiDatabase* database, const TransformTableS& table,
                                  std::string* error) {
  const std::string sql = "SELECT * FROM `" + table.name + "`";
  ErrorS failure;
  Unref<LibmsiQuery> query(libmsi_query_new(database, sql.c_str(), &failure.error));
  if (query.object == nullptr || !libmsi_query_execute(query.object, nullptr, &failure.error)) {
    *error = table.name + ": " + failure.Text();
    return std::nullopt;
  }
  RowsByKey rows;
  while (true) {
    Unref<LibmsiRecord> record(libmsi_query_fetch(query.object, nullptr));
    if (record.object == nullptr) break;
    std::vector<std::optional<std::string>> fields;
    std::vector<std::string> key;
    for (std::size_t i = 0; i < table.column_types.size(); ++i) {
      const auto field = static_cast<guint>(i + 1);
      std::optional<std::string> value;
      if (IsBinary(table.column_types[i]) || libmsi_record_is_null(record.object, field)) {
      } else if (IsInteger(table.column_types[i])) {
        value = std::to_string(libmsi_record_get_int(record.object, field));
      } else {
        value = RecordText(record.object, field);
      }
      if (table.keys[i]) key.push_back(value.value_or(""));
      fields.push_back(std::move(value));
    }
    rows.emplace(std::move(key), std::move(fields));
  }
  return rows;
}

// Sorted so DiffDatabases can binary_search it. A failed query gives an empty list, which makes
// the diff see no tables.
std::vector<std::string> TableNames(LibmsiDatabase* database) {
  std::vector<std::string> names;
  Unref<LibmsiQuery> query(libmsi_query_new(database, "SELECT `Name` FROM `_Tables`", nullptr));
  if (query.object == nullptr || !libmsi_query_execute(query.object, nullptr, nullptr)) return names;
  while (true) {
    Unref<LibmsiRecord> record(libmsi_query_fetch(query.object, nullptr));
    if (record.object == nullptr) break;
    names.push_back(RecordText(record.object, 1));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Returns the index of the first column with that exact name, or -1.
int TransformTableS::Column(const std::string& column) const {
  const auto found = std::find(column_names.begin(), column_names.end(), column);
  return found == column_names.end() ? -1 : static_cast<int>(found - column_names.begin());
}

// key_values are consumed in order by key columns: keys {true, false, true} with {"A", "B"} put
// "A" in field 0 and "B" in field 2. Names not in column_names are skipped silently.
void TransformTableS::Update(
    const std::vector<std::string>& key_values,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
  TransformRowS row;
  row.op = TransformOp::kUpdate;
  row.fields.resize(column_names.size());
  row.changed.assign(column_names.size(), false);
  std::size_t next_key = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] && next_key < key_values.size()) row.fields[i] = key_values[next_key++];
  }
  for (const auto& [name, value] : values) {
    const int column = Column(name);
    if (column < 0) continue;
    row.fields[column] = value;
    row.changed[column] = true;
  }
  rows.push_back(std::move(row));
}

// fields must hold one value per column, or EncodeTable later rejects the row.
void TransformTableS::Insert(const std::vector<std::optional<std::string>>& fields) {
  rows.push_back({TransformOp::kInsert, fields, {}});
}

void TransformTableS::Delete(const std::vector<std::string>& key_values) {
  // Reusing Update fills only the key fields, and with no values nothing is marked changed; the op
  // is then switched.
  Update(key_values, {});
  rows.back().op = TransformOp::kDelete;
}

std::string TransformRevision(const std::string& old_code, const std::string& old_version,
                              const std::string& new_code, const std::string& new_version,
                              const std::string& upgrade_code) {
  // For example, ("{A}", "1.0", "{B}", "2.0", "{U}") gives "{A}1.0;{B}2.0;{U}".
  return old_code + old_version + ";" + new_code + new_version + ";" + upgrade_code;
}

std::u16string EncodeTableStreamName(const std::string& table) {
  // Every name starts with 0x4840. Two codable characters pack into one: "AB" gives 0x3800 + 10 +
  // (11 << 6) = 0x3ACA. A lone codable character gives 0x4800 + code, and any other character is
  // copied as is.
  std::u16string name(1, char16_t{0x4840});
  for (std::size_t i = 0; i < table.size(); ++i) {
    const int first = CharacterCode(table[i]);
    if (first < 0) {
      name.push_back(static_cast<unsigned char>(table[i]));
      continue;
    }
    const int second = i + 1 < table.size() ? CharacterCode(table[i + 1]) : -1;
    if (second < 0) {
      name.push_back(static_cast<char16_t>(0x4800 + first));
    } else {
      name.push_back(static_cast<char16_t>(0x3800 + first + (second << 6)));
      ++i;
    }
  }
  return name;
}

// Large streams come first, then the mini stream (stored as the root's chain), the directory, the
// mini FAT and the FAT. Each FAT chain is appended in the same order as its bytes. The header
// lists at most 109 FAT sectors, since none are chained elsewhere.
std::string BuildCompoundFile(const std::vector<CompoundStreamS>& streams,
                              const unsigned char (&root_class)[16]) {
  std::vector<DirectoryEntryS> entries(1);
  entries[0].name = u"Root Entry";
  entries[0].type = 5;
  std::vector<std::uint32_t> fat;
  std::vector<std::uint32_t> mini_fat;
  std::string sectors;  // the sectors after the header
  std::string mini_stream;
  for (const CompoundStreamS& stream : streams) {
    DirectoryEntryS entry;
    entry.name = stream.name;
    entry.type = 2;
    entry.size = static_cast<std::uint32_t>(stream.data.size());
    // For example, a 5000-byte stream takes 10 sectors, while a 100-byte one takes 2 mini sectors.
    if (stream.data.size() >= kMiniStreamCutoff) {
      entry.start = AppendChain(&fat, SectorsFor(stream.data.size(), kSectorSize));
      sectors += stream.data;
      PadTo(&sectors, kSectorSize);
    } else {
      entry.start = AppendChain(&mini_fat, SectorsFor(stream.data.size(), kMiniSectorSize));
      mini_stream += stream.data;
      PadTo(&mini_stream, kMiniSectorSize);
    }
    entries.push_back(std::move(entry));
  }
  // With no small streams the mini stream is empty, so the root gets size 0 and start kEndOfChain.
  entries[0].size = static_cast<std::uint32_t>(mini_stream.size());
  entries[0].start = AppendChain(&fat, SectorsFor(mini_stream.size(), kSectorSize));
  sectors += mini_stream;
  PadTo(&sectors, kSectorSize);

  // Every stream is a direct child of the root, held in one tree sorted by DirectoryLess.
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 1; i < entries.size(); ++i) order.push_back(i);
  std::sort(order.begin(), order.end(), [&entries](std::uint32_t a, std::uint32_t b) {
    return DirectoryLess(entries[a].name, entries[b].name);
  });
  entries[0].child = LinkTree(&entries, order, 0, order.size());
  // At 128 bytes per entry, 6 entries need 2 sectors; the rest of the sector is filled with empty
  // entries.
  const std::size_t directory_sectors = SectorsFor(entries.size() * 128, kSectorSize);
  const std::uint32_t directory_start = AppendChain(&fat, directory_sectors);
  for (const DirectoryEntryS& entry : entries) {
    sectors += EncodeDirectoryEntry(entry, entry.type == 5 ? root_class : nullptr);
  }
  while (sectors.size() % kSectorSize != 0) sectors += EncodeDirectoryEntry({}, nullptr);

  const std::size_t mini_fat_sectors = SectorsFor(mini_fat.size() * 4, kSectorSize);
  const std::uint32_t mini_fat_start = AppendChain(&fat, mini_fat_sectors);
  for (std::uint32_t next : mini_fat) Put32(&sectors, next);
  while (sectors.size() % kSectorSize != 0) Put32(&sectors, kFreeSector);

  // The FAT covers itself: find the count of its sectors that holds every sector and them.
  std::size_t fat_sectors = 1;
  while (SectorsFor(fat.size() + fat_sectors, kEntriesPerSector) > fat_sectors) ++fat_sectors;
  // FAT entries are counted before the FAT's own sectors are added. For example, 130 entries need
  // 2 sectors, since SectorsFor(132, 128) is 2.
  const auto fat_start = static_cast<std::uint32_t>(fat.size());
  for (std::size_t i = 0; i < fat_sectors; ++i) fat.push_back(kFatSector);
  for (std::uint32_t next : fat) Put32(&sectors, next);
  while (sectors.size() % kSectorSize != 0) Put32(&sectors, kFreeSector);

  // The header takes 76 bytes plus 109 four-byte FAT slots, 512 in all. Sector 0 is therefore the
  // first byte of sectors.
  std::string header;
  static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  header.append(reinterpret_cast<const char*>(kSignature), 8);
  header.append(16, '\0');
  Put16(&header, 0x003E);
  Put16(&header, 0x0003);
  Put16(&header, 0xFFFE);
  Put16(&header, 9);  // 512-byte sectors
  Put16(&header, 6);  // 64-byte mini sectors
  header.append(6, '\0');
  Put32(&header, 0);  // directory sectors (none counted in version 3)
  Put32(&header, static_cast<std::uint32_t>(fat_sectors));
  Put32(&header, directory_start);
  Put32(&header, 0);
  Put32(&header, kMiniStreamCutoff);
  // With no mini FAT, its start is recorded as kEndOfChain rather than a sector number.
  Put32(&header, mini_fat_sectors == 0 ? kEndOfChain : mini_fat_start);
  Put32(&header, static_cast<std::uint32_t>(mini_fat_sectors));
  Put32(&header, kEndOfChain);  // no DIFAT sectors
  Put32(&header, 0);
  for (std::uint32_t i = 0; i < 109; ++i) {
    Put32(&header, i < fat_sectors ? fat_start + i : kFreeSector);
  }
  return header + sectors;
}

// The database is opened read-only and released when the call returns.
std::optional<TransformTableS> DescribeTable(const std::string& database, const std::string& table,
                                             std::string* error) {
  ErrorS failure;
  Unref<LibmsiDatabase> open(
      libmsi_database_new(database.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &failure.error));
  if (open.object == nullptr) {
    *error = database + ": " + failure.Text();
    return std::nullopt;
  }
  return DescribeOpenTable(open.object, table, error);
}

// Only tables present in both databases with equal column types and key flags are compared; others
// are skipped without error. A row missing from new becomes a delete carrying the old fields. A
// changed row becomes an update carrying the new fields, with binary columns never compared. A row
// missing from old becomes an insert. Tables with no rows are left out.
std::optional<std::vector<TransformTableS>> DiffDatabases(const std::string& old_database,
                                                          const std::string& new_database,
                                                          std::string* error) {
  ErrorS old_failure;
  ErrorS new_failure;
  Unref<LibmsiDatabase> old_open(libmsi_database_new(
      old_database.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &old_failure.error));
  Unref<LibmsiDatabase> new_open(libmsi_database_new(
      new_database.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &new_failure.error));
  if (old_open.object == nullptr || new_open.object == nullptr) {
    *error = old_open.object == nullptr ? old_failure.Text() : new_failure.Text();
    return std::nullopt;
  }
  const std::vector<std::string> new_tables = TableNames(new_open.object);
  std::vector<TransformTableS> changes;
  for (const std::string& name : TableNames(old_open.object)) {
    if (!std::binary_search(new_tables.begin(), new_tables.end(), name)) continue;
    std::optional<TransformTableS> table = DescribeOpenTable(old_open.object, name, error);
    const std::optional<TransformTableS> new_table = DescribeOpenTable(new_open.object, name, error);
    if (!table || !new_table) return std::nullopt;
    if (table->column_types != new_table->column_types || table->keys != new_table->keys) continue;
    const std::optional<RowsByKey> old_rows = ReadRows(old_open.object, *table, error);
    const std::optional<RowsByKey> new_rows = ReadRows(new_open.object, *table, error);
    if (!old_rows || !new_rows) return std::nullopt;
    for (const auto& [key, fields] : *old_rows) {
      const auto found = new_rows->find(key);
      if (found == new_rows->end()) {
        table->rows.push_back({TransformOp::kDelete, fields, {}});
        continue;
      }
      TransformRowS row{TransformOp::kUpdate, found->second,
                        std::vector<bool>(fields.size(), false)};
      bool any = false;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!IsBinary(table->column_types[i]) && fields[i] != found->second[i]) {
          row.changed[i] = true;
          any = true;
        }
      }
      if (any) table->rows.push_back(std::move(row));
    }
    for (const auto& [key, fields] : *new_rows) {
      if (old_rows->count(key) == 0) table->rows.push_back({TransformOp::kInsert, fields, {}});
    }
    if (!table->rows.empty()) changes.push_back(std::move(*table));
  }
  return changes;
}

// Tables are written in the given order. A raw_stream is written as is and adds nothing to the
// string pool. A table that encodes to no bytes gets no stream. Because the pool is filled while
// tables are encoded, its streams must come after them.
bool WriteTransform(const std::string& path, const TransformSummaryS& summary,
                    const std::vector<TransformTableS>& tables, std::string* error) {
  constexpr std::uint32_t kCodepage = 1252;
  StringPoolC strings;
  std::vector<CompoundStreamS> streams;
  for (const TransformTableS& table : tables) {
    std::string rows;
    if (table.raw_stream) {
      rows = *table.raw_stream;
    } else if (!EncodeTable(table, &strings, &rows, error)) {
      return false;
    }
    if (!rows.empty()) streams.push_back({EncodeTableStreamName(table.name), rows});
  }
  // Pool ids are written as 16-bit fields, so 0x10000 or more strings cannot be addressed.
  if (strings.Count() >= 0x10000) {
    *error = "too many strings";
    return false;
  }
  streams.push_back({EncodeTableStreamName("_StringPool"), strings.Pool(kCodepage)});
  streams.push_back({EncodeTableStreamName("_StringData"), strings.Data()});
  // The summary stream's name starts with character 5, followed by "SummaryInformation".
  streams.push_back({u"\x0005SummaryInformation", SummaryStream(summary, kCodepage)});
  // The class of a Windows Installer transform.
  static const unsigned char kTransformClass[16] = {0x82, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << BuildCompoundFile(streams, kTransformClass);
  out.close();
  // close flushes the data, so a write failure shows up in the stream state checked here.
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

unsigned ApplyTransform(const std::string& database, const std::string& transform,
                        int error_conditions) {
  // Converts a Linux path to its Windows form, then to the ANSI codepage. The first call sizes the
  // buffer, including the terminator, and resize then drops that terminator. If conversion fails,
  // the result is empty.
  const auto ansi = [](const std::string& linux_path) {
    std::u16string windows;
    plat::LinuxPathToWindows(linux_path, &windows);
    const int bytes = plat::WideCharToMultiByte(plat::CP_ACP, 0, windows.c_str(), -1, nullptr, 0,
                                                nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 1), '\0');
    plat::WideCharToMultiByte(plat::CP_ACP, 0, windows.c_str(), -1, text.data(), bytes, nullptr,
                              nullptr);
    text.resize(text.size() - 1);
    return text;
  };
  plat::MSIHANDLE handle = 0;
  // Returns the first non-zero code. The commit runs only after a successful apply, and the handle
  // is closed whenever the open succeeded.
  unsigned rc = plat::MsiOpenDatabaseA(ansi(database).c_str(), plat::MSIDBOPEN_TRANSACT, &handle);
  if (rc != 0) return rc;
  rc = plat::MsiDatabaseApplyTransformA(handle, ansi(transform).c_str(), error_conditions);
  if (rc == 0) rc = plat::MsiDatabaseCommit(handle);
  plat::MsiCloseHandle(handle);
  return rc;
}

bool ChangeDatabaseWithLibmsi(const std::string& database, const std::vector<std::string>& sql) {
  // The statements run in order in a forked child. The first failure returns without committing,
  // and the caller sees only success or failure.
  return InChild([&] {
    Unref<LibmsiDatabase> open(
        libmsi_database_new(database.c_str(), LIBMSI_DB_FLAGS_TRANSACT, database.c_str(), nullptr));
    if (open.object == nullptr) return false;
    for (const std::string& statement : sql) {
      Unref<LibmsiQuery> query(libmsi_query_new(open.object, statement.c_str(), nullptr));
      if (query.object == nullptr || !libmsi_query_execute(query.object, nullptr, nullptr)) {
        return false;
      }
    }
    return libmsi_database_commit(open.object, nullptr) != FALSE;
  });
}

}  // namespace msidb_testing
