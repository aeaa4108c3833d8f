#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Reads a whole file; an empty vector when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);

// A fresh empty folder below the system's temporary folder, removed by the caller.
std::string make_temp_dir(const char *prefix);
void remove_tree(const std::string &path);

}  // namespace test_support
