/*
 * Keeps the learner's audit of a unit. Eight per-part updates turn the documents' sound, exercise
 * and role-play records into percentages in the cached head, and Construir and Bytes take the head
 * together with the raw records for saving. LeerFicherosUnidad does the loading: it reads the main
 * file and the backup through CargarFichero with retries, picks the one that serves or starts
 * fresh, and sets aside files that do not match the documents. It then puts the pending local copy
 * and the kept sessions on top, and Aplicar writes the result back into the documents.
 * GuardarAuditoriaUnidad saves only after PuedeEscribirStore agrees: it writes the backup and then
 * the main file with the same bytes and removes the kept copies that were merged. The document
 * buffers are read and written only under the session's page lock, while the frame counter is
 * atomic and is merged in by Cabecera.
 */
#include "player/TGestorAlumno.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "ehdd/TEHDDClient.h"
#include "platform/Clock.h"
#include "platform/FileIo.h"
#include "player/IDocumentoParte.h"
#include "player/ILeccion.h"
#include "player/ServerEHDD.h"
#include "player/SesionAX.h"
#include "player/ThreadCargaUnit.h"

namespace {

constexpr int kTraceAuditoria = 13;
// Guardar pauses this long after every save, whether it succeeded or not.
constexpr uint32_t kPausaGuardadoMs = 1000;

// Shown when a file that does not match the documents could not be set aside; the session's work
// is then kept locally.
const char* const kTextoIntegridad =
    "Error de integridad en la auditoria de la Unit.\nEs necesario que se ponga en contacto con "
    "Velarno antes de poder seguir estudiando.";
// 8-bit Western (1252) text, as the engine's boxes show it.
const char* const kTextoErrorAuditoria =
    "Error en la auditor\xED"
    "a de la unidad, por favor p\xF3ngase en contacto con Velarno.";
// Shown by GuardarAuditoriaUnidad when `caja` is set and the save of either file failed.
const char* const kTextoNoGuardada = "No se ha podido guardar la auditoria de la Unit.";
// Files of other documents kept aside in a unit's folder, at most.
constexpr int kMaxApartadas = 99;

// Offsets inside a 410-byte exercise record.
constexpr size_t kResultado1 = 204;
constexpr size_t kResultado2 = 405;
// EstadisticasDocumento only tests these three bytes for nonzero.
constexpr size_t kEscuchas = 406;
constexpr size_t kGrabaciones = 407;
constexpr size_t kComparaciones = 408;

// count x 100 / total, never above 100 (counters restored on numbers that
// carry no tag can outnumber the tags).
uint8_t Porcentaje(int cuenta, int total) {
  // Callers call this only with a total above 0. Example: 7 of 20 gives 35; 25 of 20 gives 125,
  // which is capped to 100.
  return static_cast<uint8_t>(std::min(100, cuenta * 100 / total));
}

std::string RutaAuditoria(uint8_t unidad, const char* fichero) {
  // Example: unit 7 and "AUDIT.ALU" give "S:\C007\AUDIT.ALU".
  return FormatoF("S:\\C%03u\\%s", static_cast<unsigned>(unidad), fichero);
}

// The records where the documents keep them; the caller holds the page
// lock (the documents' counters keep changing while the learner works).
void RegistrosDocumentos(SesionAX& sesion, RegistrosParte (&partes)[8]) {
  // Parts with no document are skipped, and their entry is left untouched.
  for (uint8_t i = 0; i < 8; ++i) {
    IDocumentoParte* documento = sesion.Unit().partes[i].formatae;
    if (documento == nullptr) continue;
    const AuditoriaDocumento a = documento->Auditoria();
    RegistrosParte& parte = partes[i];
    parte.n = a.sonido_mayor;
    if (parte.n > 0 && a.bufsontrat != nullptr) {
      parte.sonidos = a.bufsontrat;
      // Records are indexed from 0 up to the highest tag inclusive, so n = 3 gives 4 records of
      // kBytesSonido bytes each.
      parte.bytes_sonidos = (size_t{parte.n} + 1) * AuditoriaUnit::kBytesSonido;
    }
    parte.m = a.ejercicio_mayor;
    if (parte.m > 0 && a.bufejetrat != nullptr) {
      parte.ejercicios = a.bufejetrat;
      parte.bytes_ejercicios = (size_t{parte.m} + 1) * AuditoriaUnit::kBytesEjercicio;
    }
  }
}

const uint8_t* RolPlay(SesionAX& sesion) {
  // Null when no lesson is loaded; the callers then leave the role-play bytes alone.
  return sesion.leccion != nullptr ? sesion.leccion->LineasRolePlay() : nullptr;
}

}  // namespace

// Only a reference is held, so the session must outlive this object.
TGestorAlumno::TGestorAlumno(SesionAX& sesion) : sesion_(sesion) {}

TGestorAlumno::~TGestorAlumno() {
  OSAL::Trace(kTraceModulos, "Terminado TGestorAlumno.");
}

void TGestorAlumno::Iniciar() {
  cabecera_ = CabeceraAuditoria{};
  frames_.store(10);
}

CabeceraAuditoria TGestorAlumno::Cabecera() const {
  CabeceraAuditoria cabecera = cabecera_;
  // frames_ changes outside the audit lock, so the copy takes its current value instead of the
  // stored cabecera_.frames.
  cabecera.frames = frames_.load();
  return cabecera;
}

