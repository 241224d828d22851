#include "player/ServerEHDD.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Checksums.h"
#include "ehdd/TEHDDCache.h"
#include "ehdd/TEHDDClient.h"
#include "platform/FileIo.h"
#include "platform/TempFolder.h"
#include "player/AuditoriaUnit.h"
#include "player/InterfaceAXSesion.h"
#include "player/TGestorAlumno.h"
#include "player/ThreadCargaUnit.h"

static_assert(kBytesAuditoriaMinima ==
                  AuditoriaUnit::kBytesMagia + AuditoriaUnit::kBytesCabecera +
                      8 * (AuditoriaUnit::kBytesEtiquetaParte + 2 * AuditoriaUnit::kBytesEtiqueta +
                           2 * sizeof(uint16_t)) +
                      AuditoriaUnit::kBytesEtiqueta + AuditoriaUnit::kBytesRolPlay,
              "the smallest audit file");

namespace {

constexpr uint32_t kTrozo = 16384;

// A file of the session's copy name; "" before the session named it.
std::string Fichero(const std::string& nombre, const std::string& resto) {
  const std::string carpeta = CarpetaCache();
  if (nombre.empty() || carpeta.empty()) return std::string();
  return carpeta + nombre + resto;
}

std::string SufijoUnidad(uint8_t unidad) {
  return FormatoF("_U%03u", static_cast<unsigned>(unidad));
}

// The unit a ".QOL" names: 1-255, else 0.
uint8_t UnidadDe(const std::string& qol) {
  std::string bytes;
  if (platform::ReadFileStart(qol, 32, bytes) != platform::ReadStatus::kRead) return 0;
  bytes.push_back('\0');
  const long valor = std::strtol(bytes.c_str(), nullptr, 10);
  return valor > 0 && valor <= 255 ? static_cast<uint8_t>(valor) : 0;
}

// A whole local file, at most `limite` bytes; false when it cannot be read
// or is larger.
bool LeerLocal(const std::string& path, size_t limite, std::string& bytes) {
  return !path.empty() &&
         platform::ReadWholeFile(path, limite, bytes) == platform::ReadStatus::kRead;
}

bool Existe(const std::string& path) {
  return !path.empty() && platform::IsRegularFile(path);
}

// Removes a file; one that is not there counts as removed.
bool Borrar(const std::string& path) {
  if (path.empty()) return true;
  return platform::CurrentFileOps().unlink(path) == 0 || errno == ENOENT;
}

// The lock of the student store this process holds.
platform::FileLock& CerrojoAlumno() {
  static platform::FileLock* cerrojo = new platform::FileLock();
  return *cerrojo;
}

std::string Minusculas(std::string texto) {
  for (char& c : texto) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return texto;
}

// The student name as a relative local path ('\' written as '/').
std::string AlumnoLocal() {
  std::string ruta = Motor().sesion.nombre_alumno;
  for (char& c : ruta) {
    if (c == '\\') c = '/';
  }
  return ruta;
}

std::string RutaStore(uint8_t unidad, bool copia) {
  return FormatoF("S:\\C%03u\\%s", unidad, copia ? "AUDIT.BKP" : "AUDIT.ALU");
}

bool TerminaEn(const std::string& nombre, const char* extension) {
  const size_t n = std::strlen(extension);
  if (nombre.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char a = nombre[nombre.size() - n + i];
    const char b = extension[i];
    if ((a >= 'a' && a <= 'z' ? a - 32 : a) != b) return false;
  }
  return true;
}

}  // namespace

std::string CarpetaCache() {
  const std::string temp = platform::TempFolder();
  return temp.empty() ? std::string() : temp + "eHDD/";
}

std::string RutaCachePropiedad() {
  const std::string temp = platform::TempFolder();
  return temp + "eHDD";
}

