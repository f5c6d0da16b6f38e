// What the machine knows of the bytes past the free ends of a master file
// since it last started.
//
// A change looks past a part's free end before it writes there (the
// settling, record_update.cpp): after a power cut versions of the day may
// lie behind a torn or lost page at the free end, and only a look at every
// byte to the end of the file finds them. Once a process has looked at all
// of a part's tail and found (or left) nothing but padding from free end F
// on, what a killed writer leaves since then begins at the free end, as
// long as only the engine writes the file and the machine keeps running:
// a look at the bytes there (a leader's, or what a write covers) tells.
// That knowledge is kept here, in one small shared-memory object per main
// master file (app::AppPrefix, kObjectKind, the file's device and inode,
// mode 0660 as the database's mutexes), so that every process's first
// change on a settled database looks at the free end only. A power cut
// empties /dev/shm, and with it what was known: the first change after it
// looks at everything again.
//
// Each part has a slot: the free end F and a check word over F, the part
// and the file's identity (FileId). A slot whose check does not fit (zeros
// of a new object, bytes damaged by hand, a record left by a file that had
// the same inode before) knows nothing, and so does a file whose file
// system tells no birth time (an inode given again to a file copied in by
// hand would find the record of the file before). A process that cannot
// map the object knows nothing and looks at everything, as after a power
// cut.
//
// What the engine does not write, it cannot know: files written over in
// place behind its back (a copy put over them, a test's image of a power
// cut) must be followed by Forget, as a power cut would be; files put in
// place by rename, a restore, a creation have an identity of their own.
// An emptying forgets the record of the file it cuts, and a switch of new
// master files removes the object of the file it replaces.
#pragma once

#include <cstdint>
#include <string>

namespace kavro_32::settled {

// The name of the objects, behind the application prefix and before the
// file's device and inode in hexadecimal.
constexpr const char* kObjectKind = "KAVRO64_TAIL";

// The identity of a main master file: device, inode, birth time and the
// inode's generation (a number the file system draws for each new file
// where it keeps one), which tell a file from one that took its inode
// after it was removed, also within the tick of the clock that births are
// stamped with.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t bornSec = 0;
  uint32_t bornNsec = 0;
  uint32_t generation = 0;
  bool born = false;  // the file system told the birth time
};

// The identity of the open file `fd` but its generation (one statx, as a
// fstat); false when it cannot be had (`id.born` tells whether the birth
// time came with it).
bool IdentityOf(int fd, FileId& id);
// The generation of the open file `fd`; 0 where the file system keeps
// none (the birth time alone tells files apart there).
uint32_t GenerationOf(int fd);

// A process's mapping of one file's object.
struct Record;

// The record of the file, mapped at the first call of the process for
// that identity and kept for its life (a forked process inherits it); null
// when it cannot be mapped or the file has no birth time.
Record* Map(const FileId& id);

// The free end from which the part was seen padded to the end of its file
// since the machine started; -1 when the record does not know.
int64_t PaddedFrom(const Record* record, const FileId& id, int part);

// Notes that the part was seen padded from `from` to the end of its file,
// under the database's mutex (a look at every byte past the free end, or a
// settling that left nothing else there). Nothing when the process may
// only read the object.
void NotePadded(Record* record, const FileId& id, int part, int64_t from);

// The machine forgets what it knew of the tails of the master file at
// `mstFile` (its main .mst), or of the open file `fd`, as after a power
// cut: for files written over in place by anything but the engine.
void Forget(const std::string& mstFile);
void ForgetOpen(int fd);

// Removes the object of a main master file that the engine replaced or
// removed (its slots first read as nothing to those that still map it).
void Drop(uint64_t dev, uint64_t ino);

}  // namespace kavro_32::settled