TGestorAlumno::Estadisticas TGestorAlumno::EstadisticasDocumento(const AuditoriaDocumento& a) {
  Estadisticas e;
  // Negative counts become 0. With 0 tags the percentages stay 0, which also keeps Porcentaje from
  // dividing by zero.
  e.n = std::max<int>(0, a.sonidos);
  if (e.n > 0 && a.bufsontrat != nullptr && a.sonido_menor <= a.sonido_mayor) {
    int escuchados = 0, grabados = 0, comparados = 0;
    // The scan runs from the lowest to the highest tag inclusive, but the count is divided by the
    // number of tags, hence the cap in Porcentaje.
    for (size_t i = a.sonido_menor; i <= a.sonido_mayor; ++i) {
      const uint8_t* registro = a.bufsontrat + i * AuditoriaUnit::kBytesSonido;
      escuchados += registro[1] != 0;
      grabados += registro[2] != 0;
      comparados += registro[3] != 0;
    }
    e.L = Porcentaje(escuchados, e.n);
    e.R = Porcentaje(grabados, e.n);
    e.C = Porcentaje(comparados, e.n);
  }
  e.m = std::max<int>(0, a.ejercicios);
  if (e.m > 0 && a.bufejetrat != nullptr && a.ejercicio_menor <= a.ejercicio_mayor) {
    int resueltos = 0, escuchados = 0, grabados = 0, comparados = 0;
    for (size_t i = a.ejercicio_menor; i <= a.ejercicio_mayor; ++i) {
      const uint8_t* registro = a.bufejetrat + i * AuditoriaUnit::kBytesEjercicio;
      // An exercise counts as solved when either of its two result bytes holds 2.
      resueltos += registro[kResultado1] == 2 || registro[kResultado2] == 2;
      escuchados += registro[kEscuchas] != 0;
      grabados += registro[kGrabaciones] != 0;
      comparados += registro[kComparaciones] != 0;
    }
    e.S = Porcentaje(resueltos, e.m);
    e.EL = Porcentaje(escuchados, e.m);
    e.ER = Porcentaje(grabados, e.m);
    e.EC = Porcentaje(comparados, e.m);
  }
  return e;
}

TGestorAlumno::Estadisticas TGestorAlumno::EstadisticasParte(uint8_t parte) {
  IDocumentoParte* documento = sesion_.Unit().partes[parte].formatae;
  // An absent document gives all-zero figures without taking the lock.
  if (documento == nullptr) return Estadisticas{};
  std::lock_guard<CriticalSection> lock(sesion_.cerrojo_pagina);
  return EstadisticasDocumento(documento->Auditoria());
}

void TGestorAlumno::ContadoresDocumento(uint8_t parte) {
  IDocumentoParte* documento = sesion_.Unit().partes[parte].formatae;
  if (documento == nullptr) return;
  std::lock_guard<CriticalSection> lock(sesion_.cerrojo_pagina);
  const AuditoriaDocumento auditoria = documento->Auditoria();
  // A null counter leaves the head's previous value in place.
  if (auditoria.errores != nullptr) cabecera_.errores[parte] = *auditoria.errores;
  if (auditoria.respuestas != nullptr) cabecera_.respuestas[parte] = *auditoria.respuestas;
}

void TGestorAlumno::ActualizarSituation() {
  const uint32_t frames_animacion =
      sesion_.leccion != nullptr ? sesion_.leccion->FramesAnimacion() : 0;
  uint8_t progreso = 0;
  if (frames_animacion > 0) {
    const uint32_t vistas = frames_.load() / frames_animacion;
    // Example: 250 frames over a 100-frame animation give 2 views, so 66; 3 or more views give
    // 100.
    progreso = vistas >= 3 ? 100 : static_cast<uint8_t>(vistas * 33);
  }
  cabecera_.progreso[0] = progreso;
  // Situation never carries errors or answers: each update sets both to 0.
  cabecera_.errores[0] = 0;
  cabecera_.respuestas[0] = 0;
  TrazarF(kTraceAuditoria, "Actualizada Auditoria SITUATION p:%u", progreso);
}

void TGestorAlumno::ActualizarStudy() {
  const Estadisticas e = EstadisticasParte(1);
  uint8_t progreso = 0;
  // Example: L = 80 and R = 60 give 90; L = 80 and R = 40 give 45; L = 40 and R = 20 give 30.
  if (e.R > 50) {
    progreso = static_cast<uint8_t>(e.L / 2 + 50);
  } else if (e.L > 50) {
    progreso = static_cast<uint8_t>(e.R / 2 + 25);
  } else {
    progreso = static_cast<uint8_t>(e.R / 2 + e.L / 2);
  }
  cabecera_.progreso[1] = progreso;
  TrazarF(kTraceAuditoria, "Actualizada Auditoria STUDY p:%u", progreso);
}

void TGestorAlumno::ActualizarDictation() {
  const Estadisticas e = EstadisticasParte(2);
  cabecera_.progreso[2] = e.S;
  ContadoresDocumento(2);
  TrazarF(kTraceAuditoria, "Actualizada Auditoria DICTATION p:%u , e:%u , a:%u", e.S,
          cabecera_.errores[2], cabecera_.respuestas[2]);
}

