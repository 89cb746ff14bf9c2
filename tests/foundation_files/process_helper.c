/* A small child program for the process runner's tests.
 *   out N         write N bytes ('a'..'z' repeating) to standard output
 *   err N         write N bytes to standard error
 *   bytes HEX     write the given bytes (hex pairs) to standard output
 *   sleep MS      sleep
 *   exit CODE     exit with CODE (ends the argument list)
 *   orphan FILE   fork a grandchild that keeps both outputs open for 60 s
 *                 and write its pid to FILE
 *   ignore-term   ignore SIGTERM
 * Steps run in order: "out 10 err 5 exit 3".
 */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void writeN(int fd, long n) {
  /* 26 * 157 bytes: every chunk continues the alphabet where the last ended */
  char buf[26 * 157];
  for (size_t i = 0; i < sizeof buf; ++i) buf[i] = (char)('a' + i % 26);
  while (n > 0) {
    size_t chunk = n < (long)sizeof buf ? (size_t)n : sizeof buf;
    ssize_t w = write(fd, buf, chunk);
    if (w <= 0) exit(120);
    n -= w;
  }
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    const char* arg = i + 1 < argc ? argv[i + 1] : "0";
    if (!strcmp(step, "out")) {
      writeN(1, atol(arg));
      ++i;
    } else if (!strcmp(step, "err")) {
      writeN(2, atol(arg));
      ++i;
    } else if (!strcmp(step, "bytes")) {
      for (const char* p = arg; p[0] && p[1]; p += 2) {
        char b = (char)(hexValue(p[0]) * 16 + hexValue(p[1]));
        if (write(1, &b, 1) != 1) exit(120);
      }
      ++i;
    } else if (!strcmp(step, "sleep")) {
      long ms = atol(arg);
      struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
      while (nanosleep(&ts, &ts) != 0) {
      }
      ++i;
    } else if (!strcmp(step, "exit")) {
      exit(atoi(arg));
    } else if (!strcmp(step, "orphan")) {
      pid_t pid = fork();
      if (pid == 0) {
        sleep(60);
        _exit(0);
      }
      FILE* f = fopen(arg, "w");
      if (!f) exit(121);
      fprintf(f, "%d\n", (int)pid);
      fclose(f);
      ++i;
    } else if (!strcmp(step, "ignore-term")) {
      signal(SIGTERM, SIG_IGN);
    } else {
      fprintf(stderr, "unknown step %s\n", step);
      return 122;
    }
  }
  return 0;
}
