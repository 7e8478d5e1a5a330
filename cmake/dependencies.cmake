# Every third-party library comes from Debian; each is wrapped in one imported target here
# so the libraries below only name what they use.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)
find_package(tl-expected REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls gnutls)
# The interface's assets are stored Brotli-compressed; tests pack their own.
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
# Nostr: BIP-340 signatures and keys (schnorrsig, extrakeys), and the relays' WebSocket client.
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(WEBSOCKETS REQUIRED IMPORTED_TARGET libwebsockets)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
# Thumbnails: libav decodes pictures and video frames and scales them; turbojpeg writes the JPEG.
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# The window; optional: without it the interface is served to a browser.
pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
# The file manager is asked over D-Bus through GIO when it is there (it comes with WebKitGTK).
pkg_check_modules(GIO IMPORTED_TARGET gio-2.0)

# Standalone Asio is header-only; it is compiled once (asio_impl.cpp) instead of in every unit.
add_library(asio_headers INTERFACE)
target_compile_definitions(asio_headers INTERFACE ASIO_STANDALONE ASIO_SEPARATE_COMPILATION ASIO_NO_DEPRECATED)
# Asio decides between aligned_alloc and operator new from a libstdc++ macro that only exists
# once a standard header has been read, so a unit including Asio first would allocate one way
# and the compiled Asio unit free the other; one choice for every unit keeps them paired.
target_compile_definitions(asio_headers INTERFACE ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(asio_headers INTERFACE Threads::Threads)
# Asio 1.22 enables its coroutines under clang only beside libc++'s <experimental/coroutine>;
# clang with libstdc++ has the standard <coroutine> that Asio uses for GCC, so it is told.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(asio_headers INTERFACE ASIO_HAS_CO_AWAIT)
endif()
