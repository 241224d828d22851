// The audio paths against bare library loops over the same data:
// - playback buffers from a 30 s OGG on a local folder store, through the
//   eHDD client and the loader's path (2048-byte scratch, carry, 2205-sample
//   buffers), beside a bare ov_fopen + ov_read loop;
// - the compressor's frame path (floats, the four settings, Codificar, the
//   length byte and the frame into memory) over 30 s of speech, beside a bare
//   speex_encode loop with the settings made once, and the same path writing
//   the .STR through the eHDD client;
// - the CPU a started, idle TAudio takes over 2 s, and the CPU per second of
//   a .STR playback on the null device beside a bare decode of its frames;
// - the position error of the real backend on a PulseAudio null sink over a
//   10 s playback, sampled every 50 ms, beside the buffer length; and the
//   same against the sound the sink's monitor recorded;
// - on the same sink, measured at its monitor: the play call to the first
//   sample heard, beside paplay's; a word clicked while another plays, to
//   the old word's silence and the new one's first sample; two words
//   chained end to end; and, with the daemon stopped, how long a click and
//   a recording's end hold their caller. On ALSA's null PCM, the click.
#include <benchmark/benchmark.h>
#include <speex/speex.h>
#include <time.h>
#include <unistd.h>

#include <signal.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ehdd/TEHDDClient.h"
#include "media/FicheroSTR.h"
#include "media/LectorOGG.h"
#include "media/NullAudioDevice.h"
#include "media/PortAudioDevice.h"
#include "media/TAudio.h"
#include "media/TCodecSpeex.h"
#include "media/TGestorAudio.h"
#include "media/WavFile.h"
#include "tests/media/real_device.h"
#include "tests/support/OggFixture.h"

namespace {

constexpr size_t kFrames30s = 30 * 8000 / 160;

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

std::vector<int16_t> Habla(size_t n) {
  std::vector<int16_t> out(n);
  uint32_t seed = 99;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const double envolvente = 0.5 + 0.5 * std::sin(i * 2 * M_PI / 4000.0);
    out[i] =
        static_cast<int16_t>(envolvente * (5000 * std::sin(i * 0.09) + 2000 * std::sin(i * 0.31)) +
                             ((seed >> 20) & 0x1FF) - 256);
  }
  return out;
}

constexpr double kGrave = 441.0;
constexpr double kAgudo = 1102.5;

std::string Tono(double hz, double segundos) {
  std::vector<int16_t> tono(static_cast<size_t>(segundos * 22050));
  for (size_t i = 0; i < tono.size(); ++i) {
    tono[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / 22050.0));
  }
  return ogg_fixture::Codificar(tono, 1, 22050);
}

struct Datos {
  Datos() {
    char pattern[] = "/tmp/lectoria-bench-audio-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    std::ofstream(dir + "/treinta.ogg", std::ios::binary) << ogg_fixture::Mono22050(30.0, 0.3f);
    habla = Habla(kFrames30s * 160);
    TCodecSpeex codec;
    std::string str;
    uint8_t trama[1 + formato_str::kMaxTrama];
    for (size_t i = 0; i < kFrames30s; ++i) {
      const uint32_t n = CodificarTramaSTR(codec, habla.data() + i * 160, trama);
      str.append(reinterpret_cast<char*>(trama), n);
    }
    std::ofstream(dir + "/treinta.STR", std::ios::binary) << str;
    std::vector<int16_t> tono(12 * 22050);
    for (size_t i = 0; i < tono.size(); ++i) {
      tono[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 441.0 * i / 22050.0));
    }
    std::ofstream(dir + "/tono.ogg", std::ios::binary) << ogg_fixture::Codificar(tono, 1, 22050);
    // Two words told apart by their pitch at the monitor.
    std::ofstream(dir + "/grave.OGG", std::ios::binary) << Tono(kGrave, 3.0);
    std::ofstream(dir + "/corto.OGG", std::ios::binary) << Tono(kGrave, 0.5);
    std::ofstream(dir + "/agudo.OGG", std::ios::binary) << Tono(kAgudo, 0.5);
    const std::vector<int16_t> agudo = ogg_fixture::Decodificar(Tono(kAgudo, 0.5));
    std::string error;
    WriteWav16(dir + "/agudo.wav", 22050, agudo.data(), agudo.size(), &error);
    client.Mount(dir.c_str(), 'Q');
    client.AddLocalLetter('Q', "");
  }
  ~Datos() { std::filesystem::remove_all(dir); }
  std::string dir;
  std::vector<int16_t> habla;
  TEHDDClient client;
};

