// Field access on a shelf: count, find and read fields and subfields; add,
// replace and delete fields; empty the record; make a new record; set the
// MFN and version the next write uses. No file is touched.
//
// Every function answers -100 (null for the text forms) without an open
// master file; a shelf index outside 0 .. shelfCount - 1 gives -102 from the
// changing functions and Kavrofieldn, 0 from the counting functions and an
// empty text from Kavrofield.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "space.h"

namespace kavro_32 {

int Kavronfields(TKavroSpace* space, int shelf);
int Kavronocc(TKavroSpace* space, int shelf, int tag);
// Number (from 1) of the k-th field with the tag; 0 when there is none.
int Kavrofieldn(TKavroSpace* space, int shelf, int tag, int k);
int Kavrofldtag(TKavroSpace* space, int shelf, int n);
// Field n's value inside the shelf (not NUL-terminated) with tag and length.
const char* Kavrofield(TKavroSpace* space, int shelf, int n, int& tag, int& length);
// Field n's text or a selection of its subfields ("^*" the head, else a list
// of codes), NUL-terminated in the shelf's scratch area until the next call.
const char* Kavrofield(TKavroSpace* space, int shelf, int n, const char* subfields);

// First subfield with `code` ("*": the head before the first "^") of the
// NUL-terminated field text, copied with a NUL into dest. 1 found, 0 not
// (dest untouched). dest must hold strlen(field) + 1 bytes.
int getsubfield(const char* field, char* dest, char code);
// The same with the field's length and the destination's capacity (bytes,
// NUL included); a subfield longer than the destination is cut to fit.
int getsubfield(const char* field, int fieldLength, char* dest, int destCapacity, char code);

// The shelf record's fields, tag and value, in directory order (none where
// Kavronfields has none).
using FieldList = std::vector<std::pair<int, std::string>>;
FieldList ShelfFieldList(TKavroSpace* space, int shelf);
// The value of the shelf record's first field with the tag; empty where
// there is none. Kavrofieldn's answer goes to `number` when given.
std::string FirstFieldValue(TKavroSpace* space, int shelf, int tag, int* number = nullptr);

int Kavrofldadd(TKavroSpace* space, int shelf, int tag, int position, const char* value, int length);
int Kavrofldadd(TKavroSpace* space, int shelf, int tag, int position, const char* text);
int Kavrofldaddempty(TKavroSpace* space, int shelf, int tag, int position);
int Kavrofldrep(TKavroSpace* space, int shelf, int n, const char* value, int length);
// A null text deletes the field.
int Kavrofldrep(TKavroSpace* space, int shelf, int n, const char* text);
int Kavrofldempty(TKavroSpace* space, int shelf);
int Kavronewrec(TKavroSpace* space, int shelf);
int Kavrochangemfn(TKavroSpace* space, int shelf, int mfn);
int Kavrochangeversion(TKavroSpace* space, int shelf, int version);

}  // namespace kavro_32

using kavro_32::Kavrofldaddempty;
