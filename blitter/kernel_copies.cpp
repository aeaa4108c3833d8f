// The eight copy kernels at one instruction-set level (BLIT_ISA).
#include "blitter/kernel_body.h"
#include "blitter/kernel_sets.h"

namespace BLIT_ISA {
constinit const std::array<draw_kernel, 8> copies = make_copies(std::make_integer_sequence<int, 8>{});
}
