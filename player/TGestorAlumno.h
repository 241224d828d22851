// The learner's audit of the current unit: the head of figures (study time,
// animation frames shown, a progress percentage per part, errors and answers
// per part), worked out from the records the unit's documents keep, saved
// with those records in the unit's audit file and read back at the next
// load.
//
// The audit is never lost: a file is read whole and checked before anything
// of it is applied; the main file falls back to its backup; a main file read
// whole serves even when its backup could not be read. A file that could
// not be read is tried again for kReintentoMs while the unit loads; one
// that still cannot be read refuses the audit for the session: nothing is
// written over the store, and the session's work is kept in a local copy
// that is never uploaded by itself (the load and the close tell the
// learner). A file whose counts do not match the documents (written for
// them before a course update, or damaged past its head) is kept whole
// beside them in the store under a name no reader takes for the audit, and
// the unit's audit starts again. A read cut short by the load's stop is no
// refusal: nothing of that session is kept. Saves go through the client's
// atomic save, backup first.
//
// The next load whose read of the store succeeds brings the unit's kept
// sessions into the audit it starts from (AuditoriaUnit::Fusionar) and
// saves it at once; a kept copy is removed only once a save of this
// session has written both files.
//
// A session that began with no audit file (or over absent files with the
// pending local copy) writes over the store only while the main file is
// still not there: a file refused at the start and found at the save was
// never absent, and one that cannot be opened then is not known to be.
//
// The updates, the figure reads and the saves run under the session's audit
// lock (the callers hold it); the frame count is added from the page render
// without it. The documents' records are read and restored under the page
// lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/AuditoriaUnit.h"

struct AuditoriaDocumento;
struct SesionAX;
class TEHDDClient;

class TGestorAlumno {
 public:
  // The close's box for a session kept but not saved to the store, with
  // and without its local copy.
  static constexpr const char* kTextoSesionNoGuardada =
      "No se ha podido guardar en el servidor la auditoria de esta sesion de la Unit.\nSe ha "
      "conservado una copia en este equipo.";
  static constexpr const char* kTextoSesionPerdida =
      "No se ha podido guardar en el servidor la auditoria de esta sesion de la Unit.";
  // The same for a store in a local folder.
  static constexpr const char* kTextoSesionNoGuardadaLocal =
      "No se ha podido guardar la auditoria de esta sesion de la Unit.\nSe ha conservado una copia "
      "en este equipo.";
  static constexpr const char* kTextoSesionPerdidaLocal =
      "No se ha podido guardar la auditoria de esta sesion de la Unit.";
  // The load's box for a store file that could not be read (server and
  // local), and for a file that does not match the documents.
  static constexpr const char* kTextoNoLeida =
      "No se ha podido leer del servidor la auditoria de la Unit.\nLo que estudie en esta sesion "
      "se conservara en este equipo.";
  static constexpr const char* kTextoNoLeidaLocal =
      "No se ha podido leer la auditoria de la Unit.\nLo que estudie en esta sesion se conservara "
      "en este equipo.";
  static constexpr const char* kTextoReiniciada =
      "La auditoria de la Unit no corresponde a sus documentos.\nSe ha guardado aparte y la "
      "auditoria de la Unit empieza de nuevo.";
  // How long the load tries again a file that could not be read, and its step.
  static constexpr uint32_t kReintentoMs = 5000;
  static constexpr uint32_t kPasoReintentoMs = 500;

  // What LeerAuditoria gives.
  static constexpr int16_t kLeida = 0;
  static constexpr int16_t kNoAbre = -2;        // the file does not exist
  static constexpr int16_t kVacia = -3;         // it has no byte
  static constexpr int16_t kDanada = -4;        // it is not a whole audit file
  static constexpr int16_t kDiscrepancia = -5;  // its counts differ from the documents'
  static constexpr int16_t kIlegible = -6;      // it exists but could not be read
  static constexpr int16_t kParada = -7;        // the load's stop cut the read short

