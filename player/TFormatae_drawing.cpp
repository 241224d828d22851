// The drawing pass's page features: the handlers of SONIDO, BITMAPF, BOTON,
// ROLPLAY, FSPEAK and ASPEAK (images, buttons and the hit regions that make
// the page clickable), the region pieces of sounds split over lines, the
// page requests, the status icon over the page, and the animation panel
// with its progress bar and subtitle line.
//
// Images are decoded once and kept: skin images (buttons, boxes, icons) for
// the session, BITMAPF pictures for the document's load. One that is
// missing or bad is reported once and drawn as the 30 x 30 placeholder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/OSAL.h"
#include "base/TGestorBMP.h"
#include "base/TGestorGDI.h"
#include "base/TListaStrings.h"
#include "player/EJE_PANTALLA.h"
#include "player/RECT_VIRTUAL.h"
#include "player/SesionAX.h"
#include "player/TFormatae.h"
#include "player/TGestorTAE.h"
#include "player/TRectangulosVirtuales.h"

namespace {

// Images go through PintarImagen, which picks the session cache, a loose decode or the per-load
// map, falls back to the placeholder, clips with Recortar to the 16-bit page and draws into the
// page slot. Each tag handler that draws a button sizes its hit region from the picture just
// painted, through NuevaRegion, which cuts every coordinate to 16 bits and fills a slot of
// regiones_. A sound or speak answer stays open in itae_ (region_abierta and its flag):
// ContinuarRegion chains a new piece on each line, CerrarRegionLinea sets the line's right and
// bottom, and the closing tag clears it. Page requests take the TGestorTAE lock and go through
// MoverAPagina, which stops animation and audio before repainting. The status icon saves the area
// under it into slot_guardar before drawing and puts it back on the next call.
constexpr int kTracePagina = 17;
constexpr platform::gfx::COLORREF kGrisPanel = 0x666666;
constexpr platform::gfx::COLORREF kLineaPanel = 0x525252;
constexpr platform::gfx::COLORREF kColorSubtitulo = 0x00FFFF;
// A path of an image, its NUL included: a longer one is a missing image.
constexpr size_t kMaxRutaImagen = 200;
// Side of the area saved under the status icon.
constexpr int kLadoIcono = 50;

// Index 0 is null; SeleccionarIcono only reads entries 1 to 4.
const char* const kIconos[] = {nullptr, "COMUN\\GGRA04", "COMUN\\ALT04", "COMUN\\MIC01",
                               "COMUN\\MIC04"};

// The image as a surface; null when it cannot be read.
std::unique_ptr<platform::gfx::Surface> Decodificar(TGestorBMP* bmp, const std::string& path) {
  // A null manager or a path of 200 characters or more gives null, which PintarImagen treats as a
  // missing image.
  if (bmp == nullptr || path.size() >= kMaxRutaImagen) return nullptr;
  uint32_t ancho = 0;
  uint32_t alto = 0;
  uint8_t* rgb = bmp->LeerPNGToMemoryRGB(path.c_str(), &ancho, &alto);
  if (rgb == nullptr) return nullptr;
  std::unique_ptr<platform::gfx::Surface> imagen;
  // A zero size or one past 16 bits gives no surface, but the decoded buffer is still freed below.
  if (ancho > 0 && alto > 0 && ancho <= 0xFFFF && alto <= 0xFFFF) {
    imagen =
        std::make_unique<platform::gfx::Surface>(static_cast<int>(ancho), static_cast<int>(alto));
    const uint8_t* p = rgb;
    for (uint32_t y = 0; y < alto; ++y) {
      uint32_t* fila = imagen->Row(static_cast<int>(y));
      for (uint32_t x = 0; x < ancho; ++x, p += 3) {
        // Three bytes per pixel, the first one highest: bytes 0x12, 0x34, 0x56 give 0x123456.
        fila[x] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
      }
    }
  }
  OSAL::Free(rgb);
  return imagen;
}

// Keeps a value within an unsigned 16-bit field: -5 gives 0 and 70000 gives 65535.
int32_t Acotar16(int32_t v) {
  return std::clamp<int32_t>(v, 0, 0xFFFF);
}

// A button's place as its tag gives it (any int32), kept where adding an
// offset and a picture's size cannot overflow: past 16 bits the button draws
// nothing and its region is cut to 16 bits all the same.
int32_t CoordenadaTag(int32_t v) {
  // With the value within 0x10000 either way, x + dx + a picture's width stays far from int32
  // overflow.
  return std::clamp<int32_t>(v, -0x10000, 0x10000);
}

// Cuts a rectangle at the origin: the part left of or above 0 is dropped
// (and the source moved by as much). False when nothing is left.
bool Recortar(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy) {
  // Example: x = -10, w = 30 gives sx = 10, w = 20, x = 0, so the source starts 10 pixels in.
  if (x < 0) {
    sx -= x;
    w += x;
    x = 0;
  }
  if (y < 0) {
    sy -= y;
    h += y;
    y = 0;
  }
  // The far edge is cut at 0xFFFF as well: x = 65530, w = 20 leaves w = 5.
  w = std::min<int32_t>(w, 0xFFFF - x);
  h = std::min<int32_t>(h, 0xFFFF - y);
  return w > 0 && h > 0 && x <= 0xFFFF && y <= 0xFFFF;
}

}  // namespace

