#pragma once
#include <cstdint>

#include "frontend/game_adapter.h"

// Input movies ("FEMOVIE1"): the state when recording began, as a save-state
// container, then one input word per frame run. Playing one loads the state
// and feeds the stored words to the game in place of the player's input.

// Whether `name` is one that a recording of the game `id` is written under,
// as it is made or as it is put back when its file went while it recorded.
bool is_movie_name(const char *name, const char *id);
// Starts recording into a new file in the movies folder.
void start_recording();
// Closes the recording (and ends a playback).
void stop_recording();
// The newest movie of the current game version in the movies folder, into
// `path` (PATH_BUFFER bytes); false when there is none.
bool latest_movie_path(char *path);
// Plays the newest movie of the current game version; true when it started.
bool play_latest_movie();
// Closes a recording ("Recording saved") and ends a playback ("Playback
// finished"), clearing the status text. `why`, when given, is added to the
// toasts' log lines: the player sees the usual words, the log says what
// ended the movie.
void end_movies(const char *why = nullptr);
// True while a movie records or plays.
bool movie_active();
// The frame's word from the playback, when one runs (false otherwise); at the
// end of the data the movie ends and the word is 0.
bool movie_input(input_word *word);
// Appends the frame's word to the recording, when one runs.
void movie_record(input_word word);
