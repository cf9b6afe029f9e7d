#pragma once

#include <string>

// How a child process ended, decoded from a wait status.
class ExitStatus {
 public:
  static ExitStatus fromWaitStatus(int waitStatus);
  static ExitStatus exited(int code);
  static ExitStatus signaled(int signal, bool coreDumped);
  // A tool that exited with status 0 after the step was cancelled by
  // `signal`: the step failed all the same.
  static ExitStatus cancelled(int signal);

  bool success() const { return signal_ == 0 && code_ == 0 && cancelledBy_ == 0; }
  int code() const { return code_; }      // meaningful when signal() is 0
  int signal() const { return signal_; }  // 0 when the process exited
  bool coreDumped() const { return coreDumped_; }
  int cancelledBy() const { return cancelledBy_; }  // 0 unless cancelled()

  // "exit status N", or "signal: DESCRIPTION" with " (core dumped)", or
  // "cancelled by signal: DESCRIPTION".
  std::string describe() const;

 private:
  int code_ = 0;
  int signal_ = 0;
  bool coreDumped_ = false;
  int cancelledBy_ = 0;
};

// The platform's lower-case wording of a signal ("killed", "terminated",
// "segmentation fault"), or "signal N" for one without a description.
std::string describeSignal(int signal);
