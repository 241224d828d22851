/*
 * Runs the sentence audio manager's state machine. Click handlers set estado_, and each end of a
 * sound that TAudio reports goes through FinAudioDeStream or CorteAudioDeStream, which first
 * filter it by generation. FinAudio then dispatches on the current state to count, repaint or
 * start the next sound. Every stateful method takes Bloquear's lock first, and nested calls such
 * as FinAudio into PlayAudio into PlayFichero take it again while it is held. The strings have
 * their own textos_ mutex. Counters are bytes in records the page hands out, and the first count
 * of a record asks the page to update and repaint.
 */
#include "media/TGestorAudio.h"

#include <cstring>

#include "base/OSAL.h"
#include "media/TAudio.h"
#include "media/internal/TrazaAudio.h"

using media_internal::Traza;

namespace {

constexpr int kCategoriaAudio = 33;
constexpr int kCategoriaComparar = 12;
constexpr int kCategoriaAuditoria = 13;
constexpr uint32_t kBlanco = 0xFFFFFF;
// Byte offsets of the listen and compare counters, inside a sentence record (SonidoTratado) and
// inside an exercise record (EjercicioTratado).
constexpr size_t kByteEscuchas = 1;
constexpr size_t kByteComparaciones = 3;
constexpr size_t kByteEscuchasEjercicio = 406;
constexpr size_t kByteComparacionesEjercicio = 408;

// Copies at most maximo characters, stopping at the first NUL, and null gives an empty string. For
// example, a 20-character name with maximo 14 keeps its first 14.
std::string Acotar(const char* texto, size_t maximo) {
  if (texto == nullptr) return std::string();
  return std::string(texto, strnlen(texto, maximo));
}

}  // namespace

// Nulls both callbacks only if ConectarFinAudio ran, so no later end reaches this object through
// the this that the lambdas captured.
TGestorAudio::~TGestorAudio() {
  if (conectado_ && audio_ != nullptr) {
    audio_->SetFinAudio(nullptr);
    audio_->SetCorteAudio(nullptr);
  }
  OSAL::Trace(kTraceModulos, "Terminado TGestorAudio.");
}

void TGestorAudio::SetCarpetas(const char* nativa, const char* segunda, const char* alumno) {
  std::lock_guard<std::mutex> lock(textos_);
  carpeta_nativa_ = Acotar(nativa, kMaxCarpeta);
  carpeta_segunda_ = Acotar(segunda, kMaxCarpeta);
  carpeta_alumno_ = Acotar(alumno, kMaxCarpeta);
}

// Stored under the page lock because BuscarLineaRolePlay calls the hook while holding that lock.
void TGestorAudio::SetHookContadorPaginas(std::function<void(int)> hook) {
  auto lock = Bloquear();
  hook_paginas_ = std::move(hook);
}

void TGestorAudio::ConectarFinAudio() {
  if (audio_ == nullptr) return;
  audio_->SetFinAudio([this](uint32_t generacion) { FinAudioDeStream(generacion); });
  audio_->SetCorteAudio([this](uint32_t generacion) { CorteAudioDeStream(generacion); });
  conectado_ = true;
}

std::string TGestorAudio::NombreFrase() const {
  std::lock_guard<std::mutex> lock(textos_);
  return nombre_frase_;
}

void TGestorAudio::SetNombreFrase(const char* nombre) {
  std::lock_guard<std::mutex> lock(textos_);
  nombre_frase_ = Acotar(nombre, kMaxNombreFrase);
}

std::string TGestorAudio::CarpetaAlumno() const {
  std::lock_guard<std::mutex> lock(textos_);
  return carpeta_alumno_;
}

std::string TGestorAudio::CarpetaNativa() const {
  std::lock_guard<std::mutex> lock(textos_);
  return carpeta_nativa_;
}

std::string TGestorAudio::CarpetaSegunda() const {
  std::lock_guard<std::mutex> lock(textos_);
  return carpeta_segunda_;
}

// Uses the page's lock when a page is attached and propio_ otherwise. The choice is made on each
// call, so attaching or clearing the page changes which lock guards the next operation.
std::unique_lock<CriticalSection> TGestorAudio::Bloquear() {
  return std::unique_lock<CriticalSection>(pagina_ != nullptr ? pagina_->BloqueoPagina() : propio_);
}

// Saturating increment: 254 becomes 255 and 255 stays 255. Callers treat a result of 1 as the
// first count.
uint8_t TGestorAudio::Contar(uint8_t* registro, size_t byte) {
  if (registro == nullptr) return 0;
  if (registro[byte] < 255) ++registro[byte];
  return registro[byte];
}

void TGestorAudio::Repintar() {
  if (pagina_ != nullptr) pagina_->SolicitudRepintar(0, 0, 0, 0);
}

