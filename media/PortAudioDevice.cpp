// The one file of the engine that includes PortAudio.
#include "media/PortAudioDevice.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/OSAL.h"
#include "platform/Clock.h"

// The host libraries under PortAudio write their own lines to stderr while
// they look for devices; without a sound card that is a page of noise. Both
// take a handler for them. ALSA is linked; JACK is reached through the
// process's symbols, as PortAudio loads it (a PortAudio built without it
// leaves nothing to silence).
extern "C" {
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err,
                                  const char* fmt, ...);
int snd_lib_error_set_handler(AlsaErrorHandler handler) __attribute__((weak));
}

namespace {

void SinAlsa(const char*, int, const char*, int, const char*, ...) {}
void SinJack(const char*) {}

void CallarBibliotecas() {
  if (snd_lib_error_set_handler != nullptr) snd_lib_error_set_handler(&SinAlsa);
  using JackHandler = void (*)(void (*)(const char*));
  for (const char* nombre : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto poner = reinterpret_cast<JackHandler>(dlsym(RTLD_DEFAULT, nombre))) poner(&SinJack);
  }
}

// The one thread every call into the sound library runs on. A caller waits
// for its call at most its time-out; a call still running then is left to
// this thread, with what it uses (its function owns it). While a call runs
// past its time-out the thread counts as held, and new calls fail at once
// (they still run, in order, once it comes back: a close must happen). Made
// once and never destroyed: a held thread may outlive main.
class LlamadasHost {
 public:
  static LlamadasHost& Instance() {
    static LlamadasHost* llamadas = new LlamadasHost();
    return *llamadas;
  }

  // Runs the call on the thread; true when it ended within plazo_ms.
  bool Llamar(std::function<void()> llamada, uint32_t plazo_ms) {
    auto hecho = std::make_shared<bool>(false);
    std::unique_lock<std::mutex> lock(mutex_);
    const bool retenido = RetenidoBloqueado();
    cola_.push_back({std::move(llamada), hecho, plazo_ms});
    cv_.notify_all();
    if (retenido) return false;
    if (cv_.wait_for(lock, std::chrono::milliseconds(plazo_ms), [&] { return *hecho; })) {
      return true;
    }
    // The thread was busy for the caller's whole deadline: held, whatever
    // the time the call in course started at, until that call returns.
    if (en_curso_) vencido_ = true;
    return false;
  }
  // Runs the call on the thread, not waiting for it.
  void Encargar(std::function<void()> llamada) {
    std::lock_guard<std::mutex> lock(mutex_);
    cola_.push_back({std::move(llamada), nullptr, kPlazoHostMs});
    cv_.notify_all();
  }
  // A call ran past its caller's deadline and has not come back.
  bool Retenido() {
    std::lock_guard<std::mutex> lock(mutex_);
    return RetenidoBloqueado();
  }
  bool Libre(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return !en_curso_ && cola_.empty(); });
  }

 private:
  struct Llamada {
    std::function<void()> funcion;
    std::shared_ptr<bool> hecho;
    uint32_t plazo_ms;
  };

  LlamadasHost() {
    std::thread([this] { Ejecutar(); }).detach();
  }

  bool RetenidoBloqueado() const {
    return en_curso_ && (vencido_ || std::chrono::steady_clock::now() - desde_ >
                                         std::chrono::milliseconds(plazo_en_curso_ms_));
  }

  void Ejecutar() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return !cola_.empty(); });
      Llamada llamada = std::move(cola_.front());
      cola_.pop_front();
      en_curso_ = true;
      desde_ = std::chrono::steady_clock::now();
      plazo_en_curso_ms_ = llamada.plazo_ms;
      lock.unlock();
      try {
        llamada.funcion();
      } catch (...) {
        OSAL::Trace(kTraceError, "Fallo en una llamada a la libreria PORTAUDIO.");
      }
      // What the call owns goes here, on this thread.
      llamada.funcion = nullptr;
      lock.lock();
      en_curso_ = false;
      vencido_ = false;
      if (llamada.hecho) *llamada.hecho = true;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Llamada> cola_;
  bool en_curso_ = false;
  bool vencido_ = false;  // a caller gave up waiting while the call in course ran
  std::chrono::steady_clock::time_point desde_;
  uint32_t plazo_en_curso_ms_ = kPlazoHostMs;
};

