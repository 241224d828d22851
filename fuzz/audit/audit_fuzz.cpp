// Arbitrary bytes as a unit's AUDIT.ALU and AUDIT.BKP, read and applied as
// the unit loader does (it chooses between the main file and its backup,
// then works out the figures), over the eight documents of the sample unit
// as the reader lays them out, with their real sound and exercise counts.
// Then the unload's save.
//
// An input is the main file's bytes; when it holds the line "==BKP==", what
// comes after it is the backup's (without it there is no backup). A file
// given as "<absent>" is not there; one given as "<unreadable>" is a folder
// in its place (there, and it cannot be read).
//
// What must hold for any bytes:
// - the outcome is the one the two files call for: a whole main file whose
//   counts match is applied unless a whole matching backup is newer, then
//   the backup; a file that cannot be read (unless the main one was read
//   whole) or whose counts differ refuses the audit; two that are absent
//   are a first study; empty or damaged ones leave a fresh audit;
// - an applied file writes back the same bytes (up to the role-play block);
// - a file that is not applied changes no document record;
// - every part's progress worked out stays within 0..100, whatever the
//   records hold;
// - a refused audit writes nothing over the files; any other is saved to
//   both files alike, and the saved file reads back as the main file; a save
//   stopped by a backup that cannot be written leaves the main file as it
//   was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/OSAL.h"
#include "base/TGestorGDI.h"
#include "ehdd/TEHDDClient.h"
#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/fuzz_folder.h"
#include "platform/Clock.h"
#include "platform/FileIo.h"
#include "platform/MessageBox.h"
#include "platform/gfx/Font.h"
#include "platform/ui/Headless.h"
#include "player/AuditoriaUnit.h"
#include "player/DocumentoParteFormatae.h"
#include "player/LeccionGestorTAE.h"
#include "player/SesionAX.h"
#include "player/TFormatae.h"
#include "player/TGestorAlumno.h"
#include "player/TGestorTAE.h"
#include "player/ThreadCargaUnit.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxInput = size_t{1} << 20;
constexpr uint8_t kUnidad = 1;
const char* const kUnidadFuente = LECTORIA_SOURCE_DIR "/course/unit001";

void Exigir(bool cumplida, const char* regla) {
  fuzz_files::Exigir(cumplida, "audit", regla);
}

using fuzz_files::LeerFichero;

// What a document holds after its load, to be put back before each input.
struct Registros {
  std::vector<uint8_t> sonidos;
  std::vector<uint8_t> ejercicios;
  uint16_t respuestas = 0;
  uint16_t errores = 0;
};

Registros Tomar(IDocumentoParte& documento) {
  const AuditoriaDocumento a = documento.Auditoria();
  Registros r;
  if (a.bufsontrat != nullptr) {
    r.sonidos.assign(a.bufsontrat,
                     a.bufsontrat + (size_t{a.sonido_mayor} + 1) * AuditoriaUnit::kBytesSonido);
  }
  if (a.bufejetrat != nullptr) {
    r.ejercicios.assign(a.bufejetrat, a.bufejetrat + (size_t{a.ejercicio_mayor} + 1) *
                                                         AuditoriaUnit::kBytesEjercicio);
  }
  if (a.respuestas != nullptr) r.respuestas = *a.respuestas;
  if (a.errores != nullptr) r.errores = *a.errores;
  return r;
}

void Restaurar(IDocumentoParte& documento, const Registros& r) {
  const AuditoriaDocumento a = documento.Auditoria();
  if (a.bufsontrat != nullptr) std::memcpy(a.bufsontrat, r.sonidos.data(), r.sonidos.size());
  if (a.bufejetrat != nullptr) std::memcpy(a.bufejetrat, r.ejercicios.data(), r.ejercicios.size());
  if (a.respuestas != nullptr) *a.respuestas = r.respuestas;
  if (a.errores != nullptr) *a.errores = r.errores;
}

bool Iguales(const Registros& x, const Registros& y) {
  return x.sonidos == y.sonidos && x.ejercicios == y.ejercicios && x.respuestas == y.respuestas &&
         x.errores == y.errores;
}

