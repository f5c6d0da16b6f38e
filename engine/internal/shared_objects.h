// The small shared-memory objects in which the engine keeps what every
// process of the machine shares outside a database's mutex: the count of
// replaced database files, the notes of settled master-file tails.
#pragma once

#include <sys/types.h>

#include <string>

namespace kavro_32::shm {

// Maps the object `name` (behind the application prefix already) of `size`
// bytes, making it with mode 0660 when there is none: a new object is zero
// bytes grown to their size, which two makers racing leave alike, and one
// too short is grown with zeros, never used as it is (bytes past its end
// cannot be read). `writable` false maps it for reading only (a process of
// another user of the group that may not write it). Null when that fails.
void* MapObject(const std::string& name, off_t size, bool writable);

}  // namespace kavro_32::shm
