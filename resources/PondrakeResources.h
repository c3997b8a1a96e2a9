#pragma once
// Resources of the firmware loader: dialog templates, strings and the icon.
#include <QIcon>
#include <string>

#include "ui/DialogTemplate.h"

namespace resources {

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_PONDRAKE_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;
constexpr int IDD_UPLOAD_DIALOG = 129;

constexpr int IDC_SELECT_FILE = 1000;
constexpr int IDC_IMAGE_PATH = 1001;
constexpr int IDC_STATUS = 1002;
constexpr int IDC_PORT = 1004;
constexpr int IDC_ENCRYPT_IMAGE = 1005;
constexpr int IDC_ABOUT_ICON = 1006;

constexpr int IDM_ABOUTBOX = 0x0010;

// The template of dialog 100, 102 or 129; an empty template for any other id.
const ui::DialogTemplate& PondrakeDialogTemplate(int id);
// String 101; empty for any other id.
std::string PondrakeString(int id);
// Icon 128 (needs the application object).
QIcon PondrakeIcon(int id);

}  // namespace resources
