#pragma once

#include <string>
#include <vector>

// Whole-file reads and writes for tests. A file that cannot be read or
// written throws, which fails the test that needed it.
std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::string& content, int mode = 0644);
// True for anything at `path`, a dangling link included.
bool fileExists(const std::string& path);

// Entries of a record file whose entries each end in NUL.
std::vector<std::string> splitAtNul(const std::string& text);
