// TAudio's side of the device threads: the output and capture callbacks,
// and the queues they share with the workers.
#include <algorithm>
#include <cstring>

#include "base/OSAL.h"
#include "media/TAudio.h"
#include "media/internal/TrazaAudio.h"

using media_internal::Traza;

// Playback trampoline: user is cast to TAudio*. Any exception from Salida is swallowed and the
// whole buffer is zeroed, frames * 2 bytes, one 16-bit sample per frame. The result is 0 in every
// case.
int TAudio::CallbackSalida(const int16_t* /*input*/, int16_t* output, uint32_t frames,
                           uint32_t time_ms, void* user) {
  try {
    static_cast<TAudio*>(user)->Salida(output, frames, time_ms);
  } catch (...) {
    if (output != nullptr) std::memset(output, 0, size_t{frames} * 2);
  }
  return 0;
}

// Capture trampoline: exceptions from Entrada are dropped so none escapes into the device thread,
// and 0 is returned in every case.
int TAudio::CallbackEntrada(const int16_t* input, int16_t* /*output*/, uint32_t frames,
                            uint32_t /*time_ms*/, void* user) {
  try {
    static_cast<TAudio*>(user)->Entrada(input, frames);
  } catch (...) {
  }
  return 0;
}

void TAudio::Salida(int16_t* output, uint32_t frames, uint32_t time_ms) {
  // Stamped before any early return, even when emitting silence. VigilarDispositivo and Cortar
  // treat a gap longer than the stream's SilencioMaximoMs since this stamp as a device that
  // stopped calling back.
  ultimo_callback_ms_.store(MsAhora());
  if (output == nullptr) return;
  const uint32_t propios = frames_.load();
  const uint32_t frecuencia = frecuencia_.load();
  // Length of one loaded buffer in ms, truncated: 1024 frames at 44100 Hz give 1024000 / 44100 =
  // 23. A zero rate yields 0 instead of dividing by zero.
  const uint32_t duracion = frecuencia > 0 ? propios * 1000 / frecuencia : 0;
  const size_t bytes = size_t{frames} * 2;
  const uint8_t estado = estado_.load(std::memory_order_acquire);

  if (estado == kCancelando) {
    // A cancel reports itself; a playback the loader turned into a
    // cancellation is reported here, once.
    if (cancelacion_pendiente_.exchange(0) != 0) {
      // The exchange to 0 lets only the first callback that finds the state cancelling report it.
      // The loader is woken, and AvisarCancelacion(false) is called.
      cargador_.DespertarThread();
      AvisarCancelacion(false);
    }
    callback_activo_.store(0);
    AvisarCambio();
    std::memset(output, 0, bytes);
    return;
  }
  if (estado != kReproduciendo) {
    callback_activo_.store(0);
    OSAL::Trace(kTraceAudioBuffers,
                "Callback de audio emitiendo silencios esperando a que lo paren.");
    std::memset(output, 0, bytes);
    return;
  }

  // Waits at most kEsperaCargaMs on the device thread for the loader's buffer, giving up early if
  // the state leaves kReproduciendo.
  callback_activo_.store(1);
  if (buffer_listo_.load(std::memory_order_acquire) == 0) {
    Esperar(
        [&] {
          return buffer_listo_.load(std::memory_order_acquire) != 0 ||
                 estado_.load(std::memory_order_acquire) != kReproduciendo;
        },
        kEsperaCargaMs);
    // Stopped meanwhile: the buffer is handled as that state's (a cancel is
    // reported by this callback, which was playing).
    if (estado_.load(std::memory_order_acquire) != kReproduciendo) {
      // Re-entered after the state changed, so this buffer is served by the cancelling or silent
      // branch above.
      Salida(output, frames, time_ms);
      return;
    }
  }
  // Underrun: the buffer plays as silence and only tiempo_logico_ advances. The gap between
  // logical and played time grows by one buffer and is traced when the last buffer plays.
  if (buffer_listo_.load(std::memory_order_acquire) == 0) {
    std::memset(output, 0, bytes);
    Traza(kTraceAudioTiempo, "Audio entro en silencio en %lu / %lu mseg.",
          static_cast<unsigned long>(tiempo_logico_.load()),
          static_cast<unsigned long>(tiempo_reproducido_.load()));
    tiempo_logico_.fetch_add(duracion);
    return;
  }

  // Copies no more than the loaded frames and the buffer capacity: 512 frames requested with 400
  // loaded copies 400 samples and zeroes the other 112.
  const uint32_t n = std::min(frames, std::min(propios, kMuestrasBuffer));
  std::memcpy(output, buffer_, size_t{n} * 2);
  if (frames > n) std::memset(output + n, 0, size_t{frames - n} * 2);

  if (ultimo_buffer_.load() != 0) {
    // Its last sample of sound (the padding after it is not waited for) is
    // heard at this stream time: the end waits for it.
    const uint32_t sonido = std::min(sonido_ultimo_.load(), propios);
    // Read by DrenarPlayback: with time_ms 5000 and 2205 sound frames at 22050 Hz, fin_ms_ is
    // 5100.
    fin_ms_.store(time_ms + (frecuencia > 0 ? sonido * 1000 / frecuencia : 0));
    drenando_.store(1);
    Traza(kTraceAudioBuffers, "Play ultimo buffer audio en %lu / %lu / %lu mseg.",
          static_cast<unsigned long>(tiempo_logico_.load()),
          static_cast<unsigned long>(tiempo_reproducido_.load()),
          static_cast<unsigned long>(time_ms));
    const uint32_t logico = tiempo_logico_.fetch_add(duracion) + duracion;
    const uint32_t reproducido = tiempo_reproducido_.fetch_add(duracion) + duracion;
    if (logico != reproducido) {
      Traza(kTraceAudioTiempo, "Playeado un audio con delays: %lu / %lu mseg.",
            static_cast<unsigned long>(logico), static_cast<unsigned long>(reproducido));
    }
    uint8_t esperado = kReproduciendo;
    // The compare-exchange ends playback only if nothing moved the state meanwhile. A cancel
    // racing this last buffer wins, and the end notice (kFinOGG or kFinSTR by source type) is sent
    // at most once.
    if (estado_.compare_exchange_strong(esperado, kInactivo, std::memory_order_acq_rel)) {
      Notificar(tipo_fuente_.load() == kFuenteOGG ? kFinOGG : kFinSTR);
      OSAL::Trace(kTraceNotificador, "Thread Notificaciones despertado -> FIN_AUDIO.");
    }
    callback_activo_.store(0);
    AvisarCambio();
    return;
  }

  // Normal buffer: marked consumed with release before the loader is woken, so the loader can
  // refill buffer_ for the next callback.
  buffer_listo_.store(0, std::memory_order_release);
  cargador_.DespertarThread();
  if (empezado_.load() != 0) {
    tiempo_logico_.fetch_add(duracion);
    tiempo_reproducido_.fetch_add(duracion);
  } else {
    // First buffer heard: its stream time is recorded. Both clocks restart at posicion_inicio_,
    // discarding silence counted while waiting, and empezado_ is published last with release.
    inicio_hardware_.store(time_ms);
    Traza(kTraceAudioTiempo, "Sincronizacion Start Audio en %lu mseg. reales,%lu mseg. hardware.",
          static_cast<unsigned long>(tiempo_logico_.load()), static_cast<unsigned long>(time_ms));
    if (tiempo_logico_.load() > 0) {
      Traza(kTraceAudioTiempo, "El audio empieza %lu mseg tarde.",
            static_cast<unsigned long>(tiempo_logico_.load()));
    }
    tiempo_logico_.store(posicion_inicio_.load());
    tiempo_reproducido_.store(posicion_inicio_.load());
    empezado_.store(1, std::memory_order_release);
  }
  Traza(kTraceAudioBuffers, "Play buffer audio en %lu / %lu mseg.",
        static_cast<unsigned long>(tiempo_logico_.load()),
        static_cast<unsigned long>(tiempo_reproducido_.load()));
}

