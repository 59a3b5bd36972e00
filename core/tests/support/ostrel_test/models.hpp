#pragma once
// Contours and models built from generated masks, for tests.

#include <memory>

#include <gtest/gtest.h>

#include "ostrel/core/model.hpp"
#include "ostrel_test/masks.hpp"

namespace ostrel_test {

inline std::shared_ptr<const ostrel::Contour> vase_contour(double smoothing = ostrel::Params{}.smoothing) {
    const auto m = vase_mask();
    auto profile = ostrel::Profile::from_mask_rgba(m.rgba, m.width, m.height);
    EXPECT_TRUE(profile);
    auto c = ostrel::Contour::create(std::move(*profile), smoothing);
    EXPECT_TRUE(c) << c.error().display();
    return std::make_shared<const ostrel::Contour>(std::move(*c));
}

// A contour whose total arc length is `length` (a cylinder of that height).
inline std::shared_ptr<const ostrel::Contour> cylinder_contour(double length, double radius) {
    auto c = ostrel::Contour::create(ostrel::Profile{{0.0, length}, {0.0, length}, {radius, radius}}, 1e-4);
    EXPECT_TRUE(c) << c.error().display();
    return std::make_shared<const ostrel::Contour>(std::move(*c));
}

}  // namespace ostrel_test