void TGestorAlumno::ActualizarRoleplay() {
  ILeccion* leccion = sesion_.leccion;
  if (leccion != nullptr) {
    std::lock_guard<CriticalSection> lock(sesion_.cerrojo_pagina);
    // At most 60 lines are scanned; each takes 16 bytes, and its last byte is 1 once the line is
    // recorded.
    const int lineas = std::min<int>(leccion->NumeroLineasRolePlay(), 60);
    const uint8_t* slots = leccion->LineasRolePlay();
    int grabadas = 0;
    for (int j = 0; slots != nullptr && j < lineas; ++j) grabadas += slots[j * 16 + 15] == 1;
    // With no lines, or none recorded, the previous progress stays (for example a value restored
    // by Aplicar). Example: 7 of 20 recorded gives 35 + 1 = 36; all 20 give 101, capped to 100.
    if (lineas > 0 && grabadas > 0) {
      cabecera_.progreso[3] = static_cast<uint8_t>(std::min(100, grabadas * 100 / lineas + 1));
    }
  }
  TrazarF(kTraceAuditoria, "Actualizada Auditoria ROLEPLAY p:%u", cabecera_.progreso[3]);
}

void TGestorAlumno::ActualizarGrammar() {
  const Estadisticas e = EstadisticasParte(4);
  const int n = e.n;
  // The three-thirds figure while sounds are left to listen to or record.
  // From 9 sounds on, up to 8 of them may be left; with 8 or fewer (where
  // that allowance would cover them all) every one is needed, so a part
  // left alone does not read 75. Without sounds there is none to wait for.
  const bool faltan = n > 8 ? (e.L * n / 100 < n - 8 || e.R * n / 100 < n - 8)
                            : (n > 0 && (e.L < 100 || e.R < 100));
  uint8_t progreso = 0;
  // Example: n = 20 allows 8 missing, so 12 are needed. L = 90 gives 18, but R = 50 gives 10 < 12,
  // so sounds are missing. Then R = 50, S = 60 and L = 90 give 16 + 20 + 30 = 66. The three thirds
  // reach at most 99, and 98 or more reads as 100.
  if (faltan) {
    const int suma = e.R / 3 + e.S / 3 + e.L / 3;
    progreso = static_cast<uint8_t>(suma >= 98 ? 100 : suma);
  } else {
    // With no sound left to wait for, sounds are worth a fixed 75 and exercises the last quarter:
    // S = 60 gives 90.
    progreso = static_cast<uint8_t>(e.S / 4 + 75);
  }
  cabecera_.progreso[4] = progreso;
  ContadoresDocumento(4);
  TrazarF(kTraceAuditoria, "Actualizada Auditoria GRAMMAR p:%u , e:%u , a:%u", progreso,
          cabecera_.errores[4], cabecera_.respuestas[4]);
}

void TGestorAlumno::ActualizarWriting() {
  const Estadisticas e = EstadisticasParte(5);
  // Example: S = 80 gives 40; S = 100 with ER = 60 gives 80.
  const uint8_t progreso = static_cast<uint8_t>(e.S < 100 ? e.S / 2 : 50 + e.ER / 2);
  cabecera_.progreso[5] = progreso;
  ContadoresDocumento(5);
  TrazarF(kTraceAuditoria, "Actualizada Auditoria WRITING p:%u , e:%u , a:%u", progreso,
          cabecera_.errores[5], cabecera_.respuestas[5]);
}

void TGestorAlumno::ActualizarNewwords() {
  const Estadisticas e = EstadisticasParte(6);
  uint8_t progreso = 0;
  // Example: R = 80 gives 50; R = 81 gives 62; R = 100 gives 100.
  if (e.R == 0) {
    progreso = 0;
  } else if (e.R <= 80) {
    progreso = static_cast<uint8_t>(e.R / 2 + 10);
  } else {
    progreso = static_cast<uint8_t>(2 * e.R - 100);
  }
  cabecera_.progreso[6] = progreso;
  TrazarF(kTraceAuditoria, "Actualizada Auditoria NEWWORDS p:%u", progreso);
}

void TGestorAlumno::ActualizarSpeaking() {
  const Estadisticas e = EstadisticasParte(7);
  // Speaking's progress is the share of sounds compared. Only its answers counter is copied, and
  // errors[7] is left as it was.
  cabecera_.progreso[7] = e.C;
  IDocumentoParte* documento = sesion_.Unit().partes[7].formatae;
  if (documento != nullptr) {
    std::lock_guard<CriticalSection> lock(sesion_.cerrojo_pagina);
    const AuditoriaDocumento auditoria = documento->Auditoria();
    if (auditoria.respuestas != nullptr) cabecera_.respuestas[7] = *auditoria.respuestas;
  }
  TrazarF(kTraceAuditoria, "Actualizada Auditoria SPEAKING p:%u , a:%u", e.C,
          cabecera_.respuestas[7]);
}

