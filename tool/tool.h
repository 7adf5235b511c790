// The tool's entry: the command line and the run driver.
#pragma once

// Runs the tool with the process's arguments; returns the exit status (0 after the
// usage text, 1 after a command). A fatal error ends the process instead.
int tool_main(int argc, char** argv);