Datos& D() {
  static Datos datos;
  return datos;
}

void BM_OggBareVorbisfile(benchmark::State& state) {
  const std::string path = D().dir + "/treinta.ogg";
  char buffer[4096];
  for (auto _ : state) {
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) std::abort();
    long total = 0;
    for (;;) {
      int link = 0;
      const long n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &link);
      if (n <= 0) break;
      total += n;
    }
    ov_clear(&vf);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_OggBareVorbisfile)->Unit(benchmark::kMillisecond);

void BM_OggLoaderBuffersThroughEHDD(benchmark::State& state) {
  Datos& d = D();
  static int16_t buffer[TAudio::kMuestrasBuffer];
  for (auto _ : state) {
    FuenteEHDD fuente{&d.client, d.client.Abrir("Q:\\treinta.ogg", 0), false};
    LectorOGG lector;
    if (fuente.file == nullptr || !lector.Abrir(&fuente, LectorOGG::CallbacksEHDD(), 0))
      std::abort();
    int buffers = 0;
    while (lector.Llenar(buffer, TAudio::kFramesOGG) == LectorOGG::kLleno) ++buffers;
    benchmark::DoNotOptimize(buffers);
  }
}
BENCHMARK(BM_OggLoaderBuffersThroughEHDD)->Unit(benchmark::kMillisecond);

