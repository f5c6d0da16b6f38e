// Small files that a process holds (flock) beside a database while it
// works on it: a merge's intent, a job's claim. Whoever finds one can tell
// whether its maker is at work: a lock the kernel drops with the last
// process that shares the descriptor.
#pragma once

#include <string>

namespace kavro_32::held {

// Writes `text` to `path` through a file of its own that is held (flock)
// from before it has the name; with `durable` the file and its folder are
// synced. The descriptor that holds it, -1 when that failed (the name keeps
// what it had).
int WriteHeld(const std::string& path, const std::string& text, bool durable);
// True when another opening holds the file's lock: its maker is at work.
bool HeldByOther(int fd);
// The file's text, at most a few kilobytes (a small file of ours); empty
// when it does not read.
std::string ReadSmall(int fd);
// Removes the file and syncs its folder.
void RemoveDurably(const std::string& path);

}  // namespace kavro_32::held
