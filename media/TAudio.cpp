#include "media/TAudio.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/OSAL.h"
#include "media/internal/TrazaAudio.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"

using media_internal::Traza;

namespace {

uint32_t MsDesde(std::chrono::steady_clock::time_point inicio) {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - inicio)
                                   .count());
}

// Copies a path into a fixed field; a path that does not fit leaves the field
// empty (it names no file) rather than naming another one.
template <size_t N>
void CopiarNombre(char (&destino)[N], const char* origen) {
  destino[0] = '\0';
  if (origen == nullptr) return;
  const size_t n = std::strlen(origen);
  if (n >= N) return;
  std::memcpy(destino, origen, n + 1);
}

}  // namespace

TAudio::TAudio() = default;

TAudio::~TAudio() {
  Terminar();
}

void TAudio::SetFinAudio(FinAudioSink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sink_ = std::move(sink);
}

void TAudio::SetCorteAudio(FinAudioSink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  corte_ = std::move(sink);
}

void TAudio::SetObservador(Observador observador) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  observador_ = std::move(observador);
}

void TAudio::SetHookCargaForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex_);
  hook_carga_ = std::move(hook);
}

void TAudio::SetHookCompresorForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex_);
  hook_compresor_ = std::move(hook);
}

void TAudio::HookCompresor() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex_);
    hook = hook_compresor_;
  }
  if (hook) hook();
}

AudioDevice& TAudio::Dispositivo() {
  return device_ != nullptr ? *device_ : DefaultAudioDevice();
}

void TAudio::Informar(const char* texto) {
  if (osal_ != nullptr) {
    osal_->MostrarError(texto);
  } else {
    OSAL::Trace(kTraceError, texto);
    platform::ShowMessageBox(texto, "ERROR", platform::kMbOk);
  }
}

bool TAudio::Esperar(const std::function<bool()>& pred, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(espera_mutex_);
  return espera_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
}

void TAudio::AvisarCambio() {
  { std::lock_guard<std::mutex> lock(espera_mutex_); }
  espera_cv_.notify_all();
}

void TAudio::LimpiarEstado() {
  callback_activo_.store(0);
  carga_confirmada_.store(0);
  empezado_.store(0);
  posicion_inicio_.store(0);
  inicio_hardware_.store(0);
  tiempo_logico_.store(0);
  tiempo_reproducido_.store(0);
  posicion_leida_.store(0);
  buffer_listo_.store(0);
  ultimo_buffer_.store(0);
  compresor_activo_.store(0);
  drenando_.store(0);
  frecuencia_.store(0);
  frames_.store(0);
  tipo_fuente_.store(0);
  fuente_abierta_.store(0);
  porcentaje_.store(0);
  bytes_leidos_.store(0);
  longitud_.store(0);
  std::lock_guard<std::mutex> lock(trabajo_mutex_);
  trabajo_.nombre[0] = '\0';
}

void TAudio::Iniciar() {
  if (iniciado_) return;
  LimpiarEstado();
  buffer_ = static_cast<int16_t*>(OSAL::Malloc(kBytesBuffer));
  if (buffer_ == nullptr) {
    Informar("No se ha podido reservar la memoria para los buffers de audio.");
    return;
  }
  std::memset(buffer_, 0, kBytesBuffer);
  cargador_.Crear(osal_);
  compresor_.Crear(osal_);
  notificador_.Crear(osal_);
  {
    std::lock_guard<std::mutex> lock(vigilante_mutex_);
    vigilante_parar_ = false;
    vigilante_parado_ = false;
  }
  vigilante_ = std::thread([this] { Vigilar(); });
  iniciado_ = true;
}

void TAudio::PlayAudioOGG(const char* path) {
  IniciarPlay(kFuenteOGG, path, 0, "Play audio OGG '%s'");
}

void TAudio::PlayAudioSTR(const char* path) {
  IniciarPlay(kFuenteSTR, path, 0, "Play audio STR '%s'");
}

void TAudio::PlayAudioOGGPosicion(const char* path, uint32_t ms) {
  IniciarPlay(kFuenteOGG, path, ms, "Play audio OGG '%s' at %lu mseg.");
}

