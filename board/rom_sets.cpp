#include "board/rom_sets.h"

#include "board/rom_crc32.h"
#include "machine/byte_order.h"

#include <sys/mman.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace {

const rom_file_info vellacrd_files[] = {
    {"vellacrd_u4", 0x200000, 0x15321B30, ROM_REGION_PROGRAM, 0, 1},
    {"vellacrd_u2", 0x8400000, 0x4F0A842A, ROM_REGION_NAND, 0, 0},
    {"u23", 0x400000, 0x138E2050, ROM_REGION_SOUND, 0, 1},
    {"u24", 0x400000, 0xE3D05C9F, ROM_REGION_SOUND, 0x400000, 1},
    {nullptr, 0, 0, 0, 0, 0},
};

const rom_file_info dovrin15_files[] = {
    {"dovrin15_u4", 0x200000, 0xE8C5F128, ROM_REGION_PROGRAM, 0, 1},
    {"dovrin15_u2", 0x8400000, 0xB9EAE1FC, ROM_REGION_NAND, 0, 0},
    {"u23", 0x400000, 0x39F1E1F4, ROM_REGION_SOUND, 0, 1},
    {"u24", 0x400000, 0xC631A766, ROM_REGION_SOUND, 0x400000, 1},
    {nullptr, 0, 0, 0, 0, 0},
};

const rom_file_info dovrintn_files[] = {
    {"dovrintni_u4", 0x200000, 0x1971DD16, ROM_REGION_PROGRAM, 0, 1},
    {"dovrintnk_u2", 0x8400000, 0x08C6FD62, ROM_REGION_NAND, 0, 0},
    {"u23", 0x400000, 0x39F1E1F4, ROM_REGION_SOUND, 0, 1},
    {"u24", 0x400000, 0xC631A766, ROM_REGION_SOUND, 0x400000, 1},
    {nullptr, 0, 0, 0, 0, 0},
};

const rom_set_info default_sets[] = {
    {0, "vellacrd", "vellacrd", "Vellacorde", "Vella-Corde (2004/10/12.MASTER VER.)", "vellacrd.zip", vellacrd_files,
     0x24D8, 0x0C04A2AA},
    {1, "dovrin15", "dovrin15", "Vellacorde Dovrin Ver 1.5", "Vella-Corde Dovrin Ver 1.5 (2006/12/8.MASTER VER. 1.54.)",
     "dovrin15.zip", dovrin15_files, 0x2310, 0x0C05176A},
    {2, "dovrintn", "dovrintn", "Vellacorde Dovrin Tenebrine",
     "Vella-Corde Dovrin Tenebrine - Another Ver (2009/11/27 INTERNATIONAL TN)", "dovrintn.zip", dovrintn_files, 0x2310,
     0x0C05176A},
};

const rom_catalogue default_catalogue = {default_sets, 3};

constexpr size_t CHUNK = 0x10000;

// Images of many MiB are filled page by page; asking for huge pages turns
// tens of thousands of page faults into a few dozen, which is most of the
// time a load takes. The advice may be ignored.
void reserve_large(std::vector<uint8_t> &v, size_t n) {
  v.reserve(n);
  constexpr uintptr_t HUGE_PAGE = 0x200000;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(v.data()) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(v.data()) + n) & ~(HUGE_PAGE - 1);
  if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

