/*
 * Reduces the result of writeAll to success or failure, dropping the error's details.
 */
#include "frontend/stream.h"

#include "platform/output.h"

bool FdStream::write(std::string_view bytes) { return writeAll(fd_, bytes).has_value(); }
