#pragma once
// Result codes of the direct serial link (0 is success) and their texts.

#include <array>
#include <cstdint>
#include <string>

inline constexpr uint32_t LINK_SUCCESS = 0;
inline constexpr uint32_t LINK_ALREADY_CONNECTED = 10001;
inline constexpr uint32_t LINK_NOT_CONNECTED = 10002;
inline constexpr uint32_t LINK_NO_RESPONSE = 10003;
inline constexpr uint32_t LINK_BAD_ANSWER = 10004;
inline constexpr uint32_t LINK_MAX_SEND_COUNT = 10005;
inline constexpr uint32_t LINK_BAD_PARAMETER = 10006;

// Texts of 10001 to 10006, in that order.
inline constexpr std::array<const char*, 6> g_linkErrorTexts{
    "Device Already Connect", "Device not Connect",      "Device not Respond",
    "Device Answer Incorrect", "Device Max Send Count", "Device Bad Parametar",
};

// The text a user sees for a link result.
std::string LinkResultText(uint32_t code);
