// Lists of numbered blocks: what the writer lays down, what a stream reader
// takes and where it stops, and which whole lists the check refuses.
#include "machine/block_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr size_t BLOCK = 3;
constexpr uint32_t LIMIT = 8;

// A list of the given indexes, block k filled with 0x10 + k.
state_vector list_of(const std::vector<uint32_t> &indexes) {
  state_vector v;
  block_list_writer w(v);
  for (size_t k = 0; k < indexes.size(); k++) {
    const uint8_t block[BLOCK] = {uint8_t(0x10 + k), uint8_t(0x10 + k), uint8_t(0x10 + k)};
    w.add(indexes[k], block, BLOCK);
  }
  w.finish();
  return v;
}

TEST(BlockList, WriterPutsTheCountFirst) {
  state_vector v = {0xAA};  // lists follow whatever is there
  block_list_writer w(v);
  w.add(5);
  v.insert(v.end(), {1, 2, 3});
  const uint8_t block[BLOCK] = {4, 5, 6};
  w.add(7, block, BLOCK);
  w.finish();
  EXPECT_EQ(v, (state_vector{0xAA, 2, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 7, 0, 0, 0, 4, 5, 6}));
}

// A stream list: blocks are taken in order until one fails, which fails the
// reader there; the blocks before it are taken.
TEST(BlockList, ReaderTakesBlocksUntilOneFails) {
  struct sample {
    const char *what;
    state_vector data;
    std::vector<uint32_t> taken;
    bool failed;
  };
  state_vector cut_block = list_of({1, 2});
  cut_block.pop_back();
  state_vector cut_index = list_of({1, 2});
  cut_index.resize(4 + 4 + BLOCK + 2);
  state_vector long_count = list_of({1});
  long_count[0] = 2;
  const sample samples[] = {
      {"empty", list_of({}), {}, false},
      {"whole", list_of({6, 0, 3}), {6, 0, 3}, false},  // order is the caller's business
      {"index at the limit", list_of({1, LIMIT, 2}), {1}, true},
      {"block cut short", cut_block, {1}, true},
      {"index cut short", cut_index, {1}, true},
      {"count past the data", long_count, {1}, true},
      {"count cut short", state_vector{1, 0}, {}, true},
  };
  for (const sample &s : samples) {
    SCOPED_TRACE(s.what);
    state_reader in(s.data.data(), s.data.size());
    std::vector<uint32_t> taken;
    read_block_list(in, LIMIT, BLOCK, [&](uint32_t index, const uint8_t *block) {
      EXPECT_EQ(block[0], 0x10 + taken.size());
      taken.push_back(index);
    });
    EXPECT_EQ(taken, s.taken);
    EXPECT_EQ(in.failed != 0, s.failed);
  }
}

TEST(BlockList, CheckRefusesDamagedWholeLists) {
  struct sample {
    const char *what;
    state_vector data;
    block_list_fault fault;
    uint32_t index;
  };
  state_vector too_many = list_of({0, 1, 2, 3, 4, 5, 6, 7});
  too_many[0] = LIMIT + 1;
  state_vector extra = list_of({1});
  extra.push_back(0);
  state_vector short_one = list_of({1, 2});
  short_one.pop_back();
  const sample samples[] = {
      {"empty", list_of({}), block_list_fault::none, 0},
      {"ascending", list_of({0, 3, LIMIT - 1}), block_list_fault::none, 0},
      {"no count", state_vector{0, 0}, block_list_fault::length, 0},
      {"a byte too many", extra, block_list_fault::length, 0},
      {"a byte short", short_one, block_list_fault::length, 0},
      {"count above the limit", too_many, block_list_fault::length, 0},
      {"index at the limit", list_of({2, LIMIT}), block_list_fault::index_range, LIMIT},
      {"index repeated", list_of({2, 2}), block_list_fault::index_order, 2},
      {"index descending", list_of({3, 1, LIMIT}), block_list_fault::index_order, 1},
  };
  for (const sample &s : samples) {
    SCOPED_TRACE(s.what);
    const block_list_check c = check_block_list(s.data.data(), s.data.size(), LIMIT, BLOCK);
    EXPECT_EQ(c.fault, s.fault);
    if (s.fault == block_list_fault::index_range || s.fault == block_list_fault::index_order) {
      EXPECT_EQ(c.index, s.index);
    }
  }
}

}  // namespace
