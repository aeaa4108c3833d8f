// Compiled C workloads: the SH-3 build must produce what the host build of the
// same source produces.
#include <gtest/gtest.h>

#include "tests/cpu/sh3_fixture.h"

extern "C" {
uint32_t host_out[16];
void run_checks(void);
}

TEST(Sh3Programs, CompiledWorkloadMatchesHostBuild) {
  run_checks();
  sh3_fixture f;
  f.load_program("c_checks");
  f.power_on();
  const uint64_t n = f.run_until(0xA0000008, 20000000);  // _halt, right after the call
  ASSERT_LT(n, 20000000u) << "program did not finish; pc " << std::hex << f.cpu->state.pc;
  EXPECT_EQ(f.ram32(0x300000 + 5 * 4), 0x600DF00Du);
  const char *names[5] = {"arithmetic", "shifts", "multiply and divide", "memory and strings", "recursion and switch"};
  for (int i = 0; i < 5; i++) EXPECT_EQ(f.ram32(0x300000 + 4 * i), host_out[i]) << names[i];
  EXPECT_EQ(f.cpu->insns_interpreted, n);
}
