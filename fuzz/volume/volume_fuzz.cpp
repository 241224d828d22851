// Opens a volume made of arbitrary bytes and walks and reads everything in
// it. Input: a 4-byte little-endian length of the .FAT part, the .FAT bytes,
// then the .DAT bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ehdd/TVolumen.h"
#include "fuzz/support/fuzz_folder.h"

namespace {

// Walks the folder at block depth-first; the depth cap of 16 and the shared budget, one per entry,
// bound the work even when folders point back at each other.
void Walk(TVolumen& v, uint32_t block, const std::string& path, int depth, int& budget) {
  if (depth > 16 || budget <= 0) return;
  std::vector<TEntradaDirectorio> entries;
  // Even depths list with "full" and odd ones with "brief", so both modes are reached; a failed
  // listing ends only this branch.
  if (!v.Listar(block, depth % 2 ? "brief" : "full", entries)) return;
  for (const auto& e : entries) {
    if (--budget <= 0) return;
    const std::string child = path + "/" + e.nombre;
    // Type 1 entries are walked as folders from their first block; others are opened by full path
    // and owner.
    if (e.tipo == 1) {
      Walk(v, e.primer_bloque, child, depth + 1, budget);
      continue;
    }
    TFicheroVolumen r = v.AbrirFichero(child, "r", e.propietario);
    v.Size(r);
    std::vector<char> buffer(4096);
    // At most 64 reads of 4096 bytes (256 KiB) per file, stopping at the first that returns zero
    // or less.
    for (int i = 0; i < 64 && v.Leer(r, buffer.data(), static_cast<uint32_t>(buffer.size())) > 0;
         ++i) {
    }
    v.Posicionar(r, 0, 0);
    v.Posicionar(r, -1, 2);
    v.CerrarFichero(r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Little-endian: bytes 10 00 00 00 give a 16-byte .FAT, and everything past byte 20 becomes the
  // .DAT.
  uint32_t fat_size =
      data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
  // Size is at least 4 here, so this cannot wrap.
  if (fat_size > size - 4) return 0;
  static const FuzzFolder scratch("volume");
  const std::string base = scratch.path() + "/v";
  FILE* fat = std::fopen((base + ".FAT").c_str(), "wb");
  FILE* dat = std::fopen((base + ".DAT").c_str(), "wb");
  if (fat == nullptr || dat == nullptr) std::abort();
  std::fwrite(data + 4, 1, fat_size, fat);
  std::fwrite(data + 4 + fat_size, 1, size - 4 - fat_size, dat);
  std::fclose(fat);
  std::fclose(dat);
  TVolumen v;
  if (v.Abrir(base)) {
    int budget = 2000;
    Walk(v, 0, "", 0, budget);
  }
  return 0;
}
