#pragma once
// Connection parameters: the main and server AES keys as the device reports
// them, the tax authority's three URLs and, per EFT-POS terminal, its port, IP
// address and time-out; also the server-key, EFT-POS master-key and connection
// check operations. Everything travels as CMD_CONNECTIVITY: "R" + id reads a
// parameter, "P" + id + value writes it.
#include <array>
#include <string>
#include <vector>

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

  // The edits OK writes: the three URLs, the EFT-POS port, IP and time-out.
  static constexpr int kWrittenFields = 6;
  using FieldFlags = std::array<bool, kWrittenFields>;

  // OK, in steps: the values as they go out, checked before anything is sent;
  // their writes; what was not written and why.
  struct WrittenValues {
    std::string texts[kWrittenFields];
    int timeout = 0;  // 0: not written
  };
  struct WriteOutcome {
    FieldFlags refused{};
    std::vector<std::string> notRead;  // labels of the fields not read, left unchanged, so not written
  };
  bool TakeWrittenValues(bool writeIp, WrittenValues& values);
  // Within the exchange: checks the field just taken, and puts a typed port
  // or address into the form it goes out in.
  void DDV_WrittenField(ui::DataExchange& dx, int field, bool writeIp, WrittenValues& values) const;
  WriteOutcome WriteValues(unsigned t, bool writeIp, const WrittenValues& values) const;
  void ReportUnwritten(const WrittenValues& values, const WriteOutcome& outcome) const;

  // Reads and shows every parameter but the fields in keep: writes the device
  // refused, whose typed text stays for the next OK.
  void LoadParameters(unsigned t, const FieldFlags& keep);
  // The selected terminal digit.
  unsigned Terminal() const;
  // The Timeout edit as the EFT-POS operations send it: false when typed text
  // is no whole number of 0 or more (the technician is told).
  bool TakeTimeout(int& timeout);
  // Within an exchange: the time-out in text, 0 when it holds none.
  void DDV_Timeout(ui::DataExchange& dx, const std::string& text, int& timeout) const;
  // Puts "http://" + the tax authority host + path into the edit.
  void SetDefaultUrl(int editId, const char* path);
  // The TID prompt, starting with the device's "R<t>9" answer; false on
  // Cancel or an empty TID (the latter told to the technician).
  bool AskTid(const std::string& start, std::string& tid);
  // Shows the answer of a successful read in the control, else the
  // placeholder, and remembers which it was; a kept field is left alone.
  void LoadField(int index, const std::string& placeholder, bool read, const std::string& answer,
                 const FieldFlags& keep);

  // For each written field, the text the last load put there and whether the
  // device answered: a value that was not read is written only once the
  // technician changed it, and only typed values are checked.
  std::string m_strLoaded[kWrittenFields];
  bool m_bRead[kWrittenFields] = {};
};
