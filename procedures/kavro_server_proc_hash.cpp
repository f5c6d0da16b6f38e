// The record digest, used to tell whether a record changed.

#include <string>

#include "MD5.h"
#include "kavro_32_field.h"
#include "kavro_server_proc.h"

namespace kavro_server_proc {

// Feeds one running MD5 field by field, so the record is never assembled in memory.
void HashRecord(TKavroSpace* space, int shelf, std::string& digest) {
  utils::MD5 md5;
  const int count = kavro_32::Kavronfields(space, shelf);
  for (int n = 1; n <= count; ++n) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, n, tag, length);
    const std::string tagText = std::to_string(tag);
    md5.update(tagText.data(), tagText.size());
    // A field without a value still counts through its tag: tag 910 with a null value feeds just
    // "910".
    if (value && length > 0) md5.update(value, static_cast<utils::MD5::size_type>(length));
  }
  digest = md5.finalize().hexdigest();
}

}  // namespace kavro_server_proc