void TGestorAlumno::ActualizarParte(uint8_t parte) {
  switch (parte) {
    case 0:
      ActualizarSituation();
      break;
    case 1:
      ActualizarStudy();
      break;
    case 2:
      ActualizarDictation();
      break;
    case 3:
      ActualizarRoleplay();
      break;
    case 4:
      ActualizarGrammar();
      break;
    case 5:
      ActualizarWriting();
      break;
    case 6:
      ActualizarNewwords();
      break;
    case 7:
      ActualizarSpeaking();
      break;
    default:
      break;
  }
}

void TGestorAlumno::ActualizarAuditoriaUnit() {
  OSAL::Trace(kTraceAuditoria, "Actualizar Auditoria Unit");
  for (uint8_t parte = 0; parte < 8; ++parte) ActualizarParte(parte);
  if (ILeccion* leccion = sesion_.leccion) {
    // The sum is taken in 64 bits and saturated, so a large stored time plus the active time
    // cannot wrap to a small value.
    const uint64_t total = uint64_t{leccion->TiempoAlmacenado()} + leccion->TiempoActivo();
    cabecera_.tiempo_estudio = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  }
}

AuditoriaUnit TGestorAlumno::Construir() {
  AuditoriaUnit auditoria;
  // The head is copied before the page lock is taken. The records and the role-play bytes are then
  // copied under a single hold of the lock, so they agree with each other.
  auditoria.cabecera = Cabecera();
  std::lock_guard<CriticalSection> lock(sesion_.cerrojo_pagina);
  RegistrosParte registros[8];
  RegistrosDocumentos(sesion_, registros);
  for (uint8_t i = 0; i < 8; ++i) {
    const RegistrosParte& r = registros[i];
    AuditoriaParte& parte = auditoria.partes[i];
    parte.n = r.n;
    // Only parts with a buffer and a positive count get bytes; the others keep their counts with
    // empty vectors.
    if (r.sonidos != nullptr) parte.sonidos.assign(r.sonidos, r.sonidos + r.bytes_sonidos);
    parte.m = r.m;
    if (r.ejercicios != nullptr) {
      parte.ejercicios.assign(r.ejercicios, r.ejercicios + r.bytes_ejercicios);
    }
  }
  // With no lesson or no slot buffer, the role-play bytes are not touched.
  if (const uint8_t* slots = RolPlay(sesion_)) {
    std::memcpy(auditoria.rolplay, slots, AuditoriaUnit::kBytesRolPlay);
  }
  return auditoria;
}

std::string TGestorAlumno::Bytes() {
  const CabeceraAuditoria cabecera = Cabecera();
  std::string bytes;
  std::lock_guard<CriticalSection> lock(sesion_.cerrojo_pagina);
  RegistrosParte registros[8];
  RegistrosDocumentos(sesion_, registros);
  // Writes straight from the documents' buffers while the lock is held, so no intermediate
  // AuditoriaUnit is built.
  AuditoriaUnit::Escribir(cabecera, registros, RolPlay(sesion_), bytes);
  return bytes;
}

bool TGestorAlumno::Guardar(const char* path, const std::string& bytes) {
  const uint32_t inicio = sesion_.ElapsedTicks();
  OSAL::Trace(kTraceEstudio, "Start Auditoria to Server.");
  // Without a storage client the save fails.
  const bool guardada = sesion_.ehdd != nullptr && sesion_.ehdd->SaveFileAtomically(path, bytes);
  // The trace divides the elapsed ticks by 1000 to give seconds.
  TrazarF(kTraceEstudio, "End Auditoria to Server in %u seg.",
          (sesion_.ElapsedTicks() - inicio) / 1000);
  platform::SleepMs(kPausaGuardadoMs);
  return guardada;
}

bool TGestorAlumno::GuardarAuditoria(const char* path) {
  // Navigation mode reports success without writing anything.
  if (sesion_.modo_navegacion.load() != 0) return true;
  if (AuditoriaRechazada()) return false;
  return Guardar(path, Bytes());
}

bool TGestorAlumno::GuardarFicheros(TEHDDClient& ehdd, uint8_t unidad,
                                    const std::function<bool(const char*)>& guardar) {
  const std::string principal = RutaAuditoria(unidad, "AUDIT.ALU");
  bool local = false;
  // ResolvePath sets `local`, which decides whether a failed backup write may be passed over.
  ehdd.ResolvePath(principal, &local);
  // The backup first: a cut between the two leaves a main file that is not
  // newer than its backup.
  if (!guardar(RutaAuditoria(unidad, "AUDIT.BKP").c_str())) {
    if (!local) return false;
    OSAL::Trace(kTraceError, "AUDIT.BKP no se ha podido escribir: AUDIT.ALU se escribe entero.");
  }
  if (!guardar(principal.c_str())) return false;
  // Only a written main file marks the store as holding the unit's audit.
  NotarAuditoriaEnStore(unidad);
  return true;
}