void TAudio::IniciarPlay(uint8_t tipo, const char* path, uint32_t ms, const char* texto_traza) {
  std::lock_guard<CriticalSection> lock(operacion_);
  const char* nombre = path != nullptr ? path : "";
  char que[kMaxNombre + 64];
  std::snprintf(que, sizeof que, texto_traza, nombre, static_cast<unsigned long>(ms));
  Traza(kTraceAudioExclusion, "Start Exclusion Mutua -> %s", que);
  CancelarAudio();
  // Without its buffer or loader a playback would never end.
  if (iniciado_ && buffer_ != nullptr && cargador_.TieneThread()) {
    const uint32_t generacion = generacion_.load() + 1;
    {
      std::lock_guard<std::mutex> trabajo(trabajo_mutex_);
      trabajo_.tipo = tipo;
      CopiarNombre(trabajo_.nombre, nombre);
      trabajo_.posicion = ms;
      trabajo_.generacion = generacion;
    }
    const bool ogg = tipo == kFuenteOGG;
    tipo_fuente_.store(tipo);
    fuente_abierta_.store(0);
    buffer_listo_.store(0);
    ultimo_buffer_.store(0);
    empezado_.store(0);
    cancelacion_pendiente_.store(0);
    frecuencia_.store(ogg ? kFrecuenciaOGG : kFrecuenciaSTR);
    frames_.store(ogg ? kFramesOGG : kFramesSTR);
    posicion_inicio_.store(ms);
    posicion_leida_.store(0);
    generacion_.store(generacion, std::memory_order_release);
    estado_.store(kReproduciendo, std::memory_order_release);
    cargador_.DespertarThread();
    AudioStreamParams params;
    params.output_channels = 1;
    params.sample_rate = frecuencia_.load();
    params.frames_per_buffer = frames_.load();
    AbrirStream(params, &TAudio::CallbackSalida, "No se ha podido crear el stream de audio.",
                "No se ha podido empezar el play del audio.");
  }
  Traza(kTraceAudioExclusion, "End Exclusion Mutua -> %s", que);
}

void TAudio::GrabarAudioSTR(const char* path) {
  std::lock_guard<CriticalSection> lock(operacion_);
  const char* nombre = path != nullptr ? path : "";
  Traza(kTraceAudioExclusion, "Start Exclusion Mutua -> Grabar audio STR '%s'", nombre);
  CancelarAudio();
  if (iniciado_ && compresor_.TieneThread()) {
    const uint32_t generacion = generacion_.load() + 1;
    frecuencia_.store(kFrecuenciaSTR);
    frames_.store(kFramesSTR);
    VaciarPaquetes();
    {
      std::lock_guard<std::mutex> trabajo(trabajo_mutex_);
      CopiarNombre(trabajo_.grabacion, nombre);
      trabajo_.generacion = generacion;
    }
    generacion_.store(generacion, std::memory_order_release);
    estado_.store(kGrabando, std::memory_order_release);
    AudioStreamParams params;
    params.input_channels = 1;
    params.sample_rate = kFrecuenciaSTR;
    params.frames_per_buffer = kFramesSTR;
    if (AbrirStream(params, &TAudio::CallbackEntrada,
                    "No se ha podido crear el stream de grabacion de audio.",
                    "No se ha podido empezar el record del audio.")) {
      compresor_.DespertarThread();
    }
  }
  Traza(kTraceAudioExclusion, "End Exclusion Mutua -> Grabar audio STR '%s'", nombre);
}

bool TAudio::AbrirStream(const AudioStreamParams& params, AudioCallback callback,
                         const char* texto_crear, const char* texto_empezar) {
  // A device known hung is not asked again: silence in its place.
  AudioDevice& device = colgado_.load() != 0 ? silencio_ : Dispositivo();
  std::string motivo;
  if (!device.Initialize(&motivo)) {
    Informar("No se ha podido inicializar la libreria PORTAUDIO.");
    CancelarAudio();
    return false;
  }
  abierto_en_ = osal_ != nullptr ? osal_->ElapsedTicks() : platform::TickCount();
  std::unique_ptr<AudioStream> stream = device.OpenDefaultStream(params, callback, this, &motivo);
  if (!stream) {
    Traza(kTraceError, "%s (%s)", texto_crear, motivo.c_str());
    Informar(texto_crear);
    CancelarAudio();
    return false;
  }
  // The stream is started before the others may reach it: a start that
  // falls back to silence changes what it is.
  ultimo_callback_ms_.store(MsAhora());
  if (!stream->Start(&motivo)) {
    Traza(kTraceError, "%s (%s)", texto_empezar, motivo.c_str());
    stream.reset();
    Informar(texto_empezar);
    CancelarAudio();
    return false;
  }
  RevisarStream(*stream);
  {
    std::lock_guard<CriticalSection> lock(stream_mutex_);
    stream_ = std::move(stream);
  }
  return true;
}

