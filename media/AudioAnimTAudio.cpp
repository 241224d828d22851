/*
 * Forwards each IAudioAnim call to the TAudio given at construction. With a null TAudio, playing
 * and closing do nothing, and the reads give not started, not cut and position 0.
 */
#include "media/AudioAnimTAudio.h"

#include "media/TAudio.h"

void AudioAnimTAudio::PlayAudioOGGPosicion(const char* path, uint32_t ms) {
  if (audio_ != nullptr) audio_->PlayAudioOGGPosicion(path, ms);
}

bool AudioAnimTAudio::Empezado() {
  return audio_ != nullptr && audio_->Empezado();
}

bool AudioAnimTAudio::Cortado() {
  return audio_ != nullptr && audio_->Cortado();
}

uint32_t AudioAnimTAudio::PosicionAudio() {
  return audio_ != nullptr ? audio_->PosicionAudio() : 0;
}

void AudioAnimTAudio::CloseAudio() {
  if (audio_ != nullptr) audio_->CloseAudio();
}
