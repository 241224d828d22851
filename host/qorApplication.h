// The program's application object: what an event handler throws is shown in
// a box and the program goes on. A display that cannot be opened ends the
// program with one line of its own and exit code 1, in place of the
// toolkit's abort.
#pragma once

#include <QApplication>

#include <string>

class qorApplication : public QApplication {
  Q_OBJECT

 public:
  // When the window system cannot be reached while the object is made,
  // clean_up runs and the process ends with exit code 1.
  qorApplication(int& argc, char** argv, void (*clean_up)() = nullptr);

  // Why no window can be shown, before trying: no platform is asked for
  // (QT_QPA_PLATFORM) and no display is named (DISPLAY, WAYLAND_DISPLAY).
  // Empty when one is.
  static std::string NoDisplay();

  bool notify(QObject* receiver, QEvent* event) override;

  // The box that shows an exception that reached the event loop.
  static void ShowException(const char* what);
};