void InterfaceAXServerEHDD(const std::string& ip, const std::string& ip_utf8, int32_t portc,
                           int32_t portd) {
  MotorAX& motor = Motor();
  CanalServerEHDD& canal = motor.canal;
  const uint16_t codigo = static_cast<uint16_t>(portd);
  const uint16_t puerto = static_cast<uint16_t>(portc);
  TrazarF(kTraceInterfaz, "InterfaceAXServerEHDD %u.", codigo);
  // A host longer than its field is not kept.
  auto servidor = [&]() -> std::string {
    if (ip.size() <= CanalServerEHDD::kMaxServidor) return ip;
    OSAL::Trace(kTraceError, "ServerEHDD: el servidor no cabe en su campo.");
    return std::string();
  };
  switch (codigo) {
    case 1024: {
      SesionAX& sesion = motor.sesion;
      std::lock_guard<CriticalSection> lock(sesion.cerrojo_auditoria);
      // Only the audit of a unit whose stored audit has been read: a copy of
      // one not read yet (a load still running, a session after a restart)
      // would replace the learner's audit at the next start.
      ThreadCargaUnit* carga = sesion.carga_unit;
      if (sesion.Unit().activa.load() == 0 || sesion.alumno == nullptr || carga == nullptr ||
          !carga->AuditoriaCargada()) {
        OSAL::Trace(kTraceError, "ServerEHDD 1024 sin auditoria leida: no se copia.");
        break;
      }
      sesion.alumno->ActualizarAuditoriaUnit();
      // A session that may not write over the store leaves no copy that
      // the next start would upload.
      if (sesion.alumno->PuedeEscribirStore(sesion.unidad.load())) GuardarCopiaLocalAuditoria();
      break;
    }
    case 2323:
      break;
    case 3232:
      canal.raiz_local = ip_utf8;
      canal.modo_local = puerto != 0 ? 1 : 0;
      break;
    case 4242:
      motor.sesion.solo_stores.store(puerto != 0 ? 1 : 0);
      break;
    case 5252:
      VaciarCarpetaCache();
      break;
    case 6002:
      canal.sin_guardar_auditoria = 1;
      canal.servidor = servidor();
      canal.puerto = puerto;
      break;
    case 6003:
      canal.etiqueta = ip.empty() ? std::string() : "[T" + ip;
      break;
    default:
      canal.sin_guardar_auditoria = 0;
      canal.nombre_cache = CacheName(motor.sesion.nombre_alumno.c_str());
      canal.servidor = servidor();
      canal.puerto = puerto;
      break;
  }
}

void VaciarCarpetaCache() {
  const std::string carpeta = CarpetaCache();
  if (carpeta.empty()) return;
  std::string slots;
  if (Motor().cache_iniciada) {
    TEHDDCache* cache = TEHDDCache::Instance();
    if (cache->persistente()) slots = cache->slots().path();
  }
  const platform::FileOps& ops = platform::CurrentFileOps();
  for (const std::string& nombre : platform::RegularFilesIn(carpeta)) {
    // A session's lock file stays: removed, the next session would lock a
    // new file beside the one still held.
    if (TerminaEn(nombre, ".QOL") || TerminaEn(nombre, ".QOR") || TerminaEn(nombre, ".QOS") ||
        TerminaEn(nombre, ".LCK"))
      continue;
    const std::string path = carpeta + nombre;
    if (!slots.empty() && path == slots) continue;
    ops.unlink(path);
  }
}

void NombrarCopiaLocal() {
  MotorAX& motor = Motor();
  CanalServerEHDD& canal = motor.canal;
  std::string ubicacion;
  if (canal.modo_local) {
    const std::string real = platform::RealPath(canal.raiz_local);
    ubicacion = "local:" + (real.empty() ? canal.raiz_local : real);
  } else {
    ubicacion = "server:" + Minusculas(canal.servidor) + ":";
  }
  const std::string alumno = CacheName(motor.sesion.nombre_alumno.c_str()) + "_";
  canal.nombre_copia_alternativa.clear();
  if (canal.modo_local) {
    canal.nombre_copia = alumno + CacheName(ubicacion.c_str());
    return;
  }
  canal.nombre_copia = alumno + CacheName((ubicacion + std::to_string(canal.puerto)).c_str());
  if (canal.puerto != motor.puerto_alternativo) {
    canal.nombre_copia_alternativa =
        alumno + CacheName((ubicacion + std::to_string(motor.puerto_alternativo)).c_str());
  }
}

