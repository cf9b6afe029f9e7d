#include "platform/output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_description.h"

namespace {

// Reads everything from `fd` until end of file.
std::string readAll(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) != 0) {
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

// Writes with writeAll on one end of a pipe while a thread reads the other.
std::string throughPipe(const std::vector<std::string_view>& pieces, bool& written) {
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::string received;
  std::thread reader([&] { received = readAll(ends[0]); });
  written = writeAll(ends[1], pieces).has_value();
  close(ends[1]);
  reader.join();
  close(ends[0]);
  return received;
}

struct PiecesCase {
  const char* description;
  std::vector<std::string> pieces;
};

TEST(WriteAll, DeliversEveryPieceInOrder) {
  std::vector<std::string> many;
  for (int i = 0; i < 3 * IOV_MAX + 7; ++i) many.push_back(std::to_string(i) + ",");
  const PiecesCase cases[] = {
      {"nothing", {}},
      {"only empty pieces", {"", "", ""}},
      {"empty pieces in front, between and behind", {"", "", "a", "", "b", ""}},
      {"bytes that are not text", {std::string("\0\xff", 2), "%s%n"}},
      {"more pieces than one writev takes", many},
      {"pieces larger than the pipe", {std::string(3 << 20, 'x'), "tail", std::string(1 << 20, 'y')}},
  };
  for (const PiecesCase& test : cases) {
    SCOPED_TRACE(test.description);
    std::vector<std::string_view> views(test.pieces.begin(), test.pieces.end());
    std::string expected;
    for (const std::string& piece : test.pieces) expected += piece;
    bool written = false;
    std::string received = throughPipe(views, written);
    EXPECT_TRUE(written);
    EXPECT_TRUE(received == expected) << received.size() << " bytes instead of " << expected.size();
  }
}

TEST(WriteAll, WritesSmallMessagesAsOneRequest) {
  // A sequenced-packet socket keeps the boundary of each write, so one
  // received packet means one write request.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  std::vector<std::string_view> pieces = {"2026/12/22 13:45:07 ", "Output: ", "", "line\n"};
  ASSERT_TRUE(writeAll(pair[0], pieces).has_value());
  char buffer[256];
  ssize_t count = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count > 0 ? count : 0)),
            "2026/12/22 13:45:07 Output: line\n");
  EXPECT_EQ(recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT), -1);
  close(pair[0]);
  close(pair[1]);
}

void noteSignal(int) {}

TEST(WriteAll, FinishesAWriteThatASignalInterrupted) {
  // A handler without SA_RESTART makes the blocked writev return early,
  // with EINTR or a short count.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::string payload(4 << 20, 'p');
  for (std::size_t i = 0; i < payload.size(); i += 4093) payload[i] = static_cast<char>('a' + i % 26);
  pthread_t writer = pthread_self();
  std::string received;
  std::thread reader([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      pthread_kill(writer, SIGUSR1);
    }
    received = readAll(ends[0]);
  });
  bool written = writeAll(ends[1], payload).has_value();
  close(ends[1]);
  reader.join();
  close(ends[0]);
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(written);
  EXPECT_TRUE(received == payload) << received.size() << " bytes instead of " << payload.size();
}

TEST(WriteAll, ReportsADescriptorThatCannotBeWritten) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);

  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  auto pieces = writeAll(ends[1], std::vector<std::string_view>{"nobody", " reads this"});
  ASSERT_FALSE(pieces.has_value());
  EXPECT_EQ(pieces.error().message(), "write: " + describeErrno(EPIPE));
  auto bytes = writeAll(ends[1], "nor this");
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message(), "write: " + describeErrno(EPIPE));
  close(ends[1]);
  sigaction(SIGPIPE, &previous, nullptr);

  auto closed = writeAll(ends[1], "closed");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "write: " + describeErrno(EBADF));
}

// A pipe whose write end is non-blocking, as a CI agent may hand it over.
// The read end blocks, so the test's reader simply waits.
struct NonBlockingPipe {
  NonBlockingPipe() {
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    EXPECT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
  }
  ~NonBlockingPipe() {
    for (int fd : ends) {
      if (fd >= 0) close(fd);
    }
  }
  NonBlockingPipe(const NonBlockingPipe&) = delete;
  NonBlockingPipe& operator=(const NonBlockingPipe&) = delete;
  int ends[2] = {-1, -1};
};

