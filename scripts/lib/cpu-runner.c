/* Runs several commands in interleaved rounds by fork and exec and prints
 * each run's CPU time (user + system, from wait4) and minor page faults:
 *
 *   cpu-runner ROUNDS COMMAND [ARG...] [-- COMMAND [ARG...]]...
 *     ->  one line per run: "ROUND INDEX CPU_MS FAULTS"  ("3 1 2.213 68")
 *
 * INDEX is the command's place on the command line, from 0. Each round runs
 * every command once, in an order of its own: a seeded shuffle, different
 * from round to round, so that no command always runs right after the same
 * one (a program started right after another run of its own file finds the
 * kernel's and the processor's caches warm). A round's first command is never
 * the previous round's last. One round before the measured ones runs every
 * command once and is not reported (it brings the files into the page cache
 * the way exec reads them).
 *
 * An argument "{pty}" is replaced by the path of a pseudo-terminal the runner
 * holds open and never answers on, for programs that need a serial device.
 * The commands' standard output and error go to /dev/null; their exit status
 * does not matter. Only the command's own CPU counts, not the runner's. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

enum { kMaxCommands = 32 };

static double ms(struct timeval t) { return (double)t.tv_sec * 1e3 + (double)t.tv_usec / 1e3; }

/* xorshift64: the same orders on every run of the bench. */
static uint64_t nextRandom(uint64_t* state) {
  *state ^= *state << 13;
  *state ^= *state >> 7;
  *state ^= *state << 17;
  return *state;
}

static void shuffle(int* order, int n, uint64_t* state) {
  for (int i = n - 1; i > 0; --i) {
    const int j = (int)(nextRandom(state) % (uint64_t)(i + 1));
    const int t = order[i];
    order[i] = order[j];
    order[j] = t;
  }
}

/* Runs COMMAND once; returns 0 and its CPU ms and minor faults, or -1. */
static int runOnce(char** command, int master, double* cpu, long* faults) {
  const pid_t pid = fork();
  if (pid < 0) {
    perror("cpu-runner: fork");
    return -1;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("cpu-runner: wait4");
    return -1;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    fprintf(stderr, "cpu-runner: cannot run %s\n", command[0]);
    return -1;
  }
  /* Whatever the command wrote to the pseudo-terminal is dropped. */
  if (master >= 0) tcflush(master, TCIOFLUSH);
  *cpu = ms(usage.ru_utime) + ms(usage.ru_stime);
  *faults = usage.ru_minflt;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: cpu-runner ROUNDS COMMAND [ARG...] [-- COMMAND [ARG...]]...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);

  /* Split the arguments at "--" into the commands, in place. */
  char** commands[kMaxCommands];
  int n = 0;
  commands[n++] = argv + 2;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    argv[i] = NULL;
    if (n == kMaxCommands || i + 1 == argc) {
      fprintf(stderr, "cpu-runner: at most %d commands, none empty\n", kMaxCommands);
      return 2;
    }
    commands[n++] = argv + i + 1;
  }

  int master = -1;
  for (int i = 2; i < argc; ++i) {
    if (argv[i] == NULL || strcmp(argv[i], "{pty}") != 0) continue;
    if (master < 0) {
      master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("cpu-runner: pseudo-terminal");
        return 1;
      }
    }
    argv[i] = ptsname(master);
  }

  int order[kMaxCommands];
  for (int i = 0; i < n; ++i) order[i] = i;
  uint64_t state = 0x9e3779b97f4a7c15u;
  int last = -1;
  for (int round = 0; round <= rounds; ++round) {
    shuffle(order, n, &state);
    if (n > 1 && order[0] == last) {
      const int t = order[0];
      order[0] = order[n - 1];
      order[n - 1] = t;
    }
    for (int k = 0; k < n; ++k) {
      double cpu = 0;
      long faults = 0;
      if (runOnce(commands[order[k]], master, &cpu, &faults) != 0) return 1;
      /* Round 0 only warms up. */
      if (round > 0) printf("%d %d %.3f %ld\n", round, order[k], cpu, faults);
    }
    last = order[n - 1];
  }
  return 0;
}
