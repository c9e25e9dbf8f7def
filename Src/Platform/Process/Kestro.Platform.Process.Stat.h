// What /proc/<pid>/stat says of a process: its parent, its group and when
// it started. Plain C that compiles as C++ too, system calls only and
// nothing allocated, so that the watcher of programs
// (Kestro.Platform.Process.WatcherLoop.h) reads it as the library does.
//
// Each function is file-local: the including unit gets its own copy.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

struct KestroProcessStat {
  pid_t Parent;
  pid_t Group;
  // Field 22, in clock ticks since the system started. With its number it
  // names one process: a number handed out again goes to a process that
  // started later.
  unsigned long long StartTime;
};

// The decimal number at `text`; `text` moves past it.
static unsigned long long KestroReadNumber(const char** text) {
  unsigned long long value = 0;
  for (; **text >= '0' && **text <= '9'; ++*text) value = value * 10 + (unsigned)(**text - '0');
  return value;
}

// Reads the stat of `pid` into `stat`; 0 when no process has the number or
// /proc cannot tell.
static int KestroReadProcessStat(pid_t pid, struct KestroProcessStat* stat) {
  char path[32] = "/proc/";
  char digits[12];
  int count = 0;
  for (unsigned value = (unsigned)pid; count == 0 || value != 0; value /= 10) digits[count++] = (char)('0' + value % 10);
  size_t at = strlen(path);
  while (count > 0) path[at++] = digits[--count];
  memcpy(path + at, "/stat", sizeof "/stat");
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // After the name, which may hold blanks and parentheses: the state is
  // field 3, the parent 4, the group 5, the start time 22.
  const char* field = strrchr(text, ')');
  if (!field || field[1] != ' ' || field[2] == '\0' || field[3] != ' ') return 0;
  field += 4;
  stat->Parent = (pid_t)KestroReadNumber(&field);
  if (*field++ != ' ') return 0;
  stat->Group = (pid_t)KestroReadNumber(&field);
  for (int number = 5; number < 22 && field; ++number) {
    field = strchr(field, ' ');
    if (field) ++field;
  }
  if (!field || *field < '0' || *field > '9') return 0;
  stat->StartTime = KestroReadNumber(&field);
  return 1;
}