// Pa_Initialize once per process, Pa_Terminate when the process ends; both
// on the library's thread.
class Library {
 public:
  static Library& Instance() {
    static Library library;
    return library;
  }
  bool Ready(std::string* reason) {
    if (!tried_.load() && !EnPlazo(
                              [this] {
                                if (!tried_.load()) Arrancar();
                              },
                              reason)) {
      return false;
    }
    return Resultado(reason);
  }
  void Reiniciar() {
    LlamadasHost::Instance().Llamar([this] { Terminar(); }, 10000);
  }
  // On the library's thread: the host streams open now.
  void Abierto() { ++abiertos_; }
  void Cerrado() { --abiertos_; }
  // Stops and starts the library afresh, so its device list is read again,
  // when no host stream is open (a restart would close it); false when the
  // library does not answer in time or does not start.
  bool Releer(std::string* reason) {
    if (!EnPlazo(
            [this] {
              if (abiertos_ > 0) return;
              Terminar();
              Arrancar();
            },
            reason)) {
      return false;
    }
    return Resultado(reason);
  }
  ~Library() {
    LlamadasHost::Instance().Llamar([this] { Terminar(); }, kPlazoHostMs);
  }

 private:
  // On the library's thread.
  void Arrancar() {
    CallarBibliotecas();
    error_.store(Pa_Initialize());
    tried_.store(true);
  }
  bool Resultado(std::string* reason) const {
    const PaError error = error_.load();
    if (error != paNoError && reason) *reason = Pa_GetErrorText(error);
    return error == paNoError;
  }
  static bool EnPlazo(std::function<void()> llamada, std::string* reason) {
    if (LlamadasHost::Instance().Llamar(std::move(llamada), kPlazoHostMs)) return true;
    if (reason) *reason = "the sound server does not answer";
    return false;
  }
  void Terminar() {
    if (tried_.load() && error_.load() == paNoError) Pa_Terminate();
    tried_.store(false);
    error_.store(paNoError);
  }

  std::atomic<bool> tried_{false};
  std::atomic<PaError> error_{paNoError};
  int abiertos_ = 0;  // on the library's thread only
};

std::atomic<bool> g_fallback_reported{false};

double Monotonico() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         1.0;  // never 0, which means no clock
}

// One PortAudio stream on the default devices.
class HostPortAudio : public PortAudioHostStream {
 public:
  ~HostPortAudio() override {
    if (stream_ == nullptr) return;
    Pa_CloseStream(stream_);
    Library::Instance().Cerrado();
  }
  bool Open(const AudioStreamParams& params, Buffer buffer, void* wrapper,
            std::string* reason) override {
    buffer_ = buffer;
    wrapper_ = wrapper;
    salida_ = params.output_channels > 0;
    const PaError error = Pa_OpenDefaultStream(
        &stream_, params.input_channels, params.output_channels, paInt16, params.sample_rate,
        params.frames_per_buffer, &HostPortAudio::OnPa, this);
    if (error != paNoError) {
      stream_ = nullptr;
      if (reason) *reason = Pa_GetErrorText(error);
      return false;
    }
    Library::Instance().Abierto();
    return true;
  }
  bool Start(std::string* reason) override {
    const PaError error = Pa_StartStream(stream_);
    if (error != paNoError && reason) *reason = Pa_GetErrorText(error);
    return error == paNoError;
  }
  void Stop() override { Pa_StopStream(stream_); }
  void Abort() override { Pa_AbortStream(stream_); }
  // The stream's clock. Pa_GetStreamTime asks the device's status, which on
  // some hosts (ALSA's pulse plugin) is a round trip to the sound server
  // under the lock the callback thread writes under: asked every buffer and
  // by every position, it slows the stream. The monotonic clock is what
  // the hosts' times are read against anyway.
  double Now() override { return Monotonico(); }
  double Latency() override {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    if (info == nullptr) return 0;
    return salida_ ? info->outputLatency : info->inputLatency;
  }

