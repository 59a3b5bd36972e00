/*
 * Turns a focal setting into debug text, giving the millimetres only when the focal length is
 * fixed.
 */
#include "ostrel/prep/stitch_options.hpp"

#include "ostrel/core/text.hpp"

namespace ostrel {

std::string Focal::debug() const {
    switch (kind) {
    case Kind::Auto: return "Auto";
    case Kind::Fixed: return "Fixed(" + text::debug_number(mm) + ")";
    case Kind::Orthographic: return "Orthographic";
    }
    return "Auto";
}

}  // namespace ostrel
