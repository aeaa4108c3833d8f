/* The counter game's picture and mailbox, shared by the game (counter_game.c,
 * built for the SH-3) and the checks that read its picture on the host.
 *
 * Every frame the game shows three numbers of 16 bits as rows of cells in
 * the native 320 x 240 picture, most significant bit on the left: a cell is
 * white for a set bit and dark blue for a clear one. A magenta frame
 * COUNTER_BORDER pixels wide runs round the whole picture so that a check can
 * find the picture inside a window. */
#ifndef COUNTER_GAME_H
#define COUNTER_GAME_H

enum {
  /* Mailbox words (0x0C001000 + 4 x index), beside the board tests' own. */
  COUNTER_MB_HELD = 40, /* frames in which a player 1 input was pressed */
  COUNTER_MB_HASH = 41, /* hash = hash x 31 + player 1 byte, for each such frame */

  COUNTER_BITS = 16,
  COUNTER_CELL_X = 64,     /* left edge of the most significant cell */
  COUNTER_CELL_PITCH = 12, /* distance between cells */
  COUNTER_CELL_SIZE = 10,
  COUNTER_ROW_FRAMES = 100, /* top edge of each row: the frame count ... */
  COUNTER_ROW_HELD = 120,   /* ... the held-frame count ... */
  COUNTER_ROW_HASH = 140,   /* ... and the low half of the input hash */
  COUNTER_BORDER = 2,

  /* Cell colours as 15-bit pixels with the opaque bit. */
  COUNTER_ON = 0xFFFF,
  COUNTER_OFF = 0x800C,
  COUNTER_FRAME = 0xFC1F
};

#endif