struct Harness {
  Harness() : scoped_clock(&clock), ventana(687, 534) {
    raiz = carpeta.path();
    carpeta_unidad = raiz + "/C001";
    fs::create_directories(carpeta_unidad);
    platform::SetMessageSink([](const std::string&, const std::string&, unsigned) { return 1; });
    auto fuentes = std::make_shared<platform::gfx::FakeFontBackend>(8, 12, 3);
    platform::gfx::SetFontBackend(fuentes);

    // The unit's documents and role-play file straight from the course
    // sources, the student's store in a temporary folder.
    client.Mount(kUnidadFuente, 'U');
    client.AddLocalLetter('U', "");
    client.Mount(raiz.c_str(), 'S');
    client.AddLocalLetter('S', "");
    gdi.SetOSAL(&osal);
    slot = gdi.CrearBuffer(687, 534, 0, 0, &ventana);
    sesion.osal = &osal;
    sesion.gdi = &gdi;
    sesion.ehdd = &client;
    sesion.unidad.store(kUnidad);

    tae.SetOSAL(&osal);
    tae.SetGestorGDI(&gdi);
    tae.SetEHDDClient(&client);
    tae.SetCerrojoPagina(&sesion.cerrojo_pagina);
    tae.Iniciar();
    leccion = std::make_unique<LeccionGestorTAE>(&tae);
    sesion.leccion = leccion.get();
    leccion->LeerRolePlay("U:\\CLA001.RLP");

    int registros = 0;
    for (uint8_t parte = 0; parte < kNumPartes; ++parte) {
      formatae[parte].reset(
          TFormatae::Crear(&tae, 0, 0, 664, 534, 687, 534, 0, 0, 0xFFFFFF, 0xBFDFDF));
      if (!formatae[parte]) std::abort();
      formatae[parte]->SetSlotPagina(static_cast<int16_t>(slot));
      documentos[parte] = std::make_unique<DocumentoParteFormatae>(formatae[parte].get());
      char nombre[32];
      std::snprintf(nombre, sizeof nombre, ThreadCargaUnit::kDocumentos[parte], kUnidad);
      documentos[parte]->Cargar((std::string("U:\\") + nombre).c_str());
      documentos[parte]->Preparar(ThreadCargaUnit::kColorTratado, 0, "U:\\", "S:\\C001\\");
      sesion.Unit().partes[parte].formatae = documentos[parte].get();
      const AuditoriaDocumento a = documentos[parte]->Auditoria();
      registros += a.sonido_mayor + a.ejercicio_mayor;
      iniciales[parte] = Tomar(*documentos[parte]);
    }
    // Without records the harness would reach none of the record paths.
    if (registros == 0) std::abort();
    if (leccion->LineasRolePlay() == nullptr) std::abort();
    lineas_iniciales.assign(leccion->LineasRolePlay(),
                            leccion->LineasRolePlay() + ILeccion::kBytesLineasRolePlay);
  }
  void Restablecer() {
    for (uint8_t parte = 0; parte < kNumPartes; ++parte) {
      Restaurar(*documentos[parte], iniciales[parte]);
    }
    std::memcpy(leccion->LineasRolePlay(), lineas_iniciales.data(), lineas_iniciales.size());
    leccion->SetTiempoAlmacenado(0);
  }
  bool SinCambios() {
    for (uint8_t parte = 0; parte < kNumPartes; ++parte) {
      if (!Iguales(Tomar(*documentos[parte]), iniciales[parte])) return false;
    }
    return std::memcmp(leccion->LineasRolePlay(), lineas_iniciales.data(),
                       lineas_iniciales.size()) == 0 &&
           leccion->TiempoAlmacenado() == 0;
  }
  // The documents' highest sound and exercise numbers.
  void Cuentas(uint16_t n[8], uint16_t m[8]) {
    for (uint8_t parte = 0; parte < kNumPartes; ++parte) {
      const AuditoriaDocumento a = documentos[parte]->Auditoria();
      n[parte] = a.sonido_mayor;
      m[parte] = a.ejercicio_mayor;
    }
  }

  // First, so that it is removed last.
  FuzzFolder carpeta{"audit"};
  platform::ManualClock clock;
  platform::ScopedClock scoped_clock;
  std::string raiz;
  std::string carpeta_unidad;
  OSAL osal;
  TEHDDClient client;
  platform::ui::HeadlessControlSite ventana;
  TGestorGDI gdi;
  uint16_t slot = 0;
  SesionAX sesion;
  TGestorTAE tae;
  std::unique_ptr<LeccionGestorTAE> leccion;
  std::unique_ptr<TFormatae> formatae[kNumPartes];
  std::unique_ptr<DocumentoParteFormatae> documentos[kNumPartes];
  Registros iniciales[kNumPartes];
  std::vector<uint8_t> lineas_iniciales;
};

