// Transform files of Windows Installer, read for MsiDatabaseApplyTransformA.
//
// A transform is an OLE compound file: its string pool (_StringPool, _StringData), one stream of
// changed rows per table (named as the database format names table streams), and summary
// information. libmsi's own application of transforms does not find the tables (it takes the
// name one byte into the marker of a table stream), so the rows are read here and written
// through libmsi's SQL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::msi_internal {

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
