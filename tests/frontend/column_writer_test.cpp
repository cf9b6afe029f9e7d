/*
 * Checks what the writer from alignColumns hands to its stream: a tab ends a cell, and each cell
 * is padded with spaces to the widest of its block plus two. A table of inputs is written piece by
 * piece and the stream is compared before and after the flush. The remaining tests cover reuse
 * after a flush, a stream that refuses the text and a line with very many cells.
 */
#include "frontend/column_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"
#include "support/string_stream.h"

namespace {

using screen_fixture::FailingStream;

struct AlignCase {
  const char* description;
  std::vector<std::string> pieces;  // written one after another
  std::string aligned;
};

TEST(ColumnAlignment, PadsTheCellsOfEachBlockToItsWidestPlusTwo) {
  // In the case with fewer cells, the first column stays one block: its widest cell is aa, so each
  // cell takes four places. The second column is interrupted by the line "aa\td", so y no longer
  // shares a block with bbbbbb and gets only its own two spaces.
  const AlignCase cases[] = {
      {"nothing held writes nothing", {}, ""},
      {"lines without tabs are printed as they are", {"NAME:\n   x - y\n"}, "NAME:\n   x - y\n"},
      {"one block of first cells", {"a\tone\nbbb\ttwo\n"}, "a    one\nbbb  two\n"},
      {"a line without a tab ends the block", {"a\t1\n\nbbbb\t2\n"}, "a  1\n\nbbbb  2\n"},
      {"a line with text but no tab ends the block too", {"a\t1\nheading\nbbbb\t2\n"}, "a  1\nheading\nbbbb  2\n"},
      {"the cell before the last tab is padded, the text after it is not", {"x\tlong \tend  \n"}, "x  long   end  \n"},
      {"an empty first cell still gets the padding", {"\tv\n"}, "  v\n"},
      {"second columns align among the lines of one block",
       {"a\tb\tc\naaa\tbbbbb\tc\n"},
       "a    b      c\naaa  bbbbb  c\n"},
      {"a line with fewer cells ends the second column's block, not the first's",
       {"a\tbbbbbb\tc\naa\td\nx\ty\tz\n"},
       "a   bbbbbb  c\naa  d\nx   y  z\n"},
      {"width counts code points, not bytes",
       {"äöü\tx\nab\ty\n日本語語\tz\n"},
       "äöü   x\nab    y\n日本語語  z\n"},
      {"combining marks count as characters of their own", {"e\xcc\x81\tx\nabc\ty\n"}, "e\xcc\x81   x\nabc  y\n"},
      {"an invalid byte counts as one character", {"\xff\tx\nab\ty\n"}, "\xff   x\nab  y\n"},
      {"lines may arrive in pieces", {"ab", "\tx", "\nc\t", "y\n"}, "ab  x\nc   y\n"},
      {"a last line without a line feed is flushed as it is", {"a\tx\nbb\ty"}, "a   x\nbb  y"},
      {"carriage returns and other controls are plain text", {"a\r\tx\n"}, "a\r  x\n"},
  };
  for (const AlignCase& c : cases) {
    StringStream out;
    ColumnWriter writer = alignColumns(out);
    for (const std::string& piece : c.pieces) writer.write(piece);
    // A later line can still widen a cell already written, as bbb does for the a above it, so text
    // must be held until the flush.
    EXPECT_EQ(out.text, "") << c.description << ": nothing goes out before the flush";
    EXPECT_TRUE(writer.flush()) << c.description;
    EXPECT_EQ(out.text, c.aligned) << c.description;
  }
}

TEST(ColumnAlignment, FlushEmptiesTheWriterSoNothingIsWrittenTwice) {
  StringStream out;
  ColumnWriter writer = alignColumns(out);
  writer.write("a\tx\n");
  ASSERT_TRUE(writer.flush());
  // If the first line were still held, this wider cell would repad it to six places as well as
  // repeat it.
  writer.write("bbbb\ty\n");
  ASSERT_TRUE(writer.flush());
  // The second flush aligns only its own line.
  EXPECT_EQ(out.text, "a  x\nbbbb  y\n");
}

TEST(ColumnAlignment, ReportsAStreamThatRefusesTheText) {
  // Zero is the number of writes accepted, so the very first one fails.
  FailingStream out(0);
  ColumnWriter writer = alignColumns(out);
  writer.write("a\tb\n");
  Result<void> flushed = writer.flush();
  ASSERT_FALSE(flushed);
  EXPECT_FALSE(flushed.error().message().empty());
  EXPECT_EQ(out.attempts, 1u) << "nothing further is attempted after the failed write";
  EXPECT_EQ(out.text, "");
}

TEST(ColumnAlignment, AlignsALineWithVeryManyCells) {
  // Many tabs in one line must neither nest deeply nor go quadratic.
  std::string line;
  for (int i = 0; i < 100000; ++i) line += "c\t";
  StringStream out;
  ColumnWriter writer = alignColumns(out);
  writer.write(line + "end\n");
  ASSERT_TRUE(writer.flush());
  // Each column holds a single c, so it becomes c and two spaces, three bytes; "end\n" adds the
  // last four.
  EXPECT_EQ(out.text.size(), 100000u * 3 + 4);
  EXPECT_EQ(out.text.substr(0, 9), "c  c  c  ");
}

}  // namespace
