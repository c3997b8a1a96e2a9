#pragma once
// The ten receipt lines: header lines, the owner's VAT number and two
// advertisement lines, each with a bold flag. Read on opening; OK writes
// back only what changed.
#include <string>
#include <vector>

#include "ui/Dialog.h"

class CSetheaderFooter : public ui::Dialog {
 public:
  explicit CSetheaderFooter(ui::Dialog* parent = nullptr);

  // Line number (the device's, and the screen's top-to-bottom order) to the
  // edit index that shows it.
  static constexpr int kHeaderLineOrder[10] = {0, 1, 2, 3, 4, 7, 8, 9, 5, 6};
  static constexpr int kVatLine = 5;

  bool HeaderLinesChanged() const;  // lines 0 .. 7
  bool AdvertLinesChanged() const;  // lines 8 and 9

  std::string m_strLine[10];        // by edit index
  std::string m_strLastLine[10];    // by edit index: as last read from or written to the device
  int m_nBold[10] = {};             // by line number
  int m_nLastBold[10] = {};         // by line number
  bool m_bKnown[10] = {};           // by line number: read from or written to the device
  int m_nAdvertOnly = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  // A header line written by OK, with what was remembered of it before: a
  // refused confirmation puts that back, so that the next OK writes it again.
  struct RememberedLine {
    int number;
    std::string text;
    int bold;
    bool known;
  };
  struct WriteOutcome {
    int failedLine = -1;  // the line the device refused; the later ones were not sent
    bool confirmFailed = false;
    std::vector<RememberedLine> written;
  };

  void OnClickedOk();
  void OnAdvertOnly();
  // Reads the lines in order up to the first the device does not give;
  // returns that line, -1 when all ten were read.
  int ReadLines();
  // OK, in steps. Takes the lines; false, the technician told, when one is
  // not to be written as it stands.
  bool TakeTypedLines();
  // Runs the daily report the device asks for first; false when the
  // technician cancels it.
  bool RunDueDailyReport();
  WriteOutcome WriteChangedLines();
  void ConfirmHeader(WriteOutcome& outcome);
  // Tells what was not written; closes the dialog when everything was.
  void ReportAndClose(const WriteOutcome& outcome);
  // 8 in advertisement-only mode, else 0: the lines before it are not written.
  int FirstWrittenLine() const;
  bool LineChanged(int line) const;
  // Its bold flag changed, but its text is still the placeholder of a line not read.
  bool OnlyBoldOfUnreadLine(int line) const;
};