std::string RutaCerrojoAlumno() {
  const CanalServerEHDD& canal = Motor().canal;
  if (canal.nombre_copia.empty()) return std::string();
  if (!canal.modo_local) {
    // The host alone: a session that reached the server on its alternate
    // port holds the same store.
    const std::string servidor = "server:" + Minusculas(canal.servidor);
    return Fichero(
        CacheName(Motor().sesion.nombre_alumno.c_str()) + "_" + CacheName(servidor.c_str()),
        ".LCK");
  }
  const std::string raiz = platform::RealPath(canal.raiz_local);
  if (raiz.empty()) return std::string();
  return raiz + (raiz.back() == '/' ? "" : "/") + AlumnoLocal() + "/work.lck";
}

SesionAlumno TomarSesionAlumno() {
  MotorAX& motor = Motor();
  NombrarCopiaLocal();
  platform::FileLock& cerrojo = CerrojoAlumno();
  const std::string ruta = RutaCerrojoAlumno();
  if (cerrojo.held() && cerrojo.path() == ruta) return SesionAlumno::kTomada;
  cerrojo.Release();
  // The folder the lock file lives in.
  bool carpeta = false;
  if (!ruta.empty()) {
    if (motor.canal.modo_local) {
      carpeta =
          platform::MakeFoldersUnder(platform::RealPath(motor.canal.raiz_local), AlumnoLocal());
    } else {
      const std::string cache = CarpetaCache();
      carpeta = platform::PrivateFolder(cache.substr(0, cache.size() - 1));
    }
  }
  const platform::FileLock::Result r =
      carpeta ? cerrojo.Take(ruta) : platform::FileLock::Result::kFailed;
  switch (r) {
    case platform::FileLock::Result::kTaken:
      return SesionAlumno::kTomada;
    case platform::FileLock::Result::kBusy:
      TrazarF(kTraceError, "Sesion ya abierta sobre %s.", ruta.c_str());
      return SesionAlumno::kOcupada;
    case platform::FileLock::Result::kFailed:
      break;
  }
  TrazarF(kTraceError, "Sin cerrojo de sesion (%s): la sesion sigue sin el.", ruta.c_str());
  return SesionAlumno::kSinCerrojo;
}

void SoltarSesionAlumno() {
  CerrojoAlumno().Release();
}

std::string RutaCopiaLocal(uint8_t unidad, const char* extension) {
  return Fichero(Motor().canal.nombre_copia, SufijoUnidad(unidad) + extension);
}

namespace {

// What may be written now: false with nothing to write, true in navigation
// mode (nothing is written then either).
bool CopiaPosible(bool& navegacion) {
  MotorAX& motor = Motor();
  SesionAX& sesion = motor.sesion;
  navegacion = false;
  if (motor.canal.sin_guardar_auditoria) return false;
  if (sesion.alumno == nullptr || sesion.unidad.load() == 0) return false;
  if (sesion.modo_navegacion.load() != 0) {
    navegacion = true;
    return true;
  }
  const std::string carpeta = CarpetaCache();
  return !carpeta.empty() && platform::PrivateFolder(carpeta.substr(0, carpeta.size() - 1)) &&
         !motor.canal.nombre_copia.empty();
}

// A kept copy's name no file has yet ("" when none is left).
std::string NombreConservado(uint8_t unidad, bool desde_cero) {
  const std::string base = RutaCopiaLocal(unidad, "");
  if (base.empty()) return std::string();
  for (int k = 1; k < 10000; ++k) {
    const std::string qor = base + FormatoF(desde_cero ? "_K%d.QOR" : "_KC%d.QOR", k);
    struct stat st;
    if (platform::CurrentFileOps().stat(qor, &st) != 0 && errno == ENOENT) return qor;
  }
  return std::string();
}

// A pending copy the store must not take (the store's audit is the newer)
// becomes a kept one: its ".QOR" goes first, so a cut leaves a ".QOL" with
// no ".QOR", which is no pending copy. It carried on from an earlier audit.
void ApartarCopia(const CopiaLocalAuditoria& copia) {
  const std::string destino = NombreConservado(copia.unidad, false);
  if (destino.empty() || platform::CurrentFileOps().rename(copia.qor, destino) != 0) return;
  Borrar(copia.qol);
  TrazarF(kTraceError, "Copia local de la unit %03u mas antigua que el servidor: conservada en %s.",
          copia.unidad, destino.c_str());
}

// The store's main file is a whole audit with more study time than the
// copy: the copy is not the learner's latest work there. Both records are
// given back.
bool StoreMasNuevo(const CopiaLocalAuditoria& copia, const std::string& descargada,
                   AuditoriaUnit& de_store, AuditoriaUnit& de_copia) {
  std::string local;
  if (!LeerLocal(copia.qor, AuditoriaUnit::kMaxBytes, local)) return false;
  return AuditoriaUnit::DesdeBytes(descargada, &de_store).estado == LecturaAuditoria::kEntera &&
         AuditoriaUnit::DesdeBytes(local, &de_copia).estado == LecturaAuditoria::kEntera &&
         de_store.cabecera.tiempo_estudio > de_copia.cabecera.tiempo_estudio;
}

// The file of the mark that the store holds the unit's audit, under a name.
std::string Marca(const std::string& nombre, uint8_t unidad) {
  return Fichero(nombre, SufijoUnidad(unidad) + ".QOS");
}

}  // namespace

