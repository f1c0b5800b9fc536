// A C library's handle owned like any other resource: a std::unique_ptr
// that frees it with the library's own function, named once at the type.
//
//   using EasyHandle = platform::CHandle<CURL, curl_easy_cleanup>;
//   EasyHandle easy(curl_easy_init());
#pragma once

#include <memory>

namespace platform {

template <auto release>
struct ReleaseWith {
    template <class Handle>
    void operator()(Handle* handle) const {
        release(handle);
    }
};

template <class Handle, auto release>
using CHandle = std::unique_ptr<Handle, ReleaseWith<release>>;

}  // namespace platform
