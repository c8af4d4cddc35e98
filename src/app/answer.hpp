#pragma once
// A command's answer: a success value, or the failure text the page reads.

#include <string>
#include <utility>
#include <variant>

#include "app/dispatcher.hpp"
#include "core/error.hpp"

namespace klarvo {

using Answer = std::variant<Json, std::string>;

// An argument's failure: its text goes to the page as it is.
inline Answer failure(std::string text) { return Answer(std::in_place_index<1>, std::move(text)); }

inline Answer failure(const Error& error) { return failure(wire_text(error)); }

}  // namespace klarvo
