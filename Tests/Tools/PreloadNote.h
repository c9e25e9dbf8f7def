// What the libraries the tests preload or give the loader note of what they
// did: a line appended to the file the environment variable names (nothing
// where it names none), so that a test knows that it happened.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static inline void NoteDone(const char* variable, const char* line) {
  const char* note = getenv(variable);
  const int fd = note ? open(note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  if (fd < 0) return;
  if (write(fd, line, strlen(line)) < 0) {
  }
  close(fd);
}
