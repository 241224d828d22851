// Keys kept while the page was busy belong to the page they were typed on:
// a page or part change asked for meanwhile drops them; kept button-ups
// stay (each ends what its press began).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "player/InterfaceAXNavegacion.h"
#include "tests/player/control_fixture.h"
#include "tests/player/pagina_ocupada.h"

namespace {

class TeclasGuardadas : public ControlTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(unidad_.Construir());
    ASSERT_TRUE(unidad_.Auditorias());
    c_ = Nuevo();
    IniciarLocal(c_, unidad_.raiz());
    CargarUnidad(c_);
  }
  void TearDown() override { c_->UnloadAll(); }
  // True while some of the session's entries still wait (the page busy).
  bool Esperan() { return !AtenderEntradasPendientes(Motor().sesion); }
  // Handled once the page is free (the screens' thread may draw a moment).
  bool Atendidas() {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Esperan()) {
      if (std::chrono::steady_clock::now() > limite) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  UnidadFixture unidad_;
  CAXeTAE* c_ = nullptr;
};

TEST_F(TeclasGuardadas, APageOrPartChangeDropsTheKeysTypedBeforeIt) {
  SesionAX& s = Motor().sesion;
  for (int cambio = 0; cambio < 3; ++cambio) {
    {
      PaginaOcupada ocupada(s);
      c_->TeclaPulsada(0x41);
      ASSERT_TRUE(Esperan());
      if (cambio == 0) c_->CambiarDeParte(3);
      if (cambio == 1) c_->PaginaSiguiente();
      if (cambio == 2) c_->PaginaAnterior();
      EXPECT_FALSE(Esperan()) << "change " << cambio;
    }
    c_->EsperaFinEvento();
  }
}

TEST_F(TeclasGuardadas, KeptButtonUpsStayAndKeysWithoutAChangeAreTyped) {
  SesionAX& s = Motor().sesion;
  {
    PaginaOcupada ocupada(s);
    c_->TeclaPulsada(0x41);
    EventAXMouseEvent(s, 10, 10, 3, kModoUnit);
    c_->CambiarDeParte(2);
    EXPECT_TRUE(Esperan());  // the button-up
  }
  c_->EsperaFinEvento();
  EXPECT_TRUE(Atendidas());
  {
    PaginaOcupada ocupada(s);
    c_->TeclaPulsada(0x41);
    EXPECT_TRUE(Esperan());
  }
  // The page is free again and unchanged: the key goes to it.
  EXPECT_TRUE(Atendidas());
}

}  // namespace