 private:
  // The host gives each output buffer the time it reaches the speaker, and
  // each input buffer the time it was captured, on its own clock (ALSA's
  // status: the delay of what it holds); only the distance from its current
  // time is used, on the monotonic clock.
  static int OnPa(const void* input, void* output, unsigned long frames,
                  const PaStreamCallbackTimeInfo* info, PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<HostPortAudio*>(user);
    double dac_delay_s = -1;
    if (output != nullptr && info != nullptr && info->outputBufferDacTime > 0) {
      const double delay = info->outputBufferDacTime - info->currentTime;
      if (delay >= 0 && delay < 10) dac_delay_s = delay;
    } else if (input != nullptr && info != nullptr && info->inputBufferAdcTime > 0) {
      // A capture buffer: how long ago its first sample was taken.
      const double edad = info->currentTime - info->inputBufferAdcTime;
      if (edad >= 0 && edad < 10) dac_delay_s = edad;
    }
    self->buffer_(static_cast<const int16_t*>(input), static_cast<int16_t*>(output),
                  static_cast<uint32_t>(frames), Monotonico(), dac_delay_s, self->wrapper_);
    return paContinue;
  }

  PaStream* stream_ = nullptr;
  Buffer buffer_ = nullptr;
  void* wrapper_ = nullptr;
  bool salida_ = false;
};

// The result of a call a caller may stop waiting for: written on the
// library's thread, read only after it is known to have ended.
struct Resultado {
  bool ok = false;
  std::string motivo;
};

class PaStreamWrapper;

// Where the host's buffers go. It outlives the engine's stream when that
// leaves its host stream to the library's thread: buffers after it went
// are silence.
struct Enlace {
  std::mutex mutex;
  PaStreamWrapper* destino = nullptr;
};

// The engine's stream over a host stream. With the host's speaker times its
// time is the sound being heard: the samples handed over before the last
// buffer, plus the time since that buffer reached (or less the time until
// it reaches) the speaker. Without them it is the host's clock since a base
// taken before the host may call back, held to the samples handed over: a
// device that stalls (PulseAudio's start through ALSA, an underrun) moves
// the time on only as it takes samples again.
class PaStreamWrapper : public AudioStream {
 public:
  PaStreamWrapper(std::unique_ptr<PortAudioHostStream> host, const AudioStreamParams& params,
                  AudioCallback callback, void* user, NullAudioDevice* respaldo)
      : host_(std::move(host)),
        enlace_(std::make_shared<Enlace>()),
        params_(params),
        callback_(callback),
        user_(user),
        respaldo_(respaldo),
        rate_(params.sample_rate > 0 ? params.sample_rate : 1),
        buffer_ms_(params.frames_per_buffer * 1000.0 / rate_) {
    enlace_->destino = this;
  }
  ~PaStreamWrapper() override {
    Stop();
    silencio_.reset();
    Soltar();
    // The host stream is closed on the library's thread, after any call of
    // it still running there.
    auto cierre = [host = std::move(host_), enlace = enlace_]() mutable {
      host.reset();
      enlace.reset();
    };
    if (abandonado_.load() || suelto_.load()) {
      LlamadasHost::Instance().Encargar(std::move(cierre));
    } else {
      LlamadasHost::Instance().Llamar(std::move(cierre), kPlazoHostMs);
    }
  }

  bool Abrir(std::string* reason) {
    auto resultado = std::make_shared<Resultado>();
    const bool a_tiempo = LlamadasHost::Instance().Llamar(
        [host = host_, enlace = enlace_, params = params_, resultado] {
          resultado->ok =
              host->Open(params, &PaStreamWrapper::OnBuffer, enlace.get(), &resultado->motivo);
        },
        kPlazoHostMs);
    if (!a_tiempo) {
      Abandonar();
      if (reason) *reason = "the sound server did not answer the open in time";
      return false;
    }
    if (!resultado->ok && reason) *reason = resultado->motivo;
    return resultado->ok;
  }

