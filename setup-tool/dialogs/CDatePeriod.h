#pragma once
// Asks for two dates; the caller reads them after OK.
#include "ui/DateTime.h"
#include "ui/Dialog.h"

class CDatePeriod : public ui::Dialog {
 public:
  explicit CDatePeriod(ui::Dialog* parent = nullptr);

  // Both start at the moment the object is built.
  ui::DateTime m_dateFrom;
  ui::DateTime m_dateTo;

 protected:
  void DoDataExchange(ui::DataExchange& dx) override;
};
