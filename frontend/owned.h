#pragma once
#include <SDL.h>

#include <cstdlib>
#include <memory>

// Owning pointers for what C interfaces hand out, so that every way out of a
// function lets go of them: malloc'd buffers (file_read_all, dir_list, the
// adapter's state blobs) and SDL textures.

struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

struct texture_deleter {
  void operator()(SDL_Texture *t) const { SDL_DestroyTexture(t); }
};
using texture_ptr = std::unique_ptr<SDL_Texture, texture_deleter>;
