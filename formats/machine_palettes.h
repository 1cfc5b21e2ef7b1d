// Fixed colour tables: the default thread cycle and the palettes of the
// machine families whose designs name their threads by number.
#pragma once

#include <array>
#include <cstdint>

#include "core/raster.h"

namespace thumbrix {

// Drawn wherever a design names a colour number its palette does not have.
constexpr TColour kFallbackColour = MakeColour(192, 192, 192);

// The 36 thread colours repeated over palette entries 1 to 254.
constexpr std::array<TColour, 36> kDefaultColourCycle{{
    MakeColour(0, 0, 255), MakeColour(0, 128, 0), MakeColour(255, 0, 0), MakeColour(128, 0, 128), MakeColour(0, 0, 128),
    MakeColour(255, 0, 255), MakeColour(255, 255, 0), MakeColour(0, 255, 0), MakeColour(128, 0, 0), MakeColour(128, 128, 0),
    MakeColour(0, 255, 255), MakeColour(0, 0, 0), MakeColour(38, 153, 153), MakeColour(192, 0, 0), MakeColour(0, 120, 0),
    MakeColour(180, 0, 180), MakeColour(216, 176, 2), MakeColour(1, 69, 190), MakeColour(208, 104, 0), MakeColour(0, 120, 238),
    MakeColour(192, 192, 0), MakeColour(192, 128, 128), MakeColour(208, 10, 216), MakeColour(248, 0, 128), MakeColour(128, 0, 248),
    MakeColour(16, 192, 16), MakeColour(128, 128, 128), MakeColour(176, 176, 176), MakeColour(255, 96, 0), MakeColour(192, 0, 0),
    MakeColour(144, 151, 144), MakeColour(255, 151, 255), MakeColour(96, 141, 255), MakeColour(96, 255, 144), MakeColour(255, 200, 47),
    MakeColour(255, 96, 95),
}};

// Brother, numbers 0 to 94.
constexpr std::array<TColour, 95> kBrotherPalette{{
    MakeColour(32, 0, 0), MakeColour(14, 31, 124), MakeColour(10, 85, 163), MakeColour(0, 135, 119), MakeColour(75, 107, 175),
    MakeColour(237, 23, 31), MakeColour(209, 92, 0), MakeColour(145, 54, 151), MakeColour(228, 154, 203), MakeColour(145, 95, 172),
    MakeColour(158, 214, 125), MakeColour(232, 169, 0), MakeColour(254, 186, 53), MakeColour(255, 255, 0), MakeColour(112, 188, 31),
    MakeColour(186, 152, 0), MakeColour(168, 168, 168), MakeColour(125, 111, 0), MakeColour(255, 255, 179), MakeColour(79, 85, 86),
    MakeColour(0, 0, 0), MakeColour(11, 61, 145), MakeColour(119, 1, 118), MakeColour(41, 49, 51), MakeColour(42, 19, 1),
    MakeColour(246, 74, 138), MakeColour(178, 118, 36), MakeColour(252, 187, 196), MakeColour(254, 55, 15), MakeColour(240, 240, 240),
    MakeColour(106, 28, 138), MakeColour(168, 221, 196), MakeColour(37, 132, 187), MakeColour(254, 179, 67), MakeColour(255, 240, 141),
    MakeColour(208, 166, 96), MakeColour(209, 84, 0), MakeColour(102, 186, 73), MakeColour(19, 74, 70), MakeColour(135, 135, 135),
    MakeColour(216, 204, 198), MakeColour(67, 86, 7), MakeColour(254, 227, 197), MakeColour(249, 147, 188), MakeColour(0, 56, 34),
    MakeColour(178, 175, 212), MakeColour(104, 106, 176), MakeColour(239, 227, 185), MakeColour(247, 56, 102), MakeColour(181, 76, 100),
    MakeColour(19, 43, 26), MakeColour(199, 1, 85), MakeColour(254, 158, 50), MakeColour(168, 222, 235), MakeColour(0, 103, 62),
    MakeColour(78, 41, 144), MakeColour(47, 126, 32), MakeColour(253, 217, 222), MakeColour(255, 217, 17), MakeColour(9, 91, 166),
    MakeColour(240, 249, 112), MakeColour(227, 243, 91), MakeColour(255, 200, 100), MakeColour(255, 200, 150), MakeColour(255, 200, 200),
    MakeColour(220, 220, 220), MakeColour(0, 0, 170), MakeColour(0, 0, 255), MakeColour(0, 85, 255), MakeColour(0, 170, 0),
    MakeColour(0, 170, 255), MakeColour(0, 255, 0), MakeColour(0, 255, 85), MakeColour(0, 255, 170), MakeColour(0, 255, 255),
    MakeColour(85, 0, 0), MakeColour(85, 0, 255), MakeColour(85, 85, 255), MakeColour(85, 170, 170), MakeColour(85, 170, 255),
    MakeColour(85, 255, 0), MakeColour(85, 255, 85), MakeColour(85, 255, 170), MakeColour(85, 255, 255), MakeColour(170, 0, 0),
    MakeColour(170, 0, 170), MakeColour(170, 0, 255), MakeColour(170, 85, 255), MakeColour(170, 170, 255), MakeColour(170, 255, 0),
    MakeColour(255, 0, 85), MakeColour(255, 0, 170), MakeColour(255, 0, 255), MakeColour(255, 85, 255), MakeColour(255, 170, 255),
}};

// Pfaff .pcm, numbers 0 to 15.
constexpr std::array<TColour, 16> kPcmPalette{{
    MakeColour(0, 0, 0), MakeColour(0, 0, 128), MakeColour(0, 0, 255), MakeColour(0, 128, 128), MakeColour(0, 255, 255),
    MakeColour(128, 0, 128), MakeColour(255, 0, 255), MakeColour(128, 0, 0), MakeColour(255, 0, 0), MakeColour(0, 128, 0),
    MakeColour(0, 255, 0), MakeColour(128, 128, 0), MakeColour(255, 255, 0), MakeColour(128, 128, 128), MakeColour(192, 192, 192),
    MakeColour(255, 255, 255),
}};

// Janome, numbers 1 to 78; index 0 is no thread and never looked up.
constexpr std::array<TColour, 79> kJanomePalette{{
    kFallbackColour,
    MakeColour(0, 0, 0), MakeColour(240, 240, 240), MakeColour(255, 255, 23), MakeColour(255, 102, 0), MakeColour(47, 89, 51),
    MakeColour(35, 115, 54), MakeColour(101, 194, 200), MakeColour(171, 90, 150), MakeColour(246, 105, 160), MakeColour(255, 0, 0),
    MakeColour(156, 100, 69), MakeColour(11, 47, 132), MakeColour(228, 195, 93), MakeColour(72, 26, 5), MakeColour(172, 156, 199),
    MakeColour(253, 245, 181), MakeColour(249, 153, 183), MakeColour(250, 179, 129), MakeColour(215, 189, 164), MakeColour(151, 5, 51),
    MakeColour(160, 184, 204), MakeColour(127, 194, 28), MakeColour(229, 229, 229), MakeColour(136, 155, 155), MakeColour(152, 214, 189),
    MakeColour(178, 225, 227), MakeColour(152, 243, 254), MakeColour(112, 169, 226), MakeColour(29, 84, 120), MakeColour(7, 22, 80),
    MakeColour(255, 187, 187), MakeColour(255, 96, 72), MakeColour(255, 90, 39), MakeColour(226, 161, 136), MakeColour(181, 148, 116),
    MakeColour(245, 219, 139), MakeColour(255, 204, 0), MakeColour(255, 189, 227), MakeColour(195, 0, 126), MakeColour(168, 0, 67),
    MakeColour(84, 5, 113), MakeColour(255, 9, 39), MakeColour(198, 238, 203), MakeColour(96, 133, 65), MakeColour(96, 148, 24),
    MakeColour(6, 72, 13), MakeColour(91, 210, 181), MakeColour(76, 181, 143), MakeColour(4, 145, 123), MakeColour(89, 91, 97),
    MakeColour(255, 255, 220), MakeColour(230, 101, 30), MakeColour(230, 150, 90), MakeColour(240, 156, 150), MakeColour(167, 108, 61),
    MakeColour(180, 90, 48), MakeColour(110, 57, 55), MakeColour(92, 38, 37), MakeColour(98, 49, 189), MakeColour(20, 50, 156),
    MakeColour(22, 95, 167), MakeColour(196, 227, 157), MakeColour(253, 51, 163), MakeColour(238, 113, 175), MakeColour(132, 49, 84),
    MakeColour(163, 145, 102), MakeColour(12, 137, 24), MakeColour(247, 242, 151), MakeColour(204, 153, 0), MakeColour(199, 151, 50),
    MakeColour(255, 157, 0), MakeColour(255, 186, 94), MakeColour(252, 241, 33), MakeColour(255, 71, 32), MakeColour(0, 181, 82),
    MakeColour(2, 87, 181), MakeColour(208, 186, 176), MakeColour(227, 190, 129),
}};

// Viking Husqvarna, numbers 0 to 28.
constexpr std::array<TColour, 29> kVikingPalette{{
    MakeColour(0, 0, 0), MakeColour(0, 0, 255), MakeColour(0, 255, 0), MakeColour(255, 0, 0), MakeColour(255, 0, 255),
    MakeColour(255, 255, 0), MakeColour(132, 130, 132), MakeColour(0, 130, 255), MakeColour(0, 255, 132), MakeColour(255, 130, 0),
    MakeColour(255, 162, 181), MakeColour(198, 65, 0), MakeColour(255, 255, 255), MakeColour(0, 0, 132), MakeColour(0, 130, 0),
    MakeColour(165, 0, 0), MakeColour(255, 121, 123), MakeColour(132, 0, 132), MakeColour(255, 130, 255), MakeColour(198, 195, 0),
    MakeColour(255, 255, 165), MakeColour(66, 65, 66), MakeColour(198, 195, 198), MakeColour(231, 65, 0), MakeColour(255, 174, 66),
    MakeColour(255, 89, 123), MakeColour(255, 211, 214), MakeColour(132, 32, 0), MakeColour(231, 97, 33),
}};

// The fixed key of the scrambled colour block of .vip designs: K[1] is
// element 0.
constexpr std::array<std::uint8_t, 400> kVipColourKey{{
    0x2E, 0x82, 0xE4, 0x6F, 0x38, 0xA9, 0xDC, 0xC6, 0x7B, 0xB6, 0x28, 0xAC, 0xFD, 0xAA, 0x8A, 0x4E,
    0x76, 0x2E, 0xF0, 0xE4, 0x25, 0x1B, 0x8A, 0x68, 0x4E, 0x92, 0xB9, 0xB4, 0x95, 0xF0, 0x3E, 0xEF,
    0xF7, 0x40, 0x24, 0x18, 0x39, 0x31, 0xBB, 0xE1, 0x53, 0xA8, 0x1F, 0xB1, 0x3A, 0x07, 0xFB, 0xCB,
    0xE6, 0x00, 0x81, 0x50, 0x0E, 0x40, 0xE1, 0x2C, 0x73, 0x50, 0x0D, 0x91, 0xD6, 0x0A, 0x5D, 0xD6,
    0x8B, 0xB8, 0x62, 0xAE, 0x47, 0x00, 0x53, 0x5A, 0xB7, 0x80, 0xAA, 0x28, 0xF7, 0x5D, 0x70, 0x5E,
    0x2C, 0x0B, 0x98, 0xE3, 0xA0, 0x98, 0x60, 0x47, 0x89, 0x9B, 0x82, 0xFB, 0x40, 0xC9, 0xB4, 0x00,
    0x0E, 0x68, 0x6A, 0x1E, 0x09, 0x85, 0xC0, 0x53, 0x81, 0xD1, 0x98, 0x89, 0xAF, 0xE8, 0x85, 0x4F,
    0xE3, 0x69, 0x89, 0x03, 0xA1, 0x2E, 0x8F, 0xCF, 0xED, 0x91, 0x9F, 0x58, 0x1E, 0xD6, 0x84, 0x3C,
    0x09, 0x27, 0xBD, 0xF4, 0xC3, 0x90, 0xC0, 0x51, 0x1B, 0x2B, 0x63, 0xBC, 0xB9, 0x3D, 0x40, 0x4D,
    0x62, 0x6F, 0xE0, 0x8C, 0xF5, 0x5D, 0x08, 0xFD, 0x3D, 0x50, 0x36, 0xD7, 0xC9, 0xC9, 0x43, 0xE4,
    0x2D, 0xCB, 0x95, 0xB6, 0xF4, 0x0D, 0xEA, 0xC2, 0xFD, 0x66, 0x3F, 0x5E, 0xBD, 0x69, 0x06, 0x2A,
    0x03, 0x19, 0x47, 0x2B, 0xDF, 0x38, 0xEA, 0x4F, 0x80, 0x49, 0x95, 0xB2, 0xD6, 0xF9, 0x9A, 0x75,
    0xF4, 0xD8, 0x9B, 0x1D, 0xB0, 0xA4, 0x69, 0xDB, 0xA9, 0x21, 0x79, 0x6F, 0xD8, 0xDE, 0x33, 0xFE,
    0x9F, 0x04, 0xE5, 0x9A, 0x6B, 0x9B, 0x73, 0x83, 0x62, 0x7C, 0xB9, 0x66, 0x76, 0xF2, 0x5B, 0xC9,
    0x5E, 0xFC, 0x74, 0xAA, 0x6C, 0xF1, 0xCD, 0x93, 0xCE, 0xE9, 0x80, 0x53, 0x03, 0x3B, 0x97, 0x4B,
    0x39, 0x76, 0xC2, 0xC1, 0x56, 0xCB, 0x70, 0xFD, 0x3B, 0x3E, 0x52, 0x57, 0x81, 0x5D, 0x56, 0x8D,
    0x51, 0x90, 0xD4, 0x76, 0xD7, 0xD5, 0x16, 0x02, 0x6D, 0xF2, 0x4D, 0xE1, 0x0E, 0x96, 0x4F, 0xA1,
    0x3A, 0xA0, 0x60, 0x59, 0x64, 0x04, 0x1A, 0xE4, 0x67, 0xB6, 0xED, 0x3F, 0x74, 0x20, 0x55, 0x1F,
    0xFB, 0x23, 0x92, 0x91, 0x53, 0xC8, 0x65, 0xAB, 0x9D, 0x51, 0xD6, 0x73, 0xDE, 0x01, 0xB1, 0x80,
    0xB7, 0xC0, 0xD6, 0x80, 0x1C, 0x2E, 0x3C, 0x83, 0x63, 0xEE, 0xBC, 0x33, 0x25, 0xE2, 0x0E, 0x7A,
    0x67, 0xDE, 0x3F, 0x71, 0x14, 0x49, 0x9C, 0x92, 0x93, 0x0D, 0x26, 0x9A, 0x0E, 0xDA, 0xED, 0x6F,
    0xA4, 0x89, 0x0C, 0x1B, 0xF0, 0xA1, 0xDF, 0xE1, 0x9E, 0x3C, 0x04, 0x78, 0xE4, 0xAB, 0x6D, 0xFF,
    0x9C, 0xAF, 0xCA, 0xC7, 0x88, 0x17, 0x9C, 0xE5, 0xB7, 0x33, 0x6D, 0xDC, 0xED, 0x8F, 0x6C, 0x18,
    0x1D, 0x71, 0x06, 0xB1, 0xC5, 0xE2, 0xCF, 0x13, 0x77, 0x81, 0xC5, 0xB7, 0x0A, 0x14, 0x0A, 0x6B,
    0x40, 0x26, 0xA0, 0x88, 0xD1, 0x62, 0x6A, 0xB3, 0x50, 0x12, 0xB9, 0x9B, 0xB5, 0x83, 0x9B, 0x37,
}};

}  // namespace thumbrix
