#include "host/qorApplication.h"

#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

QtMessageHandler g_previous_handler = nullptr;
void (*g_clean_up)() = nullptr;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Installed while the application object is made: the toolkit's fatal
// message there means its platform could not start (the display cannot be
// opened), and would abort. Other messages go on as they would.
void StartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    if (g_previous_handler != nullptr) g_previous_handler(type, context, text);
    return;
  }
  const std::string wayland = Variable("WAYLAND_DISPLAY");
  const std::string display = wayland.empty() ? Variable("DISPLAY") : wayland;
  if (display.empty())
    std::fprintf(stderr, "velarno: no display is set: no window can be shown\n");
  else
    std::fprintf(stderr, "velarno: the display \"%s\" cannot be opened: no window can be shown\n",
                 display.c_str());
  if (g_clean_up != nullptr) g_clean_up();
  std::fflush(nullptr);
  std::_Exit(1);
}

// Gives argc back unchanged, so it can run before the base class is made.
int& WatchPlatformStart(int& argc, void (*clean_up)()) {
  g_clean_up = clean_up;
  g_previous_handler = qInstallMessageHandler(StartMessages);
  return argc;
}

}  // namespace

qorApplication::qorApplication(int& argc, char** argv, void (*clean_up)())
    : QApplication(WatchPlatformStart(argc, clean_up), argv) {
  qInstallMessageHandler(g_previous_handler);
  setApplicationName(QStringLiteral("velarno"));
}

std::string qorApplication::NoDisplay() {
  if (!Variable("QT_QPA_PLATFORM").empty() || !Variable("DISPLAY").empty() ||
      !Variable("WAYLAND_DISPLAY").empty())
    return {};
  return "no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set): start it "
         "in a desktop session, or under xvfb-run";
}

void qorApplication::ShowException(const char* what) {
  std::fprintf(stderr, "velarno: %s\n", what);
  if (QApplication::instance() == nullptr) return;
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                  QString::fromLocal8Bit(what), QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool qorApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(e.what());
  } catch (...) {
    ShowException("unknown exception");
  }
  return false;
}