bool TGestorAlumno::GuardarAuditoriaUnidad(uint8_t unidad, bool caja) {
  if (sesion_.modo_navegacion.load() != 0) return true;
  // Checked before the bytes are built. A refusal here has already switched the session to keeping
  // its work locally.
  if (!PuedeEscribirStore(unidad)) return false;
  // The bytes are built once, so the backup and the main file get identical contents.
  const std::string bytes = Bytes();
  const bool guardada = sesion_.ehdd != nullptr &&
                        GuardarFicheros(*sesion_.ehdd, unidad,
                                        [&](const char* path) { return Guardar(path, bytes); });
  if (!guardada) {
    if (caja) sesion_.MostrarError(kTextoNoGuardada);
    return false;
  }
  // From now on the main file is this session's own, and holds the kept
  // sessions brought in and this session's own kept copy (written beside an
  // earlier session's pending copy): left, they would be brought in again.
  origen_ = Origen::kPrincipal;
  store_vacio_ = false;
  // The session's own kept copy joins the merged list and the member is emptied, so a later save
  // does not add it again.
  if (!copia_conservada_.empty()) fusionadas_.push_back(std::exchange(copia_conservada_, {}));
  BorrarConservadasFusionadas();
  return true;
}

void TGestorAlumno::BorrarConservadasFusionadas() {
  for (const std::string& path : fusionadas_) {
    // A failure is only traced. The list is cleared regardless, so this object does not try the
    // same path again.
    if (platform::CurrentFileOps().unlink(path) != 0) {
      TrazarF(kTraceError, "Copia conservada %s incorporada y no borrada.", path.c_str());
    }
  }
  fusionadas_.clear();
}

bool TGestorAlumno::StoreLocal() {
  bool local = false;
  // Resolving the root of S: tells whether the store is a local folder; without a client it counts
  // as not local.
  if (sesion_.ehdd != nullptr) sesion_.ehdd->ResolvePath("S:\\", &local);
  return local;
}

const char* TGestorAlumno::TextoNoLeida() {
  return StoreLocal() ? kTextoNoLeidaLocal : kTextoNoLeida;
}

bool TGestorAlumno::EmpezoDeCero() const {
  // kPrincipal, kCopia, kCopiaLocal and kParada are not fresh. A merged kept session that
  // continued another one also makes the records not fresh.
  const bool fresca = origen_ == Origen::kPrimeraVez || origen_ == Origen::kNueva ||
                      origen_ == Origen::kRechazada || origen_ == Origen::kReiniciada;
  return fresca && !fusionada_continuada_;
}

bool TGestorAlumno::PuedeEscribirStore(uint8_t unidad) {
  if (AuditoriaRechazada()) return false;
  // Only a session whose load found both files absent is checked again; any other writes at once.
  if (!store_vacio_) return true;
  TEHDDClient* ehdd = sesion_.ehdd;
  if (ehdd == nullptr) return true;
  TFicheroEHDD* fichero = nullptr;
  bool ausente = false;
  try {
    fichero = ehdd->Abrir(RutaAuditoria(unidad, "AUDIT.ALU").c_str(), 0);
    // The file counts as still absent only when the open reported absence and the unit's absence
    // is not doubted.
    ausente = fichero == nullptr &&
              TEHDDClient::UltimoFalloApertura() == TEHDDClient::FalloApertura::kAusente &&
              !AusenciaDudosa(unidad);
  } catch (...) {
    // An open that throws leaves `ausente` false and falls to the "cannot be opened" case below.
    fichero = nullptr;
  }
  if (ausente) return true;  // still not there
  if (fichero != nullptr) {
    try {
      ehdd->Cerrar(fichero);
    } catch (...) {
    }
    OSAL::Trace(kTraceError,
                "La auditoria ausente al inicio existe: no se escribe encima, se conserva la "
                "sesion en local.");
  } else {
    OSAL::Trace(kTraceError,
                "La auditoria ausente al inicio no se puede abrir: no se escribe encima, se "
                "conserva la sesion en local.");
  }
  // Both remaining outcomes refuse writes for the session and keep its work locally.
  ConservarSinGuardar();
  return false;
}

bool TGestorAlumno::CargaParada() const {
  // The loader's stop, or the reading thread's own stop that cut its
  // request short.
  const ThreadCargaUnit* carga = sesion_.carga_unit;
  return (carga != nullptr && carga->ParadaPedida()) || TEHDDClient::HiloParado();
}

DiferenciaCuentas TGestorAlumno::CompararConDocumentos(const AuditoriaUnit& auditoria) const {
  uint16_t n[8] = {};
  uint16_t m[8] = {};
  {
    std::lock_guard<CriticalSection> lock(sesion_.cerrojo_pagina);
    for (uint8_t i = 0; i < 8; ++i) {
      if (IDocumentoParte* documento = sesion_.Unit().partes[i].formatae) {
        const AuditoriaDocumento a = documento->Auditoria();
        // Absent documents leave 0 in both arrays. The lock is released before the comparison,
        // which works on these copies.
        n[i] = a.sonido_mayor;
        m[i] = a.ejercicio_mayor;
      }
    }
  }
  return auditoria.CompararCuentas(n, m);
}

