// The animation's subtitle tables, TRADUC-UK.TXT and TRADUC-ES.TXT, made of
// arbitrary bytes and loaded by the lesson manager from the unit's ANIM
// folder. The first input byte says where the UK table ends and the ES one
// begins. Each list must hold exactly the lines a plain reading of the
// bytes finds (a CR ends a line and drops the byte after it, a line keeps
// at most kMaxLinea bytes, a non-empty last line counts), every item must be
// a bounded string, and the subtitle button's cycle must stay on the lists.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/OSAL.h"
#include "base/TListaStrings.h"
#include "ehdd/TEHDDClient.h"
#include "fuzz/support/fuzz_folder.h"
#include "platform/MessageBox.h"
#include "player/TGestorTAE.h"

namespace {

constexpr size_t kMaxInput = size_t{1} << 20;

struct Harness {
  Harness() {
    std::filesystem::create_directories(folder + "/ANIM");
    client.Mount(folder.c_str(), 'U');
    client.AddLocalLetter('U', "");
    platform::SetMessageSink([](const std::string&, const std::string&, unsigned) { return 1; });
  }
  void Write(const char* name, const uint8_t* data, size_t size) const {
    FILE* out = std::fopen((folder + "/ANIM/" + name).c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);
  }
  FuzzFolder scratch{"traduc"};
  std::string folder = scratch.path();
  OSAL osal;
  TEHDDClient client;
};

// The lines of a table as the file format defines them.
std::vector<std::string> Lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0x0D) {
      lines.push_back(line);
      line.clear();
      ++i;  // the byte after the CR
      continue;
    }
    if (line.size() < TListaStrings::kMaxLinea) line += static_cast<char>(data[i]);
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > TListaStrings::kMaxStrings) lines.resize(TListaStrings::kMaxStrings);
  return lines;
}

void Check(const TListaStrings* list, const uint8_t* data, size_t size) {
  if (list == nullptr) std::abort();
  const std::vector<std::string> expected = Lines(data, size);
  if (list->Count() != expected.size()) std::abort();
  for (uint16_t i = 0; i < list->Count(); ++i) {
    const char* item = list->Item(i);
    // An item is read as a C string (the subtitle is drawn with strlen):
    // what a NUL leaves of the line.
    const size_t length = strnlen(item, TListaStrings::kMaxLinea + 1);
    if (length > TListaStrings::kMaxLinea) std::abort();
    if (std::string(item, length) != expected[i].substr(0, expected[i].find('\0'))) std::abort();
  }
  if (*list->Item(list->Count()) != '\0') std::abort();  // past the end: ""
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  static Harness harness;
  const uint8_t* body = size > 0 ? data + 1 : data;
  const size_t body_size = size > 0 ? size - 1 : 0;
  const size_t split = size > 0 ? body_size * data[0] / 255 : 0;
  harness.Write("TRADUC-UK.TXT", body, split);
  harness.Write("TRADUC-ES.TXT", body + split, body_size - split);

  TGestorTAE tae;
  tae.SetOSAL(&harness.osal);
  tae.SetEHDDClient(&harness.client);
  tae.Iniciar();
  tae.CargarDiccionarios("U:\\ANIM");
  Check(tae.DiccionarioUK(), body, split);
  Check(tae.DiccionarioES(), body + split, body_size - split);
  if (tae.DiccionarioActual() != tae.DiccionarioUK()) std::abort();
  // The subtitle button: UK, ES, none, UK again.
  const TListaStrings* ciclo[] = {tae.DiccionarioES(), nullptr, tae.DiccionarioUK()};
  for (const TListaStrings* siguiente : ciclo) {
    if (!tae.CambiarDiccionarioActual(tae.DiccionarioActual(), siguiente)) std::abort();
    if (tae.DiccionarioActual() != siguiente) std::abort();
  }
  // A reload publishes new lists of the same lines.
  tae.CargarDiccionarios("U:\\ANIM");
  Check(tae.DiccionarioUK(), body, split);
  return 0;
}
