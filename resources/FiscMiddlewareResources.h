#pragma once
// Dialog template of the setup tool's middleware servers dialog.
#include "ui/DialogTemplate.h"

namespace resources::fisc_middleware {

constexpr int IDD_MIDDLEWARE_SERVERS = 169;

// Rows "1" to "4" from the top show device entries 1, 2, 3 and 0.
constexpr int IDC_MIDDLEWARE_ROW1 = 1204;  // entry 1
constexpr int IDC_MIDDLEWARE_ROW2 = 1205;  // entry 2
constexpr int IDC_MIDDLEWARE_ROW3 = 1206;  // entry 3
constexpr int IDC_MIDDLEWARE_ROW4 = 1207;  // entry 0
constexpr int IDC_MIDDLEWARE_DEFAULT_NOTE = 1208;

// The template of dialog 169; an empty template for any other id.
const ui::DialogTemplate& FiscMiddlewareTemplate(int id);

}  // namespace resources::fisc_middleware
