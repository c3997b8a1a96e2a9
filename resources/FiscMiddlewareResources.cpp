/*
 * Describes the middleware servers dialog, four server edits with a note line below them, and
 * returns it by dialog id.
 */
#include "FiscMiddlewareResources.h"

#include "ui/Constants.h"

namespace resources::fisc_middleware {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

// Shared by the row numbers, which therefore cannot be looked up by id.
constexpr int kLabel = -1;

// Edits follow each other at 18 units from y 7, with labels 3 units lower. Fill and read them by
// control id: the printed number 4 belongs to device entry 0.
const DialogTemplate kMiddlewareServers{
    IDD_MIDDLEWARE_SERVERS,
    "Middleware servers",
    200,
    120,
    ui::kSysMenu | ui::kModalFrame,
    {
        {kLabel, ControlKind::Static, "1", 7, 10, 10, 8},
        {IDC_MIDDLEWARE_ROW1, ControlKind::Edit, "", 20, 7, 173, 14},
        {kLabel, ControlKind::Static, "2", 7, 28, 10, 8},
        {IDC_MIDDLEWARE_ROW2, ControlKind::Edit, "", 20, 25, 173, 14},
        {kLabel, ControlKind::Static, "3", 7, 46, 10, 8},
        {IDC_MIDDLEWARE_ROW3, ControlKind::Edit, "", 20, 43, 173, 14},
        {kLabel, ControlKind::Static, "4", 7, 64, 10, 8},
        {IDC_MIDDLEWARE_ROW4, ControlKind::Edit, "", 20, 61, 173, 14},
        {IDC_MIDDLEWARE_DEFAULT_NOTE, ControlKind::Static, "", 20, 81, 173, 8},
        {ui::IDOK, ControlKind::PushButton, "OK", 88, 99, 50, 14, ui::kDefault},
        {ui::IDCANCEL, ControlKind::PushButton, "Exit", 143, 99, 50, 14},
    },
};

const DialogTemplate kNone{};

}  // namespace

const DialogTemplate& FiscMiddlewareTemplate(int id) {
  return id == IDD_MIDDLEWARE_SERVERS ? kMiddlewareServers : kNone;
}

}  // namespace resources::fisc_middleware
