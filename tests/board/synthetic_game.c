/* A small game for the board tests: it sets up its vector base and takes
 * the vblank interrupt, talks to the NAND, the clock and its EEPROM, draws
 * through the blitter, starts a sound phrase that loops for ever, echoes the
 * inputs and idles in the polling loop that the board speeds up. Results go to a mailbox in
 * main RAM (see board_game.h on the host side for the layout).
 *
 * Built with the SH-4 compiler in SH-3-safe mode at -O0: no division, no
 * library calls. */

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

#define MAILBOX ((volatile u32 *)0xAC001000)
#define POLL_WORD ((volatile u32 *)0xAC0024D8) /* first set's idle-poll word */
#define IDLE_ROUTINE 0xAC04A2A8u               /* its load sits at the set's idle pc - 2 */
#define LIST_BASE 0xAC100000u
#define HIGH_RAM ((volatile u32 *)0xF0000000)

#define NAND_DATA ((volatile u8 *)0xB0000000)
#define NAND_CMD ((volatile u8 *)0xB0000001)
#define NAND_ADDR ((volatile u8 *)0xB0000002)
#define YMZ_REG ((volatile u8 *)0xB0400000)
#define YMZ_DATA ((volatile u8 *)0xB0400001)
#define RTC_LANE ((volatile u8 *)0xB0C00001)
#define BLIT_REG(n) ((volatile u32 *)(0xB8000000u + 4u * (n)))
#define PORT_C ((volatile u8 *)0xA4000124)
#define PORT_D ((volatile u8 *)0xA4000126)
#define PORT_E ((volatile u8 *)0xA4000128)
#define PORT_F ((volatile u8 *)0xA400012A)
#define PORT_L ((volatile u8 *)0xA4000134)

/* Mailbox words. */
enum {
  MB_MAGIC = 0,
  MB_IRQ_COUNT = 1,
  MB_FRAMES = 2,
  MB_NAND_ID = 3,
  MB_NAND_PAGE = 4,    /* 4 words: first 16 bytes of page 5 */
  MB_NAND_PROG = 8,    /* 4 words: page 131 read back after programming */
  MB_NAND_ERASED = 12, /* first word of page 320 after erasing block 5 */
  MB_NAND_STATUS = 13,
  MB_RTC = 14,         /* 7 words: clock registers 0-6 */
  MB_EEPROM_BACK = 21, /* word written then read back */
  MB_EEPROM_BLANK = 22,
  MB_HIGH_SUM = 23,
  MB_BLIT_POLLS = 24,
  MB_INPUT_C = 25,
  MB_INPUT_D = 26,
  MB_INPUT_F = 27,
  MB_INPUT_L = 28,
  MB_INPUT_E = 29,
  MB_SOUND_FRAME = 30,
  MB_BUSY_MODE = 31, /* set by the host: 1 keeps the processor busy all frame */
  MB_BUSY_WORK = 32,
  MB_DONE = 33,
};

/* Start-up, exception vectors and the idle routine. */
__asm__(
    "	.section .text.start,\"ax\"\n"
    "	.global _start\n"
    "_start:\n"
    "	mov.l	1f, r0\n"
    "	ldc	r0, sr\n"
    "	mov.l	2f, r15\n"
    "	mov.l	3f, r0\n"
    "	ldc	r0, vbr\n"
    "	mov.l	4f, r0\n"
    "	jmp	@r0\n"
    "	nop\n"
    "	.align 2\n"
    "1:	.long	0x400000F0\n"
    "2:	.long	0xAC7FFFF0\n"
    "3:	.long	0xA0000000\n"
    "4:	.long	game_main\n"
    "	.org	0x100\n"
    "	bra	.\n"
    "	nop\n"
    "	.org	0x400\n"
    "	bra	.\n"
    "	nop\n"
    "	.org	0x600\n"
    /* vblank: count it and release the idle loop (bank 1 registers) */
    "	mov.l	5f, r0\n"
    "	mov.l	@r0, r1\n"
    "	add	#1, r1\n"
    "	mov.l	r1, @r0\n"
    "	mov.l	6f, r0\n"
    "	mov	#1, r1\n"
    "	mov.l	r1, @r0\n"
    "	rte\n"
    "	nop\n"
    "	.align 2\n"
    "5:	.long	0xAC001004\n"
    "6:	.long	0xAC0024D8\n"
    "	.global	idle_source\n"
    "idle_source:\n"
    "	mov.l	@r4, r0\n"
    "	tst	r0, r0\n"
    "	bt	idle_source\n"
    "	rts\n"
    "	nop\n"
    "	nop\n"
    "	.global	set_sr\n"
    "set_sr:\n"
    "	ldc	r4, sr\n"
    "	rts\n"
    "	nop\n"
    "	.text\n");