bool names_equal_nocase(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string base_name(const char *stored) {
  const char *slash = std::strrchr(stored, '/');
  if (slash) return slash + 1;
  const char *back = std::strrchr(stored, '\\');
  if (back) return back + 1;
  return stored;
}

struct file_closer {
  void operator()(FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// A file opened for reading; null when it cannot be. A system that has no
// memory for the stream is out of memory, not missing a file.
file_ptr open_for_reading(const std::string &path) {
  file_ptr f(std::fopen(path.c_str(), "rb"));
  if (!f && errno == ENOMEM) throw std::bad_alloc();
  return f;
}

// Reads a whole file in chunks, refusing anything over `limit` bytes.
bool read_file_limited(const std::string &path, std::vector<uint8_t> &out, uint64_t limit) {
  out.clear();
  file_ptr f = open_for_reading(path);
  if (!f) return false;
  if (alloc_fault_due()) throw std::bad_alloc();
  // The size is only a hint for one allocation (the chunked read decides),
  // but a file already too large need not be read to find that out.
  if (fseeko(f.get(), 0, SEEK_END) == 0) {
    off_t end = ftello(f.get());
    if (end > 0 && static_cast<uint64_t>(end) > limit) return false;
    if (end > 0) reserve_large(out, static_cast<size_t>(end) + 1);
    if (fseeko(f.get(), 0, SEEK_SET) != 0) return false;
  }
  bool ok = true;
  uint8_t buf[CHUNK];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    if (out.size() + n > limit) {
      ok = false;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  if (std::ferror(f.get())) ok = false;
  if (!ok) out.clear();
  return ok;
}

// libzip reports its own shortage of memory as an error code.
bool zip_out_of_memory(zip_error_t *err) { return zip_error_code_zip(err) == ZIP_ER_MEMORY; }

bool zip_entry_is_directory(zip_t *za, zip_uint64_t index, const char *name) {
  size_t len = std::strlen(name);
  if (len > 0 && name[len - 1] == '/') return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) == 0) return (attr & 0x10) != 0;
  return false;
}

void open_folder(rom_source &src, const std::string &path) {
  src.folder = path;
  std::error_code ec;
  const auto listing_failed = [&ec] {
    if (ec == std::errc::not_enough_memory) throw std::bad_alloc();
    return static_cast<bool>(ec);
  };
  std::filesystem::directory_iterator it(path, ec);
  if (listing_failed()) return;
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (listing_failed()) return;
    std::error_code sec;
    if (it->is_regular_file(sec)) names.push_back(it->path().filename().string());
  }
  if (listing_failed()) return;
  // Listing order is up to the file system; sorting makes the first match stable.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    file_ptr f = open_for_reading(path + "/" + name);
    if (!f) continue;
    off_t end = -1;
    if (fseeko(f.get(), 0, SEEK_END) == 0) end = ftello(f.get());
    f.reset();
    if (end < 0 || static_cast<uint64_t>(end) > ROM_MAX_FILE_SIZE) continue;
    rom_entry e;
    e.name = name;
    e.size = static_cast<uint32_t>(end);
    src.entries.push_back(std::move(e));
  }
  src.opened = 1;
}

void open_archive(rom_source &src, const std::string &path) {
  if (!read_file_limited(path, src.archive_data, ROM_MAX_READ_SIZE)) return;
  // An empty file is not an archive, although libzip would take it as one.
  if (src.archive_data.empty()) return;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t *zs = zip_source_buffer_create(src.archive_data.data(), src.archive_data.size(), 0, &err);
  zip_t *za = zs ? zip_open_from_source(zs, ZIP_RDONLY, &err) : nullptr;
  if (!za) {
    if (zs) zip_source_free(zs);
    const bool no_memory = zip_out_of_memory(&err);
    zip_error_fini(&err);
    if (no_memory) throw std::bad_alloc();
    return;
  }
  zip_error_fini(&err);
  src.reader = za;
  src.is_archive = 1;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; i++) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
    const zip_uint64_t need = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_CRC;
    if ((st.valid & need) != need || !st.name) continue;
    if (zip_entry_is_directory(za, static_cast<zip_uint64_t>(i), st.name)) continue;
    // Sizes are kept in 32 bits: anything this large could wrap onto an expected size.
    if (st.size > ROM_MAX_FILE_SIZE) continue;
    rom_entry e;
    e.name = base_name(st.name);
    e.size = static_cast<uint32_t>(st.size);
    e.crc32 = st.crc;
    e.archive_index = static_cast<int32_t>(i);
    e.crc_known = 1;
    src.entries.push_back(std::move(e));
  }
  src.opened = 1;
}

bool path_given(const char *path) { return path && *path; }

std::string join(const std::vector<const char *> &names) {
  std::string out;
  for (size_t i = 0; i < names.size(); i++) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// Smallest block that XOR-ing the index with `swap` never leaves.
uint64_t swap_block(uint8_t swap) {
  uint64_t block = 1;
  while (block <= swap) block <<= 1;
  return block;
}

}  // namespace

