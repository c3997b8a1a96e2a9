#include "ZELtestApp.h"

// Constructed during static initialisation: loads the device-interface library
// before the program's entry.
CZELtestApp theSetupApp;

int main(int argc, char** argv) { return theSetupApp.Run(argc, argv); }
