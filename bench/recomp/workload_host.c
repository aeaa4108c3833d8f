/* The workload compiled for the host, once with the build's flags. */
#define HOST 1
volatile unsigned workload_out[4];
#include "workload.c"
