/*
 * Hands the command line to app_main; main then returns 0.
 */
#include "main/app_main.h"

int main(int argc, char** argv) { kivo_desktop::main::app_main(argc, argv); }
