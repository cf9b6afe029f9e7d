/*
 * Lines up tab-separated text in columns. Writes only collect text, because a later line can still
 * widen the column of an earlier one; flushing cuts the text into lines, works out a width for
 * each cell, pads with spaces and sends the result to the stream in one write. Text after a line's
 * last tab is never padded and widens nothing.
 */
#include "frontend/column_writer.h"

#include <algorithm>
#include <vector>

#include "util/text.h"
#include "util/utf8.h"

namespace {

struct Line {
  std::vector<std::string_view> cells;  // each was ended by a tab
  std::string_view rest;                // the text after the last tab
  bool endsWithLineFeed = false;
};

// The cells are views into `text`, which must outlive the lines. A final line feed starts no extra
// line: "a\n" gives one line.
std::vector<Line> cutIntoLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    Line line;
    std::size_t end = text.find('\n');
    std::string_view body = text.substr(0, end);
    line.endsWithLineFeed = end != std::string_view::npos;
    text.remove_prefix(line.endsWithLineFeed ? end + 1 : text.size());
    std::vector<std::string_view> pieces = splitAt(body, '\t');
    line.rest = pieces.back();
    pieces.pop_back();
    line.cells = std::move(pieces);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Fills widths[line][column]. Each range of lines waiting on the stack has a
// cell in every column before its own; an explicit stack keeps a line with
// very many tabs from nesting calls as deep.
void widenColumns(const std::vector<Line>& lines, std::vector<std::vector<std::size_t>>& widths,
                  std::size_t minimumWidth, std::size_t padding) {
  struct Range {
    std::size_t column, begin, end;
  };
  std::vector<Range> pending{{0, 0, lines.size()}};
  while (!pending.empty()) {
    Range range = pending.back();
    pending.pop_back();
    std::size_t at = range.begin;
    while (at < range.end) {
      // A line without a cell in this column ends the block, so blocks above and below it get
      // separate widths.
      if (lines[at].cells.size() <= range.column) {
        ++at;
        continue;
      }
      std::size_t blockBegin = at;
      std::size_t width = minimumWidth;
      for (; at < range.end && lines[at].cells.size() > range.column; ++at)
        width = std::max(width, codePointCount(lines[at].cells[range.column]) + padding);
      for (std::size_t line = blockBegin; line < at; ++line) widths[line][range.column] = width;
      // Only lines of this block are compared in the next column, so a column's width can differ
      // between blocks.
      pending.push_back({range.column + 1, blockBegin, at});
    }
  }
}

}  // namespace

ColumnWriter::ColumnWriter(Stream& out, std::size_t minimumWidth, std::size_t padding)
    : out_(&out), minimumWidth_(minimumWidth), padding_(padding) {}

void ColumnWriter::write(std::string_view text) { held_.append(text); }

std::string ColumnWriter::aligned(std::string_view text) const {
  std::vector<Line> lines = cutIntoLines(text);
  std::vector<std::vector<std::size_t>> widths(lines.size());
  for (std::size_t line = 0; line < lines.size(); ++line) widths[line].resize(lines[line].cells.size());
  widenColumns(lines, widths, minimumWidth_, padding_);

  std::string result;
  result.reserve(text.size() + text.size() / 2);
  for (std::size_t line = 0; line < lines.size(); ++line) {
    const Line& current = lines[line];
    for (std::size_t column = 0; column < current.cells.size(); ++column) {
      std::string_view cell = current.cells[column];
      result.append(cell);
      // Cannot wrap below zero: the width is at least this cell's code point count plus the
      // padding.
      result.append(widths[line][column] - codePointCount(cell), ' ');
    }
    result.append(current.rest);
    if (current.endsWithLineFeed) result += '\n';
  }
  return result;
}

Result<void> ColumnWriter::flush() {
  std::string text = aligned(held_);
  // Cleared before the write, so text whose write fails is dropped and not sent again by a later
  // flush.
  held_.clear();
  if (text.empty() || out_->write(text)) return {};
  return tl::unexpected(Error("writing " + std::to_string(text.size()) + " bytes of the screen failed"));
}

// With padding 2, a block of "a" and "bbb" is 5 wide: "a" gets four spaces, "bbb" two.
ColumnWriter alignColumns(Stream& out) { return ColumnWriter(out, 1, 2); }
