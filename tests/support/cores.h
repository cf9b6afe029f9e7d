#pragma once

// Whether the kernel writes core dumps as plain files, so that RLIMIT_CORE
// decides whether a crash leaves one, rather than handing them to a helper
// program, which may refuse them.
bool coresAreFiles();
