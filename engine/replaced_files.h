// Notices of databases whose files were replaced.
//
// A space keeps its files open while other processes may put new files at
// the database's paths: a rewrite or a restore renames new master files
// into place, a rebuild of the index new inverted files, a deletion takes
// the files away, a creation puts a database where one was. Every such
// change the engine makes is counted in one shared-memory object of the
// machine (app::AppPrefix + kObjectKind: a counter and nothing else), and a
// space that reads compares the counter with the one it saw when it last
// looked at its paths: one load from shared memory a call, and a look at the paths (a
// stat of each file) only after a replacement somewhere on the machine.
// Files moved or replaced without the engine (mv, cp by hand) are met by a
// look at the paths at most every kLookMillis (mst::FollowFilesForRead).
//
// The object holds nothing but the counter, and only a change of it counts:
// bytes that are no counter (an object damaged by hand) make every space
// look at its paths once more, an object too short is grown again (the
// counter starts over, which is a change too), and one removed by hand is
// made again by the next replacement, which spaces that still map the old
// one meet by their look within kLookMillis. A process that cannot map it
// looks at its paths at every call.
#pragma once

#include <atomic>
#include <cstdint>

namespace kavro_32::replaced {

// The name of the counter's shared-memory object, behind the application
// prefix; readable and writable by owner and group (0660), as the
// database's mutexes are.
constexpr const char* kObjectKind = "KAVRO64_REPLACED";
// The longest a space reads on from files that were moved or replaced
// without the engine.
constexpr int kLookMillis = 100;

namespace detail {
// The process's mapping of the counter once made: a read's look at it is a
// load. Null before the first Count and when it cannot be mapped.
extern std::atomic<const std::atomic<uint64_t>*> counter;
bool MapAndCount(uint64_t& count);
}  // namespace detail

// The number of replacements counted so far; false when the counter cannot
// be mapped (every read then looks at its paths).
inline bool Count(uint64_t& count) {
  if (const std::atomic<uint64_t>* mapped = detail::counter.load(std::memory_order_relaxed)) {
    count = mapped->load(std::memory_order_acquire);
    return true;
  }
  return detail::MapAndCount(count);
}
// Counts one replacement of the files at a database's paths, after it was
// made: new files renamed into place, the files taken away, a database put
// where one was.
void Note();

}  // namespace kavro_32::replaced