const rom_catalogue &rom_default_catalogue() { return default_catalogue; }

const rom_set_info &rom_set_by_index(uint32_t game_index, const rom_catalogue &cat) { return cat.sets[game_index]; }

rom_source::~rom_source() {
  if (reader) zip_discard(reader);
}

namespace {

constexpr size_t PIECE = 0x40000;  // small enough to stay in cache between inflating and summing

// Inflates or copies an archive member from its raw stored bytes, so that
// each piece is summed with the fast CRC-32 while it is still in cache.
bool stream_member(zip_t *za, zip_uint64_t index, uint64_t size,
                   const std::function<bool(uint64_t, const uint8_t *, size_t)> &put, uint32_t &crc) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return false;
  const zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
  if ((st.valid & need) != need || st.size != size) return false;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return false;
  const bool deflated = st.comp_method == ZIP_CM_DEFLATE;
  if (!deflated && (st.comp_method != ZIP_CM_STORE || st.comp_size != size)) return false;

  // Pieces are handed on whole (PIECE bytes, the last one shorter), so a
  // byte-swapping receiver never sees a piece end inside a swapped word.
  std::vector<uint8_t> raw(deflated ? PIECE : 0), out(PIECE);
  zip_file_t *zf = zip_fopen_index(za, index, ZIP_FL_COMPRESSED);
  if (!zf) {
    if (zip_out_of_memory(zip_get_error(za))) throw std::bad_alloc();
    return false;
  }
  z_stream zs{};
  if (deflated) {
    const int rc = inflateInit2(&zs, -MAX_WBITS);
    if (rc != Z_OK) {
      zip_fclose(zf);
      if (rc == Z_MEM_ERROR) throw std::bad_alloc();
      return false;
    }
  }
  bool no_memory = false;
  size_t fill = 0;
  uint64_t raw_left = st.comp_size, done = 0;
  uint32_t sum = 0;
  bool ok = true, ended = false;
  auto hand_on = [&] {
    if (fill > size - done) return false;  // more than the directory declares
    sum = rom_crc32(sum, out.data(), fill);
    if (fill && !put(done, out.data(), fill)) return false;
    done += fill;
    fill = 0;
    return true;
  };
  while (ok && !ended) {
    if (!deflated) {
      // Stored: the raw bytes are the data.
      if (raw_left == 0) {
        ended = true;
      } else {
        const zip_int64_t got = zip_fread(zf, out.data() + fill, std::min<uint64_t>(PIECE - fill, raw_left));
        if (got <= 0)
          ok = false;
        else {
          raw_left -= static_cast<uint64_t>(got);
          fill += static_cast<size_t>(got);
        }
      }
    } else {
      if (zs.avail_in == 0 && raw_left > 0) {
        const zip_int64_t got = zip_fread(zf, raw.data(), std::min<uint64_t>(PIECE, raw_left));
        if (got <= 0) {
          ok = false;
          break;
        }
        raw_left -= static_cast<uint64_t>(got);
        zs.next_in = raw.data();
        zs.avail_in = static_cast<uInt>(got);
      }
      zs.next_out = out.data() + fill;
      zs.avail_out = static_cast<uInt>(PIECE - fill);
      const uInt in_before = zs.avail_in;
      const int rc = inflate(&zs, Z_NO_FLUSH);
      const size_t produced = PIECE - fill - zs.avail_out;
      fill += produced;
      if (rc == Z_STREAM_END)
        ended = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        ok = false;
        no_memory = rc == Z_MEM_ERROR;
      }
      // No progress although input was there, or with none left to come:
      // the stream is damaged or cut short.
      else if (produced == 0 && zs.avail_in == in_before && (zs.avail_in > 0 || raw_left == 0))
        ok = false;
    }
    if (ok && (fill == PIECE || ended)) ok = hand_on();
  }
  if (deflated) inflateEnd(&zs);
  if (zip_fclose(zf) != 0) ok = false;
  if (no_memory) throw std::bad_alloc();
  if (!ok || done != size || sum != st.crc) return false;
  crc = sum;
  return true;
}

