#include "program.h"

int main(int argc, char** argv)
{
    return tavirel::runProgram(argc, argv);
}
