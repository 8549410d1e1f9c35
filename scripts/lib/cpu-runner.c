/* Runs a command RUNS times, one after another, by fork and exec, and prints
 * the median CPU time (user + system, from wait4) and the median count of
 * minor page faults of one run:
 *
 *   cpu-runner RUNS COMMAND [ARG...]    ->  "2.213 68"  (ms, faults)
 *
 * An argument "{pty}" is replaced by the path of a pseudo-terminal the runner
 * holds open and never answers on, for programs that need a serial device.
 * The command's standard output and error go to /dev/null; its exit status
 * does not matter. Only the command's own CPU counts, not the runner's. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, compare);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static double ms(struct timeval t) { return (double)t.tv_sec * 1e3 + (double)t.tv_usec / 1e3; }

int main(int argc, char** argv) {
  if (argc < 3 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: cpu-runner RUNS COMMAND [ARG...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  char** command = argv + 2;

  int master = -1;
  for (char** a = command; *a != NULL; ++a) {
    if (strcmp(*a, "{pty}") != 0) continue;
    if (master < 0) {
      master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("cpu-runner: pseudo-terminal");
        return 1;
      }
    }
    *a = ptsname(master);
  }

  double* cpu = calloc((size_t)runs, sizeof *cpu);
  double* faults = calloc((size_t)runs, sizeof *faults);
  if (cpu == NULL || faults == NULL) return 1;
  for (int i = 0; i < runs; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      perror("cpu-runner: fork");
      return 1;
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
      return 1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      fprintf(stderr, "cpu-runner: cannot run %s\n", command[0]);
      return 1;
    }
    /* Whatever the command wrote to the pseudo-terminal is dropped. */
    if (master >= 0) tcflush(master, TCIOFLUSH);
    cpu[i] = ms(usage.ru_utime) + ms(usage.ru_stime);
    faults[i] = (double)usage.ru_minflt;
  }
  printf("%.3f %.0f\n", median(cpu, runs), median(faults, runs));
  return 0;
}
