/* Integer workloads whose checksums must match the same source compiled for the host. */
#include <stdint.h>

#ifndef HOST_BUILD
/* Start-up and the division helpers the compiler calls (no libgcc for this target). */
__asm__(
    "	.section .text.start,\"ax\"\n"
    "	.global _start\n"
    "_start:\n"
    "	mov.l	1f,r15\n"
    "	mov.l	2f,r0\n"
    "	jsr	@r0\n"
    "	nop\n"
    "_halt:\n"
    "	bra	_halt\n"
    "	nop\n"
    "	.align 2\n"
    "1:	.long	0xA03F0000\n"
    "2:	.long	run_checks\n"
    "\n"
    "	.text\n"
    "	.global __udivsi3_i4i\n"
    "__udivsi3_i4i:\n" /* r0 = r4 / r5, unsigned; only r0 and T change */
    "	mov.l	r1,@-r15\n"
    "	mov.l	r4,@-r15\n"
    "	mov	#0,r1\n"
    "	div0u\n"
    "	.rept	32\n"
    "	rotcl	r4\n"
    "	div1	r5,r1\n"
    "	.endr\n"
    "	rotcl	r4\n"
    "	mov	r4,r0\n"
    "	mov.l	@r15+,r4\n"
    "	rts\n"
    "	mov.l	@r15+,r1\n"
    "\n"
    "	.global __sdivsi3_i4i\n"
    "__sdivsi3_i4i:\n" /* r0 = r4 / r5, signed, truncating */
    "	mov.l	r2,@-r15\n"
    "	mov.l	r4,@-r15\n"
    "	mov.l	r5,@-r15\n"
    "	sts.l	pr,@-r15\n"
    "	mov	r4,r2\n"
    "	xor	r5,r2\n"
    "	cmp/pz	r4\n"
    "	bt	3f\n"
    "	neg	r4,r4\n"
    "3:	cmp/pz	r5\n"
    "	bt	4f\n"
    "	neg	r5,r5\n"
    "4:	bsr	__udivsi3_i4i\n"
    "	nop\n"
    "	cmp/pz	r2\n"
    "	bt	5f\n"
    "	neg	r0,r0\n"
    "5:	lds.l	@r15+,pr\n"
    "	mov.l	@r15+,r5\n"
    "	mov.l	@r15+,r4\n"
    "	rts\n"
    "	mov.l	@r15+,r2\n");
/* On the target, results are stored as 32-bit words at a fixed address; volatile makes every store
   happen. */
#define OUT ((volatile uint32_t *)0xA0300000)
#else
/* In the host build, the same stores go to host_out, and run_checks is declared for the host code
   that calls it. */
extern uint32_t host_out[16];
void run_checks(void);
#define OUT host_out
#endif

/* Every workload folds its values through this function: XOR the value in, rotate left by 5, then
   multiply and add. A single differing step therefore changes the final checksum. For example,
   mix(0, 0) gives 0x7F4A7C15. */
static uint32_t mix(uint32_t h, uint32_t v) {
  h ^= v;
  h = (h << 5) | (h >> 27);
  return h * 0x9E3779B1u + 0x7F4A7C15u;
}

/* Over 200 rounds this covers add, subtract, multiply, signed and unsigned comparisons, and
   narrowing to 16 and 8 bits with sign or zero extension. */
static uint32_t arith(void) {
  uint32_t h = 1;
  uint32_t a = (uint32_t)-123456789;
  uint32_t u = 0xDEADBEEFu;
  for (int32_t i = 0; i < 200; i++) {
    h = mix(h, a + (uint32_t)i * 7919u);
    h = mix(h, u - (uint32_t)i * 31u);
    h = mix(h, a * 3u - (uint32_t)i);
    /* The three comparison results land in bits 0, 1 and 2, so each combination mixes in a
       distinct value. */
    h = mix(h, (uint32_t)(i < 100) + (uint32_t)((int32_t)a > i) * 2u + (uint32_t)(u >= (uint32_t)i) * 4u);
    /* i * 977 passes the int16 range from i = 34 on (33218), so truncation occurs. */
    int16_t s16 = (int16_t)(i * 977);
    int8_t s8 = (int8_t)(i * 13);
    h = mix(h, (uint32_t)(int32_t)s16);
    h = mix(h, (uint32_t)(int32_t)s8);
    h = mix(h, (uint32_t)(uint16_t)(u >> (i & 15)));
    a = a ^ (a << 3) ^ (uint32_t)i;
    u = u * 1103515245u + 12345u;
  }
  return h;
}

/* Shift counts run over 0 to 31. (i + 1) & 31 becomes 0 at i = 31, which keeps every count below
   32. */
