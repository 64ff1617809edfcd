/*
 * Carries either a value or an error text out of a call. fail() makes an Err, which converts
 * implicitly to a Result of any type, so a function can return it directly whatever its value
 * type. Callers test ok() before they read either side.
 */
#pragma once
// Failures as values: a command body returns Result<T>, whose error is the exact text the
// web interface receives as the rejection.
#include <string>
#include <utility>
#include <variant>

namespace varnela {

struct Err {
    std::string text;
};

inline Err fail(std::string text) { return Err{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Throws std::bad_variant_access when the result holds an error.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Throws likewise when the result holds a value; the void form answers an empty string
    // instead.
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Err> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Err e) : err_(std::move(e.text)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return err_; }

private:
    std::string err_;
    bool ok_ = true;
};

}  // namespace varnela
