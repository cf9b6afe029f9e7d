#include "util/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Error, MessageIsItsOwnTextThenEachCauseAfterAColonAndSpace) {
  struct Case {
    const char* description;
    Error error;
    std::string message;
  };
  const Case cases[] = {
      {"alone", Error("exit status 2"), "exit status 2"},
      {"an empty own text still gets the separator", Error("", Error("exit status 1")), ": exit status 1"},
      {"two levels", Error("outer", Error("inner")), "outer: inner"},
      {"three levels", Error("a", Error("b", Error("c"))), "a: b: c"},
      {"an empty cause", Error("output", Error("")), "output: "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    EXPECT_EQ(test.error.message(), test.message);
    std::string joined;
    for (std::string_view piece : test.error.messagePieces()) joined += piece;
    EXPECT_EQ(joined, test.message);
  }
}

TEST(Error, KeepsACapturedOutputAsTheBufferItWasReadInto) {
  CaptureBuffer output;
  output.append("x\n%s");
  const char* data = output.pieces().front().data();

  Error error(std::move(output), Error("exit status 2"));

  ASSERT_NE(error.output(), nullptr);
  EXPECT_EQ(error.output()->received(), 4u);
  std::vector<std::string_view> pieces = error.messagePieces();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "x\n%s");
  EXPECT_EQ(pieces[0].data(), data);  // the output itself, not a copy of it
  EXPECT_EQ(pieces[1], ": ");
  EXPECT_EQ(pieces[2], "exit status 2");
  EXPECT_EQ(error.message(), "x\n%s: exit status 2");
}

TEST(Error, AnEmptyCapturedOutputLeavesTheMessageStartingWithTheSeparator) {
  Error error(CaptureBuffer(), Error("exit status 1"));
  EXPECT_EQ(error.message(), ": exit status 1");
}

TEST(Error, KeepsBytesThatAreNotTextAndInnerNulBytes) {
  CaptureBuffer output;
  output.append(std::string_view("\xff\x00\xfe", 3));
  Error error(std::move(output), Error("signal: killed"));
  EXPECT_EQ(error.message(), std::string("\xff\x00\xfe: signal: killed", 19));
}

TEST(Error, ACapturedOutputOfManySegmentsComesOutWhole) {
  std::string bytes(9u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  CaptureBuffer output;
  output.append(bytes);
  Error error(std::move(output), Error("exit status 4"));
  EXPECT_TRUE(error.message() == bytes + ": exit status 4");
}

TEST(Error, ACauseSurvivesTheErrorItWasWrappedFrom) {
  Error outer = [] {
    Error inner("inner text");
    return Error("outer", inner);
  }();
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "inner text");
  EXPECT_EQ(outer.cause()->cause(), nullptr);
}

}  // namespace
