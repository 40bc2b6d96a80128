/*
 * Hands the command line to ProgramMain through the platform's RunProgram.
 */
#include "entry/program.h"
#include "platform/runtime/runtime.h"

int main(int argc, char** argv) { return RunProgram(ArgumentsOf(argc, argv), ProgramMain); }
