// GUIDs for records of plus databases and for mail: 38 characters, "{", 32
// upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12 separated by
// "-", and "}".
#pragma once

#include <cstddef>
#include <string>

namespace utils {

class GuidUtil {
 public:
  // A new GUID text: the kernel's UUID when available, else random bytes.
  static void CreateGuid(std::string& text);
  // A GUID from the kernel's UUID source; false when it cannot be read
  // (text unchanged when the source cannot be opened, empty on a short read).
  static bool CreateKernelGUID(std::string& text);
  // Fills the buffer with bytes from /dev/urandom as far as it delivers;
  // nothing happens when it cannot be opened.
  static void GetURandomBytes(void* buffer, std::size_t count);
};

}  // namespace utils
