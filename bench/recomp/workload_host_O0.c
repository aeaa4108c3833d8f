/* The workload compiled for the host without optimisation, as the SH-3
   image is: the fairer yardstick for the share of native speed. */
#define HOST 1
#define workload_main workload_main_O0
#define workload_out workload_out_O0
volatile unsigned workload_out_O0[4];
#include "workload.c"