void TAudio::RevisarStream(AudioStream& stream) {
  if (stream.Averiado()) {
    aviso_pendiente_.store(1);
    reprobar_.store(1);
  }
  if (stream.Colgado() && colgado_.exchange(1) == 0) {
    OSAL::Trace(kTraceError, "El dispositivo de audio no contesta: se sigue sin sonido.");
  }
}

bool TAudio::FinGrabarFraseSTR() {
  std::lock_guard<CriticalSection> lock(operacion_);
  OSAL::Trace(kTraceAudioExclusion, "Start Exclusion Mutua -> FinGrabarFraseSTR");
  bool completa = false;
  // Only a recording that runs has anything to end (a capture that did not
  // start left the state at 0, one whose device was lost was cancelled).
  if (estado_.load() == kGrabando) {
    const uint32_t generacion = generacion_.load();
    const uint32_t inicio = MsAhora();
    // The device is waited for while it calls back: silent since its last
    // buffer (or since this end, when that was earlier) for
    // kSilencioGrabacionMs, it hung or lost its server.
    const auto callado = [&] {
      const uint32_t ahora = MsAhora();
      const int32_t desde_ultimo = static_cast<int32_t>(ahora - ultimo_callback_ms_.load());
      const uint32_t silencio = std::min<uint32_t>(std::max(desde_ultimo, 0), ahora - inicio);
      return silencio > kSilencioGrabacionMs;
    };
    const uint32_t buffer_ms = kFramesSTR * 1000u / kFrecuenciaSTR;
    // Every finished recording has a file with at least one frame.
    OSAL::Trace(kTraceAudioExclusion, "    -> Esperamos a que se inicialize.");
    while (!Esperar(
        [&] {
          return estado_.load() != kGrabando || gen_fichero_creado_.load() == generacion ||
                 gen_fallo_grabacion_.load() == generacion;
        },
        buffer_ms / 2)) {
      if (callado() || MsAhora() - inicio >= kEsperaMaximaMs) break;
    }
    // What the device took of the recording until now and has not yet
    // delivered (a source with a latency, one that delivers late in bursts)
    // is read before the stream stops: for at least the device's latency,
    // until what it delivered reaches this moment (less that latency), and
    // at most kMaxDrenajeMs.
    const uint32_t desde = MsAhora();
    bool perdido = callado();
    while (!perdido) {
      uint32_t latencia = 0;
      uint32_t pendiente = 0;
      {
        std::lock_guard<CriticalSection> stream(stream_mutex_);
        if (!stream_) break;
        latencia = stream_->LatencyMs();
        pendiente = stream_->MsSinEntregar();
      }
      const uint32_t pasado = MsAhora() - desde;
      if (estado_.load() != kGrabando || pasado >= kMaxDrenajeMs) break;
      if (pasado >= latencia && pendiente <= pasado) break;
      Esperar([&] { return estado_.load() != kGrabando; }, buffer_ms / 2);
      perdido = callado();
    }
    if (perdido && estado_.load() == kGrabando) {
      // Its samples never came: what was written is no recording.
      OSAL::Trace(kTraceError, "El dispositivo de audio no contesta: se cancela la grabacion.");
      gen_cortada_.store(generacion);
      CancelarAudio(true);
      aviso_pendiente_.store(1);
    } else {
      CerrarStream(Cierre::kParar);
      callback_activo_.store(0);
      estado_.store(kInactivo);
      AvisarCambio();
      compresor_.DespertarThread();
      // The compressor writes what is queued, closes the file and sends code
      // 3; the wait ends when it is done or makes no progress for 2 s.
      size_t antes = SIZE_MAX;
      while (!Esperar([&] { return compresor_activo_.load() == 0; }, kEsperaMaximaMs)) {
        size_t quedan = 0;
        {
          std::lock_guard<std::mutex> cola(cola_mutex_);
          quedan = cola_.size();
        }
        if (quedan >= antes) break;
        antes = quedan;
      }
      completa = compresor_activo_.load() == 0 && gen_fichero_creado_.load() == generacion &&
                 gen_fallo_grabacion_.load() != generacion;
    }
  }
  OSAL::Trace(kTraceAudioExclusion, "End Exclusion Mutua -> FinGrabarFraseSTR");
  return completa;
}