// A folder file read in pieces; false unless it holds exactly `size` bytes.
bool stream_file(const std::string &path, uint64_t size,
                 const std::function<bool(uint64_t, const uint8_t *, size_t)> &put, uint32_t &crc) {
  std::vector<uint8_t> buf(PIECE);
  file_ptr f = open_for_reading(path);
  if (!f) return false;
  uint64_t done = 0;
  uint32_t sum = 0;
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) {
    if (n > size - done) {
      ok = false;
      break;
    }
    sum = rom_crc32(sum, buf.data(), n);
    ok = put(done, buf.data(), n);
    done += n;
  }
  if (std::ferror(f.get())) ok = false;
  if (!ok || done != size) return false;
  crc = sum;
  return true;
}

}  // namespace

bool rom_source::stream_entry(const rom_entry &entry, uint64_t size,
                              const std::function<bool(uint64_t, const uint8_t *, size_t)> &put, uint32_t *crc) {
  uint32_t sum = 0;
  bool ok = false;
  if (is_archive)
    ok = reader && entry.archive_index >= 0 &&
         stream_member(reader, static_cast<zip_uint64_t>(entry.archive_index), size, put, sum);
  else
    ok = stream_file(folder + "/" + entry.name, size, put, sum);
  if (ok && crc) *crc = sum;
  return ok;
}

bool rom_source::read_entry_exact(const rom_entry &entry, uint8_t *dst, uint64_t size) {
  return stream_entry(
      entry, size,
      [dst](uint64_t at, const uint8_t *piece, size_t n) {
        std::memcpy(dst + at, piece, n);
        return true;
      },
      nullptr);
}

bool rom_source::read_entry(const rom_entry &entry, std::vector<uint8_t> &out) {
  if (is_archive) {
    out.assign(entry.size, 0);
    if (read_entry_exact(entry, out.data(), entry.size)) return true;
    out.clear();
    return false;
  }
  return read_file_limited(folder + "/" + entry.name, out, ROM_MAX_READ_SIZE);
}

uint32_t rom_source::entry_crc(rom_entry &entry) {
  if (!entry.crc_known) {
    // Streamed rather than read whole: a NAND file need not be held twice.
    // A file whose length is no longer the listed size keeps 0; callers
    // compare sizes before they ask.
    const auto sum_only = [](uint64_t, const uint8_t *, size_t) { return true; };
    uint32_t crc = 0;
    if (stream_file(folder + "/" + entry.name, entry.size, sum_only, crc)) entry.crc32 = crc;
    entry.crc_known = 1;
  }
  return entry.crc32;
}

void rom_open_source(rom_source_list &sources, const char *path) {
  sources.push_back(std::make_unique<rom_source>());
  rom_source &src = *sources.back();
  if (!path_given(path)) return;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    open_folder(src, path);
    return;
  }
  open_archive(src, path);
}

rom_entry *rom_find_file(rom_source_list &sources, const rom_file_info &file, rom_source **source_out) {
  if (source_out) *source_out = nullptr;
  for (size_t s = 0; s < sources.size(); s++) {
    rom_source &src = *sources[s];
    if (!src.opened || src.entries.empty()) continue;
    rom_entry *found = nullptr;
    for (rom_entry &e : src.entries) {
      if (names_equal_nocase(e.name, file.name)) {
        found = &e;
        break;
      }
    }
    if (found) {
      // Only the first source may answer with a name whose contents differ.
      if (s != 0 && (found->size != file.size || src.entry_crc(*found) != file.crc32)) continue;
    } else {
      for (rom_entry &e : src.entries) {
        // The size test comes first so that a folder file is read only when it could match.
        if (e.size == file.size && src.entry_crc(e) == file.crc32) {
          found = &e;
          break;
        }
      }
      if (!found) continue;
    }
    if (source_out) *source_out = &src;
    return found;
  }
  return nullptr;
}

