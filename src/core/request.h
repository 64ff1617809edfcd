#pragma once
// Request headers and raw payloads as the IPC bridge hands them over.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnela {

// Allocates as std::allocator does, but leaves an element made without a value uninitialised:
// a buffer grown to be filled by a read (a file of hundreds of MiB) is not cleared first. A
// value given to the constructor or to resize still fills.
template <class T>
struct UninitAllocator : std::allocator<T> {
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};

using Bytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

// A multimap of header name to value bytes, in arrival order.
struct Headers {
    std::vector<std::pair<std::string, std::string>> items;

    // The first value stored under the name, compared without regard to ASCII case.
    const std::string* find(std::string_view name) const;
    // The first value under the name when every byte is TAB or 0x20..0x7E; else none.
    std::optional<std::string> text(std::string_view name) const;
};

// A header map argument (object of string values); the order of entries carries no meaning.
using HeaderMap = std::vector<std::pair<std::string, std::string>>;

// The injected `request` of the raw-body commands.
struct RawRequest {
    bool is_raw = false;  // false when the IPC call carried a JSON payload
    Bytes body;
    Headers headers;
};

bool header_value_is_text(std::string_view value);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace varnela
