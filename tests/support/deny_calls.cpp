// Runs a program under a seccomp filter that makes some system calls fail,
// the way a sandbox or an older container runtime's profile does:
//
//   deny_calls CALL=ERRNO... -- PROGRAM ARGUMENT...
//
// CALL is clone3, close_range, pidfd_open or subreaper (prctl's
// PR_SET_CHILD_SUBREAPER only); ERRNO is EPERM, ENOSYS or EAGAIN. The
// filter holds for the program and everything it starts. Exit status 125
// when the filter cannot be installed, 127 when the program cannot start.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Denial {
  long call;
  bool subreaperOnly;
  int error;
};

bool parse(const std::string& word, Denial& denial) {
  std::size_t equals = word.find('=');
  if (equals == std::string::npos) return false;
  std::string call = word.substr(0, equals);
  std::string error = word.substr(equals + 1);
  denial.subreaperOnly = call == "subreaper";
  if (call == "clone3") {
    denial.call = SYS_clone3;
  } else if (call == "close_range") {
    denial.call = SYS_close_range;
  } else if (call == "pidfd_open") {
    denial.call = SYS_pidfd_open;
  } else if (call == "subreaper") {
    denial.call = SYS_prctl;
  } else {
    return false;
  }
  if (error == "EPERM") {
    denial.error = EPERM;
  } else if (error == "ENOSYS") {
    denial.error = ENOSYS;
  } else if (error == "EAGAIN") {
    denial.error = EAGAIN;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Denial> denials;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    Denial denial{};
    if (!parse(argv[at], denial)) {
      std::fprintf(stderr, "deny_calls: cannot deny %s\n", argv[at]);
      return 125;
    }
    denials.push_back(denial);
  }
  if (at + 1 >= argc) {
    std::fprintf(stderr, "usage: deny_calls CALL=ERRNO... -- PROGRAM ARGUMENT...\n");
    return 125;
  }

  std::vector<sock_filter> filter;
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  for (const Denial& denial : denials) {
    auto refuse = static_cast<unsigned>(SECCOMP_RET_ERRNO | (denial.error & SECCOMP_RET_DATA));
    if (denial.subreaperOnly) {
      // nr == prctl && args[0] == PR_SET_CHILD_SUBREAPER: refuse; reload nr.
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(denial.call), 0, 4));
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])));
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_CHILD_SUBREAPER, 0, 1));
      filter.push_back(BPF_STMT(BPF_RET | BPF_K, refuse));
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    } else {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(denial.call), 0, 1));
      filter.push_back(BPF_STMT(BPF_RET | BPF_K, refuse));
    }
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("deny_calls: seccomp");
    return 125;
  }
  execv(argv[at + 1], argv + at + 1);
  std::perror("deny_calls: exec");
  return 127;
}
