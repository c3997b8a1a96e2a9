#include "ui/Application.h"

#include <QApplication>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Internal.h"
#include "ui/MessageBox.h"

namespace ui {
namespace {

Application* g_current = nullptr;

// While the toolkit starts: its fatal errors (no display) end the process with
// the program's own exit code instead of an abort, after one line of ours that
// says what is needed. The toolkit's warnings before that are held back, so
// that our line comes first, and passed on once it has started.
int g_startupExitCode = 1;
QtMessageHandler g_previousHandler = nullptr;

struct HeldMessage {
  QtMsgType type;
  std::string file, function, category;
  int line;
  QString text;
};
std::mutex g_heldLock;  // the toolkit may log from threads of its own
std::vector<HeldMessage> g_held;

void HoldOrExit(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::lock_guard lock(g_heldLock);
  if (type != QtFatalMsg) {
    g_held.push_back({type, context.file ? context.file : "", context.function ? context.function : "",
                      context.category ? context.category : "", context.line, message});
    return;
  }
  const std::string program = g_current ? g_current->AppName() : std::string("This program");
  std::fprintf(stderr,
               "%s needs a display: run it on a desktop, or set QT_QPA_PLATFORM=offscreen to run it without one.\n",
               program.c_str());
  for (const HeldMessage& held : g_held) std::fprintf(stderr, "%s\n", held.text.toLocal8Bit().constData());
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  std::fflush(stderr);
  ::_exit(g_startupExitCode);
}

void HoldStartupMessages(int exitCode) {
  g_startupExitCode = exitCode;
  g_previousHandler = qInstallMessageHandler(HoldOrExit);
}

// The toolkit has started: its handler back, and what it said meanwhile.
void ReleaseStartupMessages() {
  qInstallMessageHandler(g_previousHandler);
  std::vector<HeldMessage> held;
  {
    const std::lock_guard lock(g_heldLock);
    held.swap(g_held);
  }
  for (const HeldMessage& m : held) {
    const QMessageLogContext context(m.file.c_str(), m.line, m.function.c_str(), m.category.c_str());
    if (g_previousHandler) {
      g_previousHandler(m.type, context, m.text);
    } else {
      std::fprintf(stderr, "%s\n", m.text.toLocal8Bit().constData());
    }
  }
}

}  // namespace

Application::Application(std::string appName) : m_appName(std::move(appName)) { g_current = this; }

Application::~Application() {
  if (g_current == this) g_current = nullptr;
}

int Application::Run(int argc, char** argv) {
  HoldStartupMessages(1);
  QApplication app(argc, argv);
  ReleaseStartupMessages();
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
    HoldStartupMessages(exitCode);
    QApplication app(argc, argv);
    ReleaseStartupMessages();
    MessageBoxLocal(nullptr, text, caption, type);
  }
  ::_exit(exitCode);
}

std::string AppTitle() {
  if (g_current) return g_current->AppName();
  return QCoreApplication::applicationName().toStdString();
}

}  // namespace ui
