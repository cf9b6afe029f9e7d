// A stand-in for python3 and twine in the integration and process tests.
// Installed under the tool's name; its behaviour comes from environment
// variables named after that name: FAKE_TWINE_* for "twine", FAKE_PYTHON3_*
// for "python3" (argument 0's last component, upper-cased, other characters
// than letters and digits as "_").
//
//   _RECORD=DIR            record what the tool was given into DIR/NAME.WHAT:
//                          argv, env (entries ended by NUL), cwd, stdin
//                          ("eof", "data:BYTES" or "error:ERRNO"), stdin_device
//                          ("null" or "other"), stdio (the kind and inode of
//                          descriptors 1 and 2), fds (open descriptors),
//                          signals (the SigBlk and SigIgn lines of
//                          /proc/self/status)
//   _WRITE_1, _WRITE_2...  "FD:BYTES", written in turn, FD 1 or 2; a step
//                          "close:FD" closes FD 1 or 2 instead
//   _WRITE_PAUSE_MS=MS     sleep after each WRITE step, so that each one
//                          reaches the reader on its own
//   _FILL=COUNT            then COUNT bytes of 'a'..'z' repeated, to fd 1
//   _FILL_ALL_BYTES=1      the FILL bytes run through all 256 byte values
//                          (0, 1, ... 255, 0, ...) instead
//   _FILL_CHUNK=BYTES      the FILL bytes go out in writes of BYTES (at most
//                          1 MiB, the default), the pattern unbroken
//   _BACKGROUND_HOLD_MS=MS then leave a process behind that holds the
//                          output for MS milliseconds (its pid in
//                          DIR/NAME.background_pid when recording);
//   _BACKGROUND_DELAY_MS,  it writes _BACKGROUND_WRITE after
//   _BACKGROUND_WRITE      _BACKGROUND_DELAY_MS, then holds on
//   _STRAYS=KIND,...       then leave processes that outlive the tool, each
//                          sleeping for a minute with its standard streams
//                          on the null device: "group" (in the tool's
//                          process group), "deaf" (the same, ignoring
//                          SIGTERM, SIGINT, SIGHUP and SIGQUIT), "session"
//                          (deaf, in a session of its own), "tree" (like
//                          session, with a deaf child of its own); their
//                          pids in DIR/NAME.stray_pids
//   _ORPHANS=COUNT         then leave COUNT processes whose parent (a child
//   _ORPHAN_LIFE_MS=MS     of the tool) has already ended, so the system
//                          hands them to another parent; each ends after MS
//                          (default 0); their pids in DIR/NAME.orphan_pids
//   _READ_TERMINAL=1       then read a line from the controlling terminal
//                          (/dev/tty) and write "terminal: LINE\n", or
//                          "no terminal\n" when there is none, to fd 1
//   _CLOSE_OUTPUT=1        then close descriptors 1 and 2
//                          (when recording, DIR/NAME.ready now holds the
//                          tool's pid: it is set up and about to sleep)
//   _SLEEP_MS=MS           then sleep
//   _CATCH=SIGNAL,...      catch these signals from the start: each one
//                          caught writes "caught SIGNAL\n" to fd 1; the
//                          first ends the SLEEP_MS pause early and is
//                          followed by a pause of _LINGER_MS (default 0)
//                          that further signals do not shorten
//   _IGNORE=SIGNAL,...     ignore these signals from the start
//   _OWN_SESSION=1         first of all, move to a session of its own
//   _SIGNAL=NUMBER         then send itself that signal
//   _EXIT=STATUS           exit status otherwise (default 0)
//
// Exit status 120 and up tell the test harness that the tool itself could
// not do what it was asked.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/fill_pattern.h"

namespace {

constexpr int kCannotRecord = 120;
constexpr int kCannotWrite = 121;
constexpr int kBadSetting = 122;
constexpr int kSignalDidNotEnd = 123;

std::string prefix;

const char* setting(const char* key) { return std::getenv((prefix + key).c_str()); }

long numberSetting(const char* key, long fallback) {
  const char* value = setting(key);
  if (value == nullptr) return fallback;
  char* end = nullptr;
  long number = std::strtol(value, &end, 10);
  if (*value == '\0' || *end != '\0') std::exit(kBadSetting);
  return number;
}

void sleepMilliseconds(long milliseconds) {
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool writeFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string openDescriptors() {
  std::vector<int> fds;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) {
    // Where /proc shows nothing (an empty one in a sandbox), by asking.
    for (int fd = 0; fd < 1024; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
    }
  }
  while (directory != nullptr) {
    dirent* entry = readdir(directory);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != dirfd(directory)) fds.push_back(fd);
  }
  if (directory != nullptr) closedir(directory);
  std::string text;
  for (int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
  return text;
}

std::string signalState() {
  std::string status = readFile("/proc/self/status");
  std::string lines;
  std::size_t start = 0;
  while (start < status.size()) {
    std::size_t end = status.find('\n', start);
    if (end == std::string::npos) end = status.size();
    std::string line = status.substr(start, end - start);
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) lines += line + "\n";
    start = end + 1;
  }
  return lines;
}

