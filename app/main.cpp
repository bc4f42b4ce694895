/*
 * Hands the whole program to runProgram, which ends the process itself and never returns.
 */
#include "program.h"

int main(int argc, char** argv)
{
    tavirel::runProgram(argc, argv);
}
