#pragma once
// The boundary of a function that returns a result (not part of the API):
// what the work below it throws becomes a returned failure, so that no
// exception leaves it. Running out of memory on a large library file, or a
// fault that the JSON library reports, fails that one call, not the program.

#include <expected>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace pond_settings {

// Runs `work`, which returns a `std::expected<T, std::string>`; what it
// throws becomes the failure "{shown}: out of memory", or "{shown}: " and
// the exception's text (the JSON library's without its "[json.exception…] "
// tag).
template <class Work>
auto guarded(std::string_view shown, Work&& work) -> decltype(std::forward<Work>(work)()) {
    auto failed = [&](std::string_view problem) {
        std::string text(shown);
        text += ": ";
        text += problem;
        return std::unexpected(std::move(text));
    };
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        return failed("out of memory");
    } catch (const std::exception& e) {
        std::string_view problem = e.what();
        if (auto close = problem.find("] "); problem.starts_with('[') && close != problem.npos)
            problem.remove_prefix(close + 2);
        return failed(problem);
    }
}

} // namespace pond_settings