std::string standardInput() {
  char buffer[256];
  ssize_t count;
  do {
    count = read(STDIN_FILENO, buffer, sizeof buffer);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return "error:" + std::to_string(errno);
  if (count == 0) return "eof";
  return "data:" + std::string(buffer, static_cast<std::size_t>(count));
}

std::string standardInputDevice() {
  struct stat input {};
  struct stat null {};
  if (fstat(STDIN_FILENO, &input) != 0 || stat("/dev/null", &null) != 0) return "other";
  return S_ISCHR(input.st_mode) && input.st_rdev == null.st_rdev ? "null" : "other";
}

std::string describeDescriptor(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::to_string(fd) + ":closed";
  const char* kind = S_ISFIFO(info.st_mode) ? "fifo" : S_ISCHR(info.st_mode) ? "char" : "other";
  return std::to_string(fd) + ":" + kind + ":" + std::to_string(info.st_ino);
}

std::string joined(char** entries) {
  std::string text;
  for (char** entry = entries; *entry != nullptr; ++entry) {
    text += *entry;
    text += '\0';
  }
  return text;
}

void saveRecord(const std::string& directory, const std::string& name, const char* what,
                const std::string& content) {
  std::ofstream out(directory + "/" + name + "." + what, std::ios::binary);
  out << content;
  if (!out.flush()) std::exit(kCannotRecord);
}

void record(const std::string& directory, const std::string& name, char** argv) {
  // Everything is looked at before the first record file is opened.
  std::string fds = openDescriptors();
  std::string signals = signalState();
  std::string input = standardInput();
  std::string inputDevice = standardInputDevice();
  std::string stdio = describeDescriptor(STDOUT_FILENO) + " " + describeDescriptor(STDERR_FILENO);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::exit(kCannotRecord);
  saveRecord(directory, name, "fds", fds);
  saveRecord(directory, name, "signals", signals);
  saveRecord(directory, name, "stdin", input);
  saveRecord(directory, name, "stdin_device", inputDevice);
  saveRecord(directory, name, "stdio", stdio);
  saveRecord(directory, name, "cwd", cwd);
  saveRecord(directory, name, "argv", joined(argv));
  saveRecord(directory, name, "env", joined(environ));
}

void writeSteps() {
  for (int step = 1;; ++step) {
    const char* value = setting(("WRITE_" + std::to_string(step)).c_str());
    if (value == nullptr) return;
    if (std::strcmp(value, "close:1") == 0 || std::strcmp(value, "close:2") == 0) {
      close(value[6] - '0');
      continue;
    }
    if ((value[0] != '1' && value[0] != '2') || value[1] != ':') std::exit(kBadSetting);
    if (!writeFully(value[0] - '0', value + 2, std::strlen(value + 2))) std::exit(kCannotWrite);
    if (long pause = numberSetting("WRITE_PAUSE_MS", 0); pause > 0) sleepMilliseconds(pause);
  }
}

void fill(long count, bool allBytes, long chunkSetting) {
  std::size_t period = allBytes ? 256 : 26;
  constexpr std::size_t kLargest = std::size_t{1} << 20;
  // One period more than the largest write, so every write can start at
  // the pattern's position in the stream.
  std::vector<char> chunk(kLargest + period);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = fillByte(i, allBytes);
  if (chunkSetting < 0 || static_cast<std::size_t>(chunkSetting) > kLargest) std::exit(kBadSetting);
  // By default whole periods, so the writes are all alike.
  std::size_t chunkSize = chunkSetting > 0 ? static_cast<std::size_t>(chunkSetting) : kLargest / period * period;
  auto left = static_cast<std::size_t>(count);
  std::size_t position = 0;
  while (left > 0) {
    std::size_t size = left < chunkSize ? left : chunkSize;
    if (!writeFully(STDOUT_FILENO, chunk.data() + position % period, size)) std::exit(kCannotWrite);
    left -= size;
    position += size;
  }
}

void leaveBackgroundProcess(const char* recordDirectory, const std::string& name, long holdMilliseconds) {
  pid_t child = fork();
  if (child < 0) std::exit(kCannotRecord);
  if (child == 0) {
    long delay = numberSetting("BACKGROUND_DELAY_MS", 0);
    sleepMilliseconds(delay);
    if (const char* text = setting("BACKGROUND_WRITE")) writeFully(STDOUT_FILENO, text, std::strlen(text));
    sleepMilliseconds(holdMilliseconds > delay ? holdMilliseconds - delay : 0);
    _exit(0);
  }
  if (recordDirectory != nullptr) {
    saveRecord(recordDirectory, name, "background_pid", std::to_string(child));
  }
}

std::vector<int> signalList(const char* key) {
  std::vector<int> signals;
  const char* value = setting(key);
  if (value == nullptr) return signals;
  for (const char* at = value; *at != '\0';) {
    char* end = nullptr;
    long number = std::strtol(at, &end, 10);
    if (end == at || number <= 0 || number >= NSIG || (*end != ',' && *end != '\0')) std::exit(kBadSetting);
    signals.push_back(static_cast<int>(number));
    at = *end == ',' ? end + 1 : end;
  }
  return signals;
}

constexpr int kCancelSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

volatile sig_atomic_t caughtSignal = 0;
sigset_t caughtSet;

void onCaught(int signal) {
  int saved = errno;
  caughtSignal = signal;
  char text[32] = "caught ";
  std::size_t size = std::strlen(text);
  char digits[8];
  std::size_t count = 0;
  for (int rest = signal; rest > 0 || count == 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
  while (count > 0) text[size++] = digits[--count];
  text[size++] = '\n';
  writeFully(STDOUT_FILENO, text, size);
  errno = saved;
}

// Caught signals stay blocked but for the pauses, so that one arriving
// just before a pause still ends it.
void setUpSignals() {
  for (int signal : signalList("IGNORE")) std::signal(signal, SIG_IGN);
  sigemptyset(&caughtSet);
  for (int signal : signalList("CATCH")) {
    struct sigaction action {};
    action.sa_handler = onCaught;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigaddset(&caughtSet, signal);
  }
  sigprocmask(SIG_BLOCK, &caughtSet, nullptr);
}

// Pauses with the caught signals let through; with `untilCaught`, a caught
// signal ends the pause.
void pauseFor(long milliseconds, bool untilCaught) {
  sigset_t during;
  sigprocmask(SIG_SETMASK, nullptr, &during);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&caughtSet, signal) == 1) sigdelset(&during, signal);
  }
  struct timespec end {};
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += milliseconds / 1000;
  end.tv_nsec += (milliseconds % 1000) * 1000000;
  if (end.tv_nsec >= 1000000000) {
    end.tv_sec += 1;
    end.tv_nsec -= 1000000000;
  }
  while (!(untilCaught && caughtSignal != 0)) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (end.tv_sec - now.tv_sec) * 1000000000LL + (end.tv_nsec - now.tv_nsec);
    if (left <= 0) return;
    struct timespec timeout = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    ppoll(nullptr, 0, &timeout, &during);
  }
}

