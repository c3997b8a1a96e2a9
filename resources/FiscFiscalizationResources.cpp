/*
 * Lays out two fiscalisation dialogs as data and hands them out by dialog id. The check dialog has
 * repeated rows, so BuildCheck computes it in loops on the first lookup; the short serial number
 * dialog is a plain initialiser list. The lookup returns references to objects with static
 * lifetime, so callers may keep them until program exit.
 */
#include "FiscFiscalizationResources.h"

namespace resources::fisc_fiscalization {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

DialogTemplate BuildCheck() {
  DialogTemplate t{IDD_FISCAL_CHECK, "Borvane", 300, 250, ui::kSysMenu | ui::kModalFrame, {}};
  auto& c = t.controls;
  c.push_back({IDC_CHECK_HEADER_GROUP, ControlKind::GroupBox, "Header lines", 7, 7, 286, 140});
  for (int line = 0; line < 8; ++line) {
    const int id = line < 7 ? IDC_CHECK_LINE_FIRST + line : IDC_CHECK_LINE_7;
    c.push_back({id, ControlKind::Edit, "", 15, 19 + 15 * line, 270, 13, ui::kReadOnly});
  }
  c.push_back({IDC_CHECK_RATES_GROUP, ControlKind::GroupBox, "Tax rates", 7, 152, 286, 34});
  // A table is needed because the rate ids jump from 1065 to 1068; the label ids are consecutive
  // and can be computed.
  const int rateIds[4] = {IDC_CHECK_RATE_1, IDC_CHECK_RATE_2, IDC_CHECK_RATE_3, IDC_CHECK_RATE_4};
  // Α, Β, Γ, Δ in code page 1253.
  const char* const rateLabels[4] = {"\xC1", "\xC2", "\xC3", "\xC4"};
  for (int i = 0; i < 4; ++i) {
    c.push_back({IDC_CHECK_RATE_LABEL_1 + i, ControlKind::Static, rateLabels[i], 15 + 70 * i, 167, 10, 8});
    c.push_back({rateIds[i], ControlKind::Edit, "", 27 + 70 * i, 165, 50, 13, ui::kReadOnly});
  }
  c.push_back({-1, ControlKind::GroupBox, "Serial Number", 7, 191, 286, 32});
  c.push_back({IDC_CHECK_SERIAL, ControlKind::Edit, "", 15, 203, 120, 13, ui::kReadOnly});
  c.push_back({1, ControlKind::PushButton, "OK", 184, 229, 50, 14, ui::kDefault});
  c.push_back({2, ControlKind::PushButton, "Cancel", 243, 229, 50, 14});
  return t;
}

const DialogTemplate kFiscalization{
    IDD_FISCALIZATION,
    "Borvane",
    186,
    66,
    ui::kSysMenu | ui::kModalFrame,
    {
        {IDC_FISCAL_SN_LABEL, ControlKind::Static, "SN:", 7, 16, 30, 8, ui::kRight},
        {IDC_FISCAL_SERIAL, ControlKind::Edit, "", 42, 14, 130, 13},
        {IDC_FISCAL_SECOND, ControlKind::Edit, "", 42, 30, 130, 13, ui::kHidden},
        {1, ControlKind::PushButton, "OK", 70, 45, 50, 14, ui::kDefault},
        {2, ControlKind::PushButton, "Cancel", 129, 45, 50, 14},
    },
};

const DialogTemplate kNone{};

}  // namespace

const DialogTemplate& FiscFiscalizationTemplate(int id) {
  static const DialogTemplate kCheck = BuildCheck();
  if (id == IDD_FISCAL_CHECK) return kCheck;
  if (id == IDD_FISCALIZATION) return kFiscalization;
  return kNone;
}

}  // namespace resources::fisc_fiscalization
