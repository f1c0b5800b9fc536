#pragma once

#include "tarnlink/private_header.hpp"

#include <curl/curl.h>

#include <memory>

#include "tarnlink/exchange/http_message.hpp"

namespace tarnlink {

// The TLS connection an answer arrived over, as far as the TLS library that
// libcurl uses lets us read it. Its texts stay empty where it does not (a
// build without OpenSSL, for example Schannel on Windows).
std::unique_ptr<TlsState> tlsState(CURL* easy);

}  // namespace tarnlink