// Regions.

RECT_VIRTUAL* TFormatae::Region(uint16_t slot) {
  // Slot 0 is the "no region" value, so it never reaches the table.
  return regiones_ && slot != 0 ? regiones_->Region(slot) : nullptr;
}

// Returns the new slot, or 0 when there is no table or NuevoRectangulo gives no slot or a slot
// that does not resolve; callers test the slot or the region before using it.
uint16_t TFormatae::NuevaRegion(uint8_t tipo, int32_t left, int32_t top, int32_t right,
                                int32_t bottom, uint16_t id, uint16_t reserva) {
  if (regiones_ == nullptr) return 0;
  const uint16_t slot = regiones_->NuevoRectangulo(reserva);
  RECT_VIRTUAL* rv = Region(slot);
  if (rv == nullptr) return 0;
  // The text tail starts empty, so a region whose tag has no name holds an empty string.
  std::memset(rv->cola, 0, sizeof rv->cola);
  PonerPalabraTipo(*rv, static_cast<uint16_t>(0x100 + tipo));
  rv->left = static_cast<uint16_t>(Acotar16(left));
  rv->top = static_cast<uint16_t>(Acotar16(top));
  rv->right = static_cast<uint16_t>(Acotar16(right));
  rv->bottom = static_cast<uint16_t>(Acotar16(bottom));
  // No chained piece yet; ContinuarRegion replaces this with the next piece's slot.
  rv->enlace = -1;
  rv->id = id;
  return slot;
}

int32_t TFormatae::ArribaLinea() const {
  // Top of the current line, from run_y and the font height through AjusteVertical.
  return AjusteVertical(itae_->run_y, itae_->estilo.fuente.lfHeight);
}

int32_t TFormatae::AbajoLinea() const {
  // Bottom of the current line: run_y 100 with lfHeight -20 gives 120.
  return itae_->run_y - itae_->estilo.fuente.lfHeight;
}

void TFormatae::BorrarRegionesPagina() {
  if (regiones_ == nullptr) return;
  // The table holds the page drawn last: this one.
  regiones_->SetFormatae(this);
  regiones_->BorrarRectangulos(1);
}

// Only regions of kRegionFrase or kRegionFrasePrivada are chained line by line; a one-piece sound
// is left to TagSonido's closing tag.
void TFormatae::ContinuarRegion() {
  ITAE& it = *itae_;
  if (!it.region_abierta_flag) return;
  RECT_VIRTUAL* anterior = Region(it.region_abierta);
  if (anterior == nullptr ||
      (anterior->tipo != kRegionFrase && anterior->tipo != kRegionFrasePrivada)) {
    return;
  }
  // The new piece starts with zero width at the pen; CerrarRegionLinea or the closing tag gives it
  // its right edge.
  const int32_t x = ftae_->area_x + it.pen;
  const uint16_t slot =
      NuevaRegion(anterior->tipo, x, ArribaLinea(), x, AbajoLinea(), anterior->id);
  RECT_VIRTUAL* pieza = Region(slot);
  if (pieza == nullptr) {
    // No room for the next piece: the sound ends on the line before.
    it.region_abierta = 0;
    it.region_abierta_flag = 0;
    return;
  }
  anterior = Region(it.region_abierta);  // the table does not move, but be plain
  // Each piece carries the same id and text tail, so a click on any line of the sound finds the
  // same name.
  std::memcpy(pieza->cola, anterior->cola, sizeof pieza->cola);
  // The previous piece points at the new slot, and the new piece's 0 marks it as the last of the
  // chain.
  anterior->enlace = static_cast<int16_t>(slot);
  pieza->enlace = 0;
  it.region_abierta = slot;
}

// Ends the line: the open sound or exercise region and the open exercise's piece get the pen
// position as right edge and the line bottom as bottom.
void TFormatae::CerrarRegionLinea() {
  ITAE& it = *itae_;
  const int32_t right = Acotar16(ftae_->area_x + it.pen);
  const int32_t bottom = Acotar16(AbajoLinea());
  if (it.region_abierta_flag) {
    RECT_VIRTUAL* rv = Region(it.region_abierta);
    if (rv != nullptr && (rv->tipo == kRegionFrase || rv->tipo == kRegionFrasePrivada ||
                          rv->tipo == kRegionEjercicio)) {
      rv->right = static_cast<uint16_t>(right);
      rv->bottom = static_cast<uint16_t>(bottom);
    }
  }
  // The open exercise's piece on this line ends here; the next line that
  // records a character of it gets a piece of its own.
  if (RECT_VIRTUAL* ejercicio = ejercicio_en_linea_ ? Region(it.region_ejercicio) : nullptr) {
    // The piece never ends left of its start, so an exercise piece on a line is never of negative
    // width.
    ejercicio->right = static_cast<uint16_t>(std::max<int32_t>(right, ejercicio->left));
    ejercicio->bottom = static_cast<uint16_t>(bottom);
  }
  ejercicio_en_linea_ = false;
  // Only a line where text of the current exercise was recorded moves the remembered end of the
  // exercise.
  if (it.ejercicio_actual != 0 && texto_en_linea_) {
    fin_ejercicio_x_ = ftae_->area_x + it.pen;
    fin_ejercicio_arriba_ = ArribaLinea();
    fin_ejercicio_abajo_ = AbajoLinea();
    fin_ejercicio_visto_ = true;
  }
  texto_en_linea_ = false;
  // A gap going on past the line ends its piece here.
  if (it.en_hueco && hueco_pedido_) CerrarPiezaHueco(ftae_->area_x + it.pen);
  // The level-2 piece on this line is closed at the pen, like the gap's.
  if (nivel2_pedido_) CerrarPiezaNivel2(ftae_->area_x + it.pen);
}