// A process left behind starts afresh: its streams on the null device, no
// signal blocked, the caught signals back at their defaults.
void becomeStray(bool deaf) {
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&caughtSet, signal) == 1) std::signal(signal, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (deaf) {
    for (int signal : kCancelSignals) std::signal(signal, SIG_IGN);
  }
}

// Tells the tool this process's pid through `report` and lets go of it.
void reportPid(int report) {
  std::string text = std::to_string(getpid()) + " ";
  writeFully(report, text.data(), text.size());
  close(report);
}

[[noreturn]] void liveFor(long milliseconds) {
  sleepMilliseconds(milliseconds);
  _exit(0);
}

constexpr long kStrayLifeMs = 60000;

// Forks `body` as a child of the tool; the child never returns.
template <typename Body>
void forkChild(Body body) {
  pid_t child = fork();
  if (child < 0) std::exit(kCannotRecord);
  if (child == 0) {
    body();
    _exit(0);
  }
}

// Reads the pids the children write into `report` until every one has let
// go of it.
std::string collectPids(int ends[2]) {
  close(ends[1]);
  std::string text;
  char buffer[256];
  for (ssize_t count; (count = read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) std::exit(kCannotRecord);
    text.append(buffer, static_cast<std::size_t>(count));
  }
  close(ends[0]);
  if (!text.empty()) text.pop_back();
  return text;
}

