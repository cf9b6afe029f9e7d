#include "platform/log.h"

#include <cstdio>
#include <ctime>

#include "platform/output.h"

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

void logMessage(int fd, const std::vector<std::string_view>& messagePieces) {
  char headerBuffer[32];
  std::vector<std::string_view> entry;
  entry.reserve(messagePieces.size() + 2);
  entry.push_back(formatLogHeader(static_cast<long long>(std::time(nullptr)), headerBuffer));
  char last = '\0';
  for (std::string_view piece : messagePieces) {
    if (piece.empty()) continue;
    entry.push_back(piece);
    last = piece.back();
  }
  if (last != '\n') entry.emplace_back("\n");
  // One write, so entries of concurrent writers never interleave mid-line.
  writeAll(fd, entry);
}
