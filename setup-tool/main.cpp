/*
 * Hands the command line to the application object and returns its result as the exit status.
 */
#include "ZELtestApp.h"

int main(int argc, char** argv) {
  CZELtestApp app;
  return app.Run(argc, argv);
}
