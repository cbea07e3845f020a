#pragma once

namespace tessavo {

// An (R, G, B) background colour, each 0 to 255.
struct Rgb
{
    int red = 255;
    int green = 255;
    int blue = 255;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

} // namespace tessavo
