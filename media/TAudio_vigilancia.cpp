// TAudio's watch over the device: the end of a playback waits for what the
// device still holds, a device that stops calling back ends its playback as
// cancelled, and a device that plays silence in its place is told once.
#include <algorithm>
#include <chrono>

#include "base/OSAL.h"
#include "media/TAudio.h"
#include "media/internal/TrazaAudio.h"

using media_internal::Traza;

uint32_t TAudio::MsAhora() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void TAudio::DrenarPlayback(uint32_t generacion) {
  const uint32_t fin = fin_ms_.load();
  const uint32_t inicio = MsAhora();
  while (generacion_.load() == generacion) {
    uint32_t falta = 0;
    {
      std::lock_guard<CriticalSection> lock(stream_mutex_);
      if (!stream_) return;
      falta = stream_->MsHastaOir(fin);
    }
    const uint32_t pasado = MsAhora() - inicio;
    if (falta == 0 || pasado >= kMaxDrenajeMs) return;
    const uint32_t paso = std::min<uint32_t>({falta, 20, kMaxDrenajeMs - pasado});
    Esperar([&] { return generacion_.load() != generacion; }, paso);
  }
}

void TAudio::Vigilar() {
  std::unique_lock<std::mutex> lock(vigilante_mutex_);
  while (!vigilante_parar_) {
    vigilante_cv_.wait_for(lock, std::chrono::milliseconds(kPasoVigilanciaMs));
    if (vigilante_parar_) break;
    lock.unlock();
    try {
      VigilarDispositivo();
      MostrarAvisoDispositivo();
    } catch (...) {
      OSAL::Trace(kTraceError, "Fallo vigilando el dispositivo de audio.");
    }
    lock.lock();
  }
  vigilante_parado_ = true;
  vigilante_cv_.notify_all();
}

void TAudio::VigilarDispositivo() {
  if (estado_.load(std::memory_order_acquire) != kReproduciendo) return;
  const uint32_t generacion = generacion_.load(std::memory_order_acquire);
  uint32_t limite = 0;
  {
    std::lock_guard<CriticalSection> lock(stream_mutex_);
    if (!stream_) return;
    limite = stream_->SilencioMaximoMs();
  }
  if (limite == 0 || MsAhora() - ultimo_callback_ms_.load() <= limite) return;
  CortarPlayback(generacion);
}

void TAudio::CortarPlayback(uint32_t generacion) {
  {
    std::lock_guard<CriticalSection> lock(operacion_);
    if (generacion_.load() != generacion || estado_.load() != kReproduciendo) return;
    uint32_t limite = 0;
    {
      std::lock_guard<CriticalSection> stream(stream_mutex_);
      if (stream_) limite = stream_->SilencioMaximoMs();
    }
    // A callback that came while the lock was had: the device lives.
    if (limite == 0 || MsAhora() - ultimo_callback_ms_.load() <= limite) return;
    OSAL::Trace(kTraceError, "El dispositivo de audio no contesta: se cancela el audio.");
    // Ended as a stop ends it: the cancel code, then the stream dropped and
    // the workers cancelled; the callback that would send the code is gone.
    gen_cancelada_.store(generacion);
    // Marked before the state can read inactive: whoever sees the playback
    // ended sees it cut.
    gen_cortada_.store(generacion);
    estado_.store(kCancelando, std::memory_order_release);
    callback_activo_.store(0);
    cancelacion_pendiente_.store(0);
    Notificar(tipo_fuente_.load() == kFuenteOGG ? kCancelOGG : kCancelSTR);
    CerrarStream(true);
    CancelarAudio();
    aviso_pendiente_.store(1);
  }
  AvisarCorte(generacion);
}

void TAudio::AvisarCorte(uint32_t generacion) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  if (!corte_) return;
  try {
    corte_(generacion);
  } catch (...) {
  }
}

void TAudio::MostrarAvisoDispositivo() {
  if (aviso_pendiente_.load() == 0 || aviso_mostrado_.exchange(1) != 0) return;
  Informar("No se ha podido crear el stream de audio.");
}
