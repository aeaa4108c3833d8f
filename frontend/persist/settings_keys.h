#pragma once
#include "frontend/shell/command_line.h"

// Which settings.ini keys the frontend reads and writes, their defaults and
// ranges, and the order in which defaults, the file and the command line
// apply. All of it acts on the frontend's state block.

// Every settings value zeroed and set to its default, the DIP words from the
// record's switches and the gadgets to their places.
void default_settings();
// DIP words from the switch defaults, then each "dsw%d" key of the game's section.
void load_dip_settings();
// The gadget table to its defaults: the three built-in ones and the info lines.
void default_gadgets();
void default_info_line_gadgets();
// Reads the game's info-line gadgets (and, with `builtin`, the three
// built-in ones) from the store.
void load_gadget_settings(bool builtin);
// Input bindings from the record's table, then from the store when a key
// reads as three numbers.
void load_input_bindings_from_store();

// Applies settings.ini, already read into the store kept for the run (`read`
// false and `error` the reason when it could not be), with its ranges:
// nothing beyond the defaults when it could not be read.
void load_settings(bool read, int error);
// The command line's --rotate, --fullscreen/--windowed and --scale.
void apply_command_line_settings(const command_line &cl);
// Puts every value into the store and writes settings.ini, unless the file
// was there at start-up but could not be read: it is then never replaced.
void save_settings();
// Tells, once settings.ini could not be read although it is there, that no
// settings will be saved in this run (after the start-up's ROM load, so that
// the notice is up when the first picture shows).
void tell_settings_not_saved();

// The settings section holding the current record's DIP words.
void dip_section(char *out, size_t size);
