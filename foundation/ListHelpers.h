// List helpers of the backup namespace: the posting order, the whole-file
// reader behind the list loaders, and the stable sort of a string list by
// int object.
#pragma once

#include "Lists.h"

namespace backup {

// Three-way order of two postings: word 1 first and on to word 8, each word
// compared unsigned. -1 when a sorts first, 1 when b sorts first, 0 equal.
int ComparePostings(const kavro_01::TifpItemPosting& a, const kavro_01::TifpItemPosting& b);

// Reads a whole regular file into a malloc'd buffer with a NUL after the last
// byte; length receives the byte count. Null (length 0) when the file cannot
// be opened or read, is larger than an int can count, or memory fails.
// Free the buffer with CloseTerm_x.
char* OpenTerm_x(const char* path, int& length);
void CloseTerm_x(char* buffer);

// Sorts by int object ascending; items with equal objects keep their order.
void SortStringListByObject(kavro_01::TStringList* list);

}  // namespace backup
