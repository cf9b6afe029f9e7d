#pragma once

#include <string>
#include <string_view>

#include "frontend/stream.h"

// A stream that keeps everything written to it, for tests that read back
// what the front end wrote.
class StringStream : public Stream {
 public:
  bool write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};