int16_t TGestorAlumno::CargarFichero(const char* path, AuditoriaUnit* auditoria, uint8_t unidad,
                                     std::string* bytes_leidos) {
  TEHDDClient* ehdd = sesion_.ehdd;
  if (ehdd == nullptr) return kIlegible;
  TFicheroEHDD* fichero = nullptr;
  try {
    fichero = ehdd->Abrir(path, 0);
  } catch (...) {
    // An open that throws is taken as unreadable (and so retried) unless the load's stop explains
    // it.
    return CargaParada() ? kParada : kIlegible;
  }
  if (fichero == nullptr) {
    // Any open failure other than absence is treated as passing and is retried by
    // CargarConReintento.
    if (TEHDDClient::UltimoFalloApertura() != TEHDDClient::FalloApertura::kAusente)
      return CargaParada() ? kParada : kIlegible;
    // With `unidad` 0 (LeerAuditoria), both the doubt check and the store note below are skipped.
    if (unidad != 0 && AusenciaDudosa(unidad)) {
      // The server refused a file it is known to have.
      TrazarF(kTraceError, "Auditoria %s rechazada por el servidor, que la tiene.", path);
      ausencia_dudosa_ = true;
      return CargaParada() ? kParada : kIlegible;
    }
    OSAL::Trace(kTraceAuditoria,
                "No se ha podido abrir el fichero de auditoria del alumno, posiblemente entre por "
                "primera vez en la clase.");
    // A real absence is final and is not retried.
    return kNoAbre;
  }
  uint32_t longitud = 0;
  uint32_t restante = 0;
  ehdd->Size(fichero, longitud, restante);
  std::string bytes;
  bool leido = false;
  // An oversized file is not read, but it is still closed and noted before kDanada is returned.
  if (longitud <= AuditoriaUnit::kMaxBytes) {
    try {
      bytes.resize(longitud);
      uint32_t total = 0;
      while (total < longitud) {
        const uint32_t got = ehdd->Leer(bytes.data() + total, 1, longitud - total, fichero);
        // Leer may return fewer bytes than asked. The loop adds them up until the length is
        // reached; a read that returns 0 leaves the file not fully read.
        if (got == 0) break;
        total += got;
      }
      leido = total == longitud;
    } catch (...) {
      leido = false;  // the connection was lost while reading
    }
  }
  try {
    ehdd->Cerrar(fichero);
  } catch (...) {
  }
  // A file opened in a load whose other open was doubted does not end the
  // doubted loads in a row: only a load that is not refused does.
  if (unidad != 0) NotarAuditoriaEnStore(unidad, !ausencia_dudosa_);
  if (longitud > AuditoriaUnit::kMaxBytes) {
    TrazarF(kTraceError, "Auditoria %s danada: larger than 64 MiB.", path);
    return kDanada;
  }
  if (!leido) return CargaParada() ? kParada : kIlegible;
  // The bytes are handed out before parsing, so the contents of a damaged or non-matching file
  // still reach ApartarDiscrepantes.
  if (bytes_leidos != nullptr) *bytes_leidos = bytes;
  const LecturaAuditoria lectura = AuditoriaUnit::DesdeBytes(bytes, auditoria);
  if (lectura.estado == LecturaAuditoria::kVacia) return kVacia;
  if (lectura.estado == LecturaAuditoria::kDanada) {
    TrazarF(kTraceError, "Auditoria %s danada: %s (offset %zu).", path, lectura.motivo.c_str(),
            lectura.offset);
    return kDanada;
  }
  // Only a file read whole reaches the count check; a difference makes it kDiscrepancia even
  // though it parsed.
  const DiferenciaCuentas diferencia = CompararConDocumentos(*auditoria);
  if (diferencia.hay) {
    TrazarF(kTraceError, "Auditoria %s: parte %u %c %u, el documento %u.", path, diferencia.parte,
            diferencia.campo, diferencia.encontrado, diferencia.esperado);
    return kDiscrepancia;
  }
  return kLeida;
}

void TGestorAlumno::Aplicar(const AuditoriaUnit& auditoria) {
  // The whole cached head is replaced, progress included, and the frame counter takes the stored
  // frames.
  cabecera_ = auditoria.cabecera;
  frames_.store(auditoria.cabecera.frames);
  std::lock_guard<CriticalSection> lock(sesion_.cerrojo_pagina);
  if (ILeccion* leccion = sesion_.leccion) {
    leccion->SetTiempoAlmacenado(auditoria.cabecera.tiempo_estudio);
    if (uint8_t* slots = leccion->LineasRolePlay()) {
      std::memcpy(slots, auditoria.rolplay, AuditoriaUnit::kBytesRolPlay);
    }
  }
  for (uint8_t i = 0; i < 8; ++i) {
    IDocumentoParte* documento = sesion_.Unit().partes[i].formatae;
    if (documento == nullptr) continue;
    // The counts were compared: the records fit the document's buffers.
    const AuditoriaDocumento a = documento->Auditoria();
    const AuditoriaParte& parte = auditoria.partes[i];
    // The copy length is the stored vector's size, which the earlier count check ties to the
    // document's buffer size.
    if (parte.n > 0 && a.bufsontrat != nullptr) {
      std::memcpy(a.bufsontrat, parte.sonidos.data(), parte.sonidos.size());
    }
    if (parte.m > 0 && a.bufejetrat != nullptr) {
      std::memcpy(a.bufejetrat, parte.ejercicios.data(), parte.ejercicios.size());
    }
    // Errors and answers go back into the documents, so later ContadoresDocumento calls read the
    // restored values.
    if (a.errores != nullptr) *a.errores = auditoria.cabecera.errores[i];
    if (a.respuestas != nullptr) *a.respuestas = auditoria.cabecera.respuestas[i];
  }
}

