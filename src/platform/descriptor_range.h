#pragma once

// Closing every descriptor above the standard ones in a forked child
// (the tool started without posix_spawn, the watchdog, a helper program),
// where only system calls may be made.

// The highest descriptor number worth looking at when the kernel cannot
// close a range itself and /proc cannot say which are open.
int descriptorLimit();

// Closes every descriptor from `lowest` up: with close_range, or one by one
// up to descriptorLimit() where it is refused (EPERM) or missing (before
// Linux 5.9, ENOSYS).
void closeDescriptorsFrom(int lowest);
