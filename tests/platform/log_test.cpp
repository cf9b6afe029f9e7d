/*
 * Checks the layout of a log entry: a 20-character local time header, then the message pieces
 * joined and closed with a line feed if they lack one. The header is first tested alone with fixed
 * times and zones, then as part of what logMessage writes to a socket, where packet boundaries
 * show how many writes it took.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/scoped_environment.h"

namespace {

// Sets TZ for one scope and restores what was there.
class TimeZone {
 public:
  // tzset() makes the C library take up the changed TZ; the variable alone may go unnoticed by
  // later conversions.
  explicit TimeZone(const char* zone) : variable_(ScopedEnvironment::Values{{"TZ", zone}}) { tzset(); }
  ~TimeZone() {
    // Restored by hand because the member's own destructor would run only after this body, too
    // late for the tzset() below.
    variable_.restore();
    tzset();
  }

 private:
  ScopedEnvironment variable_;
};

TEST(FormatLogHeader, WritesLocalDateAndTimeWithFixedWidthFields) {
  struct Case {
    const char* zone;
    long long seconds;
    const char* header;
  };
  // POSIX zone strings count hours west of UTC as positive, so "<+0530>-5:30" is ahead of UTC and
  // "<-10>10" behind it: second 0 becomes 14:00 on the day before.
  const Case cases[] = {
      {"UTC0", 0, "1970/01/01 00:00:00 "},
      {"UTC0", 1766410507, "2025/12/22 13:35:07 "},
      {"UTC0", 951782400, "2000/02/29 00:00:00 "},
      {"UTC0", 253402300799, "9999/12/31 23:59:59 "},
      {"<+0530>-5:30", 0, "1970/01/01 05:30:00 "},
      {"<-10>10", 0, "1969/12/31 14:00:00 "},
      {"<+01>-1", 1766410507, "2025/12/22 14:35:07 "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.zone);
    TimeZone zone(test.zone);
    char buffer[32];
    EXPECT_EQ(formatLogHeader(test.seconds, buffer), test.header) << test.seconds;
  }
}

// Captures what logMessage writes, one received packet per write request.
std::vector<std::string> loggedPackets(const std::vector<std::string_view>& pieces) {
  int pair[2];
  // SOCK_SEQPACKET keeps each write as a separate packet, where a stream would merge them. Nothing
  // reads until logMessage returns, so test messages must fit in the socket's buffer.
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  logMessage(pair[0], pieces);
  // Closing the writing end lets recv() return 0 once the packets are drained; left open, the loop
  // would wait forever.
  close(pair[0]);
  std::vector<std::string> packets;
  char buffer[4096];
  ssize_t count;
  while ((count = recv(pair[1], buffer, sizeof buffer, 0)) > 0) {
    packets.emplace_back(buffer, static_cast<std::size_t>(count));
  }
  close(pair[1]);
  return packets;
}

TEST(LogMessage, WritesTheHeaderAndTheMessageVerbatimAsOneWrite) {
  struct Case {
    const char* description;
    std::vector<std::string_view> pieces;
    std::string body;
  };
  const Case cases[] = {
      {"a message ending in a line feed gets no second one", {"Output: ", "done\n"}, "Output: done\n"},
      {"a message without a final line feed gets one", {"Output: ", "half"}, "Output: half\n"},
      {"an empty output still ends the line", {"Output: ", ""}, "Output: \n"},
      {"an empty message is a bare line feed", {}, "\n"},
      {"only empty pieces count as empty", {"", ""}, "\n"},
      {"the last byte decides, not the last piece", {"Output: ", "x\n", ""}, "Output: x\n"},
      {"a line feed inside is not the end", {"Output: ", "a\nb"}, "Output: a\nb\n"},
      {"format directives are not read", {"Output: ", "%s %d %n %%"}, "Output: %s %d %n %%\n"},
      {"blank lines at the end stay", {"Output: ", "a\n\n"}, "Output: a\n\n"},
      {"nul and non-text bytes stay", {"Output: ", std::string_view("\0\xff\n", 3)},
       std::string("Output: \0\xff\n", 11)},
  };
  TimeZone zone("UTC0");
  static const std::regex header(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    // The clock may tick while the message is written, so the header may match the second before
    // or after the call.
    time_t before = time(nullptr);
    std::vector<std::string> packets = loggedPackets(test.pieces);
    time_t after = time(nullptr);

    ASSERT_EQ(packets.size(), 1u);
    const std::string& entry = packets[0];
    ASSERT_GE(entry.size(), 20u);
    std::string head = entry.substr(0, 20);
    EXPECT_TRUE(std::regex_match(head, header)) << head;
    char low[32];
    char high[32];
    EXPECT_TRUE(head == formatLogHeader(before, low) || head == formatLogHeader(after, high)) << head;
    EXPECT_EQ(entry.substr(20), test.body);
  }
}

}  // namespace