  // What the unit's two files gave.
  // kCopiaLocal: this unit's pending local copy, newer than the store's
  // audit (its upload failed); kParada: the load stopped while reading;
  // kReiniciada: the files did not match the documents and were kept aside.
  enum class Origen {
    kPrincipal,
    kCopia,
    kPrimeraVez,
    kNueva,
    kRechazada,
    kCopiaLocal,
    kParada,
    kReiniciada
  };

  // Figures of one document's records.
  struct Estadisticas {
    int n = 0;                              // sound tags with a number
    int m = 0;                              // exercise tags
    uint8_t L = 0, R = 0, C = 0;            // sounds listened, recorded, compared (%)
    uint8_t S = 0, EL = 0, ER = 0, EC = 0;  // exercises solved, listened, recorded, compared
  };

  explicit TGestorAlumno(SesionAX& sesion);
  ~TGestorAlumno();
  TGestorAlumno(const TGestorAlumno&) = delete;
  TGestorAlumno& operator=(const TGestorAlumno&) = delete;

  // Study time 0, frames shown 10, every figure 0.
  void Iniciar();

  void ActualizarSituation();
  void ActualizarStudy();
  void ActualizarDictation();
  void ActualizarRoleplay();
  void ActualizarGrammar();
  void ActualizarWriting();
  void ActualizarNewwords();
  void ActualizarSpeaking();
  // The update of part 0-7 (others: nothing).
  void ActualizarParte(uint8_t parte);
  // The eight updates, then the study time.
  void ActualizarAuditoriaUnit();

  // Saves the audit to one file; nothing in navigation mode (true). False
  // when the save failed or the audit is refused this session.
  bool GuardarAuditoria(const char* path);
  // Saves "S:\C%03u\AUDIT.BKP", then "S:\C%03u\AUDIT.ALU", the same bytes
  // (GuardarFicheros); a failure shows one box when `caja`. Once both are
  // written, the kept sessions this one brought in and its own kept copy
  // are removed.
  bool GuardarAuditoriaUnidad(uint8_t unidad, bool caja = true);
  // The unit's backup, then its main file, each with `guardar`: a failure
  // stops there, but for a local store's backup (a local write is whole by
  // itself, so the main file is written all the same). True with the main
  // file written; the store is then known to hold the audit.
  static bool GuardarFicheros(TEHDDClient& ehdd, uint8_t unidad,
                              const std::function<bool(const char*)>& guardar);
  // Kept sessions were brought in at the load: the loader saves at once.
  bool HayConservadasFusionadas() const { return !fusionadas_.empty(); }
  // Removes the kept sessions brought in (their work is in the store, or in
  // this session's own kept copy).
  void BorrarConservadasFusionadas();
  // The load's box for an audit that could not be read from its store.
  const char* TextoNoLeida();

  // Reads one file whole, checks it against the documents and, only when it
  // serves, applies it.
  int16_t LeerAuditoria(const char* path);
  // Reads the unit's main file and its backup and applies the one that
  // serves (the backup when it is the newer; the main file read whole
  // whatever became of its backup), or the unit's pending local copy when
  // it is newer than both; shows the box the outcome needs and refuses the
  // audit (keeping the session) when a file could not be read or did not
  // match. A read the load's stop cut short refuses it without keeping.
  Origen LeerAuditoriaUnidad(uint8_t unidad);

  // One animation frame shown (from any thread).
  void SumarFrameMostrado() { frames_.fetch_add(1, std::memory_order_relaxed); }

  bool AuditoriaRechazada() const { return rechazada_.load(); }
  // Nothing of the audit is written this session.
  void RechazarAuditoria() { rechazada_.store(true); }
  // Nothing is written over the store, but the session's work is kept in a
  // local copy of its own and the close says the session was not saved.
  void ConservarSinGuardar() {
    rechazada_.store(true);
    conservar_.store(true);
  }
  bool SesionConservada() const { return conservar_.load(); }
  // The unit's pending local copy is an earlier session's that this one
  // did not continue: this session's copy must not take its place.
  bool CopiaPendienteAjena() const { return copia_ajena_.load(); }
  // The session's records began from a fresh audit (no file, no copy and
  // no kept session that carried on from another brought in): a kept copy
  // of it adds to the stored records.
  bool EmpezoDeCero() const;
  // False (and the session kept, not saved) when the session began with no
  // audit file and the unit's main file opens now (a refusal at the start
  // was taken for an absence), or cannot be opened for another cause than
  // its absence. Caller holds the audit lock.
  bool PuedeEscribirStore(uint8_t unidad);
  Origen OrigenAuditoria() const { return origen_; }
  // This session's kept copy (a session rewrites its own, never another's).
  const std::string& CopiaConservada() const { return copia_conservada_; }
  void FijarCopiaConservada(std::string path) { copia_conservada_ = std::move(path); }

  CabeceraAuditoria Cabecera() const;
  uint8_t Progreso(uint8_t parte) const { return parte < 8 ? cabecera_.progreso[parte] : 0; }
  uint16_t Errores(uint8_t parte) const { return parte < 8 ? cabecera_.errores[parte] : 0; }
  uint16_t Respuestas(uint8_t parte) const { return parte < 8 ? cabecera_.respuestas[parte] : 0; }

  // The record a save writes now, and its bytes (taken in one copy).
  AuditoriaUnit Construir();
  std::string Bytes();

  static Estadisticas EstadisticasDocumento(const AuditoriaDocumento& auditoria);

 private:
  Estadisticas EstadisticasParte(uint8_t parte);
  // Errors and answers of the part's document into the head.
  void ContadoresDocumento(uint8_t parte);
  // `unidad` (0: none) marks the audit known in the store; `bytes` (may be
  // null) gets the file's bytes.
  int16_t CargarFichero(const char* path, AuditoriaUnit* auditoria, uint8_t unidad = 0,
                        std::string* bytes = nullptr);
  // CargarFichero, tried again until `limite` (a tick) while the file could
  // not be read.
  int16_t CargarConReintento(const char* path, AuditoriaUnit* auditoria, uint8_t unidad,
                             std::string* bytes, uint32_t limite);
  // The store's S letter is served from a local folder.
  bool StoreLocal();
  // Keeps the files that did not match beside them in the store; false when
  // one could not be kept.
  bool ApartarDiscrepantes(uint8_t unidad, int16_t a, const std::string& bytes_a, int16_t b,
                           const std::string& bytes_b);
  // The unit's kept sessions that fit, brought into `base`.
  void FusionarConservadas(uint8_t unidad, AuditoriaUnit& base);
  void Aplicar(const AuditoriaUnit& auditoria);
  bool Guardar(const char* path, const std::string& bytes);
  // The load's stop was asked (a read it cut short is no refusal).
  bool CargaParada() const;
  // The audit's sound and exercise counts against the loaded documents'.
  DiferenciaCuentas CompararConDocumentos(const AuditoriaUnit& auditoria) const;
  // The unit's pending local copy, when it serves and is not older than
  // the store's audit `tiempo` (-1: none), into `base`; true when taken.
  bool AplicarCopiaLocal(uint8_t unidad, int64_t tiempo, AuditoriaUnit& base);
  Origen LeerFicherosUnidad(uint8_t unidad);

  SesionAX& sesion_;
  CabeceraAuditoria cabecera_;
  std::atomic<uint32_t> frames_{0};
  std::atomic<bool> rechazada_{false};
  std::atomic<bool> conservar_{false};
  std::atomic<bool> copia_ajena_{false};
  Origen origen_ = Origen::kNueva;
  std::string copia_conservada_;
  // The load found both files absent (a first study, or the pending copy
  // over them): the store is checked again before the first write.
  bool store_vacio_ = false;
  // An open the server refused, of an audit the store is known to hold.
  bool ausencia_dudosa_ = false;
  // Kept sessions brought in at the load, removed once saved.
  std::vector<std::string> fusionadas_;
  bool fusionada_continuada_ = false;
};
