#include "platform/log.h"

#include <cstdio>
#include <ctime>

#include "platform/output.h"
#include "util/secret_mask.h"

std::string_view formatLogHeader(long long unixSeconds, char (&buffer)[32]) {
  auto seconds = static_cast<std::time_t>(unixSeconds);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  // snprintf rather than strftime: the digits must not follow the locale.
  int length = std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d ",
                             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec);
  if (length < 0) return {};
  auto size = static_cast<std::size_t>(length);
  return {buffer, size < sizeof buffer ? size : sizeof buffer - 1};
}

void logMessage(int fd, const std::vector<std::string_view>& messagePieces,
                const std::vector<std::string_view>& secrets) {
  char headerBuffer[32];
  PieceWriter entry(fd);
  entry.add(formatLogHeader(static_cast<long long>(std::time(nullptr)), headerBuffer));
  // The header ends in a space, so a line feed is owed unless the message
  // adds one at its end.
  maskSecrets(messagePieces, secrets, [&entry](std::string_view piece) { entry.add(piece); });
  if (entry.lastByte() != '\n') entry.add("\n");
  // A log that cannot be written is not an error of the step.
  (void)entry.finish();
}
