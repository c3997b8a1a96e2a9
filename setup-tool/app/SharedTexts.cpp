/*
 * Defines the texts shared between dialogs and fills the message table. The table's strings are
 * empty until InitMessageTexts has run, so it must be called before a dialog reads them.
 */
#include "SharedTexts.h"

std::string g_messageTexts[MSG_COUNT];
std::string g_strResponse;
std::string g_strStatus;
std::string g_strLastStatus;
std::string g_strResultText;

// Assigns by index, so the order of lines is free, but a new MessageText value needs its own line
// here or its text stays empty.
void InitMessageTexts() {
  g_messageTexts[MSG_PRICE_QUESTION] = "Price > 1.00 Do you want to continue?";
  g_messageTexts[MSG_ERROR] = "Error";
  g_messageTexts[MSG_READY] = "Ready";
  g_messageTexts[MSG_RESULT] = "Result";
  g_messageTexts[MSG_STATE] = "State";
  g_messageTexts[MSG_ALREADY_FISCALIZED] = "The fiscal printer is already fiscalized";
  g_messageTexts[MSG_NO_SERIAL_NUMBER] = "No FPr serial number is programmed";
  g_messageTexts[MSG_DIFFERENT_SERIAL_NUMBER] = "Different serial number";
  g_messageTexts[MSG_OPEN_RECEIPT] = "Open receipt";
  g_messageTexts[MSG_DAILY_REPORT_NECESSARY] = "Daily Z report is necessary";
  g_messageTexts[MSG_DATE_TIME_NOT_SET] = "Date/time is not set";
  g_messageTexts[MSG_UNKNOWN_FISCAL_ERROR] = "Unkown Fiscal Error";
}
