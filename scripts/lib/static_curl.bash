# Sourced by scripts/windows and scripts/release: the one recipe for the
# static libcurl every self-contained build links. Only what the programs
# use: HTTP and HTTPS, proxies, no other protocol, no compression (tarnlink
# decodes gzip itself), no shared library, no CA store of its own (the
# programs find the system's, or Windows' own store is used).
#
#   build_static_curl SOURCE_TREE BUILD_DIR PREFIX TLS [CMAKE_ARGS...]
# TLS is "schannel" (Windows) or "openssl" (the static OpenSSL that CMAKE_ARGS
# or the toolchain lead CMake to). Installs into PREFIX; BUILD_DIR is removed
# afterwards.

build_static_curl() {
  local tree=$1 build=$2 prefix=$3 tls=$4
  shift 4
  local tls_args
  case $tls in
    schannel) tls_args=(-DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON) ;;
    openssl) tls_args=(-DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON) ;;
    *) echo "build_static_curl: unknown TLS library $tls" >&2; return 1 ;;
  esac
  cmake -S "$tree" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON "${tls_args[@]}" \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none "$@" >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  cmake --install "$build" >/dev/null
  rm -rf "$build"
}

# The version of the libcurl installed in PREFIX, from its header.
static_curl_version() {
  sed -n -E 's/^#define LIBCURL_VERSION "([^"]+)".*/\1/p' "$1/include/curl/curlver.h"
}
