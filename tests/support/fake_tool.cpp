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
//   _BACKGROUND_HOLD_MS=MS then leave a process behind that holds the
//                          output for MS milliseconds (its pid in
//                          DIR/NAME.background_pid when recording);
//   _BACKGROUND_DELAY_MS,  it writes _BACKGROUND_WRITE after
//   _BACKGROUND_WRITE      _BACKGROUND_DELAY_MS, then holds on
//   _CLOSE_OUTPUT=1        then close descriptors 1 and 2
//   _SLEEP_MS=MS           then sleep
//   _SIGNAL=NUMBER         then send itself that signal
//   _EXIT=STATUS           exit status otherwise (default 0)
//
// Exit status 120 and up tell the test harness that the tool itself could
// not do what it was asked.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) std::exit(kCannotRecord);
  std::vector<int> fds;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != dirfd(directory)) fds.push_back(fd);
  }
  closedir(directory);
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

void fill(long count, bool allBytes) {
  std::size_t period = allBytes ? 256 : 26;
  std::vector<char> chunk(std::size_t{1} << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    chunk[i] = allBytes ? static_cast<char>(i % 256) : static_cast<char>('a' + i % 26);
  }
  auto left = static_cast<std::size_t>(count);
  // Chunks are a whole number of periods apart, so the pattern runs on unbroken.
  std::size_t chunkSize = chunk.size() / period * period;
  while (left > 0) {
    std::size_t size = left < chunkSize ? left : chunkSize;
    if (!writeFully(STDOUT_FILENO, chunk.data(), size)) std::exit(kCannotWrite);
    left -= size;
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

std::string toolName(const char* argument0) {
  const char* slash = std::strrchr(argument0, '/');
  return slash == nullptr ? argument0 : slash + 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = toolName(argc > 0 ? argv[0] : "tool");
  prefix = "FAKE_";
  for (char c : name) prefix += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  prefix += '_';

  const char* recordDirectory = setting("RECORD");
  if (recordDirectory != nullptr) record(recordDirectory, name, argv);
  writeSteps();
  if (long count = numberSetting("FILL", 0); count > 0) fill(count, numberSetting("FILL_ALL_BYTES", 0) != 0);
  if (long hold = numberSetting("BACKGROUND_HOLD_MS", -1); hold >= 0) {
    leaveBackgroundProcess(recordDirectory, name, hold);
  }
  if (numberSetting("CLOSE_OUTPUT", 0) != 0) {
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
  }
  if (long pause = numberSetting("SLEEP_MS", 0); pause > 0) sleepMilliseconds(pause);
  if (long signal = numberSetting("SIGNAL", 0); signal != 0) {
    kill(getpid(), static_cast<int>(signal));
    return kSignalDidNotEnd;
  }
  return static_cast<int>(numberSetting("EXIT", 0));
}
