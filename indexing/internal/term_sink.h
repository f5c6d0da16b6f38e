// Where a run of the field-selection table puts the terms it makes: the
// caller's lists (recif::MyKavroRecTerm) or a store of the record index
// update's own, which takes a large field's terms without copying lists.
#pragma once

#include <string_view>

#include "Lists.h"
#include "record_index.h"

namespace recif {

class TermSink {
 public:
  virtual ~TermSink() = default;
  // Whether full-text words (method 5 of a plus database) are split at all.
  virtual bool TakesFullText() const = 0;
  // An ordinary term with its posting.
  virtual void Term(std::string_view term, const kavro_01::TifpItemPosting& posting) = 0;
  // A full-text term with its posting (only when TakesFullText).
  virtual void FullTextTerm(std::string_view term, const kavro_01::TifpItemPosting& posting) = 0;
};

// Runs every current line of the space's field-selection table over the
// record in `shelf`, as MyKavroRecTerm does, handing each term to `sink`.
void RunFieldSelection(RecIfContext* ctx, TKavroSpace* space, int shelf, TermSink& sink,
                       const KavroaRecTermParams* params);

}  // namespace recif
