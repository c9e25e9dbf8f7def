/*
 * Greets the world; greet's result becomes the exit code, 0 for success.
 */
#include "greet.h"

int main(void) { return greet("world"); }
