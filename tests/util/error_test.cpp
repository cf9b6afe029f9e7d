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
