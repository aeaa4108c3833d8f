#pragma once
#include <string>

// A ROM-set folder for the first game that passes the catalogue check and
// holds the board tests' synthetic game as its program and their sound
// phrase in its sound ROM, so the whole program has something to draw,
// store and play. The NAND and second sound file are links to the shared
// synthetic set's files. Built at test time into a fresh folder below
// `parent`; returns the set's folder.
std::string make_game_set(const std::string &parent);