// Clears per-page state before the region table is refilled; every button pointer here points into
// that table and would otherwise refer to slots reused by the new page.
void TFormatae::ReiniciarContextosPagina() {
  if (CON_EJESCRITO* c = conejescrito_) {
    c->ejercicio_actual = 0;
    c->entrada_actual = 0;
    c->indice_caret = 0;
    c->caret_visible = 0;
    c->solucion_visible = 0;
    c->nivel = 1;
    c->boton_dificultad1 = nullptr;
    c->boton_dificultad2 = nullptr;
    c->hueco = nullptr;
    c->boton_solucion = nullptr;
    c->num_entradas = 0;
  }
  if (CON_SPEAK* s = conspeak_) {
    // The answered region was one of the table's, which is now refilled.
    s->region_respondida = nullptr;
    s->respuesta_visible = 0;
  }
  ftae_->icono_visible = 0;
  ejercicio_tratado_ = false;
  hueco_pedido_ = false;
  hueco_en_linea_ = false;
  nivel2_pedido_ = false;
  nivel2_en_linea_ = false;
  nivel2_piezas_.clear();
  ejercicio_en_linea_ = false;
  texto_en_linea_ = false;
  fin_ejercicio_visto_ = false;
  speak_abierto_ = false;
  region_speak_ = 0;
  grabado_speak_ = 0;
  // The caret is made anew for the page.
  OSALDeSesion(osal_).CrearCaret();
}

// Records drawn text in two places: the current exercise entry and, while an ASPEAK answer is
// open, that region's text tail.
void TFormatae::GrabarTexto(const char* bytes, uint32_t longitud) {
  ITAE& it = *itae_;
  // Nothing is recorded for an exercise unless one is current; an empty run opens no exercise or
  // gap piece.
  if (it.ejercicio_actual != 0) {
    if (longitud > 0) {
      ContinuarPiezaEjercicio();
      texto_en_linea_ = true;
    }
    if (longitud > 0 && it.indice_grabado < kMaxGrabadoEjercicio) ContinuarPiezaHueco();
    // The entry is the one numbered by num_entradas, which is 0 with no exercise context.
    if (EJE_PANTALLA* e = Entrada(conejescrito_ ? conejescrito_->num_entradas : 0)) {
      for (uint32_t i = 0; i < longitud && it.indice_grabado < kMaxGrabadoEjercicio; ++i) {
        e->texto[it.indice_grabado] = bytes[i];
        // The mask marks each recorded byte as gap ('-') or fixed text ('*'); copying stops at
        // kMaxGrabadoEjercicio.
        e->mascara[it.indice_grabado] = it.en_hueco ? '-' : '*';
        // The gap length saturates at 255.
        if (it.en_hueco && it.longitud_hueco < 0xFF) ++it.longitud_hueco;
        ++it.indice_grabado;
      }
    }
  }
  if (speak_abierto_) {
    if (RECT_VIRTUAL* rv = Region(region_speak_)) {
      // The tail is filled to at most kMaxTextoRegion bytes, and re-terminated after each run so
      // it is always a string.
      for (uint32_t i = 0; i < longitud && grabado_speak_ < kMaxTextoRegion; ++i) {
        rv->cola[grabado_speak_++] = bytes[i];
      }
      rv->cola[grabado_speak_] = '\0';
    }
  }
}

// Images.

