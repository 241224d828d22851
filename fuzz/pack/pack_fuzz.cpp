// A pack archive made of arbitrary bytes: register it, list it and read
// every member it names.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_folder.h"
#include "host/qorFileManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzFolder scratch("pack");
  const std::string& folder = scratch.path();
  SetPackTrace(nullptr);
  const std::string path = folder + "/p.pak";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  qorZipManager zip;
  zip.SetPath(path);
  std::vector<std::pair<std::string, uint64_t>> members;
  // When the archive does not open, the member list stays empty and nothing below is read.
  if (zip.Open()) zip.ListMembers(members);
  qorFileManager files;
  files.OpenArchive("p", path);
  // The alias "1" stands for archive "p", so "1:" plus a member's listed name reaches that member
  // through the file manager.
  files.SetAlias("1", "p");
  for (const auto& m : members) {
    std::unique_ptr<unsigned char[]> bytes;
    uint32_t length = 0;
    // The result and bytes go unchecked; each read only has to finish without crashing.
    files.ReadWholeFile("1:" + m.first, bytes, length);
  }
  return 0;
}
