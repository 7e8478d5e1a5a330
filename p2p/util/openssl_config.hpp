#pragma once
// OpenSSL's configuration is loaded here, once per process, on the thread that starts it.
//
// OpenSSL loads its configuration lazily, on the first thread that fetches an algorithm. When
// that thread is a worker of a pool, the per-thread state made during that load stays behind
// after the worker ends and shows as a leak. Loading it once on the main thread, before any
// other thread uses OpenSSL, makes that state the process's own. Programs and test mains call
// load_openssl_config() first thing; later calls cost nothing.
namespace corvetail {

void load_openssl_config();

}  // namespace corvetail