bool GuardarCopiaConservada() {
  bool navegacion = false;
  if (!CopiaPosible(navegacion)) return false;
  if (navegacion) return true;
  SesionAX& sesion = Motor().sesion;
  TGestorAlumno* alumno = sesion.alumno;
  const uint8_t unidad = sesion.unidad.load();
  // The session's own kept copy, or a name no earlier one has: none of
  // another session is ever replaced.
  std::string qor = alumno->CopiaConservada();
  if (qor.empty()) qor = NombreConservado(unidad, alumno->EmpezoDeCero());
  if (!qor.empty() && platform::WriteFileAtomically(qor, alumno->Bytes(), 0600)) {
    alumno->FijarCopiaConservada(qor);
    // It holds the kept sessions this one brought in.
    alumno->BorrarConservadasFusionadas();
    TrazarF(kTraceError, "Sesion de la unit %03u conservada en %s.", unidad, qor.c_str());
    return true;
  }
  OSAL::Trace(kTraceError, "No se ha podido conservar la sesion en una copia local.");
  return false;
}

bool GuardarCopiaLocalAuditoria() {
  MotorAX& motor = Motor();
  SesionAX& sesion = motor.sesion;
  bool navegacion = false;
  if (!CopiaPosible(navegacion)) return false;
  if (navegacion) return true;
  TGestorAlumno* alumno = sesion.alumno;
  if (alumno->AuditoriaRechazada()) return false;
  const uint8_t unidad = sesion.unidad.load();
  // An earlier session's pending copy of this unit stays as it is.
  if (alumno->CopiaPendienteAjena()) {
    const std::vector<CopiaLocalAuditoria> copias = CopiasLocalesPendientes();
    if (std::any_of(copias.begin(), copias.end(),
                    [unidad](const CopiaLocalAuditoria& c) { return c.unidad == unidad; })) {
      return GuardarCopiaConservada();
    }
  }
  const std::string qol = RutaCopiaLocal(unidad, ".QOL");
  const std::string qor = RutaCopiaLocal(unidad, ".QOR");
  // The old unit number goes first: from here on a cut leaves no pending
  // copy until both new files are whole.
  if (!Borrar(qol)) return false;
  if (!platform::WriteFileAtomically(qor, alumno->Bytes(), 0600)) {
    OSAL::Trace(kTraceError, "No se ha podido escribir la copia local de la auditoria.");
    return false;
  }
  std::string numero = std::to_string(unidad);
  numero.push_back('\0');
  if (!platform::WriteFileAtomically(qol, numero, 0600)) {
    OSAL::Trace(kTraceError, "No se ha podido escribir la copia local de la auditoria.");
    return false;
  }
  // The pending copy holds the kept sessions this one brought in: left
  // beside it, they would be brought in a second time.
  alumno->BorrarConservadasFusionadas();
  return true;
}

