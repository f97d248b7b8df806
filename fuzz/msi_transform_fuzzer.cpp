// Windows Installer transforms as the layer reads them before writing their rows into a
// database: the input is the bytes of a transform file (an OLE compound file); its streams, its
// string pool and the rows of each table stream are read against the columns of the test
// suite's Property (two strings, the first the key), File (strings and integers of both widths)
// and a table with a binary field. The seeds are transforms the tests wrote.
//
// Checks: no read faults whatever the file holds; the streams together hold no more than the
// file; every row holds one field per column, a row to delete only its keys, and no field of a
// column the row does not hold.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"
#include "platform/linux/msi_transform.h"

namespace {

using plat::msi_internal::TransformColumnS;

TransformColumnS TextColumn(bool key = false) {
  TransformColumnS column;
  column.key = key;
  column.text = true;
  return column;
}

TransformColumnS Integer(int bytes) {
  TransformColumnS column;
  column.bytes = bytes;
  return column;
}

TransformColumnS Binary() {
  TransformColumnS column;
  column.binary = true;
  return column;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::u16string, std::string>> streams;
  if (plat::msi_internal::ReadCompoundStreams(file, &streams)) {
    std::size_t total = 0;
    for (const auto& stream : streams) {
      total += stream.second.size();
      static_cast<void>(plat::msi_internal::DecodeTableStreamName(stream.first));
    }
    FUZZ_CHECK(total <= size);
  }
  plat::msi_internal::TransformS transform;
  if (!plat::msi_internal::ReadTransform(file, &transform)) return 0;
  FUZZ_CHECK(!transform.strings.empty() && transform.strings[0].empty());
  const std::vector<std::vector<TransformColumnS>> schemas = {
      {TextColumn(true), TextColumn()},
      {TextColumn(true), TextColumn(), TextColumn(), Integer(4), TextColumn(), TextColumn(),
       Integer(2), Integer(2)},
      {TextColumn(true), Binary()},
  };
  for (const auto& table : transform.tables) {
    for (const auto& columns : schemas) {
      std::vector<plat::msi_internal::TransformRowS> rows;
      if (!plat::msi_internal::ReadTransformRows(transform, table.second, columns, &rows)) continue;
      for (const auto& row : rows) {
        FUZZ_CHECK(row.fields.size() == columns.size() && row.present.size() == columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
          if (row.op == plat::msi_internal::TransformRowOp::kDelete) {
            FUZZ_CHECK(row.present[i] == columns[i].key);
          }
          if (!row.present[i] || columns[i].binary) FUZZ_CHECK(!row.fields[i].has_value());
        }
      }
    }
  }
  return 0;
}