int16_t TGestorAlumno::LeerAuditoria(const char* path) {
  AuditoriaUnit auditoria;
  // Called without a unit, so the store note and the doubt check are skipped.
  const int16_t resultado = CargarFichero(path, &auditoria);
  if (resultado == kLeida) Aplicar(auditoria);
  return resultado;
}

int16_t TGestorAlumno::CargarConReintento(const char* path, AuditoriaUnit* auditoria,
                                          uint8_t unidad, std::string* bytes, uint32_t limite) {
  int16_t resultado = CargarFichero(path, auditoria, unidad, bytes);
  // A lost connection, a time-out or a busy store may pass: the file is
  // tried again while the unit loads before it is taken as unreadable.
  while (resultado == kIlegible && static_cast<int32_t>(limite - platform::TickCount()) > 0) {
    platform::SleepMs(kPasoReintentoMs);
    // The stop is checked after each pause, so a close does not wait out the remaining time.
    if (CargaParada()) return kParada;
    resultado = CargarFichero(path, auditoria, unidad, bytes);
  }
  return resultado;
}

bool TGestorAlumno::AplicarCopiaLocal(uint8_t unidad, int64_t tiempo, AuditoriaUnit& base) {
  std::string bytes;
  // With no pending copy, nothing changes and copia_ajena_ stays unset.
  if (!LeerCopiaLocalPendiente(unidad, bytes)) return false;
  AuditoriaUnit copia;
  const LecturaAuditoria lectura = AuditoriaUnit::DesdeBytes(bytes, &copia);
  const bool sirve =
      lectura.estado == LecturaAuditoria::kEntera && !CompararConDocumentos(copia).hay;
  // `tiempo` is -1 for a fresh base, so any whole, matching copy is taken; a copy with equal study
  // time is taken as well.
  if (!sirve || int64_t{copia.cabecera.tiempo_estudio} < tiempo) {
    // An earlier session's copy this one does not continue: it stays
    // pending as it is.
    copia_ajena_.store(true);
    TrazarF(kTraceError, "Copia local pendiente de la unit %03u no aplicada.", unidad);
    return false;
  }
  base = std::move(copia);
  TrazarF(kTraceEstudio, "Auditoria de la unit %03u tomada de su copia local pendiente.", unidad);
  return true;
}

void TGestorAlumno::FusionarConservadas(uint8_t unidad, AuditoriaUnit& base) {
  // Each kept copy is judged on its own; a rejected one stays on disk and does not stop the
  // others.
  for (const ::CopiaConservada& conservada : CopiasConservadas(unidad)) {
    std::string bytes;
    AuditoriaUnit copia;
    const bool entera =
        platform::ReadWholeFile(conservada.qor, AuditoriaUnit::kMaxBytes, bytes) ==
            platform::ReadStatus::kRead &&
        AuditoriaUnit::DesdeBytes(bytes, &copia).estado == LecturaAuditoria::kEntera;
    // One written for other documents waits: it fits no audit of these.
    if (!entera || CompararConDocumentos(copia).hay ||
        !base.Fusionar(copia, conservada.desde_cero)) {
      TrazarF(kTraceError, "Copia conservada %s no incorporada.", conservada.qor.c_str());
      continue;
    }
    TrazarF(kTraceEstudio, "Copia conservada %s incorporada a la auditoria de la unit %03u.",
            conservada.qor.c_str(), unidad);
    // The path is removed only after a later successful save of the unit.
    fusionadas_.push_back(conservada.qor);
    // A continued session means the base no longer starts from zero, which EmpezoDeCero reports.
    if (!conservada.desde_cero) fusionada_continuada_ = true;
  }
}

bool TGestorAlumno::ApartarDiscrepantes(uint8_t unidad, int16_t a, const std::string& bytes_a,
                                        int16_t b, const std::string& bytes_b) {
  TEHDDClient* ehdd = sesion_.ehdd;
  if (ehdd == nullptr) return false;
  std::vector<const std::string*> apartar;
  if (a == kDiscrepancia) apartar.push_back(&bytes_a);
  // When both files fail to match with the same bytes, only one copy is set aside.
  if (b == kDiscrepancia && (a != kDiscrepancia || bytes_b != bytes_a)) apartar.push_back(&bytes_b);
  // `numero` is shared by both files, so the second search starts after the name the first took.
  // Example: with AUDIT.OLD present, the first file goes to AUDIT2.OLD and the second search
  // starts at AUDIT3.OLD.
  int numero = 1;
  for (const std::string* bytes : apartar) {
    // A name no file has: "AUDIT.OLD", then "AUDIT2.OLD", ...
    std::string destino;
    for (; numero <= kMaxApartadas && destino.empty(); ++numero) {
      const std::string nombre =
          numero == 1 ? RutaAuditoria(unidad, "AUDIT.OLD")
                      : RutaAuditoria(unidad, FormatoF("AUDIT%d.OLD", numero).c_str());
      TFicheroEHDD* fichero = nullptr;
      try {
        fichero = ehdd->Abrir(nombre.c_str(), 0);
      } catch (...) {
        // An open that throws, or that fails for a cause other than absence, stops the whole
        // set-aside, because a free name cannot be told.
        return false;
      }
      if (fichero != nullptr) {
        try {
          ehdd->Cerrar(fichero);
        } catch (...) {
        }
      } else if (TEHDDClient::UltimoFalloApertura() == TEHDDClient::FalloApertura::kAusente) {
        destino = nombre;
      } else {
        return false;
      }
    }
    // This also fails when all 99 names are taken.
    if (destino.empty() || !ehdd->SaveFileAtomically(destino.c_str(), *bytes)) return false;
    TrazarF(kTraceError, "Auditoria de la unit %03u de otros documentos guardada en %s.", unidad,
            destino.c_str());
  }
  return true;
}

