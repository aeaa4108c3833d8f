/* The board tests' synthetic game with a main loop that draws every frame:
 * after the same start-up and picture it shows its frame count and a record
 * of the player 1 inputs (layout in counter_game.h), so that a check outside
 * the program can tell frames apart by their picture and see whether a
 * replay pressed the same inputs on the same frames.
 *
 * Built like the board tests' game: SH-4 compiler in SH-3-safe mode, -O0,
 * no division, no library calls. Its start-up, vectors, idle routine and
 * command-list helpers are the board tests' own, included here; only their
 * main loop is replaced. */
#define game_main synthetic_game_main
#include "../board/synthetic_game.c"
#undef game_main

#include "counter_game.h"

#define CELL_ROW_Y 1200u /* off-screen rows holding the two cell pictures */

static void upload_solid(u32 dx, u32 dy, u32 w, u32 h, u32 pixel) {
  u32 x, y;
  put(0x2000);
  put(0);
  put(0);
  put(0);
  put(dx);
  put(dy);
  put(w - 1);
  put(h - 1);
  for (y = 0; y < h; y++)
    for (x = 0; x < w; x++) put(pixel);
}

/* Ends the list being built at LIST_BASE, starts it and waits until the
 * blitter reports it done, so the next frame can build its list there. */
static void run_list(void) {
  put(0x0000);
  *BLIT_REG(2) = LIST_BASE;
  *BLIT_REG(1) = 1;
  while ((*BLIT_REG(4) & 0x10) == 0) {
  }
}

static void draw_number(u32 top, u32 value) {
  u32 bit, x = COUNTER_CELL_X;
  for (bit = 0; bit < COUNTER_BITS; bit++) {
    const u32 source_x = (value & 0x8000) ? 0 : 16;
    draw(0x000, 0, source_x, CELL_ROW_Y, x, top, COUNTER_CELL_SIZE, COUNTER_CELL_SIZE);
    value <<= 1;
    x += COUNTER_CELL_PITCH;
  }
}

void game_main(void) {
  volatile u16 *dst = (volatile u16 *)IDLE_ROUTINE;
  int i;
  for (i = 0; i < 6; i++) dst[i] = idle_source[i];
  MAILBOX[MB_MAGIC] = 0x47414D45;
  blitter_tests();

  list_put = (volatile u16 *)LIST_BASE;
  upload_solid(0, CELL_ROW_Y, 16, 16, COUNTER_ON);
  upload_solid(16, CELL_ROW_Y, 16, 16, COUNTER_OFF);
  upload_solid(0, 0, 320, COUNTER_BORDER, COUNTER_FRAME);
  upload_solid(0, 240 - COUNTER_BORDER, 320, COUNTER_BORDER, COUNTER_FRAME);
  upload_solid(0, 0, COUNTER_BORDER, 240, COUNTER_FRAME);
  upload_solid(320 - COUNTER_BORDER, 0, COUNTER_BORDER, 240, COUNTER_FRAME);
  run_list();
  MAILBOX[MB_DONE] = 1;
  set_sr(0x40000000); /* interrupts on */

  for (;;) {
    u32 p1;
    *POLL_WORD = 0;
    ((void (*)(volatile u32 *))IDLE_ROUTINE)(POLL_WORD);
    MAILBOX[MB_FRAMES] += 1;
    p1 = ~*PORT_D & 0xFF;
    if (p1) {
      const u32 hash = MAILBOX[COUNTER_MB_HASH];
      MAILBOX[COUNTER_MB_HELD] += 1;
      MAILBOX[COUNTER_MB_HASH] = (hash << 5) - hash + p1;
    }
    list_put = (volatile u16 *)LIST_BASE;
    /* Clip to the whole video memory: under the window clip each cell
     * costs the blitter a quarter of a millisecond, and the list would run
     * past the next vblank. */
    put(0xC000);
    put(0);
    draw_number(COUNTER_ROW_FRAMES, MAILBOX[MB_FRAMES]);
    draw_number(COUNTER_ROW_HELD, MAILBOX[COUNTER_MB_HELD]);
    draw_number(COUNTER_ROW_HASH, MAILBOX[COUNTER_MB_HASH]);
    run_list();
  }
}
