// Test helper: Windows Installer transforms (.mst) written from a list of changed rows, or from
// the difference of two databases read with msitools' libmsi.
//
// A transform is an OLE compound file (written here: header, FAT, mini FAT and mini stream,
// directory) whose root holds the transform's string pool (_StringPool, _StringData), one stream
// per changed table with its rows, each led by its column mask, and the summary information
// naming the products it was made from and for. Stream names are encoded as the database format
// encodes them. Only row changes of existing tables are written (no new tables or columns, no
// binary fields).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace msidb_testing {

enum class TransformOp { kInsert, kUpdate, kDelete };

// One changed row. fields holds every column (integers as decimal text; nothing for a null
// field). An update writes the key columns and the columns marked in changed; a delete only the
// keys; an insert every column.
struct TransformRowS {
  TransformOp op = TransformOp::kUpdate;
  std::vector<std::optional<std::string>> fields;
  std::vector<bool> changed;
};

// A table of the database and the rows the transform changes in it.
struct TransformTableS {
  std::string name;
  std::vector<std::string> column_names;
  std::vector<std::string> column_types;  // libmsi's type texts: "s72", "L0", "i2", "I4", "v0"
  std::vector<bool> keys;                 // the primary-key columns
  std::vector<TransformRowS> rows;
  // Written as it stands in place of the rows (a broken transform).
  std::optional<std::string> raw_stream;

  // The index of the column of that name, or -1.
  int Column(const std::string& column) const;
  // Appends an update of the row whose key columns hold the key values (in key order): the
  // named columns receive the values.
  void Update(const std::vector<std::string>& key_values,
              const std::vector<std::pair<std::string, std::optional<std::string>>>& values);
  // Appends a row to insert (every column, in order) or a delete of the row with those keys.
  void Insert(const std::vector<std::optional<std::string>>& fields);
  void Delete(const std::vector<std::string>& key_values);
};

// The transform's summary information.
struct TransformSummaryS {
  std::string template_text = "Intel;1033";  // platform and language of the base database
  std::string last_author = "Intel;1033";    // those of the database it makes
  // The product code and version it was made from, those it makes, and the upgrade code:
  // "{old}1.0.0;{new}1.1.0;{upgrade}".
  std::string revision;
  int validation = 0;        // high word of the character count (0x0001: the product code)
  int error_conditions = 0;  // its low word: the errors to suppress when applying
};

// The summary's revision text of the two products.
std::string TransformRevision(const std::string& old_code, const std::string& old_version,
                              const std::string& new_code, const std::string& new_version,
                              const std::string& upgrade_code);

// The name of a table's stream as the database format stores it (the table marker and the
// pairs of name characters folded into one code each).
std::u16string EncodeTableStreamName(const std::string& table);

// An OLE compound file whose root storage (of the class) holds the streams, in any order.
struct CompoundStreamS {
  std::u16string name;
  std::string data;
};
std::string BuildCompoundFile(const std::vector<CompoundStreamS>& streams,
                              const unsigned char (&root_class)[16]);

// Describes a table of the database at the path (columns, their types, keys), with no rows;
// nothing (and *error) when libmsi cannot read it.
std::optional<TransformTableS> DescribeTable(const std::string& database, const std::string& table,
                                             std::string* error);

// The row changes that make the new database of the old (tables both hold; a table only one of
// them holds, a change of columns, and binary fields are not compared).
std::optional<std::vector<TransformTableS>> DiffDatabases(const std::string& old_database,
                                                          const std::string& new_database,
                                                          std::string* error);

// Writes the transform file (strings in code page 1252); false (and *error) when a row cannot be
// written: a binary field, a mask over columns past the fifteenth, a key missing.
bool WriteTransform(const std::string& path, const TransformSummaryS& summary,
                    const std::vector<TransformTableS>& tables, std::string* error);

// Applies the transform to the database (Linux paths) with the layer's msi.dll functions and
// commits it: 0, or the Windows Installer error. (libmsi's own application of transforms does not
// find their tables.)
unsigned ApplyTransform(const std::string& database, const std::string& transform,
                        int error_conditions = 0);

// Runs SQL statements (INSERT, UPDATE, DELETE) on the database with libmsi and commits it, in
// a child process; false when one fails.
bool ChangeDatabaseWithLibmsi(const std::string& database, const std::vector<std::string>& sql);

}  // namespace msidb_testing
