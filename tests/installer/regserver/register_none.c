/* A library without registration exports. */
int SomethingElse(void) { return 0; }
