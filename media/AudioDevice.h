// The sound device under TAudio: callback-driven streams of 16-bit mono
// samples, one output or one input channel, opened on the default device.
//
// Backends: PortAudio (the real device; when none opens, the stream falls
// back to the null backend with one line on stderr), null (silence, paced in
// real time on the platform clock or pumped by a test) and file (the null
// backend writing every output stream to a WAV file and feeding capture from
// one). LECTORIA_AUDIO chooses the process's default: "portaudio" (default),
// "null" or "file:DIR".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct AudioStreamParams {
  int input_channels = 0;   // 1 for a capture stream
  int output_channels = 0;  // 1 for a playback stream
  uint32_t sample_rate = 0;
  uint32_t frames_per_buffer = 0;
};

// Called on the device's thread once per buffer. `input` holds the captured
// samples of a capture stream (null otherwise), `output` takes the samples of
// a playback stream (null otherwise); both hold `frames` samples. `time_ms` is
// the stream's time at the start of this buffer: on a device that reports
// when its buffers reach the speaker, the time at which this buffer will be
// heard, on the same scale as TimeMs. Returns 0 to go on. It must not throw,
// and must not wait for anything a Stop waits under.
using AudioCallback = int (*)(const int16_t* input, int16_t* output, uint32_t frames,
                              uint32_t time_ms, void* user);

class AudioStream {
 public:
  // Closes the stream (Stop first when it runs).
  virtual ~AudioStream() = default;
  virtual bool Start(std::string* reason) = 0;
  // Stops the callbacks: when it returns no callback runs or will run, and a
  // playback's last buffer has been handed to the device.
  virtual void Stop() = 0;
  // Stops at once, dropping what the device still holds (a cancel, or a
  // playback whose last sample has been heard).
  virtual void Abort() { Stop(); }
  // As Abort, without waiting for a device that looks stalled: from now on
  // no callback reaches the engine, and the device is stopped and closed
  // behind the caller's back.
  virtual void AbortarSinEsperar() { Abort(); }
  // The stream's time in ms since it started (0 before): on a device that
  // reports when its buffers reach the speaker, the time of the sound being
  // heard now.
  virtual uint32_t TimeMs() = 0;
  // How long from now until the buffer whose callback was given `time_ms`
  // has been heard to its start (the device's queue still ahead of it); 0
  // when it has been or the device holds no queue.
  virtual uint32_t MsHastaOir(uint32_t /*time_ms*/) { return 0; }
  // For a capture: how much of the sound until now (ms) the device has
  // taken and not yet delivered; 0 when nothing or unknown.
  virtual uint32_t MsSinEntregar() { return 0; }
  // The device's latency in ms: how far ahead of the sound a playback is
  // asked for, or how late a capture's samples arrive.
  virtual uint32_t LatencyMs() { return 0; }
  // While started, how long the device may go without calling back before
  // it counts as lost (its server died); 0: never watched (a device that a
  // test pumps, or one with no server to lose).
  virtual uint32_t SilencioMaximoMs() { return 0; }
  // True when this stream plays or records silence in place of the device:
  // no device opened, or the device stopped answering a call in time and
  // was left. Checked after Start and after Stop.
  virtual bool Averiado() { return false; }
  // True when a call into the device did not answer in time (its server
  // hangs): the stream plays silence, and so would the next ones.
  virtual bool Colgado() { return false; }
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Makes the sound library ready; false with the reason when it cannot be.
  virtual bool Initialize(std::string* reason) { return true; }
  // A stream on the default device, stopped; null with the reason when it
  // cannot be opened.
  virtual std::unique_ptr<AudioStream> OpenDefaultStream(const AudioStreamParams& params,
                                                         AudioCallback callback, void* user,
                                                         std::string* reason) = 0;
  // Looks for the device again after none was found or it stopped
  // answering: true when a stream opens on it in time. It may take a few
  // of the device's deadlines: never called on the window's thread.
  virtual bool Reprobar(std::string* /*reason*/) { return true; }
};

// Builds the device a LECTORIA_AUDIO text names: "" or "portaudio", "null",
// "file:DIR" (output streams to DIR/play0001.wav, play0002.wav, ... in opening
// order; capture from DIR/mic.wav, silence when it is absent). Null with the
// reason for any other text.
std::unique_ptr<AudioDevice> MakeAudioDevice(const std::string& setting, std::string* error);

// The process's device, made at first use from LECTORIA_AUDIO (an unknown
// value falls back to the default, PortAudio). Lives until the process ends.
AudioDevice& DefaultAudioDevice();
