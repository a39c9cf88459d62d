// Linked into every program of a sanitizer build (ORB_SANITIZE): the
// options the address sanitizer starts with. ASAN_OPTIONS from the
// environment are read after these and win.
//
// intercept_tls_get_addr=0: the sanitizer no longer records the blocks of
// thread-local storage that the dynamic linker makes for a loaded module.
// glibc makes those blocks with malloc, so they are the sanitizer's own heap
// chunks: the leak checker scans them as it scans every block the dynamic
// linker allocated, and nothing held only in them is taken for a leak.
// Recording them is what goes wrong: older runtimes (clang before 17, gcc's
// of the same age) guess a block's bounds by reading the 16 bytes before it
// as a header whenever it starts 16 bytes into a page, which a malloc'd block
// often does. They then read the chunk header there as the bounds and the
// end-of-process leak check crashes scanning them ("Tracer caught signal 11",
// "DTLS n at 0x...-0x..." with a bogus range in LSAN_OPTIONS=verbosity=1).
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
