#include "platform/exit_status.h"

#include <sys/wait.h>

#include <cctype>
#include <cstring>

namespace {

// The C library's descriptions are capitalised sentences ("Permission
// denied"); the program shows them as the lower-case tail of a message.
// Acronyms keep their case: "CPU time limit exceeded", "I/O possible".
std::string lowerFirstLetter(const char* description) {
  std::string text(description);
  bool startsWord = text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
                    std::islower(static_cast<unsigned char>(text[1]));
  if (startsWord) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

ExitStatus ExitStatus::fromWaitStatus(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) return signaled(WTERMSIG(waitStatus), WCOREDUMP(waitStatus));
  return exited(WEXITSTATUS(waitStatus));
}

ExitStatus ExitStatus::exited(int code) {
  ExitStatus status;
  status.code_ = code;
  return status;
}

ExitStatus ExitStatus::signaled(int signal, bool coreDumped) {
  ExitStatus status;
  status.signal_ = signal;
  status.coreDumped_ = coreDumped;
  return status;
}

ExitStatus ExitStatus::cancelled(int signal) {
  ExitStatus status;
  status.cancelledBy_ = signal;
  return status;
}

std::string ExitStatus::describe() const {
  if (cancelledBy_ != 0) return "cancelled by signal: " + describeSignal(cancelledBy_);
  if (signal_ == 0) return "exit status " + std::to_string(code_);
  std::string text = "signal: " + describeSignal(signal_);
  if (coreDumped_) text += " (core dumped)";
  return text;
}

std::string describeSignal(int signal) {
  // sigdescr_np, unlike strsignal, does not depend on the locale.
  const char* description = sigdescr_np(signal);
  if (description == nullptr) return "signal " + std::to_string(signal);
  return lowerFirstLetter(description);
}

std::string describeErrno(int error) {
  const char* description = strerrordesc_np(error);
  if (description == nullptr) return "errno " + std::to_string(error);
  return lowerFirstLetter(description);
}
