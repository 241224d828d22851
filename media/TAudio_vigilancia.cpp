// TAudio's watch over the device: the end of a playback waits for what the
// device still holds, a device that stops calling back ends its playback or
// recording as cancelled, a device that plays silence in its place is told
// once, and one that was not found or hung is looked for again on request.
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
    const bool reprobar = reprobar_pedido_;
    reprobar_pedido_ = false;
    lock.unlock();
    try {
      if (reprobar) Reprobar();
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
  const uint8_t estado = estado_.load(std::memory_order_acquire);
  if (estado != kReproduciendo && estado != kGrabando) return;
  const uint32_t generacion = generacion_.load(std::memory_order_acquire);
  uint32_t limite = 0;
  {
    std::lock_guard<CriticalSection> lock(stream_mutex_);
    if (!stream_) return;
    limite = stream_->SilencioMaximoMs();
  }
  if (limite == 0 || MsAhora() - ultimo_callback_ms_.load() <= limite) return;
  Cortar(generacion);
}

void TAudio::Cortar(uint32_t generacion) {
  bool playback = false;
  {
    std::lock_guard<CriticalSection> lock(operacion_);
    const uint8_t estado = estado_.load();
    if (generacion_.load() != generacion || (estado != kReproduciendo && estado != kGrabando)) {
      return;
    }
    uint32_t limite = 0;
    {
      std::lock_guard<CriticalSection> stream(stream_mutex_);
      if (stream_) limite = stream_->SilencioMaximoMs();
    }
    // A callback that came while the lock was had: the device lives.
    if (limite == 0 || MsAhora() - ultimo_callback_ms_.load() <= limite) return;
    playback = estado == kReproduciendo;
    OSAL::Trace(kTraceError, playback ? "El dispositivo de audio no contesta: se cancela el audio."
                                      : "El dispositivo de audio no contesta: se cancela la "
                                        "grabacion.");
    // Marked before the state can read inactive: whoever sees it ended sees
    // it cut. Ended as a stop ends it, not waiting for the stalled device.
    gen_cortada_.store(generacion);
    CancelarAudio(true);
    aviso_pendiente_.store(1);
  }
  if (playback) AvisarCorte(generacion);
}

void TAudio::ReprobarDispositivo() {
  if (reprobar_.load() == 0) return;
  {
    std::lock_guard<std::mutex> lock(vigilante_mutex_);
    reprobar_pedido_ = true;
  }
  vigilante_cv_.notify_all();
}

void TAudio::Reprobar() {
  std::string motivo;
  if (!Dispositivo().Reprobar(&motivo)) {
    Traza(kTraceError, "El dispositivo de audio sigue sin contestar (%s).", motivo.c_str());
    return;
  }
  OSAL::Trace(kTraceAudioExclusion, "El dispositivo de audio contesta de nuevo.");
  colgado_.store(0);
  reprobar_.store(0);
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
