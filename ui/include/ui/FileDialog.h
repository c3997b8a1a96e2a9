#pragma once
// The file-open and file-save dialog. The filter is written as
// "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||". Paths are in the file
// system's encoding.
#include <string>

#include "ui/Constants.h"

namespace ui {

class Dialog;

class FileDialog {
 public:
  FileDialog(bool openFileDialog, std::string defaultExt = {}, std::string fileName = {},
             unsigned flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, std::string filter = {},
             Dialog* parent = nullptr);

  int DoModal();  // IDOK or IDCANCEL
  const std::string& GetPathName() const { return m_path; }

 private:
  bool m_open;
  std::string m_defaultExt, m_fileName, m_filter;
  unsigned m_flags;
  Dialog* m_parent;
  std::string m_path;
};

}  // namespace ui