using Origen = TGestorAlumno::Origen;

// One of the pair as the input gives it.
struct Fichero {
  enum Estado { kBytes, kAusente, kIlegible } estado = kAusente;
  std::string bytes;
};

Fichero Parte(const std::string& texto) {
  Fichero f;
  if (texto == "<absent>") return f;
  f.estado = texto == "<unreadable>" ? Fichero::kIlegible : Fichero::kBytes;
  if (f.estado == Fichero::kBytes) f.bytes = texto;
  return f;
}

void Poner(const fs::path& path, const Fichero& f) {
  std::error_code error;
  fs::remove_all(path, error);
  if (f.estado == Fichero::kAusente) return;
  if (f.estado == Fichero::kIlegible) {
    if (!fs::create_directory(path, error)) std::abort();
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
  if (!out) std::abort();
}

// What LeerAuditoria gives for the file, and the audit when it is whole.
int16_t Clase(const Fichero& f, const uint16_t n[8], const uint16_t m[8], AuditoriaUnit* a) {
  if (f.estado == Fichero::kAusente) return TGestorAlumno::kNoAbre;
  if (f.estado == Fichero::kIlegible) return TGestorAlumno::kIlegible;
  if (f.bytes.size() > AuditoriaUnit::kMaxBytes) return TGestorAlumno::kDanada;
  const LecturaAuditoria lectura = AuditoriaUnit::DesdeBytes(f.bytes, a);
  if (lectura.estado == LecturaAuditoria::kVacia) return TGestorAlumno::kVacia;
  if (lectura.estado == LecturaAuditoria::kDanada) return TGestorAlumno::kDanada;
  return a->CompararCuentas(n, m).hay ? TGestorAlumno::kDiscrepancia : TGestorAlumno::kLeida;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  static Harness harness;
  // Flushes to disk only slow the runs down here.
  static const platform::FileOps quick_ops = [] {
    platform::FileOps ops = platform::SystemFileOps();
    ops.fsync = [](int) { return 0; };
    ops.fsync_folder = [](const std::string&) { return 0; };
    return ops;
  }();
  const std::string entrada(reinterpret_cast<const char*>(data), size);
  static const std::string kSeparador = "\n==BKP==\n";
  const size_t corte = entrada.find(kSeparador);
  const Fichero main_file = Parte(entrada.substr(0, corte));
  const Fichero backup_file =
      corte == std::string::npos ? Fichero{} : Parte(entrada.substr(corte + kSeparador.size()));
  const fs::path principal = fs::path(harness.carpeta_unidad) / "AUDIT.ALU";
  const fs::path copia = fs::path(harness.carpeta_unidad) / "AUDIT.BKP";
  Poner(principal, main_file);
  Poner(copia, backup_file);
  harness.Restablecer();
  platform::SetFileOpsForTesting(&quick_ops);

  // The outcome the two files call for.
  uint16_t n[8];
  uint16_t m[8];
  harness.Cuentas(n, m);
  AuditoriaUnit de_main;
  AuditoriaUnit de_backup;
  const int16_t a = Clase(main_file, n, m, &de_main);
  const int16_t b = Clase(backup_file, n, m, &de_backup);
  using G = TGestorAlumno;
  Origen origen_esperado = Origen::kNueva;
  if (a == G::kLeida &&
      (b != G::kLeida || de_backup.cabecera.tiempo_estudio <= de_main.cabecera.tiempo_estudio)) {
    origen_esperado = Origen::kPrincipal;
  } else if (a == G::kIlegible || b == G::kIlegible) {
    origen_esperado = Origen::kRechazada;
  } else if (b == G::kLeida) {
    origen_esperado = Origen::kCopia;
  } else if (a == G::kNoAbre && b == G::kNoAbre) {
    origen_esperado = Origen::kPrimeraVez;
  } else if (a == G::kDiscrepancia || b == G::kDiscrepancia) {
    origen_esperado = Origen::kReiniciada;
  }
  const std::string* aplicado = origen_esperado == Origen::kPrincipal ? &main_file.bytes
                                : origen_esperado == Origen::kCopia   ? &backup_file.bytes
                                                                      : nullptr;

  auto alumno = std::make_unique<TGestorAlumno>(harness.sesion);
  harness.sesion.alumno = alumno.get();
  alumno->Iniciar();
  const Origen origen = alumno->LeerAuditoriaUnidad(kUnidad);
  Exigir(origen == origen_esperado, "the outcome is not the one the two files call for");
  Exigir(alumno->AuditoriaRechazada() == (origen == Origen::kRechazada),
         "the audit is refused without a refusing outcome, or the other way round");
  Exigir(alumno->SesionConservada() == (origen == Origen::kRechazada),
         "a refused audit does not keep the session, or another one does");
  if (origen == Origen::kReiniciada) {
    const fs::path apartada = fs::path(harness.carpeta_unidad) / "AUDIT.OLD";
    Exigir(LeerFichero(apartada) == (a == G::kDiscrepancia ? main_file.bytes : backup_file.bytes),
           "the file of other documents was not kept whole beside them");
    fs::remove(apartada);
    fs::remove(fs::path(harness.carpeta_unidad) / "AUDIT2.OLD");
  }
  if (aplicado != nullptr) {
    const std::string escritos = alumno->Construir().ABytes();
    Exigir(
        escritos.size() <= aplicado->size() && aplicado->compare(0, escritos.size(), escritos) == 0,
        "an applied file does not write back as read");
  } else {
    Exigir(harness.SinCambios(), "a file that was not applied changed the records");
  }

  alumno->ActualizarAuditoriaUnit();
  const AuditoriaUnit* leida = origen == Origen::kPrincipal ? &de_main
                               : origen == Origen::kCopia   ? &de_backup
                                                            : nullptr;
  for (uint8_t parte = 0; parte < kNumPartes; ++parte) {
    // The role-play figure with no line recorded keeps the value read (its
    // readers clamp it); every figure worked out stays within 0..100.
    const bool es_leido = parte == 3 && leida != nullptr &&
                          alumno->Progreso(parte) == leida->cabecera.progreso[parte];
    Exigir(alumno->Progreso(parte) <= 100 || es_leido, "a part's progress is over 100");
  }

  const bool guardada = alumno->GuardarAuditoriaUnidad(kUnidad);
  if (origen == Origen::kRechazada) {
    Exigir(!guardada, "a refused audit was saved");
    Exigir(main_file.estado != Fichero::kBytes || LeerFichero(principal) == main_file.bytes,
           "a refused audit was written over the main file");
    Exigir(backup_file.estado != Fichero::kBytes || LeerFichero(copia) == backup_file.bytes,
           "a refused audit was written over the backup");
    Exigir(main_file.estado != Fichero::kAusente || !fs::exists(principal),
           "a refused audit made a main file");
  } else if (backup_file.estado == Fichero::kIlegible) {
    // The backup goes first: a folder in its place fails it, and the main
    // file, local and so written whole by itself, is saved all the same.
    Exigir(guardada && fs::is_directory(copia), "a save went through a folder");
    AuditoriaUnit releida;
    Exigir(AuditoriaUnit::DesdeBytes(LeerFichero(principal), &releida).estado ==
                   LecturaAuditoria::kEntera &&
               !releida.CompararCuentas(n, m).hay,
           "the main file saved past a failed backup is not whole");
  } else {
    const std::string guardados = LeerFichero(principal);
    Exigir(guardada && LeerFichero(copia) == guardados,
           "the save did not write the same bytes to both files");
    AuditoriaUnit releida;
    Exigir(AuditoriaUnit::DesdeBytes(guardados, &releida).estado == LecturaAuditoria::kEntera &&
               !releida.CompararCuentas(n, m).hay,
           "the saved file is not whole or its counts differ");
    auto siguiente = std::make_unique<TGestorAlumno>(harness.sesion);
    harness.sesion.alumno = siguiente.get();
    siguiente->Iniciar();
    Exigir(siguiente->LeerAuditoriaUnidad(kUnidad) == Origen::kPrincipal,
           "the saved file does not read back as the main file");
    Exigir(siguiente->Construir().ABytes() == guardados, "the saved file reads back otherwise");
  }
  harness.sesion.alumno = nullptr;
  platform::SetFileOpsForTesting(nullptr);
  return 0;
}