// Like Salida, it stamps ultimo_callback_ms_ and only works in kGrabando. A cancel is announced on
// every capture callback while it lasts, with no one-shot flag.
void TAudio::Entrada(const int16_t* input, uint32_t frames) {
  ultimo_callback_ms_.store(MsAhora());
  const uint8_t estado = estado_.load(std::memory_order_acquire);
  if (estado == kCancelando) {
    callback_activo_.store(0);
    OSAL::Trace(kTraceNotificador, "Cancelado el callback.");
    AvisarCambio();
    return;
  }
  if (estado != kGrabando) {
    callback_activo_.store(0);
    OSAL::Trace(kTraceAudioCrudo,
                "Callback de audio grabando pero no se esta procesando la grabacion.");
    return;
  }
  callback_activo_.store(1);
  if (input == nullptr) return;
  PaqueteAudio paquete;
  // Each packet carries the generation current at capture, which a consumer can compare with the
  // current one.
  paquete.generacion = generacion_.load(std::memory_order_acquire);
  // Longer device buffers are truncated to the packet's capacity.
  std::copy_n(input, std::min<size_t>(frames, paquete.muestras.size()), paquete.muestras.begin());
  size_t encolados = 0;
  {
    std::lock_guard<std::mutex> lock(cola_mutex_);
    // Bounded by kMaxPaquetes: when full, the newest packet is dropped, unlike Notificar, which
    // drops the oldest. The compressor is woken either way.
    if (cola_.size() < kMaxPaquetes) cola_.push_back(paquete);
    encolados = cola_.size();
  }
  Traza(kTraceAudioCrudo, "Encolado nuevo paquete (%u) RAW de audio grabado.",
        static_cast<unsigned>(encolados));
  compresor_.DespertarThread();
}