TFormatae::Tamano TFormatae::PintarImagen(const std::string& path, int32_t x, int32_t y,
                                          bool de_sesion) {
  // Decoding is deferred: each cache calls this only when the path is not held yet.
  auto decodificar = [&] { return Decodificar(bmp_, path); };
  const platform::gfx::Surface* imagen = nullptr;
  bool nueva = false;
  std::unique_ptr<platform::gfx::Surface> suelta;
  if (de_sesion && tae_ != nullptr) {
    imagen = tae_->ImagenSesion(path, decodificar, &nueva);
  } else if (de_sesion) {
    suelta = decodificar();
    imagen = suelta.get();
    nueva = true;
  } else {
    auto it = imagenes_carga_.find(path);
    if (it == imagenes_carga_.end()) {
      // A failed decode is stored too, as null, so later uses of the same path do not decode again
      // and are not reported again.
      it = imagenes_carga_.emplace(path, decodificar()).first;
      nueva = true;
    }
    imagen = it->second.get();
  }
  std::unique_ptr<platform::gfx::Surface> marcador;
  if (imagen == nullptr) {
    // The error is raised only on the first attempt for a path, when nueva is set.
    if (nueva) Error(path.c_str());
    // The manager's placeholder is owned here and freed after drawing; without one, a blank
    // surface of the placeholder's side is used.
    marcador.reset(bmp_ ? bmp_->BitmapNoEncontrado() : nullptr);
    if (marcador == nullptr) {
      marcador = std::make_unique<platform::gfx::Surface>(TGestorBMP::kLadoNoEncontrado,
                                                          TGestorBMP::kLadoNoEncontrado);
    }
    imagen = marcador.get();
  }
  // The full picture size is returned even when it is clipped or nothing is drawn, so hit regions
  // keep the picture's size.
  Tamano tamano{static_cast<uint16_t>(imagen->Width()), static_cast<uint16_t>(imagen->Height())};
  if (gdi_ == nullptr) return tamano;
  int32_t w = imagen->Width();
  int32_t h = imagen->Height();
  int32_t sx = 0;
  int32_t sy = 0;
  if (!Recortar(x, y, w, h, sx, sy)) return tamano;
  // Nothing cut on the left or top: the image is drawn as is, with w and h already cut at the far
  // edge.
  if (sx == 0 && sy == 0) {
    gdi_->DrawBitmap(SlotPagina(), const_cast<platform::gfx::Surface*>(imagen),
                     static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w),
                     static_cast<uint16_t>(h));
  } else {
    // Part of it lies left of or above the surface: the visible part alone.
    platform::gfx::Surface parte(w, h);
    platform::gfx::CopyRect(parte, 0, 0, *imagen, sx, sy, w, h);
    gdi_->DrawBitmap(SlotPagina(), &parte, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                     static_cast<uint16_t>(w), static_cast<uint16_t>(h));
  }
  return tamano;
}

// Returns a zero size when the formatter is unusable, so the region made from it is empty.
TFormatae::Tamano TFormatae::PintarPNG(const char* imagen, int32_t x, int32_t y) {
  if (!usable_) return {};
  // A null name still builds a path, the skin folder followed by "\.PNG".
  const std::string path =
      std::string(ftae_->carpeta_skin) + "\\" + (imagen ? imagen : "") + ".PNG";
  return PintarImagen(path, x, y, true);
}

void TFormatae::RellenarRect(int32_t x, int32_t y, int32_t w, int32_t h,
                             platform::gfx::COLORREF color) {
  if (!usable_ || gdi_ == nullptr) return;
  int32_t sx = 0;
  int32_t sy = 0;
  if (!Recortar(x, y, w, h, sx, sy)) return;
  gdi_->FillRect(SlotPagina(), static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                 static_cast<uint16_t>(w), static_cast<uint16_t>(h), color);
}

void TFormatae::EscribirTexto(int32_t x, int32_t y, const char* texto, size_t longitud,
                              const platform::gfx::LOGFONTA& fuente, int8_t espaciado,
                              platform::gfx::COLORREF color, platform::gfx::COLORREF fondo) {
  // A negative or over-16-bit x, or y past 16 bits, writes nothing; a negative y is drawn at 0.
  if (!usable_ || gdi_ == nullptr || longitud == 0 || x < 0 || x > 0xFFFF || y > 0xFFFF) return;
  gdi_->TextOutFont(SlotPagina(), static_cast<uint16_t>(x),
                    static_cast<uint16_t>(std::max<int32_t>(0, y)), texto,
                    static_cast<int>(longitud), fuente, espaciado, color, fondo);
}

void TFormatae::CopiarSlots(int16_t origen, int32_t ox, int32_t oy, int16_t destino, int32_t dx,
                            int32_t dy, int32_t w, int32_t h) {
  if (gdi_ == nullptr || origen < 0 || destino < 0) return;
  // The source is cut at its origin first, moving the destination by as much: ox = -5, dx = 10, w
  // = 50 gives dx = 15, w = 45, ox = 0.
  if (ox < 0) {
    dx -= ox;
    w += ox;
    ox = 0;
  }
  if (oy < 0) {
    dy -= oy;
    h += oy;
    oy = 0;
  }
  // Recortar then cuts at the destination's origin and moves the source; a source start past 16
  // bits copies nothing.
  if (!Recortar(dx, dy, w, h, ox, oy) || ox > 0xFFFF || oy > 0xFFFF) return;
  gdi_->CopyBuffer(static_cast<uint16_t>(origen), static_cast<uint16_t>(ox),
                   static_cast<uint16_t>(oy), static_cast<uint16_t>(destino),
                   static_cast<uint16_t>(dx), static_cast<uint16_t>(dy), static_cast<uint16_t>(w),
                   static_cast<uint16_t>(h));
}

void TFormatae::Presentar(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!usable_ || gdi_ == nullptr) return;
  int32_t sx = 0;
  int32_t sy = 0;
  // An empty rectangle presents nothing (a width of 0 would be the whole page).
  if (!Recortar(x, y, w, h, sx, sy)) return;
  gdi_->MostrarBuffer(SlotPagina(), static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                      static_cast<uint16_t>(w), static_cast<uint16_t>(h));
}

