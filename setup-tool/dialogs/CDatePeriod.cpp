/*
 * Exchanges two dates with their controls; both start equal because m_dateTo copies m_dateFrom,
 * which is declared first and so already set.
 */
#include "CDatePeriod.h"

#include "FiscMainResources.h"
#include "ui/DataExchange.h"

using namespace resources::fisc_main;

CDatePeriod::CDatePeriod(ui::Dialog* parent)
    : ui::Dialog(FiscMainDialogTemplate(IDD_DATE_PERIOD), parent),
      m_dateFrom(ui::DateTime::Now()),
      m_dateTo(m_dateFrom) {}

void CDatePeriod::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_DateTimeCtrl(dx, IDC_DATE_FROM, m_dateFrom);
  ui::DDX_DateTimeCtrl(dx, IDC_DATE_TO, m_dateTo);
}
