/* C test programs must come out as SH-3 code that the SH-3 assembler accepts. */
int _start(int a) { return a * 3 + 1; }