// Tag handlers.

void TFormatae::TagSonido(const TagTAE& tag) {
  ITAE& it = *itae_;
  const char* texto = ftae_->doctae;
  // Field 0 is the region type, field 1 the sound number, field 2 its name.
  const int32_t tipo = NumeroCampo(texto, tag, 0);
  const int32_t numero = NumeroCampo(texto, tag, 1);
  // Number 0 is the closing tag: the open region gets the pen as right edge and the line bottom.
  if (numero == 0) {
    if (it.region_abierta_flag) {
      if (RECT_VIRTUAL* rv = Region(it.region_abierta)) {
        rv->right = static_cast<uint16_t>(Acotar16(ftae_->area_x + it.pen));
        rv->bottom = static_cast<uint16_t>(Acotar16(AbajoLinea()));
        if (rv->right <= rv->left) {
          if (rv->tipo == kRegionFraseUnica) {
            // A one-piece sound that wrapped ends left of its start: it
            // reaches the area's right edge.
            rv->right = static_cast<uint16_t>(Acotar16(int32_t{ftae_->area_x} + ftae_->area_ancho));
          } else {
            // The last piece of a sound whose closing tag opens a line holds
            // nothing: it stays empty and catches no click.
            rv->right = rv->left;
          }
        }
      }
      it.region_abierta = 0;
      it.region_abierta_flag = 0;
    }
    // The background goes back only if it is still the highlight colour, so a colour changed
    // inside the sound is kept.
    if (it.estilo.color_fondo == ftae_->color_tratado) it.estilo.color_fondo = it.fondo_guardado;
    return;
  }
  // A number the pre-pass never met has no record: the sound stays text.
  if (numero < 0 || numero > 0xFFFF) return;
  const SON_TRATADO* registro = Sonido(static_cast<uint16_t>(numero));
  if (registro == nullptr) return;
  // Type 1 gives a chained phrase, 2 a one-piece phrase and any other value a private phrase.
  const uint8_t tipo_region = tipo == 1   ? kRegionFrase
                              : tipo == 2 ? kRegionFraseUnica
                                          : kRegionFrasePrivada;
  const int32_t x = ftae_->area_x + it.pen;
  const uint16_t slot =
      NuevaRegion(tipo_region, x, ArribaLinea(), x, AbajoLinea(), static_cast<uint16_t>(numero));
  if (RECT_VIRTUAL* rv = Region(slot)) {
    const CampoTAE nombre = Campo(texto, tag, 2);
    PonerTextoRegion(*rv, nombre.bytes, nombre.existe ? nombre.longitud : 0);
  }
  // A sound with at least one comparison is drawn on the highlight background, the previous one
  // saved for the closing tag.
  if (registro->comparaciones >= 1) {
    it.fondo_guardado = it.estilo.color_fondo;
    it.estilo.color_fondo = ftae_->color_tratado;
  }
  it.region_abierta = slot;
  // When no region could be made, nothing stays open and the sound is plain text.
  it.region_abierta_flag = slot != 0 ? 1 : 0;
}

void TFormatae::TagBitmapF(const TagTAE& tag) {
  const char* texto = ftae_->doctae;
  const CampoTAE nombre = Campo(texto, tag, 0);
  // Field 0 names the picture in the unit's skin folder; fields 2 and 3 place it, and field 1 is
  // not read.
  const std::string path = std::string(ftae_->carpeta_skin_unidad) + "\\" +
                           std::string(nombre.bytes, nombre.existe ? nombre.longitud : 0) + ".PNG";
  // false: the picture goes into the per-load map, not the session cache.
  PintarImagen(path, NumeroCampo(texto, tag, 2), NumeroCampo(texto, tag, 3), false);
}