void BM_SpeexBareEncode(benchmark::State& state) {
  Datos& d = D();
  std::vector<float> floats(d.habla.begin(), d.habla.end());
  void* encoder = speex_encoder_init(&speex_nb_mode);
  int quality = 10, dtx = 1, vad = 1, complexity = 3;
  speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
  speex_encoder_ctl(encoder, SPEEX_SET_DTX, &dtx);
  speex_encoder_ctl(encoder, SPEEX_SET_VAD, &vad);
  speex_encoder_ctl(encoder, SPEEX_SET_COMPLEXITY, &complexity);
  SpeexBits bits;
  speex_bits_init(&bits);
  char out[200];
  for (auto _ : state) {
    size_t bytes = 0;
    for (size_t i = 0; i < kFrames30s; ++i) {
      speex_bits_reset(&bits);
      speex_encode(encoder, floats.data() + i * 160, &bits);
      bytes += speex_bits_write(&bits, out, sizeof out);
    }
    benchmark::DoNotOptimize(bytes);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(encoder);
}
BENCHMARK(BM_SpeexBareEncode)->Unit(benchmark::kMillisecond);

void BM_CompressorFramesToMemory(benchmark::State& state) {
  Datos& d = D();
  TCodecSpeex codec;
  std::vector<uint8_t> memoria(kFrames30s * (1 + formato_str::kMaxTrama));
  for (auto _ : state) {
    size_t pos = 0;
    for (size_t i = 0; i < kFrames30s; ++i)
      pos += CodificarTramaSTR(codec, d.habla.data() + i * 160, &memoria[pos]);
    benchmark::DoNotOptimize(pos);
  }
}
BENCHMARK(BM_CompressorFramesToMemory)->Unit(benchmark::kMillisecond);

void BM_CompressorFramesThroughEHDD(benchmark::State& state) {
  Datos& d = D();
  TCodecSpeex codec;
  for (auto _ : state) {
    EscritorSTR escritor;
    escritor.Iniciar(&d.client, "Q:\\grabado.STR", &codec);
    for (size_t i = 0; i < kFrames30s; ++i) escritor.EscribirTrama(d.habla.data() + i * 160);
    escritor.Cerrar();
  }
}
BENCHMARK(BM_CompressorFramesThroughEHDD)->Unit(benchmark::kMillisecond);

// Process CPU over 2 s of a TAudio whose workers have run once and sleep.
void BM_IdleTAudioCpu(benchmark::State& state) {
  NullAudioDevice device(NullAudioDevice::Pacing::kPumped);
  TAudio audio;
  audio.SetEHDDClient(&D().client);
  audio.SetDispositivo(&device);
  audio.Iniciar();
  audio.PlayAudioSTR("Q:\\treinta.STR");
  audio.CloseAudio();
  for (auto _ : state) {
    const double antes = CpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["cpu_ms_per_s"] = (CpuMs() - antes) / 2.0;
  }
  audio.Terminar();
}
BENCHMARK(BM_IdleTAudioCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// Process CPU per second of a .STR playing on the null device in real time.
void BM_StrPlaybackCpu(benchmark::State& state) {
  NullAudioDevice device(NullAudioDevice::Pacing::kRealTime);
  TAudio audio;
  audio.SetEHDDClient(&D().client);
  audio.SetDispositivo(&device);
  audio.Iniciar();
  for (auto _ : state) {
    audio.PlayAudioSTR("Q:\\treinta.STR");
    const double antes = CpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["cpu_ms_per_s"] = (CpuMs() - antes) / 2.0;
    audio.CloseAudio();
  }
  audio.Terminar();
}
BENCHMARK(BM_StrPlaybackCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// A bare decode of the frames of one second, per second of audio.
void BM_StrBareDecodeCpu(benchmark::State& state) {
  const std::string str = [] {
    std::ifstream in(D().dir + "/treinta.STR", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  void* decoder = speex_decoder_init(&speex_nb_mode);
  int enh = 1;
  speex_decoder_ctl(decoder, SPEEX_SET_ENH, &enh);
  SpeexBits bits;
  speex_bits_init(&bits);
  float out[160];
  for (auto _ : state) {
    const double antes = CpuMs();
    size_t pos = 0;
    for (size_t i = 0; i < kFrames30s && pos < str.size(); ++i) {
      const uint8_t n = static_cast<uint8_t>(str[pos]);
      speex_bits_read_from(&bits, str.data() + pos + 1, n);
      speex_decode(decoder, &bits, out);
      pos += 1 + n;
    }
    benchmark::DoNotOptimize(out[0]);
    state.counters["cpu_ms_per_s"] = (CpuMs() - antes) / 30.0;
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(decoder);
}
BENCHMARK(BM_StrBareDecodeCpu)->Unit(benchmark::kMillisecond);

// |reported - wall| of PosicionAudio over 10 s of the 30 s OGG through the
// real backend on a private PulseAudio daemon's null sink, sampled every
// 50 ms. The wall is counted from the first sample where the device plays
// (PulseAudio through ALSA takes its first buffers, then stalls about a
// second before it plays them; that stall is its own figure). Goal: the
// median under one buffer (100 ms).
void BM_PositionErrorPulse(benchmark::State& state) {
  real_device::Dispositivo pulse(real_device::Tipo::kPulse);
  std::string motivo;
  if (!pulse.Preparar(&motivo)) {
    state.SkipWithError(("PulseAudio null sink unavailable: " + motivo).c_str());
    return;
  }
  PortAudioDevice device;
  TAudio audio;
  audio.SetEHDDClient(&D().client);
  audio.SetDispositivo(&device);
  audio.Iniciar();
  using Reloj = std::chrono::steady_clock;
  for (auto _ : state) {
    audio.PlayAudioOGG("Q:\\treinta.ogg");
    const auto hasta = Reloj::now() + std::chrono::seconds(3);
    while (!audio.Empezado() && Reloj::now() < hasta) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto inicio = Reloj::now();
    std::vector<std::pair<double, double>> muestras;  // wall, reported
    while (Reloj::now() - inicio < std::chrono::seconds(10)) {
      const double posicion = audio.PosicionAudio();
      muestras.emplace_back(
          std::chrono::duration<double, std::milli>(Reloj::now() - inicio).count(), posicion);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    audio.CloseAudio();
    size_t r = 0;
    while (r < muestras.size() && muestras[r].second < 400) ++r;
    if (r == muestras.size()) {
      state.SkipWithError("the position never passed the device's start");
      break;
    }
    std::vector<double> errores;
    for (size_t i = r; i < muestras.size(); ++i) {
      errores.push_back(std::abs((muestras[i].second - muestras[r].second) -
                                 (muestras[i].first - muestras[r].first)));
    }
    std::sort(errores.begin(), errores.end());
    state.counters["err_max_ms"] = errores.back();
    state.counters["err_median_ms"] = errores[errores.size() / 2];
    state.counters["buffer_ms"] = 100;
    state.counters["start_stall_ms"] = muestras[r].first - muestras[r].second;
    state.counters["samples"] = static_cast<double>(errores.size());
  }
  audio.Terminar();
}
BENCHMARK(BM_PositionErrorPulse)->Iterations(1)->Unit(benchmark::kMillisecond);

// |reported - heard| of PosicionAudio over 8 s of a steady tone through the
// real backend on a private PulseAudio daemon's null sink, sampled every
// 50 ms, where "heard" is the tone the sink's monitor recorded up to that
// moment (10 ms windows; the recording is placed on the wall from its end,
// parec's own latency of about 10 ms included). Samples before 400 ms heard
// are the device's start. Goal: the median under one buffer (100 ms).
void BM_PositionErrorPulseMonitor(benchmark::State& state) {
  real_device::Dispositivo pulse(real_device::Tipo::kPulse);
  std::string motivo;
  if (!pulse.Preparar(&motivo)) {
    state.SkipWithError(("PulseAudio null sink unavailable: " + motivo).c_str());
    return;
  }
  real_device::Dispositivo::Monitor monitor(pulse);
  if (!monitor.Empezar(&motivo)) {
    state.SkipWithError(motivo.c_str());
    return;
  }
  PortAudioDevice device;
  TAudio audio;
  audio.SetEHDDClient(&D().client);
  audio.SetDispositivo(&device);
  audio.Iniciar();
  using Reloj = std::chrono::steady_clock;
  const auto ms = [](Reloj::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  for (auto _ : state) {
    audio.PlayAudioOGG("Q:\\tono.ogg");
    const auto inicio = Reloj::now();
    std::vector<std::pair<double, double>> muestras;  // wall, reported
    while (Reloj::now() - inicio < std::chrono::seconds(8)) {
      const double posicion = audio.PosicionAudio();
      muestras.emplace_back(ms(Reloj::now() - inicio), posicion);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    audio.CloseAudio();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double fin = ms(Reloj::now() - inicio);
    const std::vector<int16_t> grabado = monitor.Parar();
    const std::vector<double> oido = real_device::SonidoOido(grabado);
    std::vector<double> errores;
    for (const auto& [wall, posicion] : muestras) {
      const double o = real_device::OidoEn(oido, grabado.size(), fin, wall);
      if (o < 400 || posicion <= 0) continue;
      errores.push_back(std::abs(posicion - o));
    }
    if (errores.empty()) {
      state.SkipWithError("the monitor heard nothing");
      break;
    }
    std::sort(errores.begin(), errores.end());
    state.counters["err_max_ms"] = errores.back();
    state.counters["err_median_ms"] = errores[errores.size() / 2];
    state.counters["buffer_ms"] = 100;
    state.counters["heard_ms"] = oido.back();
    state.counters["samples"] = static_cast<double>(errores.size());
  }
  audio.Terminar();
}
BENCHMARK(BM_PositionErrorPulseMonitor)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the monitor heard of a pitch: 10 ms windows (Hann) every 5 ms whose
// tone at that pitch (Goertzel) is louder than 2000, each placed at its
// middle.
class Escucha {
 public:
  Escucha(std::vector<int16_t> muestras, double base_ms)
      : muestras_(std::move(muestras)), base_ms_(base_ms) {}
  // The wall (steady ms) of the first window with the pitch from desde_ms
  // on; -1 when none until hasta_ms.
  double Primero(double hz, double desde_ms, double hasta_ms) const {
    for (size_t v = Ventana(desde_ms); v < Ventana(hasta_ms); ++v) {
      if (Suena(hz, v)) return Ms(v);
    }
    return -1;
  }
  // The wall of the last window with the pitch between the two; -1 when
  // none.
  double Ultimo(double hz, double desde_ms, double hasta_ms) const {
    double ultimo = -1;
    for (size_t v = Ventana(desde_ms); v < Ventana(hasta_ms); ++v) {
      if (Suena(hz, v)) ultimo = Ms(v);
    }
    return ultimo;
  }

 private:
  static constexpr size_t kPaso = 110;
  static constexpr size_t kVentana = 220;
  size_t Ventana(double ms) const {
    const double i = (ms - base_ms_) * 22.05 / kPaso;
    const size_t ultima = muestras_.size() < kVentana ? 0 : (muestras_.size() - kVentana) / kPaso;
    if (i <= 0) return 0;
    return std::min(static_cast<size_t>(i), ultima);
  }
  double Ms(size_t v) const { return base_ms_ + (v * kPaso + kVentana / 2) / 22.05; }
  bool Suena(double hz, size_t v) const {
    const double w = 2 * M_PI * hz / 22050.0;
    const double c = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (size_t k = 0; k < kVentana; ++k) {
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * k / kVentana);
      const double s0 = hann * muestras_[v * kPaso + k] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double potencia = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 4 * std::sqrt(std::max(0.0, potencia)) / kVentana > 2000;
  }
  std::vector<int16_t> muestras_;
  double base_ms_;
};

double Mediana(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Maximo(const std::vector<double>& v) {
  return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

void Dormir(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A PulseAudio daemon with a null sink, its monitor recording, and a
// TAudio on it with a sentence manager over the bench's folder; null with
// the reason set when one cannot be made.
struct Sala {
  explicit Sala(real_device::Tipo tipo = real_device::Tipo::kPulse) : pulse(tipo) {}
  real_device::Dispositivo pulse;
  std::unique_ptr<real_device::Dispositivo::Monitor> monitor;
  PortAudioDevice device;
  TAudio audio;
  TGestorAudio gestor;
  std::function<void(uint32_t)> fin;
  std::mutex fin_mutex;

  bool Preparar(benchmark::State& state, bool con_monitor = true) {
    std::string motivo;
    if (!pulse.Preparar(&motivo)) {
      state.SkipWithError(
          (std::string(real_device::Nombre(pulse.tipo())) + " unavailable: " + motivo).c_str());
      return false;
    }
    if (con_monitor) {
      monitor = std::make_unique<real_device::Dispositivo::Monitor>(pulse);
      if (!monitor->Empezar(&motivo)) {
        state.SkipWithError(motivo.c_str());
        return false;
      }
    }
    audio.SetEHDDClient(&D().client);
    audio.SetDispositivo(&device);
    audio.SetFinAudio([this](uint32_t g) {
      std::function<void(uint32_t)> f;
      {
        std::lock_guard<std::mutex> lock(fin_mutex);
        f = fin;
      }
      if (f) f(g);
    });
    audio.Iniciar();
    gestor.SetTAudio(&audio);
    gestor.Iniciar();
    gestor.SetCarpetas("Q:\\", "Q:\\", "Q:\\");
    return true;
  }
  void AlFin(std::function<void(uint32_t)> f) {
    std::lock_guard<std::mutex> lock(fin_mutex);
    fin = std::move(f);
  }
  // A sentence click: what the region handler does on the button's release.
  void Clic(const char* nombre) {
    gestor.StopAudio();
    gestor.SetEstado(TGestorAudio::kFraseNativa);
    gestor.PlayAudio(nombre, 1);
  }
  Escucha Oido() {
    std::vector<int16_t> muestras = monitor->Parar();
    return Escucha(std::move(muestras), monitor->MsDeMuestra(0));
  }
  ~Sala() {
    AlFin(nullptr);
    audio.Terminar();
  }
};

bool EsperarFin(TAudio& audio, int ms) {
  const double hasta = real_device::Dispositivo::Monitor::Ahora() + ms;
  while (audio.Estado() != TAudio::kInactivo || audio.PosicionAudio() != 0) {
    if (real_device::Dispositivo::Monitor::Ahora() > hasta) return false;
    Dormir(2);
  }
  return true;
}

using real_device::Dispositivo;

// From the play call to the first sample of a short tone at the monitor,
// through the engine and through paplay (whose figure includes its own
// process start), five of each. Goal: the engine within 30 ms of paplay.
void BM_StartToFirstSoundPulse(benchmark::State& state) {
  Sala sala;
  if (!sala.Preparar(state)) return;
  for (auto _ : state) {
    std::vector<double> motor_t;
    std::vector<double> paplay_t;
    for (int i = 0; i < 5; ++i) {
      motor_t.push_back(Dispositivo::Monitor::Ahora());
      sala.audio.PlayAudioOGG("Q:\\agudo.OGG");
      EsperarFin(sala.audio, 3000);
      Dormir(400);
      std::string motivo;
      paplay_t.push_back(Dispositivo::Monitor::Ahora());
      if (!sala.pulse.Paplay(D().dir + "/agudo.wav", 5000, &motivo)) {
        state.SkipWithError(motivo.c_str());
        return;
      }
      Dormir(400);
    }
    Dormir(100);
    const Escucha oido = sala.Oido();
    std::vector<double> motor;
    std::vector<double> paplay;
    for (size_t i = 0; i < motor_t.size(); ++i) {
      const double m = oido.Primero(kAgudo, motor_t[i], motor_t[i] + 1000);
      if (m >= 0) motor.push_back(m - motor_t[i]);
      const double p = oido.Primero(kAgudo, paplay_t[i], paplay_t[i] + 1000);
      if (p >= 0) paplay.push_back(p - paplay_t[i]);
    }
    state.counters["engine_first_ms"] = Mediana(motor);
    state.counters["engine_first_max_ms"] = Maximo(motor);
    state.counters["paplay_first_ms"] = Mediana(paplay);
    state.counters["goal_ms"] = Mediana(paplay) + 30;
    state.counters["heard"] = static_cast<double>(motor.size());
  }
}
BENCHMARK(BM_StartToFirstSoundPulse)->Iterations(1)->Unit(benchmark::kMillisecond);

// A word clicked while another plays, five times: from the click to the old
// word's last sample and to the new word's first at the monitor, and how
// long the click held its caller. Goal: each within 60 ms.
void BM_WordOverWordPulse(benchmark::State& state) {
  Sala sala;
  if (!sala.Preparar(state)) return;
  for (auto _ : state) {
    std::vector<double> clics;
    std::vector<double> vuelta;
    for (int i = 0; i < 5; ++i) {
      sala.Clic("grave");
      Dormir(800);
      const double t0 = Dispositivo::Monitor::Ahora();
      sala.Clic("agudo");
      vuelta.push_back(Dispositivo::Monitor::Ahora() - t0);
      clics.push_back(t0);
      EsperarFin(sala.audio, 3000);
      Dormir(300);
    }
    Dormir(100);
    const Escucha oido = sala.Oido();
    std::vector<double> silencio;
    std::vector<double> nueva;
    for (double t0 : clics) {
      // Before the next click's old word, 800 ms on.
      const double s = oido.Ultimo(kGrave, t0 - 500, t0 + 700);
      if (s >= 0) silencio.push_back(s - t0);
      const double n = oido.Primero(kAgudo, t0, t0 + 1000);
      if (n >= 0) nueva.push_back(n - t0);
    }
    state.counters["old_silent_ms"] = Mediana(silencio);
    state.counters["old_silent_max_ms"] = Maximo(silencio);
    state.counters["new_first_ms"] = Mediana(nueva);
    state.counters["new_first_max_ms"] = Maximo(nueva);
    state.counters["click_ms"] = Mediana(vuelta);
    state.counters["click_max_ms"] = Maximo(vuelta);
    state.counters["goal_ms"] = 60;
  }
}
BENCHMARK(BM_WordOverWordPulse)->Iterations(1)->Unit(benchmark::kMillisecond);

// Two words chained end to end (the second played from the first's end, as
// a compare or a role play does), five times: from the first's last sample
// to the second's first at the monitor. Goal: under 120 ms.
void BM_ChainedWordsPulse(benchmark::State& state) {
  Sala sala;
  if (!sala.Preparar(state)) return;
  std::atomic<uint32_t> primera{0};
  sala.AlFin([&](uint32_t g) {
    if (g == primera.load()) sala.audio.PlayAudioOGG("Q:\\agudo.OGG");
  });
  for (auto _ : state) {
    std::vector<double> inicios;
    for (int i = 0; i < 5; ++i) {
      inicios.push_back(Dispositivo::Monitor::Ahora());
      sala.audio.PlayAudioOGG("Q:\\corto.OGG");
      primera.store(sala.audio.Generacion());
      // The second word's start, then its end.
      const double hasta = Dispositivo::Monitor::Ahora() + 4000;
      while (sala.audio.Generacion() == primera.load() && Dispositivo::Monitor::Ahora() < hasta) {
        Dormir(2);
      }
      EsperarFin(sala.audio, 4000);
      Dormir(300);
    }
    Dormir(100);
    const Escucha oido = sala.Oido();
    std::vector<double> huecos;
    for (double t : inicios) {
      const double otra = oido.Primero(kAgudo, t, t + 2500);
      const double fin = oido.Ultimo(kGrave, t, otra);
      if (fin >= 0 && otra >= 0) huecos.push_back(otra - fin);
    }
    state.counters["gap_ms"] = Mediana(huecos);
    state.counters["gap_max_ms"] = Maximo(huecos);
    state.counters["goal_ms"] = 120;
  }
}
BENCHMARK(BM_ChainedWordsPulse)->Iterations(1)->Unit(benchmark::kMillisecond);

// With the daemon stopped (SIGSTOP): how long a click made while a word
// plays holds its caller, and the click after it; then, each on a daemon
// of its own, a recording's end and a close made while it records. Goal:
// none past 1,700 ms (the host's deadline is 1,500 ms), and the second
// click not waiting on the device again.
void BM_HungServerPulse(benchmark::State& state) {
  const auto ms_desde = [](double t) { return Dispositivo::Monitor::Ahora() - t; };
  for (auto _ : state) {
    {
      Sala sala;
      if (!sala.Preparar(state, false)) return;
      sala.Clic("grave");
      Dormir(500);
      kill(sala.pulse.Pid(), SIGSTOP);
      Dormir(100);
      double t = Dispositivo::Monitor::Ahora();
      sala.Clic("agudo");
      state.counters["click_ms"] = ms_desde(t);
      t = Dispositivo::Monitor::Ahora();
      sala.Clic("grave");
      state.counters["next_click_ms"] = ms_desde(t);
      kill(sala.pulse.Pid(), SIGCONT);
      PortAudioHostLibre(10000);
    }
    for (const bool cerrar : {false, true}) {
      Sala sala;
      if (!sala.Preparar(state, false)) return;
      sala.audio.GrabarAudioSTR("Q:\\colgado.STR");
      Dormir(700);
      kill(sala.pulse.Pid(), SIGSTOP);
      Dormir(100);
      const double t = Dispositivo::Monitor::Ahora();
      if (cerrar) {
        sala.audio.CloseAudio();
      } else {
        sala.audio.FinGrabarFraseSTR();
      }
      state.counters[cerrar ? "record_close_ms" : "record_end_ms"] = ms_desde(t);
      kill(sala.pulse.Pid(), SIGCONT);
      PortAudioHostLibre(10000);
    }
    state.counters["bound_ms"] = 1700;
  }
}
BENCHMARK(BM_HungServerPulse)->Iterations(1)->Unit(benchmark::kMillisecond);

// A word clicked while another plays on ALSA's null PCM, five times: how
// long the click holds its caller. Goal: under 60 ms.
void BM_WordOverWordAlsaNull(benchmark::State& state) {
  Sala sala(real_device::Tipo::kAlsaNull);
  if (!sala.Preparar(state, false)) return;
  for (auto _ : state) {
    std::vector<double> vuelta;
    for (int i = 0; i < 5; ++i) {
      sala.Clic("grave");
      Dormir(500);
      const double t0 = Dispositivo::Monitor::Ahora();
      sala.Clic("agudo");
      vuelta.push_back(Dispositivo::Monitor::Ahora() - t0);
      EsperarFin(sala.audio, 3000);
    }
    state.counters["click_ms"] = Mediana(vuelta);
    state.counters["click_max_ms"] = Maximo(vuelta);
    state.counters["goal_ms"] = 60;
  }
}
BENCHMARK(BM_WordOverWordAlsaNull)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
