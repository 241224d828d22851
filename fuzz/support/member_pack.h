// Writes a pack archive holding the given members (stored, no prefix), as
// the host's skin packs are, so a harness reaches a member's parser through
// the same file manager and archive reader the program uses.
#pragma once

#include <minizip/zip.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

inline void WriteMemberPack(const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& members) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) std::abort();
  for (const auto& [name, bytes] : members) {
    zip_fileinfo info{};
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                              bytes.size() >= 0xFFFFFFFFu) != ZIP_OK) {
      std::abort();
    }
    if (!bytes.empty() &&
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK) {
      std::abort();
    }
    if (zipCloseFileInZip(zip) != ZIP_OK) std::abort();
  }
  if (zipClose(zip, nullptr) != ZIP_OK) std::abort();
}
