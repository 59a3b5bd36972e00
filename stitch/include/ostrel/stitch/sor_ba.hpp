#pragma once
// The bundle adjustment on the surface of revolution: camera poses and the
// profile spline, silhouette distance fields, feature tracks, the parameter
// layout and the cost.

#include "ostrel/stitch/sor_ba/cost.hpp"
#include "ostrel/stitch/sor_ba/dist_field.hpp"
#include "ostrel/stitch/sor_ba/layout.hpp"
#include "ostrel/stitch/sor_ba/pose.hpp"
#include "ostrel/stitch/sor_ba/tracks.hpp"
