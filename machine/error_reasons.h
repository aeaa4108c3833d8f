#pragma once
#include <cerrno>
#include <cstring>

#include "machine/out_of_memory.h"

// Reasons of the program's own for a failure that errno has no word for.
// Code with no room for a message (a file helper, a game callback that
// returns a null blob or a size of 0) leaves them in errno as it leaves
// ENOMEM; they lie above every errno value, and no file ever holds them.
enum : int {
  NOT_A_REGULAR_FILE = 0x10000,  // a FIFO, device, socket or folder where a file is read or replaced
  CAPTURE_NO_MACHINE = 0x20000,  // no machine running to take a state or snapshot from
  CAPTURE_NOT_PACKED = 0x20001,  // the compression failed for another reason than memory
  CAPTURE_TOO_LARGE = 0x20002,   // more than the 4 GiB its sizes can say
  NVRAM_IMAGE_GREW = 0x20003,    // the NVRAM image grew between the two calls that save it
};

struct error_reason {
  int error;
  const char *text;
};

// The words for each of them. A file that is not one is said in strerror's
// form, since it stands where strerror's reasons for the same calls stand
// ("Not a directory"); ENOMEM takes the words every part of the program
// gives it, and 0 says that the failure came without a reason.
inline constexpr error_reason ERROR_REASONS[] = {
    {0, "no reason given"},
    {ENOMEM, OUT_OF_MEMORY_MESSAGE},
    {NOT_A_REGULAR_FILE, "Not a regular file"},
    {CAPTURE_NO_MACHINE, "no machine running"},
    {CAPTURE_NOT_PACKED, "compression failed"},
    {CAPTURE_TOO_LARGE, "larger than 4 GiB"},
    {NVRAM_IMAGE_GREW, "the image grew while it was saved"},
};

// The reason for a failure as a log line or a toast gives it: the words of
// the table above, else strerror's.
inline const char *error_text(int error) {
  for (const error_reason &r : ERROR_REASONS)
    if (r.error == error) return r.text;
  return std::strerror(error);
}
