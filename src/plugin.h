#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/error.h"

// A program to start: its name (looked up on PATH), its arguments after
// argument 0, and variables set for it on top of the inherited environment.
struct ToolCommand {
  std::string program;
  std::vector<std::string> arguments;
  EnvironmentOverrides environment;

  // The argument vector as the tool receives it: the bare name first.
  std::vector<std::string> argumentVector() const;
};

// Why a publish run failed, written as one line: the output of the tool
// that failed (empty when none ran), ": " and the reason. The output stays
// the buffer it was read into, so a large one is never copied on its way
// to that line.
struct RunFailure {
  CaptureBuffer output;
  Error reason;

  // The line's text as pieces pointing into the output and the reason.
  std::vector<std::string_view> messagePieces() const;
  std::string message() const;
};

// The publish request, filled from the resolved settings.
struct Plugin {
  std::string Repository;
  std::string Username;
  std::string Password;
  std::string SetupFile;
  std::vector<std::string> Distributions;
  bool SkipBuild = true;

  // python3 SETUPFILE KIND... ("sdist" when Distributions is empty).
  ToolCommand buildCommand() const;
  // twine upload --repository-url URL --username USER dist/*, with the
  // password in TWINE_PASSWORD: a secret on a command line is visible to
  // every user of the machine, the environment is not. COLUMNS is set
  // wide, so that twine's lines (a URL with a password among them) are not
  // wrapped.
  ToolCommand uploadCommand() const;

  // Runs the build (unless skipped), then the upload, each to its end,
  // logging the output of each tool that succeeded. A tool that failed, or
  // could not be found or started, ends the run.
  tl::expected<void, RunFailure> Exec() const;

  // What must never show in the program's output: Password, and a password
  // in Repository's user part ("https://user:PASSWORD@host/"), each when it
  // is at least 4 bytes long. Masking a shorter one would garble every
  // output that holds those bytes and show where they are, which tells
  // more about the password than it hides. Views into the record.
  std::vector<std::string_view> secrets() const;
};
