// The Pfaff hoops of .pcs, .pcm and .pc2 designs.
#pragma once

#include "render/hoop.h"

namespace thumbrix {

inline constexpr THoopEntry kPfaffHoopList[] = {
    {2, {800, 800}},
    {4, {1150, 1200}},
    {180, {2250, 900}},
    {181, {900, 2250}},
};
inline constexpr THoopTable kPfaffHoops{{1200, 1150}, kPfaffHoopList};

}  // namespace thumbrix