namespace {

// The expected files of `set` that the sources lack, and those they hold
// with another size or CRC-32, in catalogue order.
void check_files(const rom_set_info &set, rom_source_list &sources, std::vector<const char *> &missing,
                 std::vector<const char *> &wrong) {
  for (const rom_file_info *f = set.files; f->name; f++) {
    rom_source *src = nullptr;
    rom_entry *e = rom_find_file(sources, *f, &src);
    if (!e)
      missing.push_back(f->name);
    else if (e->size != f->size || src->entry_crc(*e) != f->crc32)
      wrong.push_back(f->name);
  }
}

std::string check_message(const rom_set_info &set, const std::vector<const char *> &missing,
                          const std::vector<const char *> &wrong, const char *other_title) {
  std::string error = std::string(set.title) + " (ROM set '" + set.set_name + "'): ";
  if (!missing.empty()) error += "missing " + join(missing);
  if (!wrong.empty()) {
    if (!missing.empty()) error += "; ";
    error += "wrong size or CRC: " + join(wrong);
  }
  if (other_title) error += std::string(" - this looks like the set for ") + other_title;
  return error;
}

// Opens the path into `sources` and checks the set against it. False, with
// the message, only when the path cannot be opened.
bool open_and_check(const rom_set_info &set, const char *path, rom_source_list &sources,
                    std::vector<const char *> &missing, std::vector<const char *> &wrong, std::string &error) {
  rom_open_source(sources, path);
  if (!sources.back()->opened) {
    error = std::string("cannot open ") + (path_given(path) ? path : "(none)");
    return false;
  }
  check_files(set, sources, missing, wrong);
  return true;
}

// Fills the parts of a region that no file of the set covers: each byte of
// a 132 MiB region is then written once, not erased first and overwritten.
void erase_uncovered(uint8_t *region, uint64_t size, const rom_set_info &set, uint32_t region_id) {
  std::vector<std::pair<uint64_t, uint64_t>> covered;
  for (const rom_file_info *f = set.files; f->name; f++)
    if (f->region == region_id)
      covered.emplace_back(f->offset, std::min<uint64_t>(size, uint64_t(f->offset) + f->size));
  std::sort(covered.begin(), covered.end());
  uint64_t at = 0;
  for (const auto &[begin, end] : covered) {
    if (begin > at) std::memset(region + at, 0xFF, begin - at);
    at = std::max(at, end);
  }
  if (at < size) std::memset(region + at, 0xFF, size - at);
}

// The two bytes of every 16-bit word exchanged, the catalogue's only swap;
// written so that the compiler turns it into vector shuffles.
void swap_halfwords(uint8_t *dst, const uint8_t *src, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint16_t v;
    std::memcpy(&v, src + i, 2);
    v = __builtin_bswap16(v);
    std::memcpy(dst + i, &v, 2);
  }
}

// Loads the set from sources already opened. Every file is verified again
// against the catalogue: "cannot read" + its name when it does not match.
bool load_from(uint32_t game_index, const rom_set_info &set, rom_source_list &sources, rom_images &out,
               std::string &error) {
  out.game_index = static_cast<int32_t>(game_index);
  out.program.clear();
  out.program.shrink_to_fit();
  out.nand.clear();
  out.sound.clear();
  out.sound.shrink_to_fit();
  out.program_crc32 = 0;

  if (alloc_fault_due()) throw std::bad_alloc();
  std::vector<uint8_t> program(ROM_PROGRAM_REGION_SIZE), sound(ROM_SOUND_REGION_SIZE);
  shared_image nand;
  if (!nand.allocate(ROM_NAND_REGION_SIZE)) throw std::bad_alloc();
  uint8_t *const regions[3] = {program.data(), nand.data(), sound.data()};
  const uint64_t region_sizes[3] = {program.size(), nand.size(), sound.size()};
  for (uint32_t r = 0; r < 3; r++) erase_uncovered(regions[r], region_sizes[r], set, r);

  uint32_t program_crc = 0;
  for (const rom_file_info *f = set.files; f->name; f++) {
    rom_source *src = nullptr;
    rom_entry *e = rom_find_file(sources, *f, &src);
    const uint64_t block = swap_block(f->swap);
    bool ok = e && f->region < 3 && uint64_t(f->offset) + f->size <= region_sizes[f->region] && f->size % block == 0;
    uint32_t crc = 0;
    if (ok) {
      uint8_t *dst = regions[f->region] + f->offset;
      const bool to_nand = f->region == ROM_REGION_NAND;
      const uint8_t swap = f->swap;
      // Pieces come in whole swap blocks (the piece size is a power of two
      // and the file a multiple of the block), so each is swapped on its own.
      ok = src->stream_entry(
          *e, f->size,
          [&](uint64_t at, const uint8_t *piece, size_t n) {
            if (swap == 0) {
              if (to_nand)
                nand.write(f->offset + at, piece, n);
              else
                std::memcpy(dst + at, piece, n);
              return true;
            }
            if (at % block != 0 || n % block != 0) return false;
            if (swap == 1)
              swap_halfwords(dst + at, piece, n);
            else
              for (size_t i = 0; i < n; i++) dst[at + i] = piece[i ^ swap];
            return true;
          },
          &crc);
    }
    // The file may have been replaced since the check: what is loaded must
    // carry the catalogue's CRC-32, not merely its size.
    if (!ok || crc != f->crc32) {
      error = std::string("cannot read ") + f->name;
      return false;
    }
    if (f->region == ROM_REGION_PROGRAM) {
      program_crc = crc;
      // The program ROM repeats across its window.
      uint64_t pos = uint64_t(f->offset) + f->size;
      while (f->size > 0 && pos + f->size <= ROM_PROGRAM_REGION_SIZE) {
        std::memcpy(program.data() + pos, program.data() + f->offset, f->size);
        pos += f->size;
      }
    }
  }
  out.program.resize(ROM_PROGRAM_REGION_SIZE / 8);
  for (size_t w = 0; w < out.program.size(); w++) out.program[w] = sh3_host_word(&program[8 * w]);
  out.nand = std::move(nand);
  out.sound = std::move(sound);
  out.program_crc32 = program_crc;
  return true;
}

