/*
 * Turns a wait status into one of three outcomes and words it for messages. Each factory sets only
 * its own fields and leaves the rest at zero, so describe() can tell the outcomes apart by which
 * field is non-zero.
 */
#include "platform/exit_status.h"

#include <sys/wait.h>

#include <cstring>

#include "util/text.h"

ExitStatus ExitStatus::fromWaitStatus(int waitStatus) {
  // A wait status of 9 becomes signal 9 without a core dump; 256 becomes exit code 1.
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
  // Tested first, since a cancelled status has signal_ and code_ at 0 and would otherwise read
  // "exit status 0".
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
