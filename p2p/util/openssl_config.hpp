#pragma once
// OpenSSL's configuration is loaded here, once per process, on the thread that starts it.
//
// OpenSSL starts lazily, on the first thread that fetches an algorithm, and registers its exit
// clean-up then. That clean-up also removes the hook that frees a thread's OpenSSL state when
// the thread ends, so a pool whose threads are joined at exit after it has run keeps each
// thread's state, and it shows as a leak. Exit handlers run in the reverse order of their
// making: starting OpenSSL before such a pool is made puts its clean-up after the pool's end.
// Programs and test mains call load_openssl_config() first thing, and so does the blocking
// pool before it is made; later calls cost nothing.
namespace corvetail {

void load_openssl_config();

}  // namespace corvetail
