#include "support/golden.h"

#include <gtest/gtest.h>

#include "support/files.h"

std::string golden(const std::string& name) {
  std::string path = std::string(WENDRAKE_GOLDEN_DIR) + "/" + name;
  if (!fileExists(path)) {
    ADD_FAILURE() << "missing golden file " << name;
    return {};
  }
  return readWholeFile(path);
}