  // The time base is taken before the host is started: PortAudio calls
  // back from inside Pa_StartStream, and those buffers are timed like any.
  bool Start(std::string* reason) override {
    if (running_.load()) return true;
    frames_.store(0);
    desfase_ms_.store(0);
    {
      std::lock_guard<std::mutex> lock(ancla_mutex_);
      con_dac_ = false;
    }
    const double now = host_->Now();
    base_s_.store(now > 0 ? now : kSinBase);
    // How far ahead of its clock the host may ask: its latency (PortAudio
    // keeps that much queued beyond the buffer being played).
    adelanto_ms_.store(std::max(0.0, host_->Latency() * 1000.0));
    captado_s_.store(Monotonico());
    {
      std::lock_guard<std::mutex> lock(pausa_mutex_);
      parando_ = false;
    }
    running_.store(true);
    if (abandonado_.load()) return Respaldar(reason);
    auto resultado = std::make_shared<Resultado>();
    const bool a_tiempo = LlamadasHost::Instance().Llamar(
        [host = host_, resultado] { resultado->ok = host->Start(&resultado->motivo); },
        kPlazoHostMs);
    if (!a_tiempo) {
      Abandonar();
      return Respaldar(reason);
    }
    if (!resultado->ok) {
      running_.store(false);
      if (reason) *reason = resultado->motivo;
      return false;
    }
    return true;
  }

  // Stop before close, so the last buffer handed over is heard.
  void Stop() override { Parar(false); }
  void Abort() override { Parar(true); }
  // The buffers stop reaching the engine now; the host stream is aborted
  // on the library's thread, in its turn, and closed there.
  void AbortarSinEsperar() override {
    if (!running_.load()) return;
    Despertar();
    if (silencio_) {
      silencio_->Stop();
    } else if (!abandonado_.load()) {
      Soltar();
      suelto_.store(true);
      LlamadasHost::Instance().Encargar([host = host_] { host->Abort(); });
    }
    running_.store(false);
  }

  uint32_t TimeMs() override {
    if (!running_.load()) return 0;
    if (silencio_) return silencio_->TimeMs();
    const double entregado = EntregadoMs(frames_.load());
    double oido = 0;
    if (OidoMs(&oido)) return Redondear(std::min(oido, entregado));
    return Ms(host_->Now(), entregado);
  }

  uint32_t MsHastaOir(uint32_t time_ms) override {
    if (!running_.load() || silencio_) return 0;
    double falta = 0;
    double oido = 0;
    if (OidoMs(&oido)) {
      falta = time_ms - oido;
    } else {
      const double reloj = RelojMs(host_->Now());
      if (reloj < 0) return 0;
      falta = time_ms + adelanto_ms_.load() - (reloj - desfase_ms_.load());
    }
    return falta > 0 ? static_cast<uint32_t>(std::min(falta, 60000.0) + 0.5) : 0;
  }

  // What the device has taken and not yet delivered: from the capture time
  // of the end of the last buffer (its start until the first) to now.
  uint32_t MsSinEntregar() override {
    if (!running_.load() || silencio_ || params_.input_channels == 0) return 0;
    const double ms = (Monotonico() - captado_s_.load()) * 1000.0;
    return ms > 0 ? static_cast<uint32_t>(std::min(ms, 60000.0)) : 0;
  }

  uint32_t LatencyMs() override { return static_cast<uint32_t>(adelanto_ms_.load() + 0.5); }

  // A device that goes a few buffers' time past its queue without calling
  // back has lost its server; never less than kSilencioMinimoMs, as
  // PulseAudio through ALSA takes its first buffers and then waits well
  // over a second before it asks again.
  uint32_t SilencioMaximoMs() override {
    if (!running_.load() || silencio_ || abandonado_.load()) return 0;
    return static_cast<uint32_t>(
        std::max<double>(kSilencioMinimoMs, 4 * buffer_ms_ + adelanto_ms_.load()));
  }

