#pragma once
// The small entry dialog: one text (an EFT-POS TID or a main AES key) under a
// title that the caller chooses.
#include <cstddef>
#include <optional>
#include <string>

#include "ui/Dialog.h"

class cSetKeyDlg : public ui::Dialog {
 public:
  explicit cSetKeyDlg(ui::Dialog* parent = nullptr);
  ~cSetKeyDlg() override;  // wipes m_strValue: it may hold a key

  std::string m_strTitle;  // the window title
  std::string m_strValue;  // shown on opening; the result after OK
  bool m_bHideText = false;  // a key: the edit hides what it holds and what is typed
  // Set when the text goes out in one frame beside this many bytes of the
  // caller's command: a longer text is refused.
  std::optional<size_t> m_nSentWith;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnAccept();
};