void TAudio::CloseAudio() {
  std::lock_guard<CriticalSection> lock(operacion_);
  OSAL::Trace(kTraceAudioExclusion, "Close Audio.");
  CancelarAudio();
}

void TAudio::CancelarAudio(bool soltar) {
  OSAL::Trace(kTraceAudioExclusion, "AudioStreaming Cancelar el audio actual.");
  const uint8_t previo = estado_.load();
  Traza(kTraceAudioExclusion, "    -> Audio en estado %u y valor 1 si se esta escuchando: %u",
        previo, empezado_.load());
  if (previo != kInactivo) gen_cancelada_.store(generacion_.load());

  if (previo == kReproduciendo && cargador_.TieneThread()) {
    OSAL::Trace(kTraceAudioExclusion, "    -> Esperamos a que se inicialize.");
    Esperar([&] { return estado_.load() != kReproduciendo || fuente_abierta_.load() != 0; },
            kEsperaMaximaMs);
  }

  // From here the callbacks give silence. The cancel is reported now, not
  // by a callback that may never come (a device that hangs), and what the
  // device still holds is dropped.
  estado_.store(kCancelando, std::memory_order_release);
  if (previo == kReproduciendo || previo == kGrabando || cancelacion_pendiente_.exchange(0) != 0) {
    AvisarCancelacion(previo == kGrabando);
  }
  callback_activo_.store(0);
  OSAL::Trace(kTraceAudioExclusion, "    Callback audio cancelado.");
  CerrarStream(soltar ? Cierre::kSoltar : Cierre::kAbortar);
  OSAL::Trace(kTraceAudioExclusion, "    PORTAUDIO cancelado.");

  if (cargador_.TieneThread()) {
    carga_confirmada_.store(0);
    const auto inicio = std::chrono::steady_clock::now();
    do {
      estado_.store(kCancelando, std::memory_order_release);
      cargador_.DespertarThread();
      if (Esperar([&] { return carga_confirmada_.load() != 0; }, 10)) break;
    } while (MsDesde(inicio) < kEsperaMaximaMs);
  }
  OSAL::Trace(kTraceAudioExclusion, "    ThreadCargaAudio Cancelado.");

  if (compresor_activo_.load() != 0 && compresor_.TieneThread()) {
    compresor_.DespertarThread();
    Esperar([&] { return compresor_activo_.load() == 0; }, kEsperaMaximaMs);
  }
  OSAL::Trace(kTraceAudioExclusion, "    Thread Grabacion Cancelado.");

  LimpiarEstado();
  estado_.store(kInactivo, std::memory_order_release);
  AvisarCambio();
}

void TAudio::AvisarCancelacion(bool grabacion) {
  const uint32_t generacion = generacion_.load();
  if (cancel_avisado_.exchange(generacion) == generacion) return;
  if (grabacion) {
    Notificar(kCancelGrabacion);
    OSAL::Trace(kTraceNotificador, "Thread Notificaciones despertado -> GRABACION_CANCEL.");
  } else {
    Notificar(tipo_fuente_.load() == kFuenteOGG ? kCancelOGG : kCancelSTR);
    OSAL::Trace(kTraceNotificador, "Thread Notificaciones despertado -> AUDIO_CANCELAR.");
  }
}

void TAudio::CerrarStream(Cierre cierre) {
  // The stream is stopped out of the stream lock: a position read meanwhile
  // finds none rather than waiting for the device.
  std::unique_ptr<AudioStream> stream;
  {
    std::lock_guard<CriticalSection> lock(stream_mutex_);
    if (!stream_) return;
    stream = std::move(stream_);
    drenando_.store(0);
  }
  const uint32_t ahora = osal_ != nullptr ? osal_->ElapsedTicks() : platform::TickCount();
  if (cierre != Cierre::kSoltar && ahora - abierto_en_ <= kGuardaCierreMs) {
    OSAL::Trace(kTraceAudioExclusion, "Libreria PORTAUDIO cerrada demasiado rapida.");
    platform::SleepMs(kGuardaCierreMs);
  }
  switch (cierre) {
    case Cierre::kParar:
      stream->Stop();
      break;
    case Cierre::kAbortar:
      stream->Abort();
      break;
    case Cierre::kSoltar:
      stream->AbortarSinEsperar();
      break;
  }
  RevisarStream(*stream);
  stream.reset();
}

