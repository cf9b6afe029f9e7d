#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

// How wendrake handles errors
//
// - Errors are values. No exception crosses from one module to another, and
//   no code adds new ones.
// - An Error is a message and an optional cause. A wrapping error's message
//   is its own text, ": " and the cause's message (".env: permission
//   denied"). It carries nothing else: no trace of where it arose and no
//   exit status.
// - A function that can fail returns Result<T>, that is tl::expected<T,
//   Error>; one that has no value to give returns Result<void>. Only the
//   front end's Stream::write, which has nothing to tell beyond "it failed",
//   returns false instead.
// - errno stays inside the platform layer (src/platform/): it is read there
//   and turned into text there (describeErrno), and leaves it only as the
//   text of an Error.
// - Allocation failure is handled in two named places only: the capture
//   buffer that holds a tool's output, and the .env reader. Nothing else
//   catches it.
// - An error is written at most once, by whoever answers it, and returned
//   after that only to say what happened:
//   - the .env loader writes its one warning line itself;
//   - the front end writes its own answers (usage errors, a bad value in the
//     environment, a help topic that names no command) before it returns;
//   - the run action in main.cpp writes the error line of a failed publish
//     run itself.
//   What reaches main is the front end's Outcome, and main alone turns it
//   into the exit status.

// An error value: its own text and optionally the error it wraps. A failed
// tool's output is not part of it: it travels beside the error (RunFailure,
// plugin.h), as the buffer it was read into.
class Error {
 public:
  explicit Error(std::string text);
  Error(std::string text, Error cause);

  std::string_view text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  std::string message() const;

  // The message as pieces pointing into this error (own text, ": ", the
  // cause's pieces), for writing in one go without composing a copy.
  std::vector<std::string_view> messagePieces() const;

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

// What a function that can fail returns: its value or the error.
template <typename T>
using Result = tl::expected<T, Error>;