void TFormatae::TagBoton(const TagTAE& tag) {
  const char* texto = ftae_->doctae;
  // Field 0 picks the button kind; each region is sized by the picture painted for it.
  switch (NumeroCampo(texto, tag, 0)) {
    case 1: {
      const int32_t x = CoordenadaTag(NumeroCampo(texto, tag, 1));
      const int32_t y = CoordenadaTag(NumeroCampo(texto, tag, 2));
      const Tamano t = PintarPNG("COMUN\\BTNSOLN", x, y);
      const uint16_t slot = NuevaRegion(kRegionSolucion, x, y, x + t.ancho, y + t.alto, 0);
      // The solution button's region is kept in the exercise context, but only when a slot was
      // made.
      if (conejescrito_ && slot != 0) conejescrito_->boton_solucion = Region(slot);
      break;
    }
    case 2:
      PanelAnimacion();
      break;
    case 3: {
      // Only the low 8 bits count: 300 gives character 44.
      const uint16_t personaje = static_cast<uint8_t>(NumeroCampo(texto, tag, 1));
      const int32_t x = CoordenadaTag(NumeroCampo(texto, tag, 2));
      const int32_t y = CoordenadaTag(NumeroCampo(texto, tag, 3));
      struct Boton {
        const char* imagen;
        int32_t dx;
        uint8_t tipo;
      };
      // Record, stop and play sit on one row at 1, 23 and 45 pixels right of x, each region tagged
      // with the character.
      static constexpr Boton kBotones[] = {{"COMUN\\BTNRECN", 1, kRegionRolePlayGrabar},
                                           {"COMUN\\BTNSTOPD", 23, kRegionRolePlayStop},
                                           {"COMUN\\BTNPLAYN", 45, kRegionRolePlayPlay}};
      for (const Boton& b : kBotones) {
        const Tamano t = PintarPNG(b.imagen, x + b.dx, y);
        NuevaRegion(b.tipo, x + b.dx, y, x + b.dx + t.ancho, y + t.alto, personaje);
      }
      if (regiones_) regiones_->ActualizarBotones();
      break;
    }
    case 8: {
      const int32_t x = CoordenadaTag(NumeroCampo(texto, tag, 1));
      const int32_t y = CoordenadaTag(NumeroCampo(texto, tag, 2));
      const int32_t nivel = NumeroCampo(texto, tag, 3);
      if (nivel != 1 && nivel != 2) break;  // no such level: nothing
      // Level 1 and 2 have their own picture and their own pointer in the exercise context; the
      // region id is the level.
      const Tamano t = PintarPNG(nivel == 1 ? "COMUN\\BTNDIF1N" : "COMUN\\BTNDIF2N", x, y);
      const uint16_t slot = NuevaRegion(kRegionDificultad, x, y, x + t.ancho, y + t.alto,
                                        static_cast<uint16_t>(nivel));
      if (conejescrito_ && slot != 0) {
        (nivel == 1 ? conejescrito_->boton_dificultad1 : conejescrito_->boton_dificultad2) =
            Region(slot);
      }
      break;
    }
    default:
      break;  // the other types failed before reaching here
  }
}

void TFormatae::TagRolPlay(const TagTAE& tag) {
  const int32_t x = ftae_->area_x + itae_->pen;
  // The region spans the role-play line width from the context, or has zero width without one.
  const int32_t ancho = conrolplay_ ? conrolplay_->ancho_linea : 0;
  NuevaRegion(kRegionLineaRolePlay, x, ArribaLinea(), x + ancho, AbajoLinea(),
              static_cast<uint16_t>(NumeroCampo(ftae_->doctae, tag, 0)));
}

void TFormatae::TagFSpeak(const TagTAE& tag) {
  const int32_t x = ftae_->area_x + itae_->pen;
  // A fixed 10-pixel-wide region from the line top to 10 below run_y, tagged with field 0.
  NuevaRegion(kRegionSpeak, x, ArribaLinea(), x + 10, itae_->run_y + 10,
              static_cast<uint16_t>(NumeroCampo(ftae_->doctae, tag, 0)));
}

void TFormatae::TagASpeak(const TagTAE& tag) {
  ITAE& it = *itae_;
  const char* texto = ftae_->doctae;
  const int32_t numero = NumeroCampo(texto, tag, 0);
  // Number 0 closes the open answer: its tail is terminated, text is shown again and the open
  // region is dropped if it is this one.
  if (numero == 0) {
    if (!speak_abierto_) return;
    if (RECT_VIRTUAL* rv = Region(region_speak_)) rv->cola[grabado_speak_] = '\0';
    it.ocultar_texto = 0;
    if (it.region_abierta == region_speak_) {
      it.region_abierta = 0;
      it.region_abierta_flag = 0;
    }
    speak_abierto_ = false;
    region_speak_ = 0;
    it.respuesta_speak = 0;
    return;
  }
  // Opening hides the text and stores the current font, spacing and character widths for drawing
  // the answer later.
  it.ocultar_texto = 1;
  if (conspeak_ != nullptr) {
    conspeak_->fuente = it.estilo.fuente;
    conspeak_->espaciado = it.estilo.espaciado;
    if (conspeak_->tabtamchar) std::memcpy(conspeak_->tabtamchar, it.tabtamchar, 256);
  }
  // The answer button is drawn 77 pixels left of the pen, one pixel below run_y.
  const int32_t x = ftae_->area_x + it.pen - 77;
  const int32_t y = it.run_y + 1;
  const Tamano t = PintarPNG("COMUN\\BTNSOLN", x, y);
  const uint16_t id = static_cast<uint16_t>(numero);
  const uint16_t slot = NuevaRegion(kRegionRespuestaSpeak, x, y, x + t.ancho, y + t.alto, id);
  // The audio name from field 1 is stored only for numbers 1 to kRespuestasSpeak - 1.
  if (conspeak_ != nullptr && numero > 0 && numero < kRespuestasSpeak) {
    // The answer's audio name: at most 14 characters and its NUL.
    char* nombre = conspeak_->nombres[numero];
    LeerParametro(Campo(texto, tag, 1), nombre, kNombreSpeak);
  }
  // The region is left open, so GrabarTexto copies the answer's text into its tail until the
  // closing tag.
  region_speak_ = slot;
  grabado_speak_ = 0;
  speak_abierto_ = true;
  // Numbers past 0x7FFF are stored as 0x7FFF.
  it.respuesta_speak = static_cast<int16_t>(std::min<int32_t>(numero, 0x7FFF));
  it.region_abierta = slot;
  it.region_abierta_flag = slot != 0 ? 1 : 0;
}

