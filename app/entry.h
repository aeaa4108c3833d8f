#pragma once
#include <cstdio>

// The program's entry: the board's own option and environment variable, the
// three game records, the frontend, and the board's end.

// Takes "--interpreter" out of argv[1..argc) (the kept arguments close up in
// order behind the program name), sets the interpreter switch for it, and
// prints the banner to `banner_out` once for each "--help" or "-h". Returns
// the new argument count.
int app_take_arguments(int argc, char **argv, FILE *banner_out);

// VELLA_INTERPRETER: a non-empty value not beginning with '0' turns the
// interpreter on; it cannot turn off what --interpreter turned on.
void app_read_environment();

// Everything `main` does; returns the exit code.
int app_main(int argc, char **argv);

extern const char *const APP_BANNER;
extern const char *const APP_ABOUT;
