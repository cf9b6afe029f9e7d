#pragma once

#include <string>
#include <string_view>

#include "frontend/stream.h"
#include "util/error.h"

// Holds the text of one screen and writes it out aligned in columns.
//
// A line is cut into cells at its tabs, which are not printed; the text after
// a line's last tab belongs to no column and is printed as it is.
// Consecutive lines that have a cell in a column form a block, and every cell
// of that column in the block is padded with spaces to the block's widest
// cell plus the padding (never less than the minimum width). Later columns
// form their blocks within the lines of one block of the column before. A
// line without a tab ends every block. Widths count Unicode code points.
class ColumnWriter {
 public:
  ColumnWriter(Stream& out, std::size_t minimumWidth, std::size_t padding);

  // Holds `text` until flush; lines may arrive in any pieces.
  void write(std::string_view text);

  // Aligns what is held and writes it to the stream in one write, then holds
  // nothing. Fails when the stream does; what it did not take is dropped.
  Result<void> flush();

  // The aligned form of `text`, as flush writes it.
  std::string aligned(std::string_view text) const;

 private:
  Stream* out_;
  std::size_t minimumWidth_;
  std::size_t padding_;
  std::string held_;
};

// The writer every help screen goes through: minimum cell width 1, padding 2,
// padded with spaces.
ColumnWriter alignColumns(Stream& out);

