#pragma once
// The one way an adapter turns what a domain function returned into the command's answer.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/dispatcher.h"
#include "store/store.h"

namespace tt {

// A store failure, in the words commands answer it with.
inline CommandResult failed(const StoreError& e) { return std::unexpected(sql_error_text(e)); }

// A failure text, or null.
inline CommandResult answer(const std::expected<void, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return ok_null();
}

// A failure text, or the value as JSON (`true`, a number, a JSON object ...).
template <class T>
    requires requires(const T& value) { Json(value); }
CommandResult answer(const std::expected<T, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return ok_json(Json(*result));
}

// A failure text, or the value written by `write` (which answers JSON text or a Json).
template <class T, class Write>
CommandResult answer(const std::expected<T, std::string>& result, Write&& write) {
    if (!result) return std::unexpected(result.error());
    // A Json converts to a string too, so it is told apart first.
    if constexpr (std::is_same_v<std::decay_t<decltype(write(*result))>, Json>)
        return ok_json(std::forward<Write>(write)(*result));
    else
        return std::string(std::forward<Write>(write)(*result));
}

}  // namespace tt
