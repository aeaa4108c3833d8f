#pragma once
#include <string>

// A ROM-set folder for the first game that passes the catalogue check and
// holds the board tests' synthetic game as its program and their sound
// phrase in its sound ROM, so the whole program has something to draw,
// store and play. The NAND and second sound file are links to the shared
// synthetic set's files. Built at test time into a fresh folder below
// `parent`; returns the set's folder.
std::string make_game_set(const std::string &parent);
// The same set with the counter game (counter_game.c) as its program: the
// synthetic game's start-up, then a picture that shows the frame count and a
// record of player 1's inputs in every frame (layout in counter_game.h).
std::string make_counter_game_set(const std::string &parent);

// The same set as one ZIP archive, as users keep it: the program stored, the
// other files deflated. Written to `zip_path`; the folder it is made from is
// built in a scratch folder below `parent` and removed again.
void make_game_set_zip(const std::string &parent, const std::string &zip_path);