  bool Averiado() override { return averiado_.load(); }
  bool Colgado() override { return abandonado_.load(); }

  static void OnBuffer(const int16_t* input, int16_t* output, uint32_t frames, double now_s,
                       double dac_delay_s, void* wrapper) {
    auto* enlace = static_cast<Enlace*>(wrapper);
    std::lock_guard<std::mutex> lock(enlace->mutex);
    PaStreamWrapper* self = enlace->destino;
    if (self == nullptr) {
      // A stream left to the library's thread: its device plays silence.
      if (output != nullptr) std::fill_n(output, frames, int16_t{0});
      return;
    }
    try {
      self->Buffer(input, output, frames, now_s, dac_delay_s);
    } catch (...) {
      // Nothing may escape into the host's thread: the buffer is silence,
      // and the failure is reported once per stream.
      if (output != nullptr) std::fill_n(output, frames, int16_t{0});
      if (!self->fallo_reportado_.exchange(true)) {
        OSAL::Trace(kTraceError, "Fallo en el callback del stream de audio.");
      }
    }
  }

 private:
  static constexpr double kSinBase = -1;
  static constexpr uint32_t kSilencioMinimoMs = 2500;

  double EntregadoMs(uint64_t frames) const { return static_cast<double>(frames) * 1000.0 / rate_; }

