/* A library whose registration export never returns. */
#include <unistd.h>

int DllRegisterServer(void) {
  for (;;) pause();
  return 0;
}
