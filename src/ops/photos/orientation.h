// Turning stored pixels upright by the Exif orientation value (1–8).
#pragma once

#include "ops/photos/image.h"

namespace kev::ops::photos {

// 1 as stored, 2 mirror left-right, 3 rotate 180°, 4 mirror top-bottom, 5 rotate 90°
// clockwise then mirror left-right, 6 rotate 90° clockwise, 7 rotate 270° clockwise then
// mirror left-right, 8 rotate 270° clockwise. Any other value leaves the image as it is.
Image apply_orientation(Image img, int orientation);

// The size after orientation: 5 to 8 swap width and height.
inline bool orientation_swaps_sides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

}  // namespace kev::ops::photos