static uint32_t shifts(void) {
  uint32_t h = 7;
  uint32_t v = 0x80000001u;
  int32_t s = -0x40000000;
  for (int i = 0; i < 32; i++) {
    h = mix(h, v << i);
    h = mix(h, v >> i);
    h = mix(h, (uint32_t)(s >> i));
    h = mix(h, (v << (31 - i)) | (v >> ((i + 1) & 31)));
    v = v * 3u + 1u;
    s = s ^ (int32_t)(v & 0x7FFF);
  }
  return h;
}

static uint32_t muldiv(void) {
  uint32_t h = 3;
  uint32_t x = 0x12345678u;
  for (int32_t i = 1; i < 120; i++) {
    /* % 977 gives 0 to 976, and the + 1 makes d lie in 1 to 977, so no division is by zero. */
    uint32_t d = (x >> (i & 7)) % 977u + 1u;
    h = mix(h, x / d);
    h = mix(h, x % d);
    int32_t sx = (int32_t)(x ^ 0x80000000u) >> 3;
    /* Odd i use a negative divisor, so truncating division is checked with mixed signs, for
       example -7 / 2 = -3 and -7 % 2 = -1. */
    int32_t sd = (i & 1) ? -(int32_t)d : (int32_t)d;
    h = mix(h, (uint32_t)(sx / sd));
    h = mix(h, (uint32_t)(sx % sd));
    h = mix(h, x * (uint32_t)i);
    h = mix(h, (uint32_t)((int16_t)x * (int16_t)i));
    x = x * 69069u + (uint32_t)i;
  }
  return h;
}

static uint32_t slen(const char *s) {
  uint32_t n = 0;
  while (s[n]) n++;
  return n;
}

/* A plain byte loop, since the target has no C library. */
static void mcopy(uint8_t *d, const uint8_t *s, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) d[i] = s[i];
}

/* The buffers are static, so their stores and loads go to memory. */
static uint32_t memory(void) {
  static uint8_t buf[256];
  static uint16_t half[64];
  static const char text[] = "The quick brown fox jumps over the lazy dog; 0123456789";
  uint32_t h = slen(text);
  /* sizeof includes the terminating NUL, so 56 bytes are copied while slen gave 55. */
  mcopy(buf, (const uint8_t *)text, sizeof text);
  for (uint32_t i = 0; i < 64; i++) half[i] = (uint16_t)(i * 0x1234u);
  /* Writes land at (i * 7) & 255 while reads come from buf[i & 63], so later rounds read earlier
     writes. For example, i = 9 writes buf[63], which i = 63 then reads, so the order of the rounds
     matters. */
  for (uint32_t i = 0; i < 200; i++) buf[(i * 7) & 255] = (uint8_t)(buf[i & 63] + i);
  for (uint32_t i = 0; i < 256; i++) h = mix(h, buf[i]);
  for (uint32_t i = 0; i < 64; i++) h = mix(h, half[i] ^ half[63 - i]);
  int32_t cmp = 0;
  /* Characters above 'm' count +1 and all others -1; spaces, digits and capitals fall below 'm'. */
  for (uint32_t i = 0; text[i]; i++) cmp += (text[i] > 'm') ? 1 : -1;
  return mix(h, (uint32_t)cmp);
}

/* Deep recursion that exercises calls and the stack; fib(15) is 610. */
static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* Nested recursion; ack_small(2, 3) is 2 * 3 + 3 = 9. */
static int32_t ack_small(int32_t m, int32_t n) {
  if (m == 0) return n + 1;
  if (n == 0) return ack_small(m - 1, 1);
  return ack_small(m - 1, ack_small(m, n - 1));
}

/* Covers all eleven residues, with residue 10 taking the default. */
static uint32_t classify(uint32_t v) {
  switch (v % 11u) {
    case 0: return 17;
    case 1: return v * 3u;
    case 2: return v ^ 0x55u;
    case 3: return v + 1000u;
    case 4: return v >> 1;
    case 5: return ~v;
    case 6: return v * v;
    case 7: return 99;
    case 8: return v - 7u;
    case 9: return v << 2;
    default: return 1;
  }
}

static uint32_t control(void) {
  uint32_t h = fib(15);
  h = mix(h, (uint32_t)ack_small(2, 3));
  /* i * 2654435761 wraps modulo 2^32, spreading the inputs over every case. */
  for (uint32_t i = 0; i < 300; i++) h = mix(h, classify(i * 2654435761u));
  return h;
}

/* The five checksums fill OUT[0] to OUT[4]. The marker goes to OUT[5] last, so when it is present
   every earlier store has already been made. */
void run_checks(void) {
  OUT[0] = arith();
  OUT[1] = shifts();
  OUT[2] = muldiv();
  OUT[3] = memory();
  OUT[4] = control();
  OUT[5] = 0x600DF00Du;
}
