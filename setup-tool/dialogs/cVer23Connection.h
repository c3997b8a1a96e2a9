#pragma once
// Connection parameters: the main and server AES keys as the device reports
// them, the tax authority's three URLs and, per EFT-POS terminal, its port, IP
// address and time-out; also the server-key, EFT-POS master-key and connection
// check operations. Everything travels as CMD_CONNECTIVITY: "R" + id reads a
// parameter, "P" + id + value writes it.
#include <string>

#include "ui/Dialog.h"

class cVer23Connection : public ui::Dialog {
 public:
  explicit cVer23Connection(ui::Dialog* parent = nullptr);

  // Reads and shows every parameter, the EFT-POS ones of terminal t (0 to 2).
  void LoadParameters(unsigned t);

 protected:
  bool OnInitDialog() override;

 private:
  void OnWriteParameters();
  void OnEftPosNumberChanged();
  void OnFindIpToggled();
  void OnSetDefaultTaxUrl();
  void OnSetDefaultAesKeyUrl();
  void OnSetDefaultEftPosKeyUrl();
  void OnGetServerAesKey();
  void OnGetEftPosMasterKey();
  void OnCheckEftPosConnection();
  void OnSetManufactureKey();

  // The selected terminal digit.
  unsigned Terminal() const;
  // The Timeout edit read as a decimal integer (0 when it holds no number).
  int TimeoutValue() const;
  // Puts "http://" + the tax authority host + path into the edit.
  void SetDefaultUrl(int editId, const char* path);
  // The TID prompt, starting with the device's "R<t>9" answer; false on
  // Cancel or an empty TID (the latter told to the technician).
  bool AskTid(const std::string& start, std::string& tid);
  // Shows the answer of a successful read in the control, else the
  // placeholder, and remembers which it was.
  void LoadField(int index, const std::string& placeholder, bool read, const std::string& answer);

  // The edits OK writes: the three URLs, the EFT-POS port and IP. For each,
  // the text the last load put there and whether the device answered: a
  // value that was not read is written only once the technician changed it.
  static constexpr int kWrittenFields = 5;
  std::string m_strLoaded[kWrittenFields];
  bool m_bRead[kWrittenFields] = {};
};
