// Runs a program (argv[1], with the arguments after it) as on a system
// that has no process descriptors, as a kernel before 5.3 or valgrind: a
// seccomp filter, which the program and everything it starts inherit, makes
// pidfd_open, pidfd_send_signal and pidfd_getfd fail with ENOSYS and a
// waitid on a pidfd (P_PIDFD) fail with EINVAL. Every other call goes
// through. The program is executed in place: its process id is this one's.
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define THIS_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define THIS_ARCH AUDIT_ARCH_AARCH64
#else
#error "no seccomp architecture known for this machine"
#endif

// waitid's id type of a pidfd.
#define BY_PIDFD 3

#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define FAIL(error) BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error))
#define ALLOW BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  struct sock_filter filter[] = {
      LOAD(arch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
      ALLOW,  // another architecture's calls (none here) go through
      LOAD(nr),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_getfd, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_waitid, 2, 1),
      FAIL(ENOSYS),
      ALLOW,
      LOAD(args[0]),  // waitid's id type (its low 32 bits: an int)
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, BY_PIDFD, 0, 1),
      FAIL(EINVAL),
      ALLOW,
  };
  struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    fprintf(stderr, "%s: cannot install the filter: %s\n", argv[0], strerror(errno));
    return 125;
  }
  execv(argv[1], argv + 1);
  fprintf(stderr, "%s: cannot execute %s: %s\n", argv[0], argv[1], strerror(errno));
  return 127;
}
