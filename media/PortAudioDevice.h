// The sound card through PortAudio v19 on its default host. When the library
// cannot start or no default device opens, the stream falls back to a null
// stream paced in real time, and the process writes one line to stderr, once:
// "audio: no sound device (REASON); playing silently".
//
// Every call into the library (its start, and the opening, start, stop and
// close of a stream) runs on one thread of its own and is waited for at most
// kPlazoHostMs: a sound server that stops answering holds that thread, never
// the caller. A stream whose call runs late is left to that thread (it is
// closed there when the call comes back), plays silence in its place and
// reports itself Averiado and Colgado; while the thread is held, every open
// falls back to silence at once, and that stream too is Colgado.
//
// The host libraries' own chatter (ALSA's and JACK's error lines while they
// look for devices) goes to handlers that drop it; stderr itself is never
// pointed elsewhere, so no other thread's line is lost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/AudioDevice.h"
#include "media/NullAudioDevice.h"

// The calls a stream makes of one PortAudio stream: the real one below, a
// test's fake elsewhere. Start may call the buffer function before it
// returns (PortAudio primes the device from inside Pa_StartStream).
class PortAudioHostStream {
 public:
  // One buffer: `now_s` is the host's clock at it (seconds; <= 0 unknown),
  // `dac_delay_s` for a playback how long from now until its first sample
  // is heard, for a capture how long ago its first sample was taken
  // (seconds; < 0 unknown).
  using Buffer = void (*)(const int16_t* input, int16_t* output, uint32_t frames, double now_s,
                          double dac_delay_s, void* wrapper);
  virtual ~PortAudioHostStream() = default;
  // False with the reason when no stream opens.
  virtual bool Open(const AudioStreamParams& params, Buffer buffer, void* wrapper,
                    std::string* reason) = 0;
  virtual bool Start(std::string* reason) = 0;
  // When it returns no buffer call runs or will run.
  virtual void Stop() = 0;
  // As Stop, dropping what the device holds.
  virtual void Abort() { Stop(); }
  // The host's clock for this stream in seconds; <= 0 when it has none.
  virtual double Now() = 0;
  // How far ahead of the sound the host asks for samples, in seconds.
  virtual double Latency() = 0;
};

// How long a call into the sound library is waited for.
constexpr uint32_t kPlazoHostMs = 1500;

// Opens the host stream and makes the engine's stream over it: buffers never
// handed out faster than real time (a device that consumes faster, as ALSA's
// null PCM does, is held to its clock, so positions and the animation keep
// time on it). Times are the sound heard: from the time each buffer reaches
// the speaker when the host reports it, else in ms of the host's clock from
// a base taken before the host can call back. The host's calls run on the
// library's thread within kPlazoHostMs; a start that runs late plays on a
// stream of `respaldo` (real-time silence) when one is given. Null with the
// reason when the host stream does not open in time.
std::unique_ptr<AudioStream> OpenPortAudioStream(std::unique_ptr<PortAudioHostStream> host,
                                                 const AudioStreamParams& params,
                                                 AudioCallback callback, void* user,
                                                 std::string* reason,
                                                 NullAudioDevice* respaldo = nullptr);

// For tests: true once the library's thread is free (no call held by a
// server that does not answer), waiting at most timeout_ms.
bool PortAudioHostLibre(uint32_t timeout_ms);

class PortAudioDevice : public AudioDevice {
 public:
  PortAudioDevice();
  ~PortAudioDevice() override;

  // The library is started once per process and stopped when it ends; a
  // library that does not start is the fallback's business, so this is true.
  bool Initialize(std::string* reason) override;
  std::unique_ptr<AudioStream> OpenDefaultStream(const AudioStreamParams& params,
                                                 AudioCallback callback, void* user,
                                                 std::string* reason) override;
  // False at once while a call is held by a server that does not answer;
  // else the library is started afresh (when no stream is open) and a
  // stream is opened and closed on the default device, each within
  // kPlazoHostMs.
  bool Reprobar(std::string* reason) override;

  // For tests that change the host's configuration (ALSA_CONFIG_PATH): the
  // library is stopped and starts afresh at the next open. No stream may be
  // open.
  static void ReiniciarBibliotecaForTesting();

 private:
  std::unique_ptr<AudioStream> Fallback(const AudioStreamParams& params, AudioCallback callback,
                                        void* user, const std::string& why, std::string* reason);

  NullAudioDevice silent_{NullAudioDevice::Pacing::kRealTime};
};
