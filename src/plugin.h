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
  // twine upload --repository-url URL --username USER dist/*, with
  // `password` (Password unless trusted publishing minted one) in
  // TWINE_PASSWORD: a secret on a command line is visible to
  // every user of the machine, the environment is not. COLUMNS is set
  // wide, so that twine's lines (a URL with a password among them) are not
  // wrapped.
  ToolCommand uploadCommand() const { return uploadCommand(Password); }
  ToolCommand uploadCommand(const std::string& password) const;

  // Runs the build (unless skipped), then the upload, each to its end,
  // logging the output of each tool that succeeded. A failed tool ends the
  // run with an error whose message is the tool's output, ": " and why it
  // failed. Right before the upload, when the request asks for trusted
  // publishing and the CI offers a token (trusted_publishing/token_source.h),
  // an upload token is minted for twine; a failed exchange ends the run
  // with ": " and why, and twine does not run.
  Result<void> Exec();

  // What must never show in the program's output: Password, and a password
  // in Repository's user part ("https://user:PASSWORD@host/"), each when it
  // is at least 4 bytes long. Masking a shorter one would garble every
  // output that holds those bytes and show where they are, which tells
  // more about the password than it hides. Also the secrets of a token
  // exchange (the CI's request token or tokens, the CI token, the minted
  // token) once Exec has come to it. Views into the record.
  std::vector<std::string_view> secrets() const;

  // The token exchange's secrets, gathered by Exec.
  std::vector<std::string> ExchangeSecrets = {};
};
