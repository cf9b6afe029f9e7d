#pragma once

// What one run of the front end came to. By the time the front end returns
// one, it or the run action has written everything the user sees; the entry
// point turns it into the exit status, and nothing else does.
enum class Outcome {
  kDone,                 // the run action succeeded, or a screen or the version line was asked for
  kUsageError,           // the command line was wrong: its message and a help screen are written
  kBadEnvironmentValue,  // a setting's environment value does not convert: its message is written
  kUnknownHelpTopic,     // `help TOPIC` names no command: the no-topic message is written
  kActionFailed,         // the run action failed and has written its error line
};
