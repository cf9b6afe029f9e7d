#include "platform/error_description.h"

#include <cstring>

#include "util/text.h"

std::string describeErrno(int error) {
  // strerrordesc_np, unlike strerror, does not depend on the locale.
  const char* description = strerrordesc_np(error);
  if (description == nullptr) return "errno " + std::to_string(error);
  return lowerFirstLetter(description);
}
