// The C test program compiled for the host: its results are the expectation.
#define HOST 1
unsigned host_out[1024];
#include "tests/recomp/prog_c_mix.c"