// Restores the defaults, with the native folder back to AUDIO\\. The page lock is taken before
// textos_, which is the order every method that holds both uses.
void TGestorAudio::Iniciar() {
  auto lock = Bloquear();
  estado_.store(kInactivo);
  grabando_.store(0);
  id_frase_.store(0);
  tipo_frase_.store(0);
  std::lock_guard<std::mutex> textos(textos_);
  nombre_frase_.clear();
  carpeta_nativa_ = "AUDIO\\";
  carpeta_segunda_.clear();
  carpeta_alumno_.clear();
}

void TGestorAudio::PlayAudio(const char* nombre, uint8_t carpeta) {
  auto lock = Bloquear();
  // Only folder 1 (native) and folder 2 (second) play, and any other value returns without a
  // trace. For example, "F001" with folder 1 plays CarpetaNativa() + "F001.OGG".
  if (carpeta != 1 && carpeta != 2) return;
  const std::string raiz = carpeta == 1 ? CarpetaNativa() : CarpetaSegunda();
  PlayFichero((raiz + Acotar(nombre, 255) + ".OGG").c_str());
  Traza(kCategoriaAudio, "AUDIO play '%s'.", nombre != nullptr ? nombre : "");
}

// Picks the decoder by the path's last character: G or g goes to the OGG player, R or r to the STR
// player, and anything else plays nothing. The empty check keeps the strlen - 1 index valid.
void TGestorAudio::PlayFichero(const char* path) {
  auto lock = Bloquear();
  if (audio_ == nullptr || path == nullptr || path[0] == '\0') return;
  const char ultimo = path[std::strlen(path) - 1];
  if (ultimo == 'G' || ultimo == 'g') {
    audio_->PlayAudioOGG(path);
  } else if (ultimo == 'R' || ultimo == 'r') {
    audio_->PlayAudioSTR(path);
  }
}

void TGestorAudio::StopAudio() {
  auto lock = Bloquear();
  const uint8_t estado = estado_.load();
  Traza(kCategoriaComparar, "StopAudio en estado %u", estado);
  // Whatever sound is running now, its end (perhaps already waiting for the
  // page lock) no longer drives this manager. In state 0 the sound plays on
  // (the native sentence after a compare), and its end is dropped as well.
  if (audio_ != nullptr) generacion_parada_.store(audio_->Generacion());
  if (estado == kInactivo) return;
  const bool role_play =
      estado == kRolePlayEspera || estado == kRolePlayGrabar || estado == kRolePlayAlumno;
  // An armed sentence or exercise forgets its id. A role play is ended before the sound closes.
  if (estado == kFraseArmada || estado == kEjercicioArmado) {
    id_frase_.store(0);
  } else if (estado == kCompararAlumno) {
    OSAL::Trace(kCategoriaComparar, "StopAudio cuando estamos comparando frase.");
  } else if (role_play) {
    FinRolePlay();
  }
  if (audio_ != nullptr) audio_->CloseAudio();
  estado_.store(kInactivo);
  grabando_.store(0);
  if (pagina_ != nullptr) pagina_->LimpiarPulsacion();
  // Only a role play refreshes the page, since FinRolePlay changed its icon and buttons.
  if (role_play && pagina_ != nullptr) {
    pagina_->SolicitudActualizarPagina();
    Repintar();
  }
  OSAL::Trace(kCategoriaComparar, "StopAudio realizado correctamente.");
}

void TGestorAudio::FinAudioDeStream(uint32_t generacion) {
  // Example: a stop while generation 7 plays stores 7, so the late end of 7 is dropped even if
  // nothing newer started. With no audio_, every end passes.
  auto lock = Bloquear();
  // A click may have started another sound while this end waited for the
  // page lock (that one's own end follows), or stopped this one and set up
  // something new that the end must not drive.
  if (audio_ != nullptr &&
      (audio_->Generacion() != generacion || generacion_parada_.load() == generacion)) {
    return;
  }
  FinAudio();
}

void TGestorAudio::CorteAudioDeStream(uint32_t generacion) {
  auto lock = Bloquear();
  if (audio_ != nullptr &&
      (audio_->Generacion() != generacion || generacion_parada_.load() == generacion)) {
    return;
  }
  Traza(kCategoriaAudio, "AUDIO cortado: el dispositivo de audio se ha perdido.");
  // StopAudio takes the lock again while this holds it. It stores this generation as stopped, so
  // an ordinary end of the same generation that arrives later is dropped.
  StopAudio();
}

