// What the file-based harnesses share: a regular file's bytes, and the end
// of the run when one of the harness's rules is broken.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace fuzz_files {

// A regular file's bytes ("" for anything else).
inline std::string LeerFichero(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::string();
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Stops the run with the harness and the broken rule named.
inline void Exigir(bool cumplida, const char* arnes, const char* regla) {
  if (cumplida) return;
  std::fprintf(stderr, "%s harness: %s\n", arnes, regla);
  std::abort();
}

}  // namespace fuzz_files
