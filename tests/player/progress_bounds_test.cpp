// The part figures at the edges of their rules: Study where R reaches 50
// and one past it, Grammar's thirds at a sum of 98 and one below, and
// Speaking, which follows comparisons and not recordings.
#include <gtest/gtest.h>

#include "tests/player/audit_fixture.h"

namespace {

constexpr int kEscuchado = 1;
constexpr int kGrabado = 2;
constexpr int kComparado = 3;

// Sets counter byte `campo` of sound records 1..k of a document.
void Marcar(fakes::Documento& d, int k, int campo) {
  for (int j = 1; j <= k; ++j) d.Sonido(j)[campo] = 1;
}

// Marks exercises 1..k of a document solved.
void Resolver(fakes::Documento& d, int k) {
  for (int j = 1; j <= k; ++j) d.Ejercicio(j)[204] = 2;
}

TEST(ProgressBounds, StudyTakesTheHighBranchOnlyWithMoreThanHalfRecorded) {
  // Ten sounds, all heard: R 50 is still the listened half (R/2 + 25).
  AuditoriaBanco diez({0, 10, 0, 0, 0, 0, 0, 0});
  Marcar(diez.documento(1), 10, kEscuchado);
  Marcar(diez.documento(1), 5, kGrabado);
  diez.alumno().ActualizarStudy();
  EXPECT_EQ(int{diez.alumno().Progreso(1)}, 50) << "R 50, L 100";
  // Fewer heard, L still above 50: the same figure.
  AuditoriaBanco nueve({0, 10, 0, 0, 0, 0, 0, 0});
  Marcar(nueve.documento(1), 9, kEscuchado);
  Marcar(nueve.documento(1), 5, kGrabado);
  nueve.alumno().ActualizarStudy();
  EXPECT_EQ(int{nueve.alumno().Progreso(1)}, 50) << "R 50, L 90";
  // R 51 (of 100 sounds) is past the bound: L/2 + 50.
  AuditoriaBanco cien({0, 100, 0, 0, 0, 0, 0, 0});
  Marcar(cien.documento(1), 100, kEscuchado);
  Marcar(cien.documento(1), 51, kGrabado);
  cien.alumno().ActualizarStudy();
  EXPECT_EQ(int{cien.alumno().Progreso(1)}, 100) << "R 51, L 100";
  // R 50 with at most half heard: the plain halves.
  AuditoriaBanco mitad({0, 10, 0, 0, 0, 0, 0, 0});
  Marcar(mitad.documento(1), 4, kEscuchado);
  Marcar(mitad.documento(1), 5, kGrabado);
  mitad.alumno().ActualizarStudy();
  EXPECT_EQ(int{mitad.alumno().Progreso(1)}, 45) << "R 50, L 40: 25 + 20";
  Marcar(mitad.documento(1), 5, kEscuchado);
  mitad.alumno().ActualizarStudy();
  EXPECT_EQ(int{mitad.alumno().Progreso(1)}, 50) << "R 50, L 50: 25 + 25";
}

// With 250 sounds the thirds are used while fewer than 242 are heard: 240
// heard (L 96) is still short, so the figure is R/3 + S/3 + L/3.
TEST(ProgressBounds, GrammarThirdsOf98OrMoreRead100AndOf97Stay) {
  AuditoriaBanco banco({0, 0, 0, 0, 250, 0, 0, 0}, {0, 0, 0, 0, 3, 0, 0, 0});
  TGestorAlumno& a = banco.alumno();
  fakes::Documento& d = banco.documento(4);
  Resolver(d, 3);              // S 100: 33
  Marcar(d, 250, kGrabado);    // R 100: 33
  Marcar(d, 240, kEscuchado);  // L 96: 32
  a.ActualizarGrammar();
  EXPECT_EQ(int{a.Progreso(4)}, 100) << "33 + 33 + 32 = 98 reads 100";
  // One sound fewer heard: L 95, a third of 31, 97 in all, shown as it is.
  d.Sonido(240)[kEscuchado] = 0;
  a.ActualizarGrammar();
  EXPECT_EQ(int{a.Progreso(4)}, 97);
  // Fewer solved: the thirds as they are.
  Marcar(d, 241, kEscuchado);  // L 96 again
  d.Ejercicio(3)[204] = 0;     // S 66: 22
  a.ActualizarGrammar();
  EXPECT_EQ(int{a.Progreso(4)}, 33 + 22 + 32);
}

TEST(ProgressBounds, SpeakingFollowsComparisonsNotRecordings) {
  AuditoriaBanco banco({0, 0, 0, 0, 0, 0, 0, 4});
  TGestorAlumno& a = banco.alumno();
  fakes::Documento& d = banco.documento(7);
  Marcar(d, 4, kEscuchado);
  Marcar(d, 4, kGrabado);  // every sound recorded, none compared
  a.ActualizarSpeaking();
  EXPECT_EQ(int{a.Progreso(7)}, 0);
  Marcar(d, 1, kComparado);
  a.ActualizarSpeaking();
  EXPECT_EQ(int{a.Progreso(7)}, 25);
  // Compared without a recording of this session still counts.
  AuditoriaBanco otro({0, 0, 0, 0, 0, 0, 0, 4});
  Marcar(otro.documento(7), 3, kComparado);
  otro.alumno().ActualizarSpeaking();
  EXPECT_EQ(int{otro.alumno().Progreso(7)}, 75);
}

}  // namespace
