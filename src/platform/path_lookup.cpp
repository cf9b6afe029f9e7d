#include "platform/path_lookup.h"

#include <sys/stat.h>

namespace {

// "DIR/NAME"; an empty entry is the working directory.
std::string joinEntry(std::string_view directory, std::string_view name) {
  std::string path;
  if (directory.empty()) {
    path = ".";
  } else {
    path = directory;
  }
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// Checks the mode bits rather than access(2): a CI step often runs as root,
// for whom access() reports any file as executable.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return false;
  return (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

tl::expected<std::string, Error> findProgram(std::string_view name,
                                             const std::optional<std::string>& pathValue) {
  if (pathValue && !pathValue->empty()) {
    std::string_view rest = *pathValue;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string candidate = joinEntry(rest.substr(0, colon), name);
      if (isExecutableFile(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::string text = "exec: \"";
  text += name;
  text += "\": executable file not found in $PATH";
  return tl::unexpected(Error(std::move(text)));
}
