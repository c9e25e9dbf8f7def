/*
 * Declares the greeting function that main.c calls.
 */
#pragma once

/* `who` must be a null-terminated string; returns 0 on success. */
int greet(const char* who);
