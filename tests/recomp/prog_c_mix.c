/* Runs on the SH-3 under test and on the host, which computes the expected
   results: sorting, a bitwise CRC, recursion, byte and halfword arithmetic and
   a switch with a jump table. No division: the SH-3 has none in hardware. */
#ifndef HOST
__asm__(
    "\t.section .text.start\n"
    "\t.global _start\n"
    "_start:\n"
    "\tmov.l\t1f, r15\n"
    "\tmov.l\t2f, r0\n"
    "\tjsr\t@r0\n"
    "\tnop\n"
    "3:\tsleep\n"
    "\tbra\t3b\n"
    "\tnop\n"
    "\t.align 2\n"
    "1:\t.long\t0x8C0F0000\n"
    "2:\t.long\tprogram_main\n"
    "\t.text\n");
/* On the SH-3 the results go to a fixed RAM address; on the host they go to host_out. Both builds
   then write the same sequence of words. */
#define OUT ((volatile unsigned *)0x8C010000)
#else
#define OUT host_out
#endif

static unsigned next_random(unsigned *seed) {
  *seed = *seed * 1103515245u + 12345u;
  /* This is one linear congruential step, returning the state without its low 8 bits. The same
     seed yields the same sequence on both builds when unsigned is 32 bits wide. */
  return *seed >> 8;
}

static unsigned crc32_bits(const unsigned char *p, int n) {
  unsigned crc = 0xFFFFFFFFu;
  int i, k;
  for (i = 0; i < n; i++) {
    crc ^= p[i];
    /* This is the bitwise reflected CRC-32 with polynomial 0xEDB88320, one shift per bit and no
       table. */
    for (k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

/* fib(15) is 610, reached through deep, doubly branching recursion. */
static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static int classify(int v) {
  /* Cases 0 to 11 form the jump table, and 12 to 15 take the default. Negative inputs use their
     low bits: -37 & 15 is 11, which returns 0x7FFF. */
  switch (v & 15) {
    case 0: return 11;
    case 1: return -3;
    case 2: return v * 7;
    case 3: return v ^ 0x55;
    case 4: return v << 3;
    case 5: return -v;
    case 6: return v >> 2;
    case 7: return 1000;
    case 8: return v & 0xF0;
    case 9: return v | 0x100;
    case 10: return v - 77;
    case 11: return 0x7FFF;
    default: return v + 1;
  }
}

void program_main(void) {
  unsigned seed = 12345;
  unsigned values[64];
  unsigned char bytes[200];
  short halves[32];
  int i, j, o = 0;
  for (i = 0; i < 64; i++) values[i] = next_random(&seed);
  /* A bubble sort puts the 64 values in ascending order before they are written out. */
  for (i = 0; i < 63; i++)
    for (j = 0; j < 63 - i; j++)
      if (values[j] > values[j + 1]) {
        unsigned t = values[j];
        values[j] = values[j + 1];
        values[j + 1] = t;
      }
  for (i = 0; i < 64; i++) OUT[o++] = values[i];
  for (i = 0; i < 200; i++) bytes[i] = (unsigned char)(next_random(&seed) ^ i);
  OUT[o++] = crc32_bits(bytes, 200);
  OUT[o++] = (unsigned)fib(15);
  for (i = 0; i < 32; i++) halves[i] = (short)(next_random(&seed) & 0xFFFF);
  {
    int sum = 0;
    signed char sc = 0;
    for (i = 0; i < 32; i++) {
      sum += halves[i];
      /* sc wraps to 8 bits at every step, so it holds the sum of the halfwords' low bytes modulo
         256, taken as signed. */
      sc = (signed char)(sc + (signed char)halves[i]);
    }
    OUT[o++] = (unsigned)sum;
    OUT[o++] = (unsigned)(int)sc;
  }
  /* i runs from -40 to 39, giving 80 classify results for multiples of 37, both negative and
     positive. */
  for (i = -40; i < 40; i++) OUT[o++] = (unsigned)classify(i * 37);
  {
    int s = -123456;
    unsigned u = 0x80000001u;
    for (i = 0; i < 8; i++) {
      /* This compares arithmetic and logical right shifts; the left shift reaches 21 places when i
         is 7. */
      OUT[o++] = (unsigned)(s >> i);
      OUT[o++] = u >> i;
      OUT[o++] = u << (i * 3);
    }
  }
  /* The 173rd word, a fixed marker, follows 64 + 1 + 1 + 2 + 80 + 24 result words. */
  OUT[o++] = 0xC0DEDu;
}
