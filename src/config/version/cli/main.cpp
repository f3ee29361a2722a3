/*
 * Hands the command line to the converter and returns its exit code.
 */
#include "config/version/versionconverter.h"

int main(int argc, char** argv)
{
    return VersionConverter::run(argc, argv);
}
