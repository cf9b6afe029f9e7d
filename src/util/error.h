#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture_buffer.h"

// An error value: its own text, optionally wrapping a cause. The message of
// a wrapping error is its own text, ": " and the cause's message. An error
// also carries the exit status the program ends with when it reaches the
// entry point.
//
// The own text is either an ordinary string or a captured tool output; the
// latter is kept as the buffer it was read into, so that a large output is
// never copied on its way to the error line, and is written from the
// buffer's pieces.
class Error {
 public:
  explicit Error(std::string text);
  Error(std::string text, Error cause);
  Error(CaptureBuffer output, Error cause);

  // The own text when it is a string; empty for a captured output, which
  // is output() instead.
  std::string_view text() const { return text_; }
  const CaptureBuffer* output() const { return output_.get(); }
  const Error* cause() const { return cause_.get(); }
  std::string message() const;

  // The message as pieces pointing into this error (own text or the
  // output's pieces, ": ", the cause's pieces), for writing in one go
  // without composing a copy.
  std::vector<std::string_view> messagePieces() const;

  int exitStatus() const { return exitStatus_; }
  Error& withExitStatus(int status) {
    exitStatus_ = status;
    return *this;
  }

 private:
  std::string text_;
  std::shared_ptr<const CaptureBuffer> output_;
  std::shared_ptr<const Error> cause_;
  int exitStatus_ = 1;
};
