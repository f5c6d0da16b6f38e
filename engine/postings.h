// The postings of the current term: positioning the cursor, stepping through
// the postings in posting order, the posting count, the fields of the
// current posting, and the searches for a posting inside a term's list.
#pragma once

#include <cstdint>

#include "inv_format.h"

namespace kavro_01 {
struct TKavroSpace;
}

namespace kavro_32 {

using kavro_01::TKavroSpace;

// Positions the cursor before the first posting of the current term (the
// term at the end of the search path). 0; -401 when the list's first header
// cannot be read or is none the writers make (a look-up or step that
// positions on the term answers it too); -202 for a long list whose
// segments are all empty.
int Kavroinitpost(TKavroSpace* space);
// Steps to the next posting: 0 positioned; -401 end of the list or error;
// -300 another process was changing the index for longer than the wait;
// -100 memory. Every failure but the end of the list (a segment or a slot
// that holds no posting of the list in ascending order, a slot of zeros, a
// chain that breaks off, or one that a walk from the list's head finds to
// end with other postings than the list's first header counts) is noted as
// a dictionary fault (terms.h), so that a search does not take it for the
// end. When another process
// changed the list since the cursor read it, the walk goes on after the
// last posting it delivered: it never repeats a posting or goes back.
int Kavronxtpost_base(TKavroSpace* space, bool useHook);
int Kavronxtpost(TKavroSpace* space);
// The postings that the next steps of Kavronxtpost would deliver, as many as
// the cursor holds read (at least one, at most `max`) in one call: their
// number, or what Kavronxtpost answers when there is none. The last one
// delivered is the current posting. With host hooks for the posting steps, or
// in client mode, one posting a call.
int Kavronxtposts(TKavroSpace* space, kavro_01::TifpItemPosting* out, int max);
// Postings of the current term; -401 without term files.
int Kavronposts_base(TKavroSpace* space, bool useHook);
int Kavronposts(TKavroSpace* space);
// Field 1..8 of the current posting (MFN, tag, occurrence, position, the four
// words of plus databases); -401 when no posting is current or for another field.
int Kavroposting_base(TKavroSpace* space, short field, bool useHook);
int Kavroposting(TKavroSpace* space, short field);
// Looks the term up and leaves the cursor on the posting, or on the first
// posting after it: 0; -401 when every posting lies below it or on error. A
// term that is not in the dictionary gives 0 with nothing positioned.
int KavroFindPosting(TKavroSpace* space, char* term, const kavro_01::TifpItemPosting& posting);

// Cycle guard over a segment chain: Visit answers false when the chain comes
// back to a segment it has already passed.
void ChainReset(kavro_01::TSpaceTrm& trm);
bool ChainVisit(kavro_01::TSpaceTrm& trm, int64_t offset);

}  // namespace kavro_32

// Searches the segment at offset: position = the first slot whose posting is
// not below the target (segCount when all are below; 1 for an empty
// segment). 0 equal; 1 above; -1 every posting below; -401 read error. The
// posting at position becomes the current posting.
int findposting_in_segment(kavro_01::TKavroSpace* space, int64_t offset, const kavro_01::TifpItemPosting& target,
                           int& position);
// Searches a special-layout list whose first header lies at offset: picks
// the last index item whose first posting is not above the target (the first
// item when the target is below all), sets offset to its segment and
// searches that segment. An item whose segment offset has the high word -1
// gives its index with position 0. -1 for an index without items.
int findposting_in_special_segment(kavro_01::TKavroSpace* space, int64_t& offset,
                                   const kavro_01::TifpItemPosting& target, int& position);
