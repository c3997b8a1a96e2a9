#include "ui/Application.h"

#include <QApplication>
#include <clocale>

namespace ui {
namespace {
Application* g_current = nullptr;
}

Application::Application(std::string appName) : m_appName(std::move(appName)) { g_current = this; }

Application::~Application() {
  if (g_current == this) g_current = nullptr;
}

Application* Application::Current() { return g_current; }

int Application::Run(int argc, char** argv) {
  QApplication app(argc, argv);
  // Qt takes the user's locale on start; numbers for devices must not.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QString::fromStdString(m_appName));
  if (!InitInstance()) return 0;
  return QApplication::exec();
}

void Application::SetRegistryKey(std::string_view key) {
  QCoreApplication::setOrganizationName(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
}

std::string AppTitle() {
  if (g_current) return g_current->AppName();
  return QCoreApplication::applicationName().toStdString();
}

}  // namespace ui
