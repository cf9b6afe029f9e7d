#pragma once

#include <string_view>
#include <vector>

// The log: one entry per call on `fd` (standard error in the program), each
// as one write where it has fewer than IOV_MAX pieces:
// "YYYY/MM/DD HH:MM:SS " in local time, the message pieces byte for byte
// with every occurrence of one of `secrets` masked, and a line feed unless
// the message already ends in one.
void logMessage(int fd, const std::vector<std::string_view>& messagePieces,
                const std::vector<std::string_view>& secrets = {});

// The date and time header for the given time, e.g. "2026/12/22 13:45:07 ".
std::string_view formatLogHeader(long long unixSeconds, char (&buffer)[32]);