void TGestorAudio::FinAudio() {
  auto lock = Bloquear();
  // Runs on every end, whatever the state.
  if (pagina_ != nullptr) pagina_->ActivarTiempo();
  switch (estado_.load()) {
    // Counts a listen on the page's current sound, and only the first listen refreshes the page.
    // Without a page the break leaves the state unchanged.
    case kFraseNativa: {
      if (pagina_ == nullptr) break;
      const uint16_t id = pagina_->SonidoActual();
      const uint8_t escuchas = Contar(pagina_->SonidoTratado(id), kByteEscuchas);
      if (escuchas == 1) {
        pagina_->SolicitudActualizarPagina();
        Repintar();
      }
      estado_.store(kInactivo);
      Traza(kCategoriaAuditoria, "Auditoria - Frase Audio '%s', ID:%u escuchada %u veces.",
            NombreFrase().c_str(), id, escuchas);
      break;
    }
    case kFraseArmada:
      if (pagina_ != nullptr) pagina_->TratarCIUFraseAudioNormal();
      break;
    // The student's recording has ended, so the native sentence plays next: from the second folder
    // for a private sentence, otherwise from the native folder. ContarComparacion sets state 0
    // straight away, so the native sound plays while idle and its end falls to default.
    case kCompararAlumno: {
      // In navigation mode the compare stays here until the next stop.
      if (pagina_ != nullptr && pagina_->ModoNavegacion()) break;
      const std::string nombre = NombreFrase();
      Traza(kCategoriaComparar, "Comparar -> Audio Nativo '%s'", nombre.c_str());
      estado_.store(kCompararNativa);
      PlayAudio(nombre.c_str(), tipo_frase_.load() == kTipoFrasePrivada ? 2 : 1);
      ContarComparacion();
      break;
    }
    case kEjercicio:
      ContarEscuchaEjercicio();
      break;
    case kEjercicioArmado:
      if (pagina_ != nullptr) pagina_->TratarCIUEjercicioEscrito();
      break;
    // In a role play, the end of the line before the student's turn starts the student's
    // recording, and the other two states move on to the next line.
    case kRolePlayEspera:
      IniciarLineaAlumno();
      break;
    case kRolePlayGrabar:
      PlayRolePlayGrabar();
      break;
    case kRolePlayAlumno:
      PlayRolePlayAlumno();
      break;
    case kRespuesta:
      PintarRespuesta();
      break;
    default:
      break;
  }
}

// Plays CarpetaAlumno() + name + ".STR". Its end arrives in kCompararAlumno, where FinAudio
// follows it with the native sentence.
void TGestorAudio::IniciarComparar() {
  auto lock = Bloquear();
  const std::string path = CarpetaAlumno() + NombreFrase() + ".STR";
  Traza(kCategoriaComparar, "Start Comparar -> Audio Alumno '%s'", path.c_str());
  estado_.store(kCompararAlumno);
  if (audio_ != nullptr) audio_->PlayAudioSTR(path.c_str());
}

void TGestorAudio::ContarComparacion() {
  auto lock = Bloquear();
  uint8_t comparaciones = 0;
  if (pagina_ != nullptr) {
    const uint16_t id = id_frase_.load();
    const uint8_t tipo = tipo_frase_.load();
    // Sentence kinds 1 and 3 count in the sound record, and kind 4 counts at offset 408 of the
    // exercise record. Any other kind leaves 0, so there is no refresh. The record is looked up by
    // id_frase_, not by SonidoActual as in the listen counts.
    if (tipo == kTipoFrase || tipo == kTipoFrasePrivada) {
      comparaciones = Contar(pagina_->SonidoTratado(id), kByteComparaciones);
    } else if (tipo == kTipoEjercicio) {
      comparaciones = Contar(pagina_->EjercicioTratado(id), kByteComparacionesEjercicio);
    }
    if (comparaciones == 1) {
      pagina_->SolicitudActualizarPagina();
      Repintar();
    }
  }
  estado_.store(kInactivo);
}

// Counts a listen of a written exercise at offset 406 of the current sound's exercise record.
// Without a page, the trace reports id 0 and 0 listens.
void TGestorAudio::ContarEscuchaEjercicio() {
  auto lock = Bloquear();
  uint16_t id = 0;
  uint8_t escuchas = 0;
  if (pagina_ != nullptr) {
    id = pagina_->SonidoActual();
    escuchas = Contar(pagina_->EjercicioTratado(id), kByteEscuchasEjercicio);
  }
  estado_.store(kInactivo);
  Traza(kCategoriaAuditoria, "Auditoria - Frase Ejercicio escrito '%s', ID:%u escuchada %u veces.",
        NombreFrase().c_str(), id, escuchas);
}

// Takes no lock itself; FinAudio, its caller, holds it.
void TGestorAudio::PintarRespuesta() {
  OSAL::Trace(kTracePulsacionLarga, "Notificacion fin answer frase speaking.");
  if (pagina_ != nullptr) {
    RegionPagina region;
    // Paints only when the page reports an answer region; the repaint and FinRespuesta happen
    // either way.
    if (pagina_->RegionRespuesta(&region)) {
      // Erases what the answer's click wrote, then the button again.
      pagina_->RellenarRect(static_cast<int16_t>(region.right + 4),
                            static_cast<int16_t>(region.top + 1), 529, 18, kBlanco);
      pagina_->PintarPNG("COMUN\\BTNSOLN", static_cast<int16_t>(region.left),
                         static_cast<int16_t>(region.top));
    }
    Repintar();
    pagina_->FinRespuesta();
  }
  estado_.store(kInactivo);
}
