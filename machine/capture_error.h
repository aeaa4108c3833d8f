#pragma once

// Reasons for a state or snapshot that could not be had which errno has no
// word for. The game's callbacks that have no room for a message leave them
// in errno, as they leave ENOMEM; they lie above every errno value.
enum : int {
  CAPTURE_NO_MACHINE = 0x20000,  // no machine running to take it from
  CAPTURE_NOT_PACKED = 0x20001,  // the compression failed for another reason than memory
  CAPTURE_TOO_LARGE = 0x20002,   // more than the 4 GiB its sizes can say
};

// The words for one of those reasons; null for any other value.
inline const char *capture_error_text(int error) {
  switch (error) {
    case CAPTURE_NO_MACHINE: return "no machine running";
    case CAPTURE_NOT_PACKED: return "compression failed";
    case CAPTURE_TOO_LARGE: return "larger than 4 GiB";
    default: return nullptr;
  }
}
