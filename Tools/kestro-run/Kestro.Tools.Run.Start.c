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
// Started by the name KESTRO_WATCHER_NAME alone, or with the watcher's mark
// as its environment, this image is the host's watcher of programs
// (Kestro.Platform.Process.WatcherLoop.h): the host executes it so that the
// watcher is a small process of its own, not a copy of the host.
//
// The host is found beside this program's own file (/proc/self/exe, links
// followed), never through PATH. Where the build runs it in the image of
// the runtime's python3 (KESTRO_RUN_IMAGE; see Kestro.Tools.Run.Host.h),
// this image checks the host's file as an exec checks a program's and then
// executes the system's loader (KESTRO_RUN_LOADER) on that program, with
// the host preloaded and the name this image was started by kept. When the
// host cannot be started, one line on standard error says why and the code
// is 10 (start-up failed), after the RESULT line the host prints for its
// own start-up failures, in the transcript format the arguments ask for.
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Process/Kestro.Platform.Process.WatcherLoop.h"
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
  char line[KESTRO_ESCAPE_MAX * sizeof error + 128];
  char* end = line + sprintf(line, "%s", json ? "{\"kind\":\"RESULT\",\"id\":\"10\",\"record\":\"INITERROR\",\"error\":\""
                                              : "RESULT 10 INITERROR error=\"");
  end = AppendQuoted(end, error, json);
  sprintf(end, "%s", json ? "\"}\n" : "\"\n");
  fputs(line, stdout);
  fflush(stdout);
  return 10;
}

#ifdef KESTRO_RUN_IMAGE
// The first bytes of an ELF file: its identification and type, and the
// machine it is for.
static int ReadElfStart(int fd, Elf64_Ehdr* header) {
  return pread(fd, header, sizeof *header, 0) == (ssize_t)sizeof *header &&
         memcmp(header->e_ident, ELFMAG, SELFMAG) == 0;
}

// Opens the host's file, a shared object, for the loader to read, refused
// as an exec refuses a program: missing, not executable, not a regular
// file (EACCES), or not a shared object for this machine (ENOEXEC).
// Answers the descriptor (kept open through the exec), or -1 and errno.
static int OpenHost(const char* host) {
  if (access(host, X_OK) != 0) return -1;
  const int fd = open(host, O_RDONLY);  // not closed on exec: the loader opens it by its name under /proc
  if (fd < 0) return -1;
  struct stat status;
  Elf64_Ehdr header, own;
  const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  int error = 0;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = EACCES;
  } else if (!ReadElfStart(fd, &header) || header.e_type != ET_DYN || self < 0 || !ReadElfStart(self, &own) ||
             memcmp(header.e_ident, own.e_ident, EI_VERSION) != 0 || header.e_machine != own.e_machine) {
    error = ENOEXEC;
  }
  if (self >= 0) close(self);
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

// Executes the loader on the runtime's python3 with the host preloaded
// (its descriptor `fd`) and the mark before the run's arguments; answers
// only when it could not, with errno.
static void ExecuteInImage(int fd, int argc, char** argv) {
  char preload[32];
  snprintf(preload, sizeof preload, "/proc/self/fd/%d", fd);
  char loader[] = KESTRO_RUN_LOADER, option[] = "--preload", name[] = "--argv0", image[] = KESTRO_RUN_IMAGE,
       mark[] = KESTRO_RUN_HOST_MARK;
  char* args[argc + 7];
  char* fixed[] = {loader, option, preload, name, argv[0], image, mark};
  memcpy(args, fixed, sizeof fixed);
  for (int i = 1; i <= argc; ++i) args[6 + i] = argv[i];  // with the closing null
  execve(loader, args, environ);
}
#endif

int main(int argc, char** argv) {
  if (KestroStartedAsWatcher(argc, argv, environ)) KestroRunProgramWatcher(3);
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
#ifdef KESTRO_RUN_IMAGE
  const int fd = OpenHost(host);
  if (fd < 0) {
    const int error = errno;
    snprintf(detail, sizeof detail, "cannot start %s", host);
    return Fail(argc, argv, detail, strerror(error));
  }
  if (access(KESTRO_RUN_IMAGE, X_OK) != 0) {
    const int error = errno;
    return Fail(argc, argv, "cannot start " KESTRO_RUN_IMAGE, strerror(error));
  }
  ExecuteInImage(fd, argc, argv);
  const int error = errno;
  snprintf(detail, sizeof detail, "cannot start %s", KESTRO_RUN_LOADER);
#else
  execve(host, argv, environ);
  const int error = errno;
  snprintf(detail, sizeof detail, "cannot start %s", host);
#endif
  return Fail(argc, argv, detail, strerror(error));
}
