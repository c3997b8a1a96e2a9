/*
 * Asks for a file name through Qt's file dialog, or through a hook when one is installed, and
 * answers IDOK or IDCANCEL. The constructor only stores the settings; DoModal applies them, with
 * QtFilter translating the bar-separated filter. m_path is written on IDOK alone, so a cancelled
 * run leaves it as it was.
 */
#include "ui/FileDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>

#include "Internal.h"
#include "ui/CodePage1253.h"
#include "ui/Dialog.h"
#include "ui/LocalText.h"

namespace ui {
namespace {

// "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||" -> Qt's
// "Bin Files (*.bin);;All Files (*)". The patterns after each bar decide.
QString QtFilter(const std::string& filter) {
  const QStringList parts = FromCp1253(filter).split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    // The closing "||" splits into empty parts, so an empty description marks the end of the list.
    if (description.isEmpty()) break;
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (auto& p : patterns) {
      p = p.trimmed();
      // In a Qt wildcard "*.*" asks for a dot in the name; "*" also matches names without one.
      if (p == "*.*") p = "*";
    }
    // Qt reads the patterns from the parentheses at the end of the text.
    const qsizetype open = description.lastIndexOf('(');
    if (open > 0 && description.endsWith(')')) description = description.left(open).trimmed();
    filters << QString("%1 (%2)").arg(description, patterns.join(' '));
  }
  return filters.join(";;");
}

}  // namespace

FileDialog::FileDialog(bool openFileDialog, std::string defaultExt, std::string fileName, unsigned flags,
                       std::string filter, Dialog* parent)
    : m_open(openFileDialog),
      m_defaultExt(std::move(defaultExt)),
      m_fileName(std::move(fileName)),
      m_filter(std::move(filter)),
      m_flags(flags),
      m_parent(parent) {}

int FileDialog::DoModal() {
  if (const auto& hook = hooks::FileDialogHook()) {
    const auto answer = hook({m_open, m_defaultExt, m_fileName, m_filter, m_flags});
    if (!answer) return IDCANCEL;
    m_path = *answer;
    return IDOK;
  }
  QWidget* parent = m_parent && m_parent->Window() ? m_parent->Window() : QApplication::activeModalWidget();
  QFileDialog dialog(parent);
  dialog.setAcceptMode(m_open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(m_open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!m_defaultExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(m_defaultExt));
  if (!m_filter.empty()) dialog.setNameFilter(QtFilter(m_filter));
  if (!m_fileName.empty()) dialog.selectFile(FromLocal(m_fileName));
  // Qt asks before overwriting unless told otherwise, so the question is left on only for a save
  // with OFN_OVERWRITEPROMPT.
  if (!(m_flags & OFN_OVERWRITEPROMPT) || m_open) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
  m_path = ToLocal(dialog.selectedFiles().front());
  return IDOK;
}

}  // namespace ui
