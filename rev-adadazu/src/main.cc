/*
 * Hands the arguments to run_main and returns its exit status.
 */
#include "main/entry.h"

int main(int argc, char** argv) { return rev::run_main(argc, argv); }
