// tm4c-emu's run: load the image, connect the host ends, run the board in
// slices of board time and turn the way it ended into an exit status.
#pragma once

#include "cli/options.h"

namespace emu::cli {

// The whole program: parses the command line, runs, returns the exit status.
int Main(int argc, const char* const* argv);

// Runs the board as the options say; returns the exit status.
int Run(const Options& options);

}  // namespace emu::cli
