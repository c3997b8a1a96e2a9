/*
 * Describes the main window and three small helper dialogs, and draws the application icon. The
 * four templates are constants that FiscMainDialogTemplate picks by dialog id; FiscMainIcon does
 * the same for the icon id but paints with Qt instead of returning stored data. The layouts hold
 * positions, styles and control ids but no behaviour, so what a button does is decided by the code
 * that handles its id. Control ids repeat between dialogs: 1033 is the password, the price and the
 * main dialog's answer line, so a lookup must be made in the right dialog.
 */
#include "FiscMainResources.h"

#include <QPainter>

#include "ui/DrawnIcon.h"

namespace resources::fisc_main {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

// Ids 1 and 2 are the Windows values of IDOK and IDCANCEL, which the other two helper dialogs also
// use for their buttons.
const DialogTemplate kSetPassw{
    IDD_SET_PASSW,
    "Service Password",
    186,
    58,
    ui::kSysMenu | ui::kModalFrame,
    {
        {IDC_PASSWORD, ControlKind::Edit, "", 14, 14, 158, 14, ui::kPassword},
        {1, ControlKind::PushButton, "OK", 68, 37, 50, 14, ui::kDefault},
        {2, ControlKind::PushButton, "Cancel", 122, 37, 50, 14},
    },
};

// The pickers are told apart by id: 1041 is the start and 1042 the end. The template sets no bound
// between them, so the layout does not assure the order of the dates.
const DialogTemplate kDatePeriod{
    IDD_DATE_PERIOD,
    "Borvane",
    186,
    78,
    ui::kSysMenu | ui::kModalFrame,
    {
        {IDC_DATE_FROM_LABEL, ControlKind::Static, "From:", 14, 16, 40, 8},
        {IDC_DATE_FROM, ControlKind::DateTimePicker, "", 60, 14, 112, 14, ui::kRight},
        {IDC_DATE_TO_LABEL, ControlKind::Static, "To:", 14, 36, 40, 8},
        {IDC_DATE_TO, ControlKind::DateTimePicker, "", 60, 34, 112, 14, ui::kRight},
        {1, ControlKind::PushButton, "OK", 68, 57, 50, 14, ui::kDefault},
        {2, ControlKind::PushButton, "Cancel", 122, 57, 50, 14},
    },
};

// Same size and row positions as the date dialog, with edits in place of pickers. The labels have
// ids of their own instead of -1, so code can reach them to change their text.
const DialogTemplate kEnterPrice{
    IDD_ENTER_PRICE,
    "Borvane",
    186,
    78,
    ui::kSysMenu | ui::kModalFrame,
    {
        {IDC_PRICE_LABEL, ControlKind::Static, "Price:", 14, 16, 40, 8},
        {IDC_PRICE, ControlKind::Edit, "", 60, 14, 112, 14},
        {IDC_SECOND_LINE_LABEL, ControlKind::Static, "Text line:", 14, 36, 40, 8},
        {IDC_SECOND_LINE, ControlKind::Edit, "", 60, 34, 112, 14},
        {1, ControlKind::PushButton, "OK", 68, 57, 50, 14, ui::kDefault},
        {2, ControlKind::PushButton, "Cancel", 122, 57, 50, 14},
    },
};

// Status boxes are hidden; they sit where the command buttons are.
constexpr int kStatusX = 7, kStatusY = 84, kStatusCx = 100, kStatusCy = 10;

// Visible command buttons form three columns at x 7, 132 and 257, with rows 18 units apart from y
// 86; the seventh row starts at 194 and ends at 208. The hidden port selectors start below it at
// 214 and so overlap no button. The nineteen status boxes share one rectangle, so making several
// visible without moving them would stack them over Set Date Time. Com1 carries the group style,
// and Com2 to Com4 must follow it directly to stay in one choice.
const DialogTemplate kMainDialog{
    IDD_ZELTEST_DIALOG,
    "ECRs BORVANE",
    384,
    262,
    ui::kSysMenu | ui::kMinimizeBox,
    {
        {IDC_BANNER, ControlKind::Picture, "", 7, 7, 370, 40, ui::kCenter},
        {IDC_CONNECTION, ControlKind::Static, "---", 7, 52, 150, 8},
        {-1, ControlKind::Static, "4.1.9.1", 327, 52, 50, 8, ui::kRight},
        {IDC_ANSWER, ControlKind::Edit, "", 7, 64, 370, 14, ui::kReadOnly | ui::kCenter},

        {IDC_SET_DATE_TIME, ControlKind::PushButton, "Set Date Time", 7, 86, 120, 14},
        {IDC_DAILY_Z_REPORT, ControlKind::PushButton, "Daily Z Report", 132, 86, 120, 14},
        {IDC_PAPER_FEED, ControlKind::PushButton, "Paper Feed", 257, 86, 120, 14},
        {IDC_SET_SN, ControlKind::PushButton, "Set SN", 7, 104, 120, 14},
        {IDC_FISCAL_START, ControlKind::PushButton, "Fiscal Start", 132, 104, 120, 14},
        {IDC_SET_TAX_RATES, ControlKind::PushButton, "Set tax rates", 257, 104, 120, 14},
        {IDC_HEADER_PROGRAMMING, ControlKind::PushButton, "Header Programming", 7, 122, 120, 14},
        {IDC_LOAD_LOGO, ControlKind::PushButton, "Load Graphical Logo", 132, 122, 120, 14},
        {IDC_DEPARTMENTS, ControlKind::PushButton, "Departments programming", 257, 122, 120, 14},
        {IDC_OPERATOR_NAMES, ControlKind::PushButton, "Operators names programming", 7, 140, 120, 14},
        {IDC_OPERATOR_PASSWORDS, ControlKind::PushButton, "Operators paswords programming", 132, 140, 120, 14},
        {IDC_SD_ACTIVATION, ControlKind::PushButton, "Internal SD activation", 257, 140, 120, 14},
        {IDC_CONNECTIVITY, ControlKind::PushButton, "Connectivity parameters", 7, 158, 120, 14},
        {IDC_TCP_CONFIG, ControlKind::PushButton, "ECR TCP config", 132, 158, 120, 14},
        {IDC_DEFAULT_MIDDLEWARES, ControlKind::PushButton, "Default middlewares", 257, 158, 120, 14},
        {IDC_SET_QR_URL, ControlKind::PushButton, "Set QR URL", 7, 176, 120, 14},
        {IDC_SET_FW_UPDATE_URL, ControlKind::PushButton, "Set FW update URL", 132, 176, 120, 14},
        {IDC_DELETE_PLU_DATABASE, ControlKind::PushButton, "Delete PLU database", 257, 176, 120, 14},
        {IDC_ADVANCED_COMMAND_MODE, ControlKind::PushButton, "Advanced command mode", 7, 194, 120, 14},
        {IDC_EXIT, ControlKind::PushButton, "Exit", 327, 241, 50, 14, ui::kDefault},

        // The direct serial link's selectors: created, never shown.
        {-1, ControlKind::GroupBox, "Select Port", 7, 214, 150, 40, ui::kHidden},
        {IDC_COM1, ControlKind::RadioButton, "Com1", 14, 226, 30, 10, ui::kHidden | ui::kGroup},
        {IDC_COM2, ControlKind::RadioButton, "Com2", 48, 226, 30, 10, ui::kHidden},
        {IDC_COM3, ControlKind::RadioButton, "Com3", 82, 226, 30, 10, ui::kHidden},
        {IDC_COM4, ControlKind::RadioButton, "Com4", 116, 226, 30, 10, ui::kHidden},
        {IDC_BAUD_RATE, ControlKind::ComboBox, "", 14, 238, 60, 100, ui::kHidden | ui::kEditable | ui::kVScroll,
         {"1200", "2400", "4800", "9600", "14400", "19200", "28800", "33600", "38400", "57600", "115200"}},
        {IDC_DEVICE_TYPE, ControlKind::ComboBox, "", 82, 238, 70, 40, ui::kHidden | ui::kDisabled,
         {"Borvane M5", "Other"}},

        {IDC_ST_GLOBAL_ERROR, ControlKind::CheckBox, "Global Error", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_DATE_TIME_NOT_SET, ControlKind::CheckBox, "Date/Time Not Set", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_INVALID_COMMAND, ControlKind::CheckBox, "Invalid Command", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_SYNTAX_ERROR, ControlKind::CheckBox, "Syntax Error", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_WRONG_PASSWORD, ControlKind::CheckBox, "Wrong Password", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_BYTE1_BIT3, ControlKind::CheckBox, "Status 1 Bit 3", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_RAM_RESET, ControlKind::CheckBox, "Ram Reset", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_UNALLOWED_COMMAND, ControlKind::CheckBox, "Unallowed Command", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_NONFISCAL_RECEIPT_OPEN, ControlKind::CheckBox, "Non Fiscal Receipt Opened", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_FISCAL_RECEIPT_OPEN, ControlKind::CheckBox, "Fiscal Receipt Opened", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_PAPER2_END, ControlKind::CheckBox, "Paper 2 End", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_PAPER_END, ControlKind::CheckBox, "Paper End", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_FM_FULL, ControlKind::CheckBox, "FM Full", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_FM_NEARLY_FULL, ControlKind::CheckBox, "Free FM Records <60", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_FM_WRONG_RECORD, ControlKind::CheckBox, "FM wrong Record", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_FM_WRITE_ERROR, ControlKind::CheckBox, "FM Write Error", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_SERIAL_RECORDED, ControlKind::CheckBox, "Recorded Serial Number", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_FISCALIZED, ControlKind::CheckBox, "Fiscalized Device", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
        {IDC_ST_FM_READ_ONLY, ControlKind::CheckBox, "FM in Read Only Mode", kStatusX, kStatusY, kStatusCx, kStatusCy, ui::kHidden},
    },
};

// Stands in for an unknown id, since a function that returns a reference cannot return null.
const DialogTemplate kNone{};

// A receipt with a check mark: the fiscal device set up.
QIcon DrawMainIcon() {
  // Coordinates and pen widths are multiplied by u, so the drawing keeps its proportions at other
  // sizes. The painting order matters: the sheet is filled first, the text lines go on it, and the
  // tick comes last so that it lies on top.
  return ui::DrawnIcon([](QPainter& p, qreal u) {
    p.setPen(QPen(QColor(80, 80, 80), 1.2 * u));
    p.setBrush(QColor(250, 250, 245));
    p.drawRect(QRectF(7 * u, 3 * u, 18 * u, 26 * u));
    p.setPen(QPen(QColor(150, 150, 150), 1.2 * u));
    // Four lines at heights 8, 12, 16 and 20 units, from x 10 to 22, which leaves 3 units on each
    // side of a sheet that spans 7 to 25.
    for (int i = 0; i < 4; ++i) p.drawLine(QPointF(10 * u, (8 + 4 * i) * u), QPointF(22 * u, (8 + 4 * i) * u));
    p.setPen(QPen(QColor(20, 130, 60), 3 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPolyline neither closes nor fills the shape, so the sheet's brush, still set here, does
    // not affect the tick.
    p.drawPolyline(QList<QPointF>{{12 * u, 24 * u}, {16 * u, 27 * u}, {24 * u, 19 * u}});
  });
}

}  // namespace

// Repeated calls with one id return the same object, so changes meant for one window have to be
// made on a copy.
const DialogTemplate& FiscMainDialogTemplate(int id) {
  switch (id) {
    case IDD_SET_PASSW: return kSetPassw;
    case IDD_DATE_PERIOD: return kDatePeriod;
    case IDD_ENTER_PRICE: return kEnterPrice;
    case IDD_ZELTEST_DIALOG: return kMainDialog;
    default: return kNone;
  }
}

// An id other than 128 gives a null QIcon, which isNull() reports. The icon is returned by value,
// so the caller holds its own handle and must let go of it before the application object ends.
QIcon FiscMainIcon(int id) {
  // Drawn each time: no pixmap may outlive the application object.
  return id == IDR_MAINFRAME ? DrawMainIcon() : QIcon();
}

}  // namespace resources::fisc_main
