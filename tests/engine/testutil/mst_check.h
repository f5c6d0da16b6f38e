// An independent reader of master and cross-reference files: it knows the
// layout from its description alone, not from the engine's code.
#pragma once

#include <string>
#include <vector>

namespace testdb {

// The master and cross-reference files of an unfragmented database, read as
// bytes with no help from the engine, against the layout of a database at
// rest - the states a finished write leaves (all words big-endian):
// - control record at 0: ctlMfn 0, next MFN, next free position, reserved 0;
// - versions of records back to back from 36 up to the next free position:
//   leader (mfn, mfrl, back pointer, base, nvf, version, status), nvf
//   directory entries (tag, pos, len), data;
// - zero bytes from there to the end of the file, a multiple of 1 MiB;
// - cross-reference entries (position, flags) of MFNs 1 .. next MFN - 1,
//   then zero bytes up to a multiple of 32 KiB;
// - each record's entry names its newest version, and its versions form one
//   chain through the back pointers, versions counting down by one to a
//   back pointer 0 (before a chain begun afresh at version 1, as a record
//   written again after its physical deletion begins one, lies history);
//   only the newest carries the latest-version bit (0x20), and its
//   not-actualised (8) and deleted (1) bits agree with the entry's flags 8
//   and 1; a physically deleted record's entry holds position 0 and flag 2.
// One line per problem; none when the files are sound.
std::vector<std::string> MasterFileProblems(const std::string& path);

}  // namespace testdb
