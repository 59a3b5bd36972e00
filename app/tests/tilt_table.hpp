#pragma once
// The rows of the tilt table: rings of rendered studio photographs, each
// with whether fit-proxy is given the views' true masks and the focal
// length it is given. The tilt table and the scene table render them.

#include <string>
#include <vector>

#include "ostrel_test/scene.hpp"

namespace tilt_table {

struct TableRow {
    std::string name;
    ostrel_test::scene::RingOptions options;
    bool exact_mask = true;  // the view's true mask given; else detected
    std::string focal = "50";
};

std::vector<TableRow> table_rows();

}  // namespace tilt_table