  static uint32_t Redondear(double ms) {
    if (!(ms > 0)) return 0;
    // The clock's seconds carry rounding below the microsecond.
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms + 1e-3);
  }

  // The buffers stop reaching the engine; a call running on the library's
  // thread keeps the host stream until it comes back.
  void Soltar() {
    std::lock_guard<std::mutex> lock(enlace_->mutex);
    enlace_->destino = nullptr;
  }
  void Abandonar() {
    abandonado_.store(true);
    averiado_.store(true);
    Soltar();
    OSAL::Trace(kTraceError, "La libreria PORTAUDIO no contesta: stream abandonado.");
  }
  // After a start that ran late: silence paced in real time on the
  // fallback device, when there is one.
  bool Respaldar(std::string* reason) {
    if (respaldo_ != nullptr) {
      silencio_ = respaldo_->OpenDefaultStream(params_, callback_, user_, reason);
      if (silencio_ && silencio_->Start(reason)) return true;
      silencio_.reset();
    }
    running_.store(false);
    if (reason && reason->empty()) *reason = "the sound server did not answer the start in time";
    return false;
  }

  // A buffer held to the clock (Contener) lets the host's stop through at
  // once.
  void Despertar() {
    {
      std::lock_guard<std::mutex> lock(pausa_mutex_);
      parando_ = true;
    }
    pausa_cv_.notify_all();
  }

  void Parar(bool abortar) {
    if (!running_.load()) return;
    Despertar();
    if (silencio_) {
      silencio_->Stop();
    } else if (!abandonado_.load()) {
      const bool a_tiempo = LlamadasHost::Instance().Llamar(
          [host = host_, abortar] { abortar ? host->Abort() : host->Stop(); }, kPlazoHostMs);
      if (!a_tiempo) Abandonar();
    }
    running_.store(false);
  }

  void Buffer(const int16_t* input, int16_t* output, uint32_t frames, double now_s,
              double dac_delay_s) {
    // A host without a clock before its start: the first buffer's own.
    double sin_base = kSinBase;
    if (now_s > 0) base_s_.compare_exchange_strong(sin_base, now_s);
    const double antes_ms = EntregadoMs(frames_.load());
    if (Contener(antes_ms)) now_s = host_->Now();
    // A device that asks for this buffer later than its samples last: it
    // stalled, and its time resumes from the samples it had.
    const double reloj = RelojMs(now_s);
    if (reloj >= 0 && reloj - desfase_ms_.load() > antes_ms) desfase_ms_.store(reloj - antes_ms);
    uint32_t time_ms = 0;
    if (output != nullptr && dac_delay_s >= 0 && now_s > 0) {
      // This buffer is heard dac_delay_s from now: the samples before it
      // are what has been heard by then. Never before its time on the
      // stream's clock: a device that reports no delay but takes buffers
      // ahead (ALSA's null PCM) plays them no sooner.
      double retraso_s = dac_delay_s;
      if (reloj >= 0)
        retraso_s = std::max(retraso_s, (antes_ms - (reloj - desfase_ms_.load())) / 1000.0);
      {
        std::lock_guard<std::mutex> lock(ancla_mutex_);
        con_dac_ = true;
        ancla_ms_ = antes_ms;
        ancla_s_ = now_s + retraso_s;
      }
      time_ms = Redondear(antes_ms);
    } else {
      time_ms = Ms(now_s, antes_ms);
    }
    if (input != nullptr) {
      // Its last sample was taken its age ago plus its own length.
      const double edad = dac_delay_s >= 0 ? dac_delay_s : 0;
      captado_s_.store(Monotonico() - edad + frames / static_cast<double>(rate_));
    }
    frames_.fetch_add(frames);
    callback_(input, output, frames, time_ms, user_);
  }

  // The sound heard now, from the last buffer's speaker time; false when
  // the host gives none.
  bool OidoMs(double* ms) {
    double ancla_ms = 0;
    double ancla_s = 0;
    {
      std::lock_guard<std::mutex> lock(ancla_mutex_);
      if (!con_dac_) return false;
      ancla_ms = ancla_ms_;
      ancla_s = ancla_s_;
    }
    *ms = ancla_ms + (host_->Now() - ancla_s) * 1000.0;
    return true;
  }

  // A device that asks for buffers faster than real time (beyond the
  // latency it queues) waits here for its clock, at most one buffer's time:
  // no device consumes faster than it plays.
  bool Contener(double antes_ms) {
    const double reloj = RelojMs(host_->Now());
    if (reloj < 0) return false;
    const double sobra = antes_ms - (reloj - desfase_ms_.load()) - adelanto_ms_.load();
    if (sobra <= 0) return false;
    const auto espera =
        std::chrono::milliseconds(static_cast<uint32_t>(std::min(sobra, buffer_ms_)) + 1);
    std::unique_lock<std::mutex> lock(pausa_mutex_);
    pausa_cv_.wait_for(lock, espera, [&] { return parando_; });
    return true;
  }

  // ms on the host's clock since the base; -1 when either is unknown.
  double RelojMs(double now_s) const {
    const double base = base_s_.load();
    if (base <= 0 || !(now_s > 0)) return -1;
    return (now_s - base) * 1000.0;
  }

  // The stream's time: its clock since the base, less its stalls, never
  // past the samples handed over (tope_ms); without a clock, those samples.
  uint32_t Ms(double now_s, double tope_ms) const {
    const double reloj = RelojMs(now_s);
    return Redondear(reloj < 0 ? tope_ms : std::min(reloj - desfase_ms_.load(), tope_ms));
  }

  std::shared_ptr<PortAudioHostStream> host_;
  std::shared_ptr<Enlace> enlace_;
  const AudioStreamParams params_;
  AudioCallback callback_;
  void* user_;
  NullAudioDevice* respaldo_;
  std::unique_ptr<AudioStream> silencio_;
  const uint32_t rate_;
  const double buffer_ms_;
  std::atomic<double> adelanto_ms_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> abandonado_{false};
  std::atomic<bool> suelto_{false};  // aborted without waiting
  std::atomic<bool> averiado_{false};
  std::atomic<bool> fallo_reportado_{false};
  std::atomic<uint64_t> frames_{0};
  std::atomic<double> base_s_{kSinBase};
  std::atomic<double> desfase_ms_{0};
  std::atomic<double> captado_s_{0};  // monotonic time the device has delivered up to
  std::mutex pausa_mutex_;
  std::condition_variable pausa_cv_;
  bool parando_ = false;  // a stop is on its way: no buffer is held
  std::mutex ancla_mutex_;
  bool con_dac_ = false;
  double ancla_ms_ = 0;
  double ancla_s_ = 0;
};

