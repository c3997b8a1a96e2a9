#pragma once
// Templates of the setup tool's operator name and operator password dialogs.
#include "ui/DialogTemplate.h"

namespace resources {

constexpr int IDD_SET_CLERK_NAME = 133;
constexpr int IDD_SET_CLERK_PASS = 134;

// The three edits, the same ids in both dialogs.
constexpr int IDC_CLERK_NUMBER = 1033;
constexpr int IDC_CLERK_PASSWORD = 1034;  // "Old password" in the password dialog
constexpr int IDC_CLERK_NAME = 1035;      // "New password" in the password dialog

// Labels beside them.
constexpr int IDC_CLERK_NAME_NUMBER_LABEL = 1056;
constexpr int IDC_CLERK_NAME_PASSWORD_LABEL = 1057;
constexpr int IDC_CLERK_NAME_NAME_LABEL = 1058;
constexpr int IDC_CLERK_PASS_NUMBER_LABEL = 1059;
constexpr int IDC_CLERK_PASS_OLD_LABEL = 1060;
constexpr int IDC_CLERK_PASS_NEW_LABEL = 1061;

const ui::DialogTemplate& FiscClerkNameDialogTemplate();
const ui::DialogTemplate& FiscClerkPassDialogTemplate();

}  // namespace resources
