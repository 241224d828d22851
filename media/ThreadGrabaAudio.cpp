/*
 * A background worker that takes the raw audio packets queued in TAudio, compresses each through
 * escritor_ and writes it as a frame of an STR recording. Ejecutar repeats Vuelta; each pass
 * either discards everything on a cancel, compresses one packet, polls for more while recording
 * goes on, or closes the finished file, notifies kFinGrabacion and sleeps. Comprimir starts a new
 * file when a packet of a new generation arrives. Failures are marked per generation in
 * gen_fallo_grabacion_, and fallo_ keeps the message to the first failure of each recording.
 */
#include "media/ThreadGrabaAudio.h"

#include <string>

#include "base/OSAL.h"
#include "ehdd/TEHDDClient.h"
#include "media/TAudio.h"
#include "media/internal/TrazaAudio.h"

using media_internal::Traza;

namespace {
// The poll interval while recording goes on and the queue is empty, also the pause after a thrown
// error.
constexpr uint32_t kEsperaPaqueteMs = 100;
}

const char* const ThreadGrabaAudio::kErrorGrabacion = "No se ha podido grabar el audio.";

bool ThreadGrabaAudio::Crear(OSAL* osal) {
  return ThreadRecord::Crear("ThreadGrabaAudio", "ThreadGrabaAudio creation failed.", osal,
                             [this] { Ejecutar(); });
}

bool ThreadGrabaAudio::Terminar() {
  const bool parado = Parar();
  OSAL::Trace(kTraceModulos, "ThreadGrabaAudio Terminado.");
  return parado;
}

void ThreadGrabaAudio::Ejecutar() {
  while (Estado() == kCorriendo) {
    // Nothing thrown ends the worker: the recording in hand fails, is
    // reported once, and the next one finds the worker as usual.
    try {
      Vuelta();
    } catch (...) {
      Fallar(kErrorGrabacion);
      // compresor_activo_ at 0 tells the other side the worker is idle.
      audio_.compresor_activo_.store(0);
      audio_.AvisarCambio();
      SuspenderThreadFor(kEsperaPaqueteMs);
    }
  }
  CerrarFichero();
}

void ThreadGrabaAudio::Fallar(const char* texto) {
  // Only the first failure of a recording is shown; later ones only mark the generation again.
  const bool primera = !fallo_;
  fallo_ = true;
  audio_.gen_fallo_grabacion_.store(generacion_);
  if (primera && texto != nullptr) audio_.Informar(texto);
}

void ThreadGrabaAudio::Vuelta() {
  const uint8_t estado = audio_.estado_.load(std::memory_order_acquire);
  // On a cancel, queued packets are dropped and the file closed with no end notification.
  if (estado == TAudio::kCancelando) {
    OSAL::Trace(kTraceAudioCrudo, "Cancelada la grabacion de audio a disco.");
    audio_.compresor_activo_.store(0);
    audio_.VaciarPaquetes();
    CerrarFichero();
    en_curso_ = false;
    audio_.AvisarCambio();
    SuspenderThread();
    OSAL::Trace(kTraceAudioCrudo, "ThreadGrabaAudio RESUME.");
    return;
  }
  audio_.compresor_activo_.store(1);
  PaqueteAudio paquete;
  size_t quedan = 0;
  if (audio_.SacarPaquete(&paquete, &quedan)) {
    // quedan + 1 counts the packet just taken along with those left.
    Traza(kTraceAudioCrudo, "Comprimir paquete (%u) de audio RAW.",
          static_cast<unsigned>(quedan + 1));
    Comprimir(paquete);
    return;
  }
  if (estado == TAudio::kGrabando) {
    OSAL::Trace(kTraceAudioCrudo, "Esperando un nuevo paquete de audio RAW para comprimir.");
    SuspenderThreadFor(kEsperaPaqueteMs);
    return;
  }
  // The recording was ended and every packet is written.
  if (en_curso_) {
    const bool cerrado = CerrarFichero();
    OSAL::Trace(kTraceAudioCrudo, "Finalizado el fichero STR.");
    en_curso_ = false;
    // The end is announced only when the close succeeded and this generation was not cancelled.
    if (cerrado && audio_.gen_cancelada_.load() != generacion_) {
      audio_.Notificar(TAudio::kFinGrabacion);
      OSAL::Trace(kTraceNotificador, "Thread Notificaciones despertado -> FIN_GRABACION.");
    }
  }
  audio_.compresor_activo_.store(0);
  audio_.AvisarCambio();
  OSAL::Trace(kTraceAudioCrudo,
              "Nos dormimos porque ya se ha finalizado la compresion de paquetes de audio RAW.");
  SuspenderThread();
  OSAL::Trace(kTraceAudioCrudo, "ThreadGrabaAudio RESUME.");
}

void ThreadGrabaAudio::Comprimir(const PaqueteAudio& paquete) {
  if (!en_curso_ || paquete.generacion != generacion_) {
    // A packet of a new recording: the file of an older one is closed first
    // (it was cancelled or its end timed out).
    if (en_curso_) CerrarFichero();
    const TAudio::Trabajo trabajo = audio_.LeerTrabajo();
    // The packet belongs to a recording the job has moved past, so no file is started for it.
    if (trabajo.generacion != paquete.generacion) return;  // a recording already over
    generacion_ = paquete.generacion;
    en_curso_ = true;
    fallo_ = false;
    audio_.codec_.ReiniciarCodificador();
    escritor_.Iniciar(audio_.ehdd_, trabajo.grabacion, &audio_.codec_);
    // No client or an empty name fails the generation at once; its later packets are dropped by
    // the check below.
    if (audio_.ehdd_ == nullptr || trabajo.grabacion[0] == '\0') fallo_ = true;
  }
  if (fallo_) {
    audio_.gen_fallo_grabacion_.store(generacion_);
    audio_.AvisarCambio();
    return;
  }
  try {
    audio_.HookCompresor();
    if (!escritor_.EscribirTrama(paquete.muestras.data())) {
      Fallar(nullptr);
    } else if (escritor_.tramas() == 1) {
      audio_.gen_fichero_creado_.store(generacion_);
    }
  } catch (const std::string& texto) {
    Fallar(texto.c_str());
  } catch (...) {
    Fallar(kErrorGrabacion);
  }
  audio_.AvisarCambio();
}

bool ThreadGrabaAudio::CerrarFichero() {
  try {
    escritor_.Cerrar();
    // A clean close still reports false when a frame of this recording failed.
    return !fallo_;
  } catch (const std::string& texto) {
    // A close that failed (a server volume lost before its buffer went):
    // the file is no complete recording.
    audio_.gen_fallo_grabacion_.store(generacion_);
    audio_.Informar(texto.c_str());
  } catch (...) {
    audio_.gen_fallo_grabacion_.store(generacion_);
  }
  return false;
}
