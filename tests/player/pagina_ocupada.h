// A page drawn on another thread (the command worker): it holds the
// session's page lock from its making until Terminar or its end; the test's
// thread plays the GUI thread meanwhile.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/CriticalSection.h"
#include "player/SesionAX.h"

class PaginaOcupada {
 public:
  explicit PaginaOcupada(SesionAX& sesion)
      : hilo_([this, &sesion] {
          std::unique_lock<CriticalSection> pagina(sesion.cerrojo_pagina);
          std::unique_lock<std::mutex> lock(m_);
          dentro_ = true;
          cv_.notify_all();
          cv_.wait(lock, [this] { return fin_; });
        }) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return dentro_; });
  }
  ~PaginaOcupada() { Terminar(); }
  PaginaOcupada(const PaginaOcupada&) = delete;
  PaginaOcupada& operator=(const PaginaOcupada&) = delete;
  void Terminar() {
    {
      std::lock_guard<std::mutex> lock(m_);
      fin_ = true;
    }
    cv_.notify_all();
    if (hilo_.joinable()) hilo_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool dentro_ = false, fin_ = false;
  std::thread hilo_;
};
