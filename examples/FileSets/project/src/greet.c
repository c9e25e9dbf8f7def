/*
 * Prints a greeting line to standard output.
 */
#include "greet.h"

#include <stdio.h>

/* printf returns a negative value on error, which gives 1 here; otherwise 0. */
int greet(const char* who) { return printf("Hello, %s!\n", who) < 0; }
