// A float whose arithmetic runs in double: the value type of the filter's
// designs. An operator with a Rounded on either side answers a double; a
// Rounded (or a float field) formed from that double rounds it to nearest,
// once. So a design written as its formula rounds exactly where it names a
// value, and never between two floats. Negation and comparison are the
// float's own (both exact).
//
// The functions take their argument as a Rounded (a double handed to one is
// rounded first) and round their result.
//
// Standard library only.
#pragma once

#include <cmath>
#include <type_traits>

namespace sieve {

class Rounded {
public:
    Rounded() = default;
    constexpr Rounded(double v) : m_value(static_cast<float>(v)) {}
    constexpr operator float() const { return m_value; }

private:
    float m_value = 0.0f;
};

namespace rounded_detail {

template <typename T>
constexpr bool kOperand = std::is_integral_v<T> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
                          std::is_same_v<T, Rounded>;

template <typename A, typename B>
using IfEither = std::enable_if_t<kOperand<A> && kOperand<B> &&
                                      (std::is_same_v<A, Rounded> || std::is_same_v<B, Rounded>),
                                  double>;

template <typename T>
constexpr double Wide(T v) {
    if constexpr (std::is_same_v<T, Rounded>) {
        return static_cast<double>(static_cast<float>(v));
    } else {
        return static_cast<double>(v);
    }
}

}  // namespace rounded_detail

template <typename A, typename B>
constexpr rounded_detail::IfEither<A, B> operator+(const A& a, const B& b) {
    return rounded_detail::Wide(a) + rounded_detail::Wide(b);
}
template <typename A, typename B>
constexpr rounded_detail::IfEither<A, B> operator-(const A& a, const B& b) {
    return rounded_detail::Wide(a) - rounded_detail::Wide(b);
}
template <typename A, typename B>
constexpr rounded_detail::IfEither<A, B> operator*(const A& a, const B& b) {
    return rounded_detail::Wide(a) * rounded_detail::Wide(b);
}
template <typename A, typename B>
constexpr rounded_detail::IfEither<A, B> operator/(const A& a, const B& b) {
    return rounded_detail::Wide(a) / rounded_detail::Wide(b);
}

inline Rounded Cos(Rounded v) { return std::cos(static_cast<double>(static_cast<float>(v))); }
inline Rounded Sin(Rounded v) { return std::sin(static_cast<double>(static_cast<float>(v))); }
inline Rounded Sinh(Rounded v) { return std::sinh(static_cast<double>(static_cast<float>(v))); }
inline Rounded Sqrt(Rounded v) { return std::sqrt(static_cast<double>(static_cast<float>(v))); }
inline Rounded Pow(Rounded base, Rounded e) {
    return std::pow(static_cast<double>(static_cast<float>(base)), static_cast<double>(static_cast<float>(e)));
}

}  // namespace sieve
