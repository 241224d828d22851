/*
 * Maps each ILeccion call onto the TGestorTAE it wraps, which stays the caller's. The animation,
 * role-play record and audio are looked up on the manager at every call, and each lookup that
 * finds nothing returns a neutral value (-1, false, 0 or null) instead of reaching a missing
 * object.
 */
#include "player/LeccionGestorTAE.h"

#include "media/TAudio.h"
#include "media/TGestorAnim.h"
#include "player/ContextosTAE.h"
#include "player/DocumentoParteFormatae.h"
#include "player/RegionesSesion.h"
#include "player/TGestorTAE.h"

// Ties the role-play line buffer to the byte count the interface promises, so the raw pointer
// LineasRolePlay hands out spans exactly that many bytes.
static_assert(sizeof(CON_ROLPLAY::lineas) == ILeccion::kBytesLineasRolePlay);

void LeccionGestorTAE::CambiarFormateador(IDocumentoParte* documento,
                                          TRectangulosVirtuales* regiones) {
  auto* parte = static_cast<DocumentoParteFormatae*>(documento);
  // A null document gives a null formatter, which is still passed to the manager and the hit
  // regions.
  TFormatae* formatae = parte != nullptr ? parte->formatae() : nullptr;
  // The manager switches only on a different formatter, but the regions are rebuilt on every call.
  if (tae_->FormateadorActual() != formatae) tae_->CambiarFormateador(formatae);
  RegionesFormatae(regiones, formatae);
}

bool LeccionGestorTAE::Ocupado() {
  return tae_->Ocupado() != 0;
}

void LeccionGestorTAE::TeclaPulsada(uint32_t tecla) {
  // Only the low 16 bits reach the manager: 0x10041 arrives as 0x0041.
  tae_->TeclaPulsada(static_cast<uint16_t>(tecla));
}

void LeccionGestorTAE::EventoRaton(uint16_t x, uint16_t y, uint8_t tipo,
                                   TRectangulosVirtuales* regiones) {
  RegionesEventoRaton(regiones, x, y, tipo);
}

void LeccionGestorTAE::SoltarFormateador() {
  tae_->SoltarFormateador();
}

void LeccionGestorTAE::LeerRolePlay(const char* path) {
  tae_->LeerRolePlay(path);
}

void LeccionGestorTAE::CargarDiccionarios(const char* carpeta) {
  tae_->CargarDiccionarios(carpeta);
}

int LeccionGestorTAE::CargarAnim(const char* carpeta) {
  TGestorAnim* anim = tae_->GetGestorAnim();
  return anim != nullptr ? anim->CargarAnim(carpeta) : -1;
}

bool LeccionGestorTAE::EsperarAnimacion() {
  TGestorAnim* anim = tae_->GetGestorAnim();
  // Waits up to kEsperaAnimacionMs; a wait that runs out or a load that ended unloaded both give
  // false.
  return anim != nullptr && anim->EsperarCarga(kEsperaAnimacionMs) && anim->Cargada();
}

uint16_t LeccionGestorTAE::FramesAnimacion() {
  TGestorAnim* anim = tae_->GetGestorAnim();
  return anim != nullptr ? anim->NumFrames() : 0;
}

uint8_t* LeccionGestorTAE::LineasRolePlay() {
  CON_ROLPLAY* rolplay = tae_->ConRolPlay();
  return rolplay != nullptr ? reinterpret_cast<uint8_t*>(rolplay->lineas) : nullptr;
}

uint8_t LeccionGestorTAE::NumeroLineasRolePlay() {
  CON_ROLPLAY* rolplay = tae_->ConRolPlay();
  return rolplay != nullptr ? rolplay->num_lineas : 0;
}

uint32_t LeccionGestorTAE::TiempoAlmacenado() {
  return tae_->TiempoAlmacenado();
}

void LeccionGestorTAE::SetTiempoAlmacenado(uint32_t ms) {
  tae_->SetTiempoAlmacenado(ms);
}

uint32_t LeccionGestorTAE::TiempoActivo() {
  return tae_->TiempoActivo();
}

TGestorBMP* LeccionGestorTAE::GestorBMP() {
  return tae_->GetGestorBMP();
}

void LeccionGestorTAE::ReprobarSonido() {
  if (TAudio* audio = tae_->GetAudio()) audio->ReprobarDispositivo();
}
