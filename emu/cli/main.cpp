// tm4c-emu: runs a TM4C1294NCPDT firmware image on the emulated board.
#include "cli/runner.h"

int main(int argc, char** argv) { return emu::cli::Main(argc, argv); }
