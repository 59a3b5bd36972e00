#pragma once
// The bundle adjustment on the surface of revolution: camera poses and the
// profile spline, silhouette distance fields, feature tracks, the parameter
// layout, the cost, the reduced normal equations, the Levenberg-Marquardt
// loop and the driver.

#include "ostrel/stitch/detail/sor_ba/cost.hpp"
#include "ostrel/stitch/detail/sor_ba/dist_field.hpp"
#include "ostrel/stitch/detail/sor_ba/layout.hpp"
#include "ostrel/stitch/detail/sor_ba/lm.hpp"
#include "ostrel/stitch/detail/sor_ba/optimize.hpp"
#include "ostrel/stitch/detail/sor_ba/pose.hpp"
#include "ostrel/stitch/detail/sor_ba/residuals.hpp"
#include "ostrel/stitch/detail/sor_ba/schur.hpp"
#include "ostrel/stitch/detail/sor_ba/tracks.hpp"
