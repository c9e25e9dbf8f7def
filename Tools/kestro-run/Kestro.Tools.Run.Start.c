// kestro-run, the program a user starts: the first of the host's two
// program images. The host itself (kestro-run-host, in the same folder)
// needs the engine library and its many libraries mapped and relocated
// before any of its own code runs, which takes from tens to hundreds of
// milliseconds; a signal in that time would find every signal at its
// default and end the process without a word. This image is linked
// statically against the C library alone, so that its first instructions
// run at once: it blocks Ctrl-C (SIGINT), SIGTERM and SIGHUP, then executes
// the host with the same arguments and environment. The blocked mask and a
// signal that came meanwhile survive the exec: the host answers it once its
// handlers are in place, as it answers one that comes later. A signal the
// process was started with ignored (SIGHUP under nohup, SIGINT in a
// background job of a shell without job control) stays ignored through
// this image and the exec, which keeps an ignored disposition, and the
// host leaves it ignored (Kestro.Tools.Run.Signals.h): this image changes
// no disposition. The process stays the same (its id, its descriptors, its
// parent), so its output and its exit code are the host's.
//
// The host is found beside this program's own file (/proc/self/exe, links
// followed), never through PATH. When it cannot be started, one line on
// standard error says why and the code is 10 (start-up failed), after the
// RESULT line the host prints for its own start-up failures, in the
// transcript format the arguments ask for.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static const char cHostName[] = "kestro-run-host";

// Writes `text` at `out` as the transcript quotes a text: quotes and
// backslashes escaped, line breaks and tabs as \n, \r, \t, other control
// characters (C0, DEL, C1) as \uXXXX, and each byte that is not part of
// valid UTF-8 as \xNN (in JSON \u00NN). `out` takes six bytes for each of
// the text's; answers the end of what was written (NUL-terminated).
static char* AppendQuoted(char* out, const char* text, int json) {
  const unsigned char* s = (const unsigned char*)text;
  while (*s) {
    const unsigned char c = *s;
    const char* escape = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : NULL;
    if (escape) {
      out += sprintf(out, "%s", escape);
      ++s;
    } else if (c < 0x20 || c == 0x7F) {
      out += sprintf(out, "\\u%04X", c);
      ++s;
    } else if (c < 0x80) {
      *out++ = (char)c;
      ++s;
    } else {
      // A UTF-8 sequence: its length by its first byte, then its code point.
      const int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      unsigned point = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
      int valid = length > 0;
      for (int i = 1; valid && i < length; ++i) {
        valid = (s[i] & 0xC0) == 0x80;
        point = (point << 6) | (s[i] & 0x3Fu);
      }
      valid = valid && !(length == 3 && point < 0x800) && !(length == 4 && (point < 0x10000 || point > 0x10FFFF)) &&
              !(point >= 0xD800 && point <= 0xDFFF);
      if (!valid) {
        out += sprintf(out, json ? "\\u00%02X" : "\\x%02X", c);
        ++s;
      } else {
        if (point < 0xA0)
          out += sprintf(out, "\\u%04X", point);
        else
          out += sprintf(out, "%.*s", length, (const char*)s);
        s += length;
      }
    }
  }
  *out = '\0';
  return out;
}

// The run's last line for a host that could not be started, as the host
// gives it for its own start-up failures (RESULT 10 INITERROR), after the
// line on standard error; answers the code.
static int Fail(int argc, char** argv, const char* detail, const char* why) {
  int json = 0;  // the forms the host reads the format from
  for (int i = 1; i < argc; ++i)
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
  char line[6 * sizeof error + 128];
  char* end = line + sprintf(line, "%s", json ? "{\"kind\":\"RESULT\",\"id\":\"10\",\"record\":\"INITERROR\",\"error\":\""
                                              : "RESULT 10 INITERROR error=\"");
  end = AppendQuoted(end, error, json);
  sprintf(end, "%s", json ? "\"}\n" : "\"\n");
  fputs(line, stdout);
  fflush(stdout);
  return 10;
}

int main(int argc, char** argv) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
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

  execve(host, argv, environ);
  const int error = errno;
  char detail[PATH_MAX + sizeof cHostName + 32];
  snprintf(detail, sizeof detail, "cannot start %s", host);
  return Fail(argc, argv, detail, strerror(error));
}
