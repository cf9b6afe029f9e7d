#pragma once

#include <string_view>

// Where the front end writes its screens and messages. The program writes
// to descriptors; tests write to strings.
class Stream {
 public:
  virtual ~Stream() = default;
  // Writes all of `bytes`; false when the destination failed.
  virtual bool write(std::string_view bytes) = 0;
};
