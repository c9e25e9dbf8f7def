// kestro-run, the program a user starts: the first of the host's two
// program images. The host itself (kestro-run-host, in the same folder)
// needs the engine library and its many libraries mapped and relocated
// before any of its own code runs, which takes from tens to hundreds of
// milliseconds; a signal in that time would find every signal at its
// default and end the process without a word. This image is linked
// statically against the C library alone, so that its first instructions
// run at once: it blocks Ctrl-C (SIGINT), SIGTERM and SIGHUP, and the
// signals the kernel sends for something the process did (SIGPIPE and the
// like, Kestro.Tools.Run.Host.h), then executes the host with the same
// arguments and environment. The blocked mask and a signal that came
// meanwhile survive the exec: the host answers it once its handlers are in
// place, as it answers one that comes later. A signal the
// process was started with ignored (SIGHUP under nohup, SIGINT in a
// background job of a shell without job control) stays ignored through
// this image and the exec, which keeps an ignored disposition, and the
// host leaves it ignored (Kestro.Tools.Run.Signals.h): this image changes
// no disposition. The process stays the same (its id, its descriptors, its
// parent), so its output and its exit code are the host's.
//
// The host's watcher of programs is a program of its own beside it
// (kestro-run-watcher, Kestro.Tools.Run.Watcher.c), not this image: a
// process whose file is kestro-run is only ever a run in its first
// moment, before it becomes the host.
//
// The host is found beside this program's own file (/proc/self/exe, links
// followed), never through PATH, and executed with the name this image was
// started by. When it cannot be started, one line on standard error says
// why and the code is 10 (start-up failed), after the RESULT line the host
// prints for its own start-up failures, in the transcript format the
// arguments ask for.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "Tools/kestro-run/Kestro.Tools.Run.Escape.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Host.h"

extern char** environ;

static const char cHostName[] = "kestro-run-host";

// Writes `text` at `out` as the transcript quotes a text, by the host's own
// rule (Kestro.Tools.Run.Escape.h). `out` takes KESTRO_ESCAPE_MAX bytes for
// each of the text's; answers the end of what was written (NUL-terminated).
static char* AppendQuoted(char* out, const char* text, int json) {
  size_t left = strlen(text);
  while (left > 0) {
    size_t written = 0;
    const size_t taken = KestroEscapeCharacter(text, left, json ? KESTRO_ESCAPE_JSON : KESTRO_ESCAPE_TEXT, out, &written);
    out += written;
    text += taken;
    left -= taken;
  }
  *out = '\0';
  return out;
}

// The run's last line for a host that could not be started, as the host
// gives it for its own start-up failures (RESULT 10 INITERROR), after the
// line on standard error; answers the code.
static int Fail(int argc, char** argv, const char* detail, const char* why) {
  int json = 0;  // the forms the host reads the format from, up to "--"
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
    if ((strcmp(argv[i], "--format") == 0 && i + 1 < argc && strcmp(argv[i + 1], "jsonl") == 0) ||
        strcmp(argv[i], "--format=jsonl") == 0)
      json = 1;
  char error[3 * PATH_MAX];
  snprintf(error, sizeof error, "Start-up failed: %s: %s", detail, why);
  fprintf(stderr, "kestro-run: %s\n", error);
  // The RESULT line's error is one line, its line breaks blanks, as the
  // host makes it.
  for (char* c = error; *c; ++c)
    if (*c == '\n' || *c == '\r') *c = ' ';
  char line[KESTRO_ESCAPE_MAX * sizeof error + 128];
  char* end = line + sprintf(line, "%s", json ? "{\"kind\":\"RESULT\",\"id\":\"10\",\"record\":\"INITERROR\",\"error\":\""
                                              : "RESULT 10 INITERROR error=\"");
  end = AppendQuoted(end, error, json);
  sprintf(end, "%s", json ? "\"}\n" : "\"\n");
  fputs(line, stdout);
  fflush(stdout);
  return 10;
}

int main(int argc, char** argv) {
  static const int signals[] = {KESTRO_RUN_SIGNALS, KESTRO_KERNEL_SIGNALS};
  sigset_t blocked;
  sigemptyset(&blocked);
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) sigaddset(&blocked, signals[i]);
  sigprocmask(SIG_BLOCK, &blocked, NULL);

  char host[PATH_MAX + sizeof cHostName];
  const ssize_t length = readlink("/proc/self/exe", host, PATH_MAX);
  if (length <= 0 || length >= PATH_MAX)
    return Fail(argc, argv, "cannot find this program's own file (/proc/self/exe)",
                length < 0 ? strerror(errno) : "the path is too long");
  host[length] = '\0';
  const char* slash = strrchr(host, '/');
  const size_t folder = slash ? (size_t)(slash - host) + 1 : 0;  // the kernel gives a full path
  memcpy(host + folder, cHostName, sizeof cHostName);

  char detail[PATH_MAX + sizeof cHostName + 32];
  execve(host, argv, environ);
  const int error = errno;
  snprintf(detail, sizeof detail, "cannot start %s", host);
  return Fail(argc, argv, detail, strerror(error));
}