// Paints the panel over the whole surface and places its hit regions at fixed spots; subtitle,
// stop and play all take the size of FONCONAN.
void TFormatae::PanelAnimacion() {
  const int32_t ancho = ftae_->ancho_superficie;
  const int32_t alto = ftae_->alto_superficie;
  RellenarRect(0, 0, ancho, alto, kGrisPanel);
  if (gdi_ != nullptr && ancho > 0 && alto > 0) {
    // A one-pixel line down the right edge of the surface.
    gdi_->DrawLine(SlotPagina(), static_cast<uint16_t>(ancho - 1), 0,
                   static_cast<uint16_t>(ancho - 1), static_cast<uint16_t>(alto), kLineaPanel);
  }
  IAnimPagina& anim = Anim();
  // The animation background is drawn only once an animation is loaded.
  if (anim.Cargada()) anim.PintarFondo(SlotPagina(), 65, 13);
  const Tamano t = PintarPNG("COMUN\\FONCONAN", 63, 501);
  NuevaRegion(kRegionSubtitulosAnim, 69, 506, 69 + t.ancho, 506 + t.alto, 0);
  NuevaRegion(kRegionStopAnim, 135, 506, 135 + t.ancho, 506 + t.alto, 0);
  NuevaRegion(kRegionPlayAnim, 157, 506, 157 + t.ancho, 506 + t.alto, 0);
  NuevaRegion(kRegionBarraAnim, 191, 505, 611, 520, 0);
  NuevaRegion(kRegionRecapAnim, 65, 65, 340, 477, 0);
  NuevaRegion(kRegionPauseAnim, 341, 65, 615, 477, 0);
  // The table refreshes the panel's buttons from the regions just made.
  if (regiones_) regiones_->ActualizarBotonesAnim();
}

// Page requests.

void TFormatae::MoverAPagina(uint16_t n) {
  // The number is set before the stops and the repaint, so PintarPagina draws page n.
  itae_->pagina_actual = n;
  Anim().CloseAnim();
  Audio().StopAudio();
  if (conrolplay_ != nullptr) {
    conrolplay_->modo = 0;
    conrolplay_->personaje = 0;
    // The role-play state is reset as finished, with no character and no microphone shown.
    conrolplay_->terminado = 1;
    conrolplay_->microfono_visible = 0;
  }
  PintarPagina(n);
}

// Returns 1 when the move is refused and 0 when the page was drawn; the lock is held across
// MoverAPagina.
int TFormatae::PaginaAdelante() {
  OSAL::Trace(kTracePagina, "Solicitud de Pagina Adelante.");
  if (!usable_) return 1;
  TGestorTAE::Bloqueo bloqueo(tae_);
  const int siguiente = itae_->pagina_actual + 1;
  // With 5 pages and page 4 current, page 5 is refused.
  if (siguiente >= ftae_->num_paginas) return 1;
  MoverAPagina(static_cast<uint16_t>(siguiente));
  return 0;
}

int TFormatae::PaginaAtras() {
  OSAL::Trace(kTracePagina, "Solicitud de Pagina Atras.");
  if (!usable_) return 1;
  TGestorTAE::Bloqueo bloqueo(tae_);
  if (itae_->pagina_actual == 0) return 1;
  MoverAPagina(static_cast<uint16_t>(itae_->pagina_actual - 1));
  return 0;
}

int TFormatae::SaltarPagina(uint16_t n) {
  // Only the low 8 bits are used: 260 asks for page 4.
  const uint8_t pagina = static_cast<uint8_t>(n);
  TrazarF(kTracePagina, "Solicitud de Saltar a la Pagina %u.", pagina);
  if (!usable_ || pagina >= ftae_->num_paginas) return 1;
  TGestorTAE::Bloqueo bloqueo(tae_);
  MoverAPagina(pagina);
  return 0;
}

void TFormatae::SolicitudActualizarPagina() {
  OSAL::Trace(kTracePagina, "Solicitud de Actualizar Pagina.");
  if (!usable_) return;
  TGestorTAE::Bloqueo bloqueo(tae_);
  PintarPagina(itae_->pagina_actual);
}

void TFormatae::SolicitudRepintar(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  if (!usable_ || gdi_ == nullptr) return;
  TGestorTAE::Bloqueo bloqueo(tae_);
  // A width of 0 asks for the whole area, and is passed as such to MostrarBuffer.
  if (w == 0) {
    OSAL::Trace(kTracePagina, "Solicitud de Repintar TODA la zona TAE.");
  } else {
    OSAL::Trace(kTracePagina, "Solicitud de Repintar PARTE de la zona TAE.");
  }
  gdi_->MostrarBuffer(SlotPagina(), x, y, w, h);
}

void TFormatae::SetPaginaActual(uint16_t n) {
  // Only the number changes; nothing is stopped or repainted, and a page number past the last is
  // ignored.
  if (usable_ && n < ftae_->num_paginas) itae_->pagina_actual = n;
}

