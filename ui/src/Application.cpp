#include "ui/Application.h"

#include <QApplication>
#include <unistd.h>

#include <clocale>
#include <cstdio>

#include "Internal.h"
#include "ui/MessageBox.h"

namespace ui {
namespace {

Application* g_current = nullptr;

// While the toolkit starts: its fatal errors (no display) end the process with
// the program's own exit code instead of an abort.
int g_startupExitCode = 1;
QtMessageHandler g_previousHandler = nullptr;

void ExitOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (g_previousHandler) g_previousHandler(type, context, message);
    return;
  }
  const QByteArray text = message.toLocal8Bit();
  std::fprintf(stderr, "%s\n", text.constData());
  std::fflush(stderr);
  ::_exit(g_startupExitCode);
}

}  // namespace

Application::Application(std::string appName) : m_appName(std::move(appName)) { g_current = this; }

Application::~Application() {
  if (g_current == this) g_current = nullptr;
}

int Application::Run(int argc, char** argv) {
  g_startupExitCode = 1;
  g_previousHandler = qInstallMessageHandler(ExitOnFatal);
  QApplication app(argc, argv);
  qInstallMessageHandler(g_previousHandler);
  // Qt takes the user's locale on start; numbers for devices must not.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QString::fromStdString(m_appName));
  if (!InitInstance()) return 0;
  return QApplication::exec();
}

void Application::SetRegistryKey(std::string_view key) {
  QCoreApplication::setOrganizationName(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
}

void ExitWithStartupMessage(int argc, char** argv, std::string_view text, std::string_view caption, unsigned type,
                            int exitCode) {
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(caption.size()), caption.data(), static_cast<int>(text.size()),
               text.data());
  std::fflush(stderr);
  if (hooks::MessageBoxHook()) {
    MessageBoxLocal(nullptr, text, caption, type);
  } else {
    g_startupExitCode = exitCode;
    g_previousHandler = qInstallMessageHandler(ExitOnFatal);
    QApplication app(argc, argv);
    MessageBoxLocal(nullptr, text, caption, type);
  }
  ::_exit(exitCode);
}

std::string AppTitle() {
  if (g_current) return g_current->AppName();
  return QCoreApplication::applicationName().toStdString();
}

}  // namespace ui
