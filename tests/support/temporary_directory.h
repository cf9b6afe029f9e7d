#pragma once

#include <string>

// A fresh directory for one test, removed with everything in it when the
// object goes. A directory that cannot be made fails the test on the spot:
// no test can run without its directory.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // The canonical path, so it compares equal to what getcwd reports.
  const std::string& path() const { return path_; }
  // Writes a file below the directory with the given content and mode;
  // returns its path.
  std::string file(const std::string& name, const std::string& content, int mode = 0644) const;

 private:
  std::string path_;
};