std::vector<CopiaLocalAuditoria> CopiasLocalesPendientes() {
  std::vector<CopiaLocalAuditoria> copias;
  const CanalServerEHDD& canal = Motor().canal;
  const std::string carpeta = CarpetaCache();
  if (canal.sin_guardar_auditoria || canal.nombre_copia.empty() || carpeta.empty()) return copias;
  const std::vector<std::string> ficheros = platform::RegularFilesIn(carpeta);
  auto anadir = [&](const std::string& qol, const std::string& qor, uint8_t unidad_nombre) {
    const uint8_t unidad = UnidadDe(carpeta + qol);
    if (unidad == 0 || !Existe(carpeta + qor)) return;
    // A copy named with a unit holds that unit only.
    if (unidad_nombre != 0 && unidad != unidad_nombre) return;
    copias.push_back({unidad, carpeta + qol, carpeta + qor});
  };
  for (const std::string* nombre : {&canal.nombre_copia, &canal.nombre_copia_alternativa}) {
    if (nombre->empty()) continue;
    // The single copy of an earlier version.
    if (Existe(carpeta + *nombre + ".QOL")) anadir(*nombre + ".QOL", *nombre + ".QOR", 0);
    const std::string prefijo = *nombre + "_U";
    for (const std::string& f : ficheros) {
      // "<name>_U<nnn>.QOL"
      if (f.size() != prefijo.size() + 7 || f.compare(0, prefijo.size(), prefijo) != 0 ||
          f.compare(prefijo.size() + 3, 4, ".QOL") != 0)
        continue;
      const std::string digitos = f.substr(prefijo.size(), 3);
      if (digitos.find_first_not_of("0123456789") != std::string::npos) continue;
      const int unidad = std::atoi(digitos.c_str());
      if (unidad < 1 || unidad > 255) continue;
      anadir(f, f.substr(0, f.size() - 4) + ".QOR", static_cast<uint8_t>(unidad));
    }
  }
  std::stable_sort(copias.begin(), copias.end(),
                   [](const CopiaLocalAuditoria& a, const CopiaLocalAuditoria& b) {
                     return a.unidad < b.unidad;
                   });
  return copias;
}

bool HayCopiaLocalAuditoria(uint8_t& unidad) {
  const std::vector<CopiaLocalAuditoria> copias = CopiasLocalesPendientes();
  unidad = copias.empty() ? 0 : copias.front().unidad;
  return !copias.empty();
}

bool LeerCopiaLocalPendiente(uint8_t unidad, std::string& bytes) {
  bytes.clear();
  for (const CopiaLocalAuditoria& c : CopiasLocalesPendientes()) {
    if (c.unidad != unidad) continue;
    // This session's own name first: it is the one written next.
    if (c.qor == RutaCopiaLocal(unidad, ".QOR") || bytes.empty()) {
      std::string leidos;
      if (LeerLocal(c.qor, AuditoriaUnit::kMaxBytes, leidos)) bytes = std::move(leidos);
    }
  }
  return !bytes.empty();
}

LecturaStore DescargarAuditoria(uint8_t unidad, bool copia, std::string& bytes) {
  bytes.clear();
  TEHDDClient* ehdd = Motor().sesion.ehdd;
  if (ehdd == nullptr) return LecturaStore::kIlegible;
  TFicheroEHDD* fichero = nullptr;
  try {
    fichero = ehdd->Abrir(RutaStore(unidad, copia).c_str(), 0);
  } catch (const std::string& texto) {
    TrazarF(kTraceError, "DescargarAuditoria: %s", texto.c_str());
    return LecturaStore::kIlegible;
  }
  if (fichero == nullptr) {
    return TEHDDClient::UltimoFalloApertura() == TEHDDClient::FalloApertura::kAusente &&
                   !AusenciaDudosa(unidad)
               ? LecturaStore::kAusente
               : LecturaStore::kIlegible;
  }
  bool entero = true;
  try {
    uint32_t longitud = 0, resto = 0;
    ehdd->Size(fichero, longitud, resto);
    if (longitud > AuditoriaUnit::kMaxBytes) {
      entero = false;
    } else {
      std::vector<char> trozo(kTrozo);
      while (bytes.size() < longitud) {
        const uint32_t pedir =
            std::min<uint32_t>(kTrozo, longitud - static_cast<uint32_t>(bytes.size()));
        const uint32_t leidos = ehdd->Leer(trozo.data(), 1, pedir, fichero);
        if (leidos == 0) {
          entero = false;
          break;
        }
        bytes.append(trozo.data(), std::min(leidos, pedir));
      }
    }
  } catch (const std::string& texto) {
    TrazarF(kTraceError, "DescargarAuditoria: %s", texto.c_str());
    entero = false;
  }
  try {
    ehdd->Cerrar(fichero);
  } catch (const std::string&) {
  }
  NotarAuditoriaEnStore(unidad);
  if (!entero) bytes.clear();
  return entero ? LecturaStore::kLeida : LecturaStore::kIlegible;
}

