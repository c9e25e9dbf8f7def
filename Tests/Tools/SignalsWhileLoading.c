// An audit library for the system's loader (LD_AUDIT), given to kestro-run
// by early-signals.sh: the loader calls it as it maps each object of the
// program it starts, before any of the program's own code or any library
// initialiser runs. As the first library is mapped, it sends the process
// the signals that KESTRO_TEST_LOAD_SIGNALS names (numbers separated by
// commas), so that they come at a known moment: after the exec of the host,
// while its libraries load. A signal the process has not blocked by then
// ends it at its default. It first notes in the file KESTRO_TEST_LOAD_NOTE
// names that it sends them, so that the test knows the loader took it.
// Only a program the loader starts is audited (a static first image is
// not), once: the first library it maps.
#define _GNU_SOURCE
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "PreloadNote.h"

unsigned la_version(unsigned version) { return version < LAV_CURRENT ? version : LAV_CURRENT; }

unsigned la_objopen(struct link_map* map, Lmid_t lmid, uintptr_t* cookie) {
  (void)lmid;
  (void)cookie;
  static int sent;
  // Neither the program itself (nameless) nor the loader is a library.
  if (sent || !map->l_name || !strstr(map->l_name, ".so") || strstr(map->l_name, "/ld-linux")) return 0;
  sent = 1;
  NoteDone("KESTRO_TEST_LOAD_NOTE", "sent\n");
  const char* list = getenv("KESTRO_TEST_LOAD_SIGNALS");
  for (const char* at = list; at && *at;) {
    char* end;
    const long sig = strtol(at, &end, 10);
    if (end == at) break;
    kill(getpid(), (int)sig);
    at = *end == ',' ? end + 1 : end;
  }
  return 0;
}
