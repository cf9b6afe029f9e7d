#pragma once

#include <sys/uio.h>

#include <climits>
#include <array>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "util/error.h"

// Writes `pieces` to `fd` as one write request (writev), continuing after a
// short write and retrying on EINTR. A descriptor left non-blocking by
// whoever started the program (a CI agent's pipe, shared with it) is waited
// on until it takes more, so a slow reader never loses the end of an
// output; its flags are left as they are. Fails with "write: DESCRIPTION"
// when the descriptor fails, e.g. a closed pipe or a file at its size
// limit; the rest is then dropped.
tl::expected<void, Error> writeAll(int fd, const std::vector<std::string_view>& pieces);
tl::expected<void, Error> writeAll(int fd, std::string_view bytes);

// Writes a text that arrives piece by piece, in write requests of at most
// IOV_MAX pieces, so that a text of any number of pieces (a masked tool
// output can have millions) costs fixed memory; a text of fewer pieces
// goes out as one request, like writeAll. The pieces must stay valid until
// finish(). After a failed write the rest is dropped and finish() reports
// the failure.
class PieceWriter {
 public:
  explicit PieceWriter(int fd) : fd_(fd) {}
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  void add(std::string_view piece);
  // The last byte added so far, or '\0' before any.
  char lastByte() const { return last_; }
  tl::expected<void, Error> finish();

 private:
  void flush();

  int fd_;
  std::array<struct iovec, IOV_MAX> batch_{};
  std::size_t count_ = 0;
  char last_ = '\0';
  int error_ = 0;
};

// Makes sure descriptors 0, 1 and 2 are open (on the null device if need
// be), so that no file or pipe the program opens later takes their place.
void ensureStandardDescriptors();
