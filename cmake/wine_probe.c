/* Tells cmake/probe-32bit.sh whether this machine runs programs of this flavour under Wine: it
   prints its pointer width and the ANSI code page. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  printf("kova-wine-probe %u-bit acp=%u\n", (unsigned)(sizeof(void*) * 8), GetACP());
  return 0;
}