void NotarAuditoriaEnStore(uint8_t unidad, bool reiniciar_cuenta) {
  const CanalServerEHDD& canal = Motor().canal;
  if (canal.modo_local) return;
  const std::string marca = Marca(canal.nombre_copia, unidad);
  std::string cuenta;
  if (marca.empty() || (LeerLocal(marca, 16, cuenta) &&
                        (!reiniciar_cuenta || std::strtol(cuenta.c_str(), nullptr, 10) == 0)))
    return;
  if (!platform::WriteFileAtomically(marca, "0", 0600)) {
    OSAL::Trace(kTraceError, "No se ha podido marcar la auditoria como guardada en el servidor.");
  }
}

namespace {

// The mark of the unit under this store's names ("" when there is none).
std::string MarcaExistente(uint8_t unidad) {
  const CanalServerEHDD& canal = Motor().canal;
  if (canal.modo_local) return std::string();
  for (const std::string* nombre : {&canal.nombre_copia, &canal.nombre_copia_alternativa}) {
    const std::string marca = nombre->empty() ? std::string() : Marca(*nombre, unidad);
    if (Existe(marca)) return marca;
  }
  return std::string();
}

}  // namespace

bool AusenciaDudosa(uint8_t unidad) {
  return !MarcaExistente(unidad).empty();
}

void ContarAusenciaDudosa(uint8_t unidad) {
  const std::string marca = MarcaExistente(unidad);
  if (marca.empty()) return;
  std::string cuenta;
  LeerLocal(marca, 16, cuenta);
  const long vistas = std::strtol(cuenta.c_str(), nullptr, 10) + 1;
  if (vistas >= kMaxAusenciasDudosas) {
    TrazarF(kTraceError,
            "La auditoria de la unit %03u sigue sin abrirse: el servidor la ha perdido.", unidad);
    Borrar(marca);
    return;
  }
  platform::WriteFileAtomically(marca, std::to_string(vistas), 0600);
}

std::vector<CopiaConservada> CopiasConservadas(uint8_t unidad) {
  std::vector<CopiaConservada> copias;
  const CanalServerEHDD& canal = Motor().canal;
  const std::string carpeta = CarpetaCache();
  // A session that saves no audit brings none in: they wait for one that does.
  if (canal.sin_guardar_auditoria || carpeta.empty()) return copias;
  const std::vector<std::string> ficheros = platform::RegularFilesIn(carpeta);
  for (const std::string* nombre : {&canal.nombre_copia, &canal.nombre_copia_alternativa}) {
    if (nombre->empty()) continue;
    const std::string prefijo = *nombre + SufijoUnidad(unidad) + "_K";
    for (const std::string& f : ficheros) {
      // "<prefix><k>.QOR" or "<prefix>C<k>.QOR"
      if (f.size() <= prefijo.size() + 4 || f.compare(0, prefijo.size(), prefijo) != 0 ||
          f.compare(f.size() - 4, 4, ".QOR") != 0)
        continue;
      std::string numero = f.substr(prefijo.size(), f.size() - prefijo.size() - 4);
      const bool desde_cero = numero[0] != 'C';
      if (!desde_cero) numero.erase(0, 1);
      if (numero.empty() || numero.find_first_not_of("0123456789") != std::string::npos) continue;
      copias.push_back({carpeta + f, desde_cero});
    }
  }
  std::sort(copias.begin(), copias.end(),
            [](const CopiaConservada& a, const CopiaConservada& b) { return a.qor < b.qor; });
  return copias;
}