// Queues an event tagged with the current generation, dropping the oldest once kMaxNotificaciones
// are held. It wakes the notifier thread after releasing the lock.
void TAudio::Notificar(uint8_t codigo) {
  {
    std::lock_guard<std::mutex> lock(avisos_mutex_);
    if (avisos_.size() >= kMaxNotificaciones) avisos_.pop_front();
    avisos_.push_back(NotificacionAudio{codigo, generacion_.load(std::memory_order_acquire)});
  }
  notificador_.DespertarThread();
}

// FIFO pop; on false, *aviso is left untouched.
bool TAudio::SacarNotificacion(NotificacionAudio* aviso) {
  std::lock_guard<std::mutex> lock(avisos_mutex_);
  if (avisos_.empty()) return false;
  *aviso = avisos_.front();
  avisos_.pop_front();
  return true;
}

// FIFO pop; *quedan, the count still queued, is written only on success.
bool TAudio::SacarPaquete(PaqueteAudio* paquete, size_t* quedan) {
  std::lock_guard<std::mutex> lock(cola_mutex_);
  if (cola_.empty()) return false;
  *paquete = cola_.front();
  cola_.pop_front();
  *quedan = cola_.size();
  return true;
}

void TAudio::VaciarPaquetes() {
  std::lock_guard<std::mutex> lock(cola_mutex_);
  cola_.clear();
}

// Returns a copy taken under trabajo_mutex_.
TAudio::Trabajo TAudio::LeerTrabajo() {
  std::lock_guard<std::mutex> lock(trabajo_mutex_);
  return trabajo_;
}

// The sink runs while sink_mutex_ is held, so it cannot be swapped mid-call, and exceptions it
// throws are swallowed.
void TAudio::AvisarFin(uint32_t generacion) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  if (!sink_) return;
  try {
    sink_(generacion);
  } catch (...) {
  }
}

// Same pattern as AvisarFin, for the observer.
void TAudio::Observar(uint8_t codigo, uint32_t generacion) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  if (!observador_) return;
  try {
    observador_(codigo, generacion);
  } catch (...) {
  }
}