// Runs a check or a load: running out of memory anywhere in it is reported
// as that, never as a fault of the files, and a load's images are dropped.
template <typename F>
bool memory_guarded(std::string &error, rom_images *images, F &&body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    if (images) *images = rom_images{};
    error = OUT_OF_MEMORY_MESSAGE;
    return false;
  }
}

bool check_set(uint32_t game_index, const char *path, std::string &error, int32_t *other_set,
               const rom_catalogue &cat) {
  const rom_set_info &set = rom_set_by_index(game_index, cat);
  rom_source_list sources;
  std::vector<const char *> missing, wrong;
  if (!open_and_check(set, path, sources, missing, wrong, error)) return false;
  if (missing.empty() && wrong.empty()) return true;
  sources.clear();  // the archive need not stay in memory while other sets are tried

  int32_t other = -1;
  if (other_set) {
    for (uint32_t i = 0; i < cat.count && other < 0; i++) {
      if (i == game_index) continue;
      std::string scratch;
      if (rom_check_set(i, path, scratch, nullptr, cat)) other = static_cast<int32_t>(i);
    }
    *other_set = other;
  }
  error = check_message(set, missing, wrong, other >= 0 ? rom_set_by_index(other, cat).title : nullptr);
  return false;
}

}  // namespace

bool rom_check_set(uint32_t game_index, const char *path, std::string &error, int32_t *other_set,
                   const rom_catalogue &cat) {
  if (other_set) *other_set = -1;
  return memory_guarded(error, nullptr, [&] { return check_set(game_index, path, error, other_set, cat); });
}

bool rom_load_set(uint32_t game_index, const char *path, rom_images &out, std::string &error,
                  const rom_catalogue &cat) {
  return memory_guarded(error, &out, [&] {
    const rom_set_info &set = rom_set_by_index(game_index, cat);
    rom_source_list sources;
    std::vector<const char *> missing, wrong;
    if (!open_and_check(set, path, sources, missing, wrong, error)) return false;
    if (!missing.empty() || !wrong.empty()) {
      error = check_message(set, missing, wrong, nullptr);
      return false;
    }
    // The check and the load read one copy of an archive, so nothing can
    // change in between; a folder's files are read again, and verified again.
    return load_from(game_index, set, sources, out, error);
  });
}

bool rom_load_checked(uint32_t game_index, const char *path, rom_images &out, std::string &error,
                      const rom_catalogue &cat) {
  return memory_guarded(error, &out, [&] {
    rom_source_list sources;
    rom_open_source(sources, path);
    return load_from(game_index, rom_set_by_index(game_index, cat), sources, out, error);
  });
}
