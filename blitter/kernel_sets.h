#pragma once
// The kernel sets built per instruction-set level (kernel_family.cpp and
// kernel_copies.cpp, compiled once per level and family).
#include <array>

#include "blitter/kernels.h"

#define BLIT_DECLARE_KERNEL_SET(ns)                  \
  namespace ns {                                     \
  extern const std::array<draw_kernel, 64> family_0; \
  extern const std::array<draw_kernel, 64> family_1; \
  extern const std::array<draw_kernel, 64> family_2; \
  extern const std::array<draw_kernel, 64> family_3; \
  extern const std::array<draw_kernel, 64> family_4; \
  extern const std::array<draw_kernel, 64> family_5; \
  extern const std::array<draw_kernel, 64> family_6; \
  extern const std::array<draw_kernel, 64> family_7; \
  extern const std::array<draw_kernel, 8> copies;    \
  }

BLIT_DECLARE_KERNEL_SET(blit_base)
BLIT_DECLARE_KERNEL_SET(blit_avx2)
