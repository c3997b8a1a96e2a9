// Linked into every test program. Leak reports the tests cannot act on:
// memory that system libraries keep for the life of the process.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  // fontconfig, once Qt lays out a letter beyond ASCII (such as "é").
  return "leak:libfontconfig.so\n";
}
#endif
