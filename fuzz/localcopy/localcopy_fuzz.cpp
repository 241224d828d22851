// Arbitrary bytes as a pending local copy of the audit (its ".QOL" and its
// ".QOR" in the cache folder), found and checked as the start of a study
// session does, against a local student store.
//
// An input is one byte, the unit the files are named with (0: the single
// copy of an earlier version, named without a unit), then the ".QOL" bytes;
// when it holds the line "==QOR==", what follows is the ".QOR" (without it
// there is no ".QOR").
//
// What must hold for any bytes:
// - a copy is pending exactly when its ".QOL" starts with a unit number
//   1-255 (the one in its name, when it has one) and its ".QOR" is there;
// - the check uploads a pending copy that is an audit file to the store's
//   main file, and clears it; one that is no audit is set apart as ".BAD"
//   and the store's file is left as it was;
// - a copy that is not pending is left alone, and the store is not touched.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/TextUtils.h"
#include "ehdd/TEHDDClient.h"
#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/fuzz_folder.h"
#include "platform/Clock.h"
#include "platform/FileIo.h"
#include "platform/MessageBox.h"
#include "player/AuditoriaUnit.h"
#include "player/InterfaceAXSesion.h"
#include "player/ServerEHDD.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxInput = size_t{1} << 20;
const char* const kStoreAnterior = "the store's own";

void Exigir(bool cumplida, const char* regla) {
  fuzz_files::Exigir(cumplida, "local copy", regla);
}

using fuzz_files::LeerFichero;

void Escribir(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

struct Harness {
  Harness() : scoped_clock(&clock) {
    raiz = carpeta.path();
    // The cache folder lives under the process's temporary folder.
    setenv("TMPDIR", (raiz + "/tmp").c_str(), 1);
    fs::create_directories(raiz + "/tmp/eHDD");
    fs::create_directories(raiz + "/course/userdata/work");
    platform::SetMessageSink([](const std::string&, const std::string&, unsigned) { return 1; });
    client.SetLocalRoot(raiz + "/course/");
    client.AddLocalLetter('S', "");
    client.Mount("userdata\\work", 'S');
    MotorAX& motor = Motor();
    motor.sesion.ehdd = &client;
    motor.sesion.nombre_alumno = "userdata";
    motor.canal.modo_local = 1;
    motor.canal.raiz_local = raiz + "/course/";
    NombrarCopiaLocal();
    if (motor.canal.nombre_copia.empty() || CarpetaCache().empty()) std::abort();
  }
  ~Harness() { Motor().sesion.ehdd = nullptr; }

  // First, so that it is removed last.
  FuzzFolder carpeta{"localcopy"};
  platform::ManualClock clock;
  platform::ScopedClock scoped_clock;
  std::string raiz;
  TEHDDClient client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  static Harness harness;
  const uint8_t unidad_nombre = data[0];
  const std::string resto(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const std::string kSeparador = "\n==QOR==\n";
  const size_t corte = resto.find(kSeparador);
  const std::string qol_bytes = resto.substr(0, corte);
  const bool hay_qor = corte != std::string::npos;
  const std::string qor_bytes = hay_qor ? resto.substr(corte + kSeparador.size()) : std::string();

  // A clean cache folder with only this copy.
  const fs::path cache = CarpetaCache();
  std::error_code error;
  for (const auto& e : fs::directory_iterator(cache, error)) fs::remove_all(e.path(), error);
  const std::string nombre = unidad_nombre == 0
                                 ? Motor().canal.nombre_copia
                                 : RutaCopiaLocal(unidad_nombre, "").substr(cache.string().size());
  const fs::path qol = cache / (nombre + ".QOL");
  const fs::path qor = cache / (nombre + ".QOR");
  Escribir(qol, qol_bytes);
  if (hay_qor) Escribir(qor, qor_bytes);

  // The unit the ".QOL" names, read as the start reads it: its first 32
  // bytes as a decimal number.
  std::string cabeza = qol_bytes.substr(0, 32);
  const long valor = std::strtol(cabeza.c_str(), nullptr, 10);
  const bool valida = valor > 0 && valor <= 255;
  const uint8_t unidad = valida ? static_cast<uint8_t>(valor) : 0;
  const bool pendiente = valida && hay_qor && (unidad_nombre == 0 || unidad_nombre == unidad);
  const fs::path main_file = fs::path(harness.raiz) / "course/userdata/work" /
                             FormatoF("C%03u", static_cast<unsigned>(unidad)) / "AUDIT.ALU";
  if (valida) {
    fs::create_directories(main_file.parent_path());
    Escribir(main_file, kStoreAnterior);
  }

  uint8_t hallada = 0;
  Exigir(HayCopiaLocalAuditoria(hallada) == pendiente,
         "a copy is pending or not against its files");
  Exigir(hallada == (pendiente ? unidad : 0), "the pending copy's unit is not its own");

  const bool es_auditoria =
      qor_bytes.size() >= kBytesAuditoriaMinima &&
      qor_bytes.compare(0, AuditoriaUnit::kBytesMagia, AuditoriaUnit::kMagia) == 0;
  const bool sincronizada = SincronizarCopiaLocalAuditoria();
  if (!pendiente) {
    Exigir(!sincronizada, "a check reported a copy that was not pending");
    Exigir(LeerFichero(qol) == qol_bytes && (!hay_qor || LeerFichero(qor) == qor_bytes),
           "a copy that was not pending was touched");
    Exigir(!valida || LeerFichero(main_file) == kStoreAnterior,
           "the store was touched by a copy that was not pending");
  } else if (es_auditoria) {
    Exigir(sincronizada, "a pending audit copy was not checked in");
    Exigir(LeerFichero(main_file) == qor_bytes, "the store does not hold the copy");
    Exigir(!fs::exists(qol) && !fs::exists(qor), "a checked copy was not cleared");
  } else {
    Exigir(!sincronizada, "a copy that is no audit was checked in");
    Exigir(LeerFichero(main_file) == kStoreAnterior, "a copy that is no audit reached the store");
    Exigir(!fs::exists(qol) && LeerFichero(cache / (nombre + ".BAD")) == qor_bytes,
           "a copy that is no audit was not set apart");
  }
  return 0;
}
