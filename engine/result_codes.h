// Result codes of the engine. Every engine, search, maintenance and
// procedure function reports success as 0 and failures as one of these
// negative values; the values are fixed because callers and the PHP layer
// compare against them. Name a code here once and use the name everywhere.
#pragma once

// Success.
constexpr int kOk = 0;

// -100: the space or its master file is not open, or memory ran out.
constexpr int kNotOpen = -100;
constexpr int kNoMemory = -100;
// -101: the GUID field could not be added to the record.
constexpr int kGuidNotAdded = -101;
// -102: shelf index outside 0 .. shelfCount - 1.
constexpr int kBadShelf = -102;

// -140: MFN out of range.
constexpr int kMfnOutOfRange = -140;
// -141: record unreadable or inconsistent (damaged structure, short read).
constexpr int kRecordDamaged = -141;

// -200: empty field value or field number out of range.
constexpr int kEmptyField = -200;
// -201: no older version of the record.
constexpr int kNoOlderVersion = -201;
// -202: term not found (the next term is returned).
constexpr int kTermNotFound = -202;
// -203: past the last term of the dictionary.
constexpr int kPastLastTerm = -203;
// -204: before the first term of the dictionary.
constexpr int kBeforeFirstTerm = -204;

// -300: database locked, named mutex not obtained, or stop requested.
constexpr int kDbLocked = -300;
// -301: exclusive writing space not obtained.
constexpr int kNoExclusiveSpace = -301;

// -400: file open, read or write error.
constexpr int kFileError = -400;
// -401: inverted-file error.
constexpr int kInvertedFileError = -401;
// -403: record change or deletion refused by a format (XPFT updates off).
constexpr int kUpdateRefused = -403;
// -404: not found or not applicable.
constexpr int kNotApplicable = -404;

// -500: no answer from the server.
constexpr int kNoServerAnswer = -500;
// -516: not enough disk space for the sort.
constexpr int kNoSortSpace = -516;

// -602: record locked by another holder.
constexpr int kRecordLocked = -602;
// -603: record logically deleted (the record is still returned).
constexpr int kRecordDeleted = -603;
// -605: record physically deleted.
constexpr int kRecordPhysDeleted = -605;
// -608: version conflict: the stored record changed since it was loaded.
constexpr int kVersionConflict = -608;
// -609: bad or missing GUID.
constexpr int kBadGuid = -609;

// -700: backup refused because a record is not actualised.
constexpr int kNotActualised = -700;
// -999: stopped by the user.
constexpr int kStoppedByUser = -999;
// -5555: parameter file or main ini missing.
constexpr int kParFileMissing = -5555;