TGestorAlumno::Origen TGestorAlumno::LeerAuditoriaUnidad(uint8_t unidad) {
  // The outcome is kept for OrigenAuditoria, EmpezoDeCero and GuardarAuditoriaUnidad.
  origen_ = LeerFicherosUnidad(unidad);
  return origen_;
}

TGestorAlumno::Origen TGestorAlumno::LeerFicherosUnidad(uint8_t unidad) {
  AuditoriaUnit principal;
  AuditoriaUnit copia;
  std::string bytes_a;
  std::string bytes_b;
  // The per-load state is reset, so flags from an earlier load by this object do not carry over.
  ausencia_dudosa_ = false;
  store_vacio_ = false;
  fusionadas_.clear();
  fusionada_continuada_ = false;
  // One deadline covers both files: any time the main file spent retrying is taken from the
  // backup's share.
  const uint32_t limite = platform::TickCount() + kReintentoMs;
  const int16_t a = CargarConReintento(RutaAuditoria(unidad, "AUDIT.ALU").c_str(), &principal,
                                       unidad, &bytes_a, limite);
  const int16_t b = a == kParada ? kParada
                                 : CargarConReintento(RutaAuditoria(unidad, "AUDIT.BKP").c_str(),
                                                      &copia, unidad, &bytes_b, limite);
  if (a == kParada || b == kParada) {
    // The close stopped the load: there is no session to keep.
    RechazarAuditoria();
    return Origen::kParada;
  }
  // The audit the session starts from: a file's, or a fresh one (the
  // documents' records as they are now).
  AuditoriaUnit base = Construir();
  bool de_fichero = true;
  Origen origen = Origen::kNueva;
  int64_t tiempo = -1;
  // A main file read whole serves whatever became of its backup: the
  // backup is written first, so it is newer only after a cut, which a whole
  // main file rules out.
  if (a == kLeida &&
      (b != kLeida || copia.cabecera.tiempo_estudio <= principal.cabecera.tiempo_estudio)) {
    // Example: both files read whole, with 1200 of study time in the main file and 1500 in the
    // backup, skip this branch and take the backup below.
    base = std::move(principal);
    origen = Origen::kPrincipal;
  } else if (a == kIlegible || b == kIlegible) {
    // The files may be whole where they could not be reached: writing a
    // fresh audit over them at the stop would lose the learner's work.
    if (ausencia_dudosa_) ContarAusenciaDudosa(unidad);
    ConservarSinGuardar();
    sesion_.MostrarError(TextoNoLeida());
    return Origen::kRechazada;
  } else if (b == kLeida) {
    base = std::move(copia);
    origen = Origen::kCopia;
    OSAL::Trace(kTraceError, "Fichero Auditoria corrupto y se ha utilizado el BACKUP.");
  } else if (a == kNoAbre && b == kNoAbre) {
    // Only both files absent count as a first study. store_vacio_ makes the first save check the
    // store again.
    origen = Origen::kPrimeraVez;
    store_vacio_ = true;
    de_fichero = false;
  } else if (a == kDiscrepancia || b == kDiscrepancia) {
    // Never written over: the file goes beside, whole, and the unit's
    // audit starts again.
    if (!ApartarDiscrepantes(unidad, a, bytes_a, b, bytes_b)) {
      // Cut short by the close: no session to keep, nothing to say.
      if (CargaParada()) {
        RechazarAuditoria();
        return Origen::kParada;
      }
      ConservarSinGuardar();
      sesion_.MostrarError(kTextoIntegridad);
      return Origen::kRechazada;
    }
    origen = Origen::kReiniciada;
    de_fichero = false;
  } else {
    // Remaining mixes, such as an empty or damaged main file with an absent backup, start fresh as
    // kNueva and show the audit error box.
    de_fichero = false;
  }
  // The store was read in the end: its doubted loads in a row are over.
  if (ausencia_dudosa_) NotarAuditoriaEnStore(unidad);
  // Only an audit read from a file sets the study time a local copy must reach.
  if (de_fichero) tiempo = base.cabecera.tiempo_estudio;
  if (AplicarCopiaLocal(unidad, tiempo, base)) {
    origen = Origen::kCopiaLocal;
    de_fichero = true;
  }
  // kReiniciada and kNueva each show their box; kPrimeraVez shows none.
  if (origen == Origen::kReiniciada) sesion_.MostrarError(kTextoReiniciada);
  if (origen == Origen::kNueva) sesion_.MostrarError(kTextoErrorAuditoria);
  FusionarConservadas(unidad, base);
  // A fresh base with nothing merged already matches what the documents hold, so it is not applied
  // back.
  if (de_fichero || !fusionadas_.empty()) Aplicar(base);
  return origen;
}
