// Fuzzes the column aligner of the help screens. The aligned text must be
// the input with each tab replaced by the padding of its column, and the
// cells of one column must line up in every run of lines that share it.
//
// The first input byte picks the minimum width and the padding, so the
// fixed screen writer (1 and 2) is only one of the shapes tried; the rest is
// the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/string_stream.h"
#include "frontend/column_writer.h"
#include "util/utf8.h"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "align_fuzzer: violated: %s\n", what);
  std::abort();
}

struct Line {
  std::vector<std::string_view> cells;  // each ended by a tab
  std::string_view rest;
  bool lineFeed = false;
};

std::vector<Line> linesOf(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    Line line;
    line.lineFeed = end != std::string_view::npos;
    std::string_view body = text.substr(0, end);
    text.remove_prefix(line.lineFeed ? end + 1 : text.size());
    std::size_t tab;
    while ((tab = body.find('\t')) != std::string_view::npos) {
      line.cells.push_back(body.substr(0, tab));
      body.remove_prefix(tab + 1);
    }
    line.rest = body;
    lines.push_back(line);
  }
  return lines;
}

// The width every cell of column `column` in lines [begin, end) gets, where
// those lines form one run that all have that column.
std::size_t blockWidth(const std::vector<Line>& lines, std::size_t column, std::size_t begin, std::size_t end,
                       std::size_t minimumWidth, std::size_t padding) {
  std::size_t width = minimumWidth;
  for (std::size_t line = begin; line < end; ++line)
    width = std::max(width, codePointCount(lines[line].cells[column]) + padding);
  return width;
}

// The expected output, built from the block rule: lines that all have a
// cell in a column and follow each other share its width. Consecutive lines
// that both have column c also share every column before it, so one run
// per column is enough.
std::string expectedAlignment(std::string_view text, std::size_t minimumWidth, std::size_t padding) {
  std::vector<Line> lines = linesOf(text);
  std::vector<std::vector<std::size_t>> widths(lines.size());
  std::size_t columns = 0;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    widths[line].resize(lines[line].cells.size());
    columns = std::max(columns, lines[line].cells.size());
  }
  for (std::size_t column = 0; column < columns; ++column) {
    std::size_t line = 0;
    while (line < lines.size()) {
      if (lines[line].cells.size() <= column) {
        ++line;
        continue;
      }
      std::size_t begin = line;
      while (line < lines.size() && lines[line].cells.size() > column) ++line;
      std::size_t width = blockWidth(lines, column, begin, line, minimumWidth, padding);
      for (std::size_t in = begin; in < line; ++in) widths[in][column] = width;
    }
  }
  std::string out;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    for (std::size_t column = 0; column < lines[line].cells.size(); ++column) {
      std::string_view cell = lines[line].cells[column];
      out.append(cell);
      out.append(widths[line][column] - codePointCount(cell), ' ');
    }
    out.append(lines[line].rest);
    if (lines[line].lineFeed) out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::size_t minimumWidth = data[0] & 0x0f;
  std::size_t padding = data[0] >> 4;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  StringStream stream;
  ColumnWriter writer(stream, minimumWidth, padding);
  std::string aligned = writer.aligned(text);
  require(aligned == expectedAlignment(text, minimumWidth, padding), "cells line up in their blocks");

  // Written in two arbitrary pieces, flushed once: the same text, once.
  std::size_t cut = text.size() / 2;
  writer.write(text.substr(0, cut));
  writer.write(text.substr(cut));
  require(writer.flush().has_value(), "flushing to a string never fails");
  require(stream.text == aligned, "flush writes what aligned() gives");
  require(writer.flush().has_value() && stream.text == aligned, "a second flush writes nothing");

  // The fixed screen writer is the (1, 2) shape.
  StringStream screen;
  ColumnWriter fixed = alignColumns(screen);
  require(fixed.aligned(text) == expectedAlignment(text, 1, 2), "the screen writer pads by two");

  // Without tabs nothing changes.
  if (text.find('\t') == std::string_view::npos) require(aligned == text, "text without tabs stays as it is");
  return 0;
}
