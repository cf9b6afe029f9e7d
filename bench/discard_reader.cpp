// The floor of the capture benchmarks: runs a command the way wendrake runs
// a tool (standard output and standard error into one pipe of the same
// size) and reads the pipe with reads of the same size, but into one
// buffer that is used over and over, so nothing is held and no read ever
// meets a fresh page. Exits with the command's exit status.
//
//   discard_reader PROGRAM [ARGUMENT...]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

constexpr int kPipeCapacity = 1 << 20;
constexpr std::size_t kReadSize = std::size_t{1} << 20;
char buffer[kReadSize];

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: discard_reader PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  // Touched once, so the reads below never fault.
  std::memset(buffer, 0, sizeof buffer);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return 2;
  fcntl(ends[0], F_SETPIPE_SZ, kPipeCapacity);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  pid_t pid;
  int error = posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ);
  close(ends[1]);
  if (error != 0) {
    std::fprintf(stderr, "discard_reader: %s: %s\n", argv[1], std::strerror(error));
    return 2;
  }
  while (true) {
    ssize_t count = read(ends[0], buffer, sizeof buffer);
    if (count > 0) continue;
    if (count == 0) break;
    if (errno != EINTR) return 2;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
