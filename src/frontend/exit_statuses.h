#pragma once

// The exit statuses the front end's answers end the program with.
inline constexpr int kUsageErrorStatus = 2;   // a usage error, or a bad boolean in the environment
inline constexpr int kNoHelpTopicStatus = 3;  // `help TOPIC` with a topic that names no command