extern u16 idle_source[6];
void set_sr(u32 value);

static void nand_address(u32 column, u32 row) {
  *NAND_ADDR = column & 0xFF;
  *NAND_ADDR = (column >> 8) & 0xFF;
  *NAND_ADDR = row & 0xFF;
  *NAND_ADDR = (row >> 8) & 0xFF;
}

static void nand_wait(void) {
  while ((*PORT_E & 0x20) == 0) {
  }
}

static u32 nand_read_word(void) {
  u32 v = 0;
  int i;
  for (i = 0; i < 4; i++) v = (v << 8) | *NAND_DATA;
  return v;
}

static void nand_read_page(u32 row, volatile u32 *out, int words) {
  int i;
  *NAND_CMD = 0x00;
  nand_address(0, row);
  *NAND_CMD = 0x30;
  nand_wait();
  for (i = 0; i < words; i++) out[i] = nand_read_word();
}

static void nand_tests(void) {
  int i;
  *NAND_CMD = 0xFF;
  *NAND_CMD = 0x90;
  *NAND_ADDR = 0x00;
  MAILBOX[MB_NAND_ID] = nand_read_word();

  nand_read_page(5, MAILBOX + MB_NAND_PAGE, 4);

  /* Program 16 bytes at the start of page 3 of block 2. */
  *NAND_CMD = 0x80;
  nand_address(0, 2 * 64 + 3);
  for (i = 0; i < 16; i++) *NAND_DATA = 0xA0 + i;
  *NAND_CMD = 0x10;
  nand_wait();
  *NAND_CMD = 0x70;
  MAILBOX[MB_NAND_STATUS] = *NAND_DATA;
  nand_read_page(2 * 64 + 3, MAILBOX + MB_NAND_PROG, 4);

  /* Erase block 5. */
  *NAND_CMD = 0x60;
  *NAND_ADDR = (5 * 64) & 0xFF;
  *NAND_ADDR = (5 * 64) >> 8;
  *NAND_CMD = 0xD0;
  nand_wait();
  nand_read_page(5 * 64, MAILBOX + MB_NAND_ERASED, 1);
}

/* The clock's lane: bit 0 data in, bit 1 clock, bit 2 chip enable. */
static void rtc_bit(u32 bit) {
  *RTC_LANE = 4 | bit;
  *RTC_LANE = 4 | 2 | bit;
}

static void rtc_bits(u32 value, int count) {
  int i;
  for (i = count - 1; i >= 0; i--) rtc_bit((value >> i) & 1);
}

static u32 rtc_read_bits(int count) {
  u32 v = 0;
  int i;
  for (i = 0; i < count; i++) {
    v = (v << 1) | (*RTC_LANE & 1);
    rtc_bit(0);
  }
  return v;
}

static void rtc_begin(void) {
  *RTC_LANE = 0;
  *RTC_LANE = 4;
}

static void rtc_end(void) { *RTC_LANE = 0; }

static void rtc_tests(void) {
  u32 reg;
  for (reg = 0; reg < 7; reg++) {
    rtc_begin();
    rtc_bits(0x8, 4);
    rtc_bits(reg, 4);
    MAILBOX[MB_RTC + reg] = rtc_read_bits(8);
    rtc_end();
  }
  /* EEPROM word 8 (byte address 0x010). */
  rtc_begin();
  rtc_bits(0x2, 4);
  rtc_bits(0x010, 12);
  rtc_bits(0x5AC3, 16);
  rtc_end();
  rtc_begin();
  rtc_bits(0xA, 4);
  rtc_bits(0x010, 12);
  MAILBOX[MB_EEPROM_BACK] = rtc_read_bits(16);
  rtc_end();
  rtc_begin();
  rtc_bits(0xA, 4);
  rtc_bits(0x020, 12);
  MAILBOX[MB_EEPROM_BLANK] = rtc_read_bits(16);
  rtc_end();
}

static void high_ram_test(void) {
  u32 i, sum = 0;
  for (i = 0; i < 64; i++) HIGH_RAM[i * 1024] = i * 0x01010101u + 7;
  for (i = 0; i < 64; i++) sum += HIGH_RAM[i * 1024] ^ i;
  MAILBOX[MB_HIGH_SUM] = sum;
}

/* Command lists: 16-bit words in main RAM. The program runs from ROM, so
 * its one changing pointer lives in RAM too. */
#define list_put (*(volatile u16 *volatile *)0xAC001F00)

static void put(u32 w) {
  volatile u16 *p = list_put;
  *p = (u16)w;
  list_put = p + 1;
}

