/* A program that runs shell commands through the C library: it writes "ready", then reads lines
   "system COMMAND" or "popen COMMAND" on its standard input and runs COMMAND with system() or with
   popen() (reading what it prints) and pclose(); it answers each with "status N" (the function's
   status) after, for popen, the command's output. The input's end ends it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  char line[4096];
  setvbuf(stdout, NULL, _IOLBF, 0);
  puts("ready");
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = '\0';
    int status = -1;
    if (strncmp(line, "system ", 7) == 0) {
      status = system(line + 7);
    } else if (strncmp(line, "popen ", 6) == 0) {
      FILE* out = popen(line + 6, "r");
      if (out) {
        char chunk[512];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, out)) > 0) fwrite(chunk, 1, n, stdout);
        status = pclose(out);
      }
    }
    printf("status %d\n", status);
  }
  return 0;
}
