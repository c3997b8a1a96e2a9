/*
 * Defines the application object and passes the command line to its Run.
 */
#include "PondrakeApp.h"

CPondrakeApp theLoaderApp;

int main(int argc, char** argv) { return theLoaderApp.Run(argc, argv); }