static void draw(u32 attr, u32 alphas, u32 sx, u32 sy, u32 dx, u32 dy, u32 w, u32 h) {
  put(0x1000 | attr);
  put(alphas);
  put(sx);
  put(sy);
  put(dx);
  put(dy);
  put(w - 1);
  put(h - 1);
  put(0x0080); /* no tint */
  put(0x8080);
}

/* Sprite pixel (x, y) of the 16 x 16 upload; host side mirrors this. */
static u32 sprite_pixel(u32 x, u32 y) {
  u32 r = (x * 2) & 31, g = (y * 2) & 31, b = (x + y) & 31;
  u32 p = r << 10 | g << 5 | b;
  u32 k = x + y;
  while (k >= 5) k -= 5;
  if (k != 0) p |= 0x8000;
  return p;
}

static void blitter_tests(void) {
  u32 x, y, polls = 0;
  list_put = (volatile u16 *)LIST_BASE;
  /* Upload the sprite to (0, 1000). */
  put(0x2000);
  put(0);
  put(0);
  put(0);
  put(0);
  put(1000);
  put(15);
  put(15);
  for (y = 0; y < 16; y++)
    for (x = 0; x < 16; x++) put(sprite_pixel(x, y));
  /* A background bar of solid colour, uploaded 64 x 8 at (0, 1100). */
  put(0x2000);
  put(0);
  put(0);
  put(0);
  put(0);
  put(1100);
  put(63);
  put(7);
  for (y = 0; y < 8; y++)
    for (x = 0; x < 64; x++) put(0x8000 | (10 << 10) | (5 << 5) | 3);
  draw(0x000, 0, 0, 1100, 0, 60, 64, 8);                 /* opaque copy of the bar */
  draw(0x100, 0, 0, 1000, 10, 20, 16, 16);               /* transparent copy */
  draw(0x300 | 0x30 | 0x3, 0, 0, 1000, 20, 24, 16, 16);  /* additive over the first */
  draw(0x200 | 0x00 | 0x4, (16 << 11) | (16 << 3), 0, 1000, 8, 56, 16, 16); /* half over the bar, opaque */
  draw(0x900 | 0x00 | 0x4, (31 << 11) | (31 << 3), 0, 1000, 100, 50, 16, 16); /* flip x, copy by alphas */
  draw(0x200 | 0x30 | 0x2, 0, 0, 1000, 40, 58, 16, 16);  /* destination mode 2 over the bar, opaque */
  put(0x0000);
  *BLIT_REG(2) = LIST_BASE;
  *BLIT_REG(1) = 1;
  while ((*BLIT_REG(4) & 0x10) == 0) polls++;
  MAILBOX[MB_BLIT_POLLS] = polls;
}

static void ymz(u32 reg, u32 data) {
  *YMZ_REG = reg;
  *YMZ_DATA = data;
}

static void start_sound(void) {
  ymz(0x01, 0x80); /* main volume */
  ymz(0x02, 0x10); /* shift 0, clamp to 16 bits */
  ymz(0x40, 0);    /* channel 0: phrase 0 */
  ymz(0x41, 0x60); /* volume */
  ymz(0x42, 10);   /* pan 80 */
  ymz(0x43, 0x03); /* start, loop for ever: the phrase never stops */
}

static void echo_inputs(void) {
  MAILBOX[MB_INPUT_C] = *PORT_C;
  MAILBOX[MB_INPUT_D] = *PORT_D;
  MAILBOX[MB_INPUT_F] = *PORT_F;
  MAILBOX[MB_INPUT_L] = *PORT_L;
  MAILBOX[MB_INPUT_E] = *PORT_E;
}

void game_main(void) {
  volatile u16 *dst = (volatile u16 *)IDLE_ROUTINE;
  int i;
  u32 frames = 0;
  for (i = 0; i < 6; i++) dst[i] = idle_source[i];
  MAILBOX[MB_MAGIC] = 0x47414D45;
  nand_tests();
  rtc_tests();
  high_ram_test();
  blitter_tests();
  echo_inputs();
  MAILBOX[MB_DONE] = 1;
  set_sr(0x40000000); /* interrupts on */
  for (;;) {
    if (MAILBOX[MB_BUSY_MODE]) {
      u32 seen = MAILBOX[MB_IRQ_COUNT];
      while (MAILBOX[MB_IRQ_COUNT] == seen) MAILBOX[MB_BUSY_WORK] += 3;
    } else {
      *POLL_WORD = 0;
      ((void (*)(volatile u32 *))IDLE_ROUTINE)(POLL_WORD);
    }
    frames++;
    MAILBOX[MB_FRAMES] = frames;
    echo_inputs();
    if (frames == 2) {
      MAILBOX[MB_SOUND_FRAME] = MAILBOX[MB_IRQ_COUNT];
      start_sound();
    }
  }
}