// The silent stream a device that does not open leaves in its place;
// colgado when it did not answer in time.
class StreamRespaldo : public AudioStream {
 public:
  StreamRespaldo(std::unique_ptr<AudioStream> silencio, bool colgado)
      : silencio_(std::move(silencio)), colgado_(colgado) {}
  bool Start(std::string* reason) override { return silencio_->Start(reason); }
  void Stop() override { silencio_->Stop(); }
  uint32_t TimeMs() override { return silencio_->TimeMs(); }
  bool Averiado() override { return true; }
  bool Colgado() override { return colgado_; }

 private:
  std::unique_ptr<AudioStream> silencio_;
  const bool colgado_;
};

int SinSonido(const int16_t*, int16_t* output, uint32_t frames, uint32_t, void*) {
  if (output != nullptr) std::fill_n(output, frames, int16_t{0});
  return 0;
}

}  // namespace

std::unique_ptr<AudioStream> OpenPortAudioStream(std::unique_ptr<PortAudioHostStream> host,
                                                 const AudioStreamParams& params,
                                                 AudioCallback callback, void* user,
                                                 std::string* reason, NullAudioDevice* respaldo) {
  auto stream =
      std::make_unique<PaStreamWrapper>(std::move(host), params, callback, user, respaldo);
  if (!stream->Abrir(reason)) return nullptr;
  return stream;
}

bool PortAudioHostLibre(uint32_t timeout_ms) {
  return LlamadasHost::Instance().Libre(timeout_ms);
}

PortAudioDevice::PortAudioDevice() = default;
PortAudioDevice::~PortAudioDevice() = default;

bool PortAudioDevice::Initialize(std::string* /*reason*/) {
  return true;
}

void PortAudioDevice::ReiniciarBibliotecaForTesting() {
  Library::Instance().Reiniciar();
}

std::unique_ptr<AudioStream> PortAudioDevice::Fallback(const AudioStreamParams& params,
                                                       AudioCallback callback, void* user,
                                                       const std::string& why,
                                                       std::string* reason) {
  if (!g_fallback_reported.exchange(true)) {
    std::fprintf(stderr, "audio: no sound device (%s); playing silently\n", why.c_str());
  }
  auto silencio = silent_.OpenDefaultStream(params, callback, user, reason);
  if (!silencio) return nullptr;
  return std::make_unique<StreamRespaldo>(std::move(silencio), LlamadasHost::Instance().Retenido());
}

bool PortAudioDevice::Reprobar(std::string* reason) {
  if (LlamadasHost::Instance().Retenido()) {
    if (reason) *reason = "the sound server does not answer";
    return false;
  }
  // The library lists its devices when it starts: one that appeared since
  // is found only by a new start.
  if (!Library::Instance().Releer(reason)) return false;
  AudioStreamParams params;
  params.output_channels = 1;
  params.sample_rate = 22050;
  params.frames_per_buffer = 2205;
  auto stream =
      OpenPortAudioStream(std::make_unique<HostPortAudio>(), params, &SinSonido, nullptr, reason);
  if (!stream) return false;
  stream.reset();
  if (LlamadasHost::Instance().Retenido()) {
    if (reason) *reason = "the sound server did not answer the close in time";
    return false;
  }
  return true;
}

std::unique_ptr<AudioStream> PortAudioDevice::OpenDefaultStream(const AudioStreamParams& params,
                                                                AudioCallback callback, void* user,
                                                                std::string* reason) {
  std::string why;
  if (!Library::Instance().Ready(&why)) return Fallback(params, callback, user, why, reason);
  auto stream = OpenPortAudioStream(std::make_unique<HostPortAudio>(), params, callback, user, &why,
                                    &silent_);
  if (!stream) return Fallback(params, callback, user, why, reason);
  return stream;
}