bool SubirCopiaLocalAuditoria(const CopiaLocalAuditoria& copia, bool backup) {
  TEHDDClient* ehdd = Motor().sesion.ehdd;
  if (ehdd == nullptr) return false;
  // The copy is read whole before the store file is touched.
  std::string bytes;
  if (!LeerLocal(copia.qor, AuditoriaUnit::kMaxBytes, bytes)) return false;
  if (bytes.size() < kBytesAuditoriaMinima ||
      bytes.compare(0, AuditoriaUnit::kBytesMagia, AuditoriaUnit::kMagia) != 0) {
    OSAL::Trace(kTraceError, "La copia local de la auditoria no es una auditoria: se aparta.");
    platform::CurrentFileOps().rename(copia.qor,
                                      copia.qor.substr(0, copia.qor.size() - 4) + ".BAD");
    Borrar(copia.qol);
    return false;
  }
  try {
    const bool subida = ehdd->SaveFileAtomically(RutaStore(copia.unidad, backup).c_str(), bytes);
    if (subida) NotarAuditoriaEnStore(copia.unidad);
    return subida;
  } catch (const std::string& texto) {
    TrazarF(kTraceError, "SubirCopiaLocalAuditoria: %s", texto.c_str());
    return false;
  }
}

bool CompararCopiaLocal(const CopiaLocalAuditoria& copia, const std::string& descargada) {
  std::string local;
  if (!LeerLocal(copia.qor, AuditoriaUnit::kMaxBytes, local)) return false;
  return local == descargada;
}

bool BorrarCopiasLocales(const CopiaLocalAuditoria& copia) {
  if (!Borrar(copia.qol)) return false;
  Borrar(copia.qor);
  return true;
}

namespace {

// A pending copy older than the store's main file, brought into it: the
// store saved (backup first), then the copy removed. False, the copy set
// aside, when the two do not fit together or the store takes no save.
bool FusionarEnStore(const CopiaLocalAuditoria& copia, AuditoriaUnit& de_store,
                     const AuditoriaUnit& de_copia) {
  TEHDDClient* ehdd = Motor().sesion.ehdd;
  if (ehdd == nullptr || !de_store.Fusionar(de_copia, false)) {
    ApartarCopia(copia);
    return false;
  }
  const std::string bytes = de_store.ABytes();
  const bool guardada = TGestorAlumno::GuardarFicheros(
      *ehdd, copia.unidad, [&](const char* path) { return ehdd->SaveFileAtomically(path, bytes); });
  if (!guardada) return false;
  TrazarF(kTraceEstudio, "Copia local de la unit %03u anterior al servidor: incorporada.",
          copia.unidad);
  BorrarCopiasLocales(copia);
  return true;
}

// The check of one pending copy; `subida` false when the store took no
// upload of it or could not be read for it.
bool SincronizarCopia(const CopiaLocalAuditoria& copia, bool& subida) {
  subida = true;
  TrazarF(kTraceEstudio, "Copia local de la auditoria de la unit %03u pendiente.", copia.unidad);
  for (int intento = 0; intento < 2; ++intento) {
    // Only the main file counts: it is the one the next load reads.
    std::string descargada;
    const LecturaStore lectura = DescargarAuditoria(copia.unidad, false, descargada);
    if (lectura == LecturaStore::kIlegible) {
      // What the store holds is not known: an upload might put older work
      // over newer. The copy waits for a read that succeeds.
      TrazarF(kTraceError, "Auditoria de la unit %03u ilegible en el servidor: la copia espera.",
              copia.unidad);
      subida = false;
      return false;
    }
    const bool leida = lectura == LecturaStore::kLeida;
    if (leida && CompararCopiaLocal(copia, descargada)) {
      // The store holds the copy; a copy that could not be cleared is
      // checked again at the next start.
      BorrarCopiasLocales(copia);
      return true;
    }
    AuditoriaUnit de_store;
    AuditoriaUnit de_copia;
    if (leida && StoreMasNuevo(copia, descargada, de_store, de_copia)) {
      // Uploading it would put the store's later work back.
      return FusionarEnStore(copia, de_store, de_copia);
    }
    subida = SubirCopiaLocalAuditoria(copia, false);
    // A copy set apart as no audit is not tried again.
    if (!subida && !Existe(copia.qor)) break;
  }
  return false;
}

}  // namespace

bool SincronizarCopiaLocalAuditoria() {
  const std::vector<CopiaLocalAuditoria> copias = CopiasLocalesPendientes();
  if (copias.empty()) return false;
  bool todas = true;
  for (const CopiaLocalAuditoria& copia : copias) {
    bool subida = true;
    if (SincronizarCopia(copia, subida)) continue;
    todas = false;
    // A store that took no upload would take none of the next copies
    // either: against a lost server each try costs a whole request time.
    if (!subida && Existe(copia.qor)) break;
  }
  return todas;
}
