// The contents of a table question: column titles and widths, rows of cell texts, whether the
// first column holds check boxes ("True" / "False") and how many rows at the end may not be
// selected. The windowed table dialogs read it and write the check column back into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QueryTableC {
 public:
  QueryTableC(bool shows_titles, bool has_check_column) noexcept
      : shows_titles_(shows_titles), has_check_column_(has_check_column) {}

  void AddColumn(std::string title, float width) {
    columns_.push_back(Column{std::move(title), width});
  }
  void AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  // Rows that may not be selected, counted from the end.
  void SetLockedRowCount(std::int32_t count) { locked_rows_ = count; }

  std::int32_t column_count() const { return static_cast<std::int32_t>(columns_.size()); }
  std::int32_t row_count() const { return static_cast<std::int32_t>(rows_.size()); }
  bool ShowsTitles() const { return shows_titles_; }
  bool HasCheckColumn() const { return has_check_column_; }
  // Null for a column that does not exist.
  const char* GetColumnTitle(std::int32_t column) const {
    return InColumns(column) ? columns_[static_cast<std::size_t>(column)].title.c_str() : nullptr;
  }
  float GetColumnWidth(std::int32_t column) const {
    return InColumns(column) ? columns_[static_cast<std::size_t>(column)].width : 0.0f;
  }
  // Null for a cell that does not exist.
  const char* GetCell(std::int32_t row, std::int32_t column) const {
    if (row < 0 || row >= row_count() || column < 0) return nullptr;
    const std::vector<std::string>& cells = rows_[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(column) < cells.size()
               ? cells[static_cast<std::size_t>(column)].c_str()
               : nullptr;
  }
  // Replaces the cell's text by a copy; a cell beyond the row's end lengthens the row.
  void SetCell(std::int32_t row, std::int32_t column, const char* text) {
    if (row < 0 || row >= row_count() || column < 0) return;
    std::vector<std::string>& cells = rows_[static_cast<std::size_t>(row)];
    if (static_cast<std::size_t>(column) >= cells.size()) cells.resize(static_cast<std::size_t>(column) + 1);
    cells[static_cast<std::size_t>(column)] = text != nullptr ? text : "";
  }
  // The rows that may be selected: all but the locked ones, 0 when that is negative.
  std::int32_t GetSpareRowCount() const {
    const std::int32_t spare = row_count() - locked_rows_;
    return spare < 0 ? 0 : spare;
  }

 private:
  struct Column {
    std::string title;
    float width;
  };
  bool InColumns(std::int32_t column) const { return column >= 0 && column < column_count(); }

  bool shows_titles_;
  bool has_check_column_;
  std::int32_t locked_rows_ = 0;
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};
