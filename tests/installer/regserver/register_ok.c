/* A self-registering library for the tests: registration writes a marker file named by
 * XR_TEST_REGISTER_MARKER and reports a failure code, which the caller must not examine. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static int WriteMarker(const char* text) {
  const char* path = getenv("XR_TEST_REGISTER_MARKER");
  if (path == NULL) return 1;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return 1;
  ssize_t ignored = write(fd, text, 1);
  (void)ignored;
  close(fd);
  return 0;
}

int DllRegisterServer(void) {
  WriteMarker("R");
  return (int)0x80004005; /* a failure code */
}

int DllUnregisterServer(void) {
  WriteMarker("U");
  return 0;
}
