#pragma once
// Texts the setup tool's dialogs share: the message texts filled at start-up,
// and the answer and status texts that carry results to the main dialog.

#include <string>

// Indices of g_messageTexts.
enum MessageText : int {
  MSG_PRICE_QUESTION,  // "Price > 1.00 Do you want to continue?"
  MSG_ERROR,           // "Error": also the sender's failure answer
  MSG_READY,
  MSG_RESULT,
  MSG_STATE,
  MSG_ALREADY_FISCALIZED,
  MSG_NO_SERIAL_NUMBER,
  MSG_DIFFERENT_SERIAL_NUMBER,
  MSG_OPEN_RECEIPT,
  MSG_DAILY_REPORT_NECESSARY,
  MSG_DATE_TIME_NOT_SET,
  MSG_UNKNOWN_FISCAL_ERROR,
  MSG_COUNT
};
extern std::string g_messageTexts[MSG_COUNT];
void InitMessageTexts();

// The answer box of the main dialog, shown at each of its refreshes. The main
// dialog's handlers and the setting dialogs put the answers of their commands
// here.
extern std::string g_strResponse;
// The device's status as twelve hexadecimal digits, which the main dialog
// decodes into its status boxes. Set by the logo upload and by Fiscal Start.
extern std::string g_strStatus;
// The direct serial link's last status, left by the logo upload; Fiscal
// Start takes it into g_strStatus.
extern std::string g_strLastStatus;
// The fiscalisation dialog's result; Fiscal Start shows it in the answer box.
extern std::string g_strResultText;
