#pragma once

#include <string_view>
#include <vector>

// The log: one entry per call on `fd` (standard error in the program), each as one write:
// "YYYY/MM/DD HH:MM:SS " in local time, the message pieces byte for byte,
// and a line feed unless the message already ends in one.
void logMessage(int fd, const std::vector<std::string_view>& messagePieces);

// The date and time header for the given time, e.g. "2026/12/22 13:45:07 ".
std::string_view formatLogHeader(long long unixSeconds, char (&buffer)[32]);