void leaveStrays(const char* recordDirectory, const std::string& name) {
  const char* kinds = setting("STRAYS");
  if (recordDirectory == nullptr) std::exit(kBadSetting);
  int ends[2];
  if (pipe(ends) != 0) std::exit(kCannotRecord);
  std::string list = kinds;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string kind = list.substr(start, end - start);
    start = end + 1;
    int report = ends[1];
    if (kind == "group" || kind == "deaf") {
      forkChild([&] {
        close(ends[0]);
        becomeStray(kind == "deaf");
        reportPid(report);
        liveFor(kStrayLifeMs);
      });
    } else if (kind == "session" || kind == "tree") {
      forkChild([&] {
        close(ends[0]);
        becomeStray(true);
        setsid();
        if (kind == "tree") {
          forkChild([&] {
            reportPid(report);
            liveFor(kStrayLifeMs);
          });
        }
        reportPid(report);
        liveFor(kStrayLifeMs);
      });
    } else {
      std::exit(kBadSetting);
    }
  }
  saveRecord(recordDirectory, name, "stray_pids", collectPids(ends));
}

void leaveOrphans(const char* recordDirectory, const std::string& name, long count) {
  if (recordDirectory == nullptr) std::exit(kBadSetting);
  long life = numberSetting("ORPHAN_LIFE_MS", 0);
  int ends[2];
  if (pipe(ends) != 0) std::exit(kCannotRecord);
  for (long i = 0; i < count; ++i) {
    pid_t parent = fork();
    if (parent < 0) std::exit(kCannotRecord);
    if (parent == 0) {
      // The parent ends at once; its child lives on without it.
      forkChild([&] {
        close(ends[0]);
        becomeStray(false);
        reportPid(ends[1]);
        liveFor(life);
      });
      _exit(0);
    }
    int status = 0;
    while (waitpid(parent, &status, 0) < 0 && errno == EINTR) {
    }
  }
  saveRecord(recordDirectory, name, "orphan_pids", collectPids(ends));
}

// Written under another name and renamed, so it never shows half-written.
void saveReady(const std::string& directory, const std::string& name) {
  saveRecord(directory, name, "ready.part", std::to_string(getpid()));
  std::string from = directory + "/" + name + ".ready.part";
  std::string to = directory + "/" + name + ".ready";
  if (rename(from.c_str(), to.c_str()) != 0) std::exit(kCannotRecord);
}

std::string toolName(const char* argument0) {
  const char* slash = std::strrchr(argument0, '/');
  return slash == nullptr ? argument0 : slash + 1;
}

void readTerminal() {
  int terminal = open("/dev/tty", O_RDONLY | O_CLOEXEC);
  std::string said = "no terminal\n";
  if (terminal >= 0) {
    std::string line;
    char byte = 0;
    while (read(terminal, &byte, 1) == 1 && byte != '\n') line += byte;
    close(terminal);
    said = "terminal: " + line + "\n";
  }
  if (write(STDOUT_FILENO, said.data(), said.size()) != static_cast<ssize_t>(said.size())) std::exit(kCannotWrite);
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = toolName(argc > 0 ? argv[0] : "tool");
  prefix = "FAKE_";
  for (char c : name) prefix += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  prefix += '_';

  if (numberSetting("OWN_SESSION", 0) != 0) setsid();
  setUpSignals();
  const char* recordDirectory = setting("RECORD");
  if (recordDirectory != nullptr) record(recordDirectory, name, argv);
  writeSteps();
  if (long count = numberSetting("FILL", 0); count > 0) {
    fill(count, numberSetting("FILL_ALL_BYTES", 0) != 0, numberSetting("FILL_CHUNK", 0));
  }
  if (long hold = numberSetting("BACKGROUND_HOLD_MS", -1); hold >= 0) {
    leaveBackgroundProcess(recordDirectory, name, hold);
  }
  if (setting("STRAYS") != nullptr) leaveStrays(recordDirectory, name);
  if (long count = numberSetting("ORPHANS", 0); count > 0) leaveOrphans(recordDirectory, name, count);
  if (numberSetting("READ_TERMINAL", 0) != 0) readTerminal();
  if (numberSetting("CLOSE_OUTPUT", 0) != 0) {
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
  }
  if (recordDirectory != nullptr) saveReady(recordDirectory, name);
  if (long milliseconds = numberSetting("SLEEP_MS", 0); milliseconds > 0) pauseFor(milliseconds, true);
  if (caughtSignal != 0) pauseFor(numberSetting("LINGER_MS", 0), false);
  if (long signal = numberSetting("SIGNAL", 0); signal != 0) {
    kill(getpid(), static_cast<int>(signal));
    return kSignalDidNotEnd;
  }
  return static_cast<int>(numberSetting("EXIT", 0));
}
