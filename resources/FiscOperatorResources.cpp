/*
 * Builds the operator name and operator password dialogs from one layout of three labelled edits.
 * The two public functions differ in ids, captions, label texts and the style of the third edit;
 * each builds its template on its first call and returns the same object afterwards.
 */
#include "FiscOperatorResources.h"

#include <string>

namespace resources {

using ui::ControlKind;

namespace {

ui::DialogTemplate OperatorTemplate(int id, const char* caption, const int labelIds[3], const char* const labels[3],
                                    uint32_t secondStyle, uint32_t thirdStyle) {
  const int editIds[3] = {IDC_CLERK_NUMBER, IDC_CLERK_PASSWORD, IDC_CLERK_NAME};
  // The operator number stays readable, and the callers choose the style of the other two edits.
  // The name dialog passes 0 for the third, the password dialog masks both.
  const uint32_t editStyles[3] = {0, secondStyle, thirdStyle};
  ui::DialogTemplate t{id, caption, 186, 96, ui::kSysMenu | ui::kModalFrame, {}};
  for (int i = 0; i < 3; ++i) {
    // The last label is at 54 and its edit ends at 65, above the buttons at 74; a fourth row would
    // run into them.
    t.controls.push_back({labelIds[i], ControlKind::Static, labels[i], 10, 14 + 20 * i, 60, 8});
    t.controls.push_back({editIds[i], ControlKind::Edit, "", 75, 12 + 20 * i, 100, 13, editStyles[i]});
  }
  t.controls.push_back({1, ControlKind::PushButton, "OK", 36, 74, 50, 14, ui::kDefault});
  t.controls.push_back({2, ControlKind::PushButton, "Cancel", 100, 74, 50, 14});
  return t;
}

}  // namespace

const ui::DialogTemplate& FiscClerkNameDialogTemplate() {
  static const int kLabelIds[3] = {IDC_CLERK_NAME_NUMBER_LABEL, IDC_CLERK_NAME_PASSWORD_LABEL, IDC_CLERK_NAME_NAME_LABEL};
  static const char* const kLabels[3] = {"Number", "Password", "Name"};
  static const ui::DialogTemplate kTemplate =
      OperatorTemplate(IDD_SET_CLERK_NAME, "Set operator name", kLabelIds, kLabels, ui::kPassword, 0);
  return kTemplate;
}

const ui::DialogTemplate& FiscClerkPassDialogTemplate() {
  static const int kLabelIds[3] = {IDC_CLERK_PASS_NUMBER_LABEL, IDC_CLERK_PASS_OLD_LABEL, IDC_CLERK_PASS_NEW_LABEL};
  static const char* const kLabels[3] = {"Number", "Old password", "New password"};
  static const ui::DialogTemplate kTemplate =
      OperatorTemplate(IDD_SET_CLERK_PASS, "Set operator password", kLabelIds, kLabels, ui::kPassword, ui::kPassword);
  return kTemplate;
}

}  // namespace resources
