#pragma once
// Propagating a failed result: `POND_TRY(expr)` evaluates `expr`, a
// `std::expected<T, E>`; on failure the enclosing function returns its error
// at once, otherwise the expression yields the moved-out value (nothing for
// `std::expected<void, E>`). The enclosing function must return a
// `std::expected` whose error type is constructible from `E`.
//
//     auto schema = POND_TRY(schema::Schema::create(std::move(document)));
//
// A GNU statement expression (g++ and clang), the one way to return from
// inside an expression; kept to this one macro.

#include <expected>
#include <type_traits>
#include <utility>

namespace pond_settings::detail {

// The value moved out by value, so that nothing refers into the result once
// the statement expression ends.
template <class Expected>
typename std::remove_cvref_t<Expected>::value_type take_value(Expected&& result) {
    if constexpr (!std::is_void_v<typename std::remove_cvref_t<Expected>::value_type>) return std::move(*result);
}

} // namespace pond_settings::detail

#define POND_TRY(expr)                                                                                       \
    ({                                                                                                       \
        auto&& pond_try_result_ = (expr);                                                                    \
        if (!pond_try_result_) return std::unexpected(std::move(pond_try_result_.error()));                 \
        ::pond_settings::detail::take_value(std::move(pond_try_result_));                                    \
    })