TEST(WriteAll, WaitsForASlowReaderOfANonBlockingPipe) {
  // Pieces of several MiB and many small ones; each position's byte is
  // known, so a dropped or repeated stretch shows.
  std::string large(5 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  std::vector<std::string> small;
  for (int i = 0; i < 2 * IOV_MAX; ++i) small.push_back(std::to_string(i) + ";");
  std::vector<std::string_view> pieces = {large};
  pieces.insert(pieces.end(), small.begin(), small.end());
  pieces.emplace_back(large.data(), 70000);
  std::string expected;
  for (std::string_view piece : pieces) expected += piece;

  NonBlockingPipe pipe;
  std::string received;
  std::thread reader([&] {
    // Late and in small reads, so the pipe is full again and again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[16384];
    ssize_t count;
    int reads = 0;
    while ((count = read(pipe.ends[0], buffer, sizeof buffer)) != 0) {
      if (count < 0) {
        if (errno == EINTR) continue;
        break;
      }
      received.append(buffer, static_cast<std::size_t>(count));
      if (++reads % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto written = writeAll(pipe.ends[1], pieces);
  int flags = fcntl(pipe.ends[1], F_GETFL);
  close(pipe.ends[1]);
  pipe.ends[1] = -1;
  reader.join();

  EXPECT_TRUE(written.has_value()) << written.error().message();
  EXPECT_TRUE(received == expected) << received.size() << " bytes instead of " << expected.size();
  // The descriptor's description is shared with whoever started the
  // program: its flags stay as they were.
  EXPECT_TRUE(flags & O_NONBLOCK);
}

TEST(WriteAll, StopsWaitingWhenTheReaderOfANonBlockingPipeGoes) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);

  NonBlockingPipe pipe;
  std::size_t received = 0;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buffer[65536];
    for (ssize_t count; received < (1 << 20) && (count = read(pipe.ends[0], buffer, sizeof buffer)) > 0;) {
      received += static_cast<std::size_t>(count);
    }
    close(pipe.ends[0]);
    pipe.ends[0] = -1;
  });
  std::string payload(8 << 20, 'x');
  auto written = writeAll(pipe.ends[1], payload);
  // Closed before the join, so that a writer that gave up early cannot
  // leave the reader waiting.
  close(pipe.ends[1]);
  pipe.ends[1] = -1;
  reader.join();
  sigaction(SIGPIPE, &previous, nullptr);

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "write: " + describeErrno(EPIPE));
  EXPECT_GE(received, std::size_t{1} << 20);
}

// What descriptors 0..2 are in a child after closing `closed` and calling
// ensureStandardDescriptors: for each "null-r", "null-w", "null-rw",
// "other" or "closed", separated by blanks.
std::string standardDescriptorsAfterClosing(std::vector<int> closed) {
  int report[2];
  EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    for (int fd : closed) close(fd);
    ensureStandardDescriptors();
    struct stat null {};
    stat("/dev/null", &null);
    std::string text;
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat info {};
      int flags = fcntl(fd, F_GETFL);
      if (fstat(fd, &info) != 0 || flags < 0) {
        text += "closed ";
      } else if (S_ISCHR(info.st_mode) && info.st_rdev == null.st_rdev) {
        text += (flags & O_ACCMODE) == O_RDONLY ? "null-r " : (flags & O_ACCMODE) == O_WRONLY ? "null-w " : "null-rw ";
      } else {
        text += "other ";
      }
    }
    ssize_t ignored = write(report[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  std::string text = readAll(report[0]);
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

TEST(EnsureStandardDescriptors, OpensTheNullDeviceOnClosedStandardDescriptors) {
  struct Case {
    std::vector<int> closed;
    std::vector<std::string> reopenedAs;  // for each closed descriptor
  };
  const Case cases[] = {
      {{0}, {"null-r"}},
      {{1}, {"null-w"}},
      {{2}, {"null-w"}},
      {{1, 2}, {"null-w", "null-w"}},
      {{0, 1, 2}, {"null-r", "null-w", "null-w"}},
  };
  for (const Case& test : cases) {
    std::string report = standardDescriptorsAfterClosing(test.closed);
    std::vector<std::string> words;
    for (std::size_t start = 0; start < report.size();) {
      std::size_t end = report.find(' ', start);
      words.push_back(report.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(words.size(), 3u) << report;
    for (std::size_t i = 0; i < test.closed.size(); ++i) {
      EXPECT_EQ(words[static_cast<std::size_t>(test.closed[i])], test.reopenedAs[i]) << report;
    }
    // The descriptors left open (whatever the test runner gave) stay open.
    EXPECT_EQ(report.find("closed"), std::string::npos) << report;
  }
}

TEST(EnsureStandardDescriptors, LeavesOpenDescriptorsAsTheyAre) {
  // Standard output replaced by a pipe in a child: it must stay that pipe.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(report[1], STDOUT_FILENO);
    ensureStandardDescriptors();
    ssize_t ignored = write(STDOUT_FILENO, "still the pipe", 14);
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  EXPECT_EQ(readAll(report[0]), "still the pipe");
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace
