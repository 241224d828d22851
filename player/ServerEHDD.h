// The ServerEHDD command channel (its third argument is a port or a command
// code) and the local copies of the learner's audit in the cache folder:
// one per unit, the unit number in "<copy name>_U<nnn>.QOL" and the audit
// file in "<copy name>_U<nnn>.QOR", written before the audit goes to the
// student store and checked against the store afterwards and at the next
// start. Each unit keeps its own pending copy: a session of another unit
// never touches it, and a session of the same unit replaces it only when it
// carried on from it (the loader took the copy as the unit's audit). Every
// pending copy is checked at the start and at the unload; one whose upload
// fails stays. A pair "<copy name>.QOL" + ".QOR" left by an earlier version
// is checked as well.
//
// The copy name is made from the student name and the store the audit
// belongs to (the real path of the local root, or the server's host and
// port), so a copy left pending by one store is only ever checked and
// uploaded by a session of that store; a copy of another store is left for
// its own next session. The same server answers on its alternate port: a
// copy named with that port is checked too. The store's file read back for
// the check is compared in memory.
//
// A pending copy is uploaded only after the store's main file was read:
// absent, or whole and not newer than the copy. One the store could not be
// read for stays pending. One older than the store's main file (more study
// time there) is brought into it (AuditoriaUnit::Fusionar, taking the
// larger of each counter) and the store saved, backup first; it is set
// aside only when the two do not fit together.
//
// A session whose audit was refused (nothing of it goes to the store) is
// kept in "<copy name>_U<nnn>_K<k>.QOR" (it began from a fresh audit) or
// "<copy name>_U<nnn>_KC<k>.QOR" (it carried on from an earlier audit),
// with no ".QOL": it is never uploaded by itself, and never replaced by
// another session. The next load of the unit whose read of the store
// succeeds brings each kept session into the audit it starts from and saves
// it (TGestorAlumno).
//
// A server answers the open of a file it will not serve as it answers one
// it does not have. Once the store is known to hold a unit's audit (this
// machine read or wrote it there: "<copy name>_U<nnn>.QOS"), such an answer
// is taken as a file that could not be read, for at most
// kMaxAusenciasDudosas loads in a row; past them the store is taken as
// emptied.
//
// One study session per student store: the session start takes an
// exclusive lock on a lock file of the store and keeps it until the
// unload has saved and checked the audit. A server's lock is named by its
// host alone: the same server answers on its alternate port.
//
// Order of the copy's files: the old ".QOL" goes first, then ".QOR" and
// ".QOL" are each written to a temporary name, flushed and renamed. So a
// ".QOL" naming a unit always has a whole ".QOR" beside it; a cut anywhere
// leaves either the whole pair or no pending copy.
//
// All of this runs on the host's thread, but for the marks and the kept
// sessions the unit loader reads; the 1024 code and the unload take the
// audit lock around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The channel: ip is the first argument as 8-bit text, ip_utf8 the same
// text in UTF-8 (the 3232 folder is a file-system path).
void InterfaceAXServerEHDD(const std::string& ip, const std::string& ip_utf8, int32_t portc,
                           int32_t portd);

// The cache folder: the temporary folder + "eHDD/" ("" when there is none).
std::string CarpetaCache();
// The cachepath property's text: the cache folder without its last '/'.
std::string RutaCachePropiedad();

// 5252: deletes the regular files directly in the cache folder, except the
// local audit copies ("*.QOL", "*.QOR" in any case), the marks of audits
// known in a store ("*.QOS"), the session lock files ("*.LCK") and the
// block cache's open slot file.
void VaciarCarpetaCache();

// The copy name of the session that starts now (channel's nombre_copia):
// "<CacheName of the student name>_<CacheName of the store's location>",
// the location being "local:" and the real path of the local root, or
// "server:", the host in lower case, ':' and the port. The name with the
// alternate port goes to nombre_copia_alternativa (empty in local mode or
// when the port is the alternate one).
void NombrarCopiaLocal();
// The lock file of the session's student store: in local mode
// "work.lck" beside the student's "work" folder under the local root; in
// server mode "<student>_<CacheName of the host>.LCK" in the cache folder,
// whichever port reaches it. "" when there is none (no copy name, a local
// root that does not resolve).
std::string RutaCerrojoAlumno();

enum class SesionAlumno : uint8_t {
  kTomada,      // this process holds the store's lock
  kOcupada,     // another session of the store holds it
  kSinCerrojo,  // no lock file can be had here; the session goes on without
};
// Names the copy and takes the store's lock (kept when this process already
// holds that same lock; another one it holds is let go first).
SesionAlumno TomarSesionAlumno();
// Lets the store's lock go (the unload, once the audit is saved and checked).
void SoltarSesionAlumno();
// The box shown to a second session of one store.
constexpr const char* kTextoSesionOcupada = "Ya hay una sesion abierta con estos datos de alumno.";

// One local copy: its unit and its two files.
struct CopiaLocalAuditoria {
  uint8_t unidad = 0;
  std::string qol, qor;
};
// The files of this store's copy of a unit ("" before the session named
// its copy).
std::string RutaCopiaLocal(uint8_t unidad, const char* extension);

// Writes the local copy of the loaded unit's audit; false when it cannot
// (no-audit-save flag, no audit manager, the audit refused this session, a
// write that failed; then the unit has no pending copy of this session).
// A unit whose pending copy is an earlier session's that this one did not
// carry on from gets this session's copy kept beside it instead. Nothing in
// navigation mode (true).
bool GuardarCopiaLocalAuditoria();
// Keeps the session's work in a copy never uploaded by itself; true with
// the file written.
bool GuardarCopiaConservada();
// The pending copies of this store, under its name and the alternate
// port's, in unit order (a ".QOL" with a number 1-255 and its ".QOR").
std::vector<CopiaLocalAuditoria> CopiasLocalesPendientes();
// True with the unit of the first pending copy.
bool HayCopiaLocalAuditoria(uint8_t& unidad);
// The ".QOR" of the unit's pending copy, read whole (bounded).
bool LeerCopiaLocalPendiente(uint8_t unidad, std::string& bytes);
// What a read of a store file gave.
enum class LecturaStore : uint8_t {
  kLeida,     // opened and read whole
  kAusente,   // the store does not have it
  kIlegible,  // there, or maybe there, and not read (a lost connection,
              // a time-out, a refusal of a file the store is known to hold)
};
// Reads the store's "S:\C%03u\AUDIT.ALU" (or ".BKP") into `bytes`.
LecturaStore DescargarAuditoria(uint8_t unidad, bool copia, std::string& bytes);

// The store is known to hold the unit's audit (server mode only); the
// count of doubted loads starts again unless `reiniciar_cuenta` is false.
void NotarAuditoriaEnStore(uint8_t unidad, bool reiniciar_cuenta = true);
// An open of the unit's audit that the server refused is no proof that it
// is gone.
bool AusenciaDudosa(uint8_t unidad);
// A load found the known audit absent: counted; past kMaxAusenciasDudosas
// the mark goes and the store is taken as emptied.
void ContarAusenciaDudosa(uint8_t unidad);
constexpr int kMaxAusenciasDudosas = 3;

// A session kept in the cache folder, never uploaded by itself.
struct CopiaConservada {
  std::string qor;
  bool desde_cero = true;  // it began from a fresh audit ("_K<k>"), else "_KC<k>"
};
// The kept sessions of the unit, under this store's name and the alternate
// port's; none with the no-audit-save flag.
std::vector<CopiaConservada> CopiasConservadas(uint8_t unidad);
// Writes the ".QOR" to the store's file; false when the store file cannot
// be written or the copy is not an audit file (it is then renamed ".BAD"
// and its ".QOL" removed, so it is never tried again).
bool SubirCopiaLocalAuditoria(const CopiaLocalAuditoria& copia, bool backup);
// The ".QOR" holds the bytes read from the store.
bool CompararCopiaLocal(const CopiaLocalAuditoria& copia, const std::string& descargada);
// Deletes the ".QOL" first, then the ".QOR": a cut between them leaves no
// pending copy. False when the ".QOL" is still there.
bool BorrarCopiasLocales(const CopiaLocalAuditoria& copia);
// The check of every pending copy: one the store's main file holds is
// deleted; one older than the store's main file is brought into it (or
// kept aside when it does not fit); one the store could not be read for
// stays; otherwise it is uploaded to the main file, at most twice, and
// stays for the next check. After a copy the store took no upload of, or
// could not be read for, the others wait for the next check. True when
// none is left pending.
bool SincronizarCopiaLocalAuditoria();

// The smallest audit file: magic, head, eight empty part sections and the
// role-play block.
constexpr size_t kBytesAuditoriaMinima = 1331;
