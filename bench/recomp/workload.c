/* A game-like mix of integer work, run on the SH-3 (interpreted and
   translated) and on the host: a bitwise CRC, an insertion sort, a byte
   blend over a small picture, recursion and a switch. Locals only, so that
   the program needs nothing but its stack and its result words. */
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
    "2:\t.long\tworkload_main\n"
    "\t.text\n");
#define OUT ((volatile unsigned *)0x8C010000)
#else
#define OUT workload_out
extern volatile unsigned workload_out[4];
#endif

#define ROUNDS 24

static unsigned next_random(unsigned *seed) {
  *seed = *seed * 1103515245u + 12345u;
  return *seed >> 8;
}

static unsigned crc32_bits(const unsigned char *p, int n) {
  unsigned crc = 0xFFFFFFFFu;
  int i, k;
  for (i = 0; i < n; i++) {
    crc ^= p[i];
    for (k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

static void insertion_sort(int *v, int n) {
  int i, j;
  for (i = 1; i < n; i++) {
    int x = v[i];
    for (j = i - 1; j >= 0 && v[j] > x; j--) v[j + 1] = v[j];
    v[j + 1] = x;
  }
}

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static int classify(int v) {
  switch (v & 7) {
    case 0: return v + 11;
    case 1: return v ^ 0x55;
    case 2: return v << 2;
    case 3: return -v;
    case 4: return v >> 1;
    case 5: return v * 3;
    case 6: return v & 0xF0;
    default: return 7;
  }
}

/* Alpha blend of two 16-bit pictures into a third, as a sprite draw would. */
static unsigned blend(unsigned short *dst, const unsigned short *a, const unsigned short *b, int n, int alpha) {
  unsigned sum = 0;
  int i;
  for (i = 0; i < n; i++) {
    unsigned pa = a[i], pb = b[i];
    unsigned r = (((pa >> 10) & 31) * alpha + ((pb >> 10) & 31) * (32 - alpha)) >> 5;
    unsigned g = (((pa >> 5) & 31) * alpha + ((pb >> 5) & 31) * (32 - alpha)) >> 5;
    unsigned c = ((pa & 31) * alpha + (pb & 31) * (32 - alpha)) >> 5;
    dst[i] = (unsigned short)((r << 10) | (g << 5) | c);
    sum += dst[i];
  }
  return sum;
}

void workload_main(void) {
  unsigned char bytes[512];
  int values[160];
  unsigned short pa[256], pb[256], pd[256];
  unsigned seed = 12345, acc = 0;
  int round, i;
  for (round = 0; round < ROUNDS; round++) {
    for (i = 0; i < 512; i++) bytes[i] = (unsigned char)next_random(&seed);
    acc ^= crc32_bits(bytes, 512);
    for (i = 0; i < 160; i++) values[i] = (int)(next_random(&seed) & 0xFFFF) - 0x8000;
    insertion_sort(values, 160);
    acc += (unsigned)values[0] + (unsigned)values[159] * 3u;
    for (i = 0; i < 256; i++) {
      pa[i] = (unsigned short)next_random(&seed);
      pb[i] = (unsigned short)next_random(&seed);
    }
    acc += blend(pd, pa, pb, 256, round & 31);
    acc += (unsigned)fib(14);
    for (i = 0; i < 200; i++) acc += (unsigned)classify((int)next_random(&seed));
  }
  OUT[0] = acc;
  OUT[1] = 0xD0E;
}
