#pragma once
// The application's identity, fixed when the program is built.

#include <string_view>

namespace klarvo::identity {
inline constexpr std::string_view product_name = "Klarvo Audio";
inline constexpr std::string_view version = KLARVO_VERSION;
inline constexpr std::string_view identifier = "com.klarvo.audio";
inline constexpr std::string_view package_name = "klarvo-audio";
inline constexpr std::string_view description = "Klarvo Audio - Suno Audio reparieren";
}  // namespace klarvo::identity