// The status icon.

void TFormatae::SeleccionarIcono(uint8_t n) {
  if (!usable_ || n < 1 || n > 4) return;
  // The skin name is copied cut to the icon buffer; it is painted only by MostrarIcono.
  std::snprintf(ftae_->icono, sizeof ftae_->icono, "%s", kIconos[n]);
}

void TFormatae::PosicionarIcono(int16_t x, int16_t y) {
  if (!usable_) return;
  ftae_->icono_x = x;
  ftae_->icono_y = y;
}

// Takes the icon off first, from where it was last shown, then saves the 50 x 50 area under the
// new place and draws the icon there.
void TFormatae::MostrarIcono(uint8_t mostrar) {
  if (!usable_) return;
  TGestorTAE::Bloqueo bloqueo(tae_);
  const int32_t x = ftae_->icono_x;
  const int32_t y = ftae_->icono_y;
  if (ftae_->icono_visible) {
    // Shown already (perhaps elsewhere): what it covers comes back first.
    CopiarSlots(ftae_->slot_guardar, 0, 0, ftae_->slot_pagina, x_icono_, y_icono_, kLadoIcono,
                kLadoIcono);
    Presentar(x_icono_, y_icono_, kLadoIcono, kLadoIcono);
    ftae_->icono_visible = 0;
  }
  if (!mostrar) return;
  // The save is taken before drawing, so it holds the page and not the icon.
  CopiarSlots(ftae_->slot_pagina, x, y, ftae_->slot_guardar, 0, 0, kLadoIcono, kLadoIcono);
  const Tamano t = PintarPNG(ftae_->icono, x, y);
  Presentar(x, y, t.ancho, t.alto);
  // The place is kept here because PosicionarIcono may change icono_x and icono_y before the next
  // call.
  x_icono_ = x;
  y_icono_ = y;
  ftae_->icono_visible = 1;
}

// The animation's progress bar and subtitle.

void TFormatae::PintarPorcentajesAnim() {
  if (gdi_ == nullptr) return;
  IAnimPagina& anim = Anim();
  // Both percentages are capped at 100, so the lines stay within the bar.
  const uint32_t audio = std::min<uint32_t>(anim.PorcentajeAudio(), 100);
  const uint32_t imagenes = std::min<uint32_t>(anim.PorcentajeImagenes(), 100);
  // Two one-pixel rows, audio at 512 and images at 513, each up to 418 pixels long: 50% ends at
  // 192 + 209 = 401.
  gdi_->DrawLine(SlotPagina(), 192, 512, static_cast<uint16_t>(192 + audio * 418 / 100), 512,
                 0x000000);
  gdi_->DrawLine(SlotPagina(), 192, 513, static_cast<uint16_t>(192 + imagenes * 418 / 100), 513,
                 0x000000);
}

// Redraws the bar with its thumb, then the subtitle line for the frame's section, presenting each
// part, then calls the frame hook.
void TFormatae::PintarBarraAnim(uint16_t frame, uint16_t frames) {
  if (!usable_ || frames == 0) return;  // no frames: no bar to place a thumb on
  TGestorTAE::Bloqueo bloqueo(tae_);
  if (tae_ != nullptr) tae_->ActivarTiempo();
  PintarPNG("COMUN\\FONTHUMB", 189, 505);
  PintarPorcentajesAnim();
  // A frame past the last is drawn at the end of the bar.
  const uint32_t f = std::min<uint32_t>(frame, frames);
  // Frame 30 of 60 puts the thumb at 189 + 30 * 417 / 60 = 397.
  PintarPNG("COMUN\\PUNTAN", static_cast<int32_t>(189 + f * 417 / frames), 507);
  Presentar(189, 505, 425, 16);
  RellenarRect(65, 429, 550, 40, kGrisPanel);
  const TListaStrings* diccionario = tae_ ? tae_->DiccionarioActual() : nullptr;
  const uint16_t seccion = Anim().Seccion(frame);
  // Section 0 means no subtitle; the section must also be below the dictionary's count.
  if (diccionario != nullptr && seccion != 0 && seccion < diccionario->Count()) {
    platform::gfx::LOGFONTA fuente = TGestorTAE::EstiloInicial().fuente;
    fuente.lfHeight = -24;
    fuente.lfWeight = 700;
    fuente.lfQuality = 2;
    const char* linea = diccionario->Item(seccion);
    EscribirTexto(66, 432, linea, std::strlen(linea), fuente, 0, kColorSubtitulo, kGrisPanel);
  }
  Presentar(65, 429, 550, 40);
  // The hook is called after both parts are presented, still under the lock.
  if (hook_frame_) hook_frame_();
}

void TFormatae::SetHookFrameMostrado(std::function<void()> hook) {
  // The lock keeps the hook from being replaced while PintarBarraAnim is calling it.
  TGestorTAE::Bloqueo bloqueo(tae_);
  hook_frame_ = std::move(hook);
}

void TFormatae::CambiarCursor(uint32_t id) {
  OSALDeSesion(osal_).CambiarCursor(id);
}
