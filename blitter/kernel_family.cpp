// One family of 64 blend kernels at one instruction-set level; the build
// compiles this file once per family and level (BLIT_FAMILY, BLIT_ISA) so the
// 1,040 instantiations spread over many units.
#include "blitter/kernel_body.h"
#include "blitter/kernel_sets.h"

#define BLIT_CAT2(a, b) a##b
#define BLIT_CAT(a, b) BLIT_CAT2(a, b)

namespace BLIT_ISA {
constinit const std::array<draw_kernel, 64> BLIT_CAT(family_, BLIT_FAMILY) = make_family<BLIT_FAMILY>();
}