bool TAudio::CerrarStreamTerminado(uint32_t generacion) {
  std::lock_guard<CriticalSection> lock(operacion_);
  if (generacion != generacion_.load()) return false;
  {
    std::lock_guard<CriticalSection> stream(stream_mutex_);
    if (!stream_) return false;
  }
  // Its last sample has been heard: what the device holds now is silence.
  CerrarStream(Cierre::kAbortar);
  return true;
}

uint32_t TAudio::PosicionAudio() {
  // A playback whose last buffer the device still plays has a position.
  if (estado_.load(std::memory_order_acquire) != kReproduciendo && drenando_.load() == 0) {
    OSAL::Trace(kTraceAudioExclusion,
                "Peticion de Posicion de audio cuando el audio esta inactivo.");
    return 0;
  }
  uint32_t tiempo = 0;
  {
    std::lock_guard<CriticalSection> lock(stream_mutex_);
    if (!stream_) return 0;
    tiempo = stream_->TimeMs();
  }
  const int64_t frecuencia = frecuencia_.load();
  const int64_t duracion = frecuencia > 0 ? int64_t{frames_.load()} * 1000 / frecuencia : 0;
  // Until the first real buffer is heard the position stays at its start.
  const int64_t hardware =
      std::max<int64_t>(0, int64_t{tiempo} - int64_t{inicio_hardware_.load()}) +
      posicion_inicio_.load();
  const int64_t logico = tiempo_logico_.load();
  const int64_t reproducido = tiempo_reproducido_.load();
  if (std::llabs(logico - hardware) > duracion + 25) {
    Traza(kTraceAudioTiempo,
          "El hardware de audio y el contador logico se estan desfasando %lu / %lu",
          static_cast<unsigned long>(logico), static_cast<unsigned long>(hardware));
  }
  int64_t posicion = reproducido + hardware - logico;
  if (posicion < 0) posicion = 0;
  if (posicion > UINT32_MAX) posicion = UINT32_MAX;
  // A buffer of silence the loader was late for pushes the sound back by
  // its length; the position then holds until the sound is there again, so
  // the readings of one playback only rise.
  uint32_t previa = posicion_leida_.load();
  while (static_cast<uint32_t>(posicion) > previa &&
         !posicion_leida_.compare_exchange_weak(previa, static_cast<uint32_t>(posicion))) {
  }
  if (static_cast<uint32_t>(posicion) < previa) posicion = previa;
  Traza(kTraceAudioExclusion, "Posicion del audio %lu mseg.", static_cast<unsigned long>(posicion));
  return static_cast<uint32_t>(posicion);
}

void TAudio::Terminar() {
  if (terminado_) return;
  terminado_ = true;
  if (iniciado_) CloseAudio();
  bool vigilante_parado = true;
  if (vigilante_.joinable()) {
    std::unique_lock<std::mutex> lock(vigilante_mutex_);
    vigilante_parar_ = true;
    vigilante_cv_.notify_all();
    // A box the watcher shows may wait for the learner: the wait is bounded.
    // A look for the device takes a few of its deadlines.
    vigilante_parado =
        vigilante_cv_.wait_for(lock, std::chrono::milliseconds(kEsperaMaximaMs + kMaxReprobarMs),
                               [&] { return vigilante_parado_; });
    lock.unlock();
    if (vigilante_parado) {
      vigilante_.join();
    } else {
      vigilante_.detach();
    }
  }
  bool parados = cargador_.Terminar();
  parados = compresor_.Terminar() && parados;
  parados = notificador_.Terminar() && parados;
  {
    std::lock_guard<std::mutex> lock(sink_mutex_);
    sink_ = nullptr;
    corte_ = nullptr;
    observador_ = nullptr;
  }
  // A worker that did not stop may still touch the buffer: it is left.
  if (parados && vigilante_parado) {
    OSAL::Free(buffer_);
    buffer_ = nullptr;
  }
  VaciarPaquetes();
  OSAL::Trace(kTraceModulos, "Terminado TAudio.");
}
