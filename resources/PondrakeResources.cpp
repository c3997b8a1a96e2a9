/*
 * Holds the firmware loader's dialog layouts as constant tables and hands them out by id, together
 * with its one string and its icon. The templates are built during static initialisation and
 * returned by reference, so a caller shares the same object and copies nothing. An id that is not
 * known yields an empty result instead of an error. The icon is the exception to the stored
 * tables: it is painted with vector calls when asked for.
 */
#include "PondrakeResources.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/DrawnIcon.h"

namespace resources {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

// Controls with id -1 are plain labels without a constant in the header. The port box is editable,
// so its nine entries are suggestions and another name can be typed. The encrypt button starts
// hidden.
const DialogTemplate kMainDialog{
    IDD_PONDRAKE_DIALOG,
    "Tarvelin",
    320,
    126,
    ui::kSysMenu | ui::kMinimizeBox | ui::kResizable,
    {
        {1, ControlKind::PushButton, "Start", 209, 105, 50, 14, ui::kDefault},
        {2, ControlKind::PushButton, "Cancel", 263, 105, 50, 14},
        {IDC_SELECT_FILE, ControlKind::PushButton, "Select File", 15, 43, 50, 14},
        {IDC_IMAGE_PATH, ControlKind::Static, "", 15, 23, 287, 13, ui::kPathEllipsis},
        {-1, ControlKind::Static, "Port:", 200, 44, 17, 8},
        {IDC_PORT, ControlKind::ComboBox, "", 233, 41, 68, 61, ui::kEditable | ui::kSort | ui::kVScroll,
         {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}},
        {IDC_ENCRYPT_IMAGE, ControlKind::PushButton, "Encript Img", 7, 105, 50, 14, ui::kHidden},
    },
};

const DialogTemplate kUploadDialog{
    IDD_UPLOAD_DIALOG,
    "Upload proceed",
    316,
    92,
    ui::kSysMenu | ui::kModalFrame,
    {
        {2, ControlKind::PushButton, "Break", 259, 71, 50, 14},
        {IDC_STATUS, ControlKind::Static, "", 26, 38, 264, 8},
    },
};

const DialogTemplate kAboutDialog{
    IDD_ABOUTBOX,
    "About Pondrake",
    170,
    62,
    ui::kSysMenu | ui::kModalFrame,
    {
        {IDC_ABOUT_ICON, ControlKind::Picture, "", 14, 14, 21, 20},
        {-1, ControlKind::Static, "Pondrake, Version 2.5.0.1", 42, 14, 114, 8},
        {1, ControlKind::PushButton, "OK", 113, 41, 50, 14, ui::kDefault | ui::kGroup},
    },
};

// Returned by reference for an unknown id, so it needs static lifetime just as the real templates
// do.
const DialogTemplate kNone{};

// A chip with a down arrow: firmware going into the controller.
QIcon DrawMainIcon() {
  return ui::DrawnIcon([](QPainter& p, qreal u) {
    p.setPen(QPen(QColor(90, 90, 90), 1.5 * u));
    // Four lines each way at 9, 14, 19 and 24 units form the chip's pins. They run from 2 to 30
    // and are drawn first, so the body painted from 6 to 26 covers their middles and leaves 4
    // units showing at each end.
    for (int i = 0; i < 4; ++i) {
      const qreal at = (9 + 5 * i) * u;
      p.drawLine(QPointF(at, 2 * u), QPointF(at, 30 * u));
      p.drawLine(QPointF(2 * u, at), QPointF(30 * u, at));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 60, 120));
    p.drawRoundedRect(QRectF(6 * u, 6 * u, 20 * u, 20 * u), 2 * u, 2 * u);
    QPainterPath arrow;
    arrow.moveTo(13 * u, 9 * u);
    arrow.lineTo(19 * u, 9 * u);
    arrow.lineTo(19 * u, 15 * u);
    arrow.lineTo(22 * u, 15 * u);
    arrow.lineTo(16 * u, 23 * u);
    arrow.lineTo(10 * u, 15 * u);
    arrow.lineTo(13 * u, 15 * u);
    arrow.closeSubpath();
    p.setBrush(QColor(250, 200, 40));
    p.drawPath(arrow);
  });
}

}  // namespace

const DialogTemplate& PondrakeDialogTemplate(int id) {
  switch (id) {
    case IDD_PONDRAKE_DIALOG: return kMainDialog;
    case IDD_UPLOAD_DIALOG: return kUploadDialog;
    case IDD_ABOUTBOX: return kAboutDialog;
    default: return kNone;
  }
}

std::string PondrakeString(int id) { return id == IDS_ABOUTBOX ? "&About Pondrake..." : std::string(); }

QIcon PondrakeIcon(int id) {
  // Drawn each time: no pixmap may outlive the application object.
  return id == IDR_MAINFRAME ? DrawMainIcon() : QIcon();
}

}  // namespace resources
