#include "ostrel/app/multiview_report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ostrel/app/find_mask.hpp"
#include "ostrel/core/angle.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/stitch_options.hpp"

namespace ostrel::cli {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) out += k + 1 == items.size() ? " and " : ", ";
        out += items[k];
    }
    return out;
}

namespace {

// A pixel index from a real coordinate (truncated toward zero); none when
// negative, not a number or at or beyond `size`.
std::optional<std::size_t> overlay_pixel(double v, std::size_t size) {
    if (!(v >= 0.0)) return std::nullopt;
    const double t = std::trunc(v);
    if (t >= static_cast<double>(size)) return std::nullopt;
    return static_cast<std::size_t>(t);
}

}  // namespace

std::string focal_text(double focal_35mm) {
    return std::isfinite(focal_35mm) ? text::fixed(focal_35mm, 0) + " mm" : std::string("∞ (orthographic)");
}

std::string report_line(std::size_t i, const stitch::ViewReport& r) {
    if (!r.azimuth_deg) return fmt::format("view {}: NOT placed (no reliable matches), {} features", i, r.features);
    const std::string place = r.link ? fmt::format("linked to view {} by {} matches", r.link->first, r.link->second)
                                     : std::string("reference");
    return fmt::format("view {}: azimuth {}° ({}), axis {}°, tilt {}°{}, focal {} ({}), handles {}, {} features", i,
                       text::fixed_signed(*r.azimuth_deg, 1), place, text::fixed_signed(r.axis_deg, 2),
                       text::fixed_signed(r.tilt_deg, 1),
                       r.tilt_assumed ? " (not measured, assumed)" : r.tilt_uncertain ? " (uncertain)" : "",
                       focal_text(r.focal_35mm), debug(r.focal_source), debug(r.handles), r.features);
}

std::string doubt_text(const std::string& subject, const detect::Doubt& doubt) {
    const std::string_view what = detect::doubt_subject(doubt.kind);
    if (doubt.kept)
        return fmt::format("{}: rows {}–{} of the mask may be {}; they are kept as the vessel: check the mask there",
                           subject, doubt.first_row, doubt.last_row, what);
    return fmt::format("{}: rows {}–{}, left out of the mask, may be {}: check the mask there", subject,
                       doubt.first_row, doubt.last_row, what);
}

std::string loop_text(const std::optional<double>& loop_error_deg, bool in_doubt) {
    if (loop_error_deg && in_doubt) return ", loop closed, which does not rule out a repeat off";
    return loop_error_deg ? ", loop closure error " + text::fixed(*loop_error_deg, 2) + "°"
                          : std::string(", loop not closed");
}

std::string rotation_text(double rotation) {
    std::string t = text::fixed(rotation, 3);
    if (!std::isfinite(rotation)) return t;
    // A value just below a whole turn rounds up to it: that is no turn.
    if (t == "1.000" || t == "-0.000") t = "0.000";
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

namespace {

// Two placed photographs less than this far apart round the axis are taken
// to look from one side. Sound placements of rendered and photographed rings
// close their loops to well under a degree, and even a ring of 36
// photographs stands 10° apart; a ring folded by a repeating pattern puts
// views on top of each other to the tenth of a degree.
constexpr double kSameAzimuthDeg = 1.0;

// Every view placed, all within this many degrees of one another for each
// view beyond the first, and within a quarter turn: a ring crowded onto one
// side. Photographs taken round a vessel stand tens of degrees apart (45° in
// a ring of eight, 10° even in one of 36), while a pattern repeating every
// 10–20° pulls views onto its repeats, a period or two from one another.
// Checked from this many views on; fewer need not form a ring.
constexpr double kCrowdedStepDeg = 10.0;
constexpr double kCrowdedArcDeg = 90.0;
constexpr std::size_t kCrowdedViews = 4;

// The smallest arc that holds every azimuth (degrees): the full turn less
// the widest gap between neighbours round the circle; 0 for none or one.
double azimuth_spread(std::vector<double> azimuths) {
    if (azimuths.size() < 2) return 0.0;
    for (double& a : azimuths) {
        a = std::fmod(a, 360.0);
        if (a < 0.0) a += 360.0;
    }
    std::sort(azimuths.begin(), azimuths.end());
    double gap = azimuths.front() + 360.0 - azimuths.back();
    for (std::size_t k = 1; k < azimuths.size(); ++k) gap = std::max(gap, azimuths[k] - azimuths[k - 1]);
    return 360.0 - gap;
}

// "a; b; c".
std::string join(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) out += (k > 0 ? between : "") + items[k];
    return out;
}

// The photograph's name as given, or "view {i}" when it has none.
std::string photo_name(std::span<const std::filesystem::path> photos, std::size_t i) {
    return i < photos.size() ? photos[i].string() : fmt::format("view {}", i);
}

// "views 0, 2 and 4 (a.jpg, c.jpg, e.jpg)".
std::string views_text(const std::vector<std::size_t>& views, std::span<const std::filesystem::path> photos) {
    std::vector<std::string> numbers, names;
    for (std::size_t v : views) {
        numbers.push_back(std::to_string(v));
        names.push_back(photo_name(photos, v));
    }
    return fmt::format("view{} {} ({})", views.size() == 1 ? "" : "s", listed(numbers), join(names, ", "));
}

// The views joined to view `start` through reliable matches, itself
// included, in increasing order.
std::vector<std::size_t> tied_group(std::span<const stitch::ViewReport> reports, std::size_t start) {
    std::vector<bool> seen(reports.size(), false);
    std::vector<std::size_t> group{start}, todo{start};
    seen[start] = true;
    while (!todo.empty()) {
        const std::size_t v = todo.back();
        todo.pop_back();
        for (std::size_t other : reports[v].tied)
            if (other < reports.size() && !seen[other]) {
                seen[other] = true;
                group.push_back(other);
                todo.push_back(other);
            }
    }
    std::sort(group.begin(), group.end());
    return group;
}

// The contradicted links by their pair of views, whichever way round.
class ContradictedIndex {
public:
    explicit ContradictedIndex(std::span<const stitch::ContradictedLink> links) {
        for (const stitch::ContradictedLink& c : links) by_pair_.emplace(key(c.i, c.j), &c);
    }
    // The contradicted link found between views a and b, if any.
    const stitch::ContradictedLink* find(std::size_t a, std::size_t b) const {
        const auto it = by_pair_.find(key(a, b));
        return it == by_pair_.end() ? nullptr : it->second;
    }

private:
    static std::pair<std::size_t, std::size_t> key(std::size_t a, std::size_t b) {
        return {std::min(a, b), std::max(a, b)};
    }
    std::map<std::pair<std::size_t, std::size_t>, const stitch::ContradictedLink*> by_pair_;
};

// The chain of links from view v up to the view the placement grew from
// (the reference), v first; it stops at a view without a link, and at a
// repeat (which a sound placement never has).
std::vector<std::size_t> chain_up(std::span<const stitch::ViewReport> reports, std::size_t v) {
    std::vector<std::size_t> chain{v};
    while (chain.size() <= reports.size() && reports[chain.back()].link) {
        const std::size_t parent = reports[chain.back()].link->first;
        if (parent >= reports.size() || std::find(chain.begin(), chain.end(), parent) != chain.end()) break;
        chain.push_back(parent);
    }
    return chain;
}

// The fewest matches among the links that place views a and b apart: those
// on their chains below the view both chains meet at. None where the chains
// do not meet.
std::optional<std::size_t> placing_matches(std::span<const stitch::ViewReport> reports, std::size_t a,
                                           std::size_t b) {
    if (a >= reports.size() || b >= reports.size()) return std::nullopt;
    const std::vector<std::size_t> up_a = chain_up(reports, a), up_b = chain_up(reports, b);
    const auto meet = std::find_first_of(up_a.begin(), up_a.end(), up_b.begin(), up_b.end());
    if (meet == up_a.end()) return std::nullopt;
    std::optional<std::size_t> fewest;
    for (const std::vector<std::size_t>* up : {&up_a, &up_b})
        for (std::size_t v : *up) {
            if (v == *meet) break;
            if (reports[v].link) fewest = std::min(fewest.value_or(reports[v].link->second), reports[v].link->second);
        }
    return fewest;
}

MeasuredPair measured(const stitch::ContradictedLink& c) {
    return {c.i, c.j, c.placed_deg, c.link_deg, c.inliers, std::nullopt};
}

// The contradicted links with many times the matches of the weakest link
// that places their views apart, the most times first.
std::vector<MeasuredPair> strong_links(const stitch::StitchResult& result) {
    std::vector<std::pair<double, MeasuredPair>> found;
    for (const stitch::ContradictedLink& c : result.contradicted_links) {
        const auto fewest = placing_matches(result.reports, c.i, c.j);
        if (!fewest || *fewest == 0) continue;
        const double times = static_cast<double>(c.inliers) / static_cast<double>(*fewest);
        if (times < kStrongLinkFactor) continue;
        MeasuredPair p = measured(c);
        p.placing_matches = fewest;
        found.emplace_back(times, p);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<MeasuredPair> out;
    for (auto& [times, p] : found) out.push_back(p);
    return out;
}

// Per view, how far its feature count goes to show that a pair with it that
// was not matched should have been: 0 at kPlainFeatureShare of the median
// over the placed views or below, 1 at kFeaturedShare or above.
std::vector<double> featured_weights(std::span<const stitch::ViewReport> reports) {
    std::vector<std::size_t> counts;
    for (const stitch::ViewReport& r : reports)
        if (r.azimuth_deg) counts.push_back(r.features);
    std::vector<double> out(reports.size(), 0.0);
    if (counts.empty()) return out;
    std::sort(counts.begin(), counts.end());
    const std::size_t m = counts.size();
    const double median = m % 2 == 1 ? static_cast<double>(counts[m / 2])
                                     : 0.5 * static_cast<double>(counts[m / 2 - 1] + counts[m / 2]);
    if (!(median > 0.0)) return out;
    for (std::size_t v = 0; v < reports.size(); ++v) {
        const double share = static_cast<double>(reports[v].features) / median;
        out[v] = std::clamp((share - kPlainFeatureShare) / (kFeaturedShare - kPlainFeatureShare), 0.0, 1.0);
    }
    return out;
}

// Views placed so close that they show most of the same side without a
// link that agrees with their angles: a link between them that contradicts
// them (from whatever heights), or none where both were taken from one
// height. Each with how much it counts (a pair without a link by its poorer
// view's features), the most first, then in the stitch's order.
std::vector<std::pair<double, MeasuredPair>> close_pairs(const stitch::StitchResult& result) {
    std::vector<std::pair<double, MeasuredPair>> out;
    for (const stitch::ContradictedLink& c : result.contradicted_links)
        if (std::abs(c.placed_deg) < stitch::kOverlapDeg) out.emplace_back(1.0, measured(c));
    const ContradictedIndex contradicted(result.contradicted_links);
    const std::vector<double> featured = featured_weights(result.reports);
    for (const stitch::UnmatchedNeighbours& u : result.unmatched_neighbours) {
        if (contradicted.find(u.i, u.j) || u.i >= featured.size() || u.j >= featured.size()) continue;
        const double weight = std::min(featured[u.i], featured[u.j]);
        if (weight > 0.0) out.emplace_back(weight, MeasuredPair{u.i, u.j, u.placed_deg, std::nullopt, 0, std::nullopt});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return out;
}

// The views placed through view v's link, v among them, in increasing
// order, from each view's chain up to the reference.
std::vector<std::size_t> placed_through(std::span<const stitch::ViewReport> reports,
                                        const std::vector<std::vector<std::size_t>>& chains, std::size_t v) {
    std::vector<std::size_t> out;
    for (std::size_t u = 0; u < reports.size(); ++u)
        if (reports[u].azimuth_deg && std::find(chains[u].begin(), chains[u].end(), v) != chains[u].end())
            out.push_back(u);
    return out;
}

// Views the links single out as misplaced: the views placed through one
// link, where every other link found between them and the other placed
// views (at least two) contradicts the placement, the matches of those
// links outnumber the placing link's, and all of them agree within
// kLinkAgreementDeg on how far the views stand off. Only where exactly one
// link's views are singled out so; with the links that say so, most
// matches first, and the angle they agree on.
struct SingledOut {
    std::vector<std::size_t> views;
    std::vector<MeasuredPair> links;
    double off_deg = 0.0;  // by how much to turn the views, in (-180, 180]
};
std::optional<SingledOut> singled_out(const stitch::StitchResult& result) {
    const auto& reports = result.reports;
    const ContradictedIndex contradicted(result.contradicted_links);
    std::vector<std::vector<std::size_t>> chains;
    for (std::size_t u = 0; u < reports.size(); ++u) chains.push_back(chain_up(reports, u));
    std::optional<SingledOut> found;
    std::size_t cuts = 0;
    for (std::size_t v = 0; v < reports.size(); ++v) {
        if (!reports[v].azimuth_deg || !reports[v].link) continue;
        const auto [parent, placing] = *reports[v].link;
        const std::vector<std::size_t> inside = placed_through(reports, chains, v);
        const auto in = [&](std::size_t u) { return std::binary_search(inside.begin(), inside.end(), u); };
        SingledOut s{inside, {}, 0.0};
        std::vector<double> shifts;
        std::size_t matches = 0;
        bool all_contradict = true;
        for (std::size_t a : inside)
            for (std::size_t b : reports[a].tied) {
                if (b >= reports.size() || in(b) || !reports[b].azimuth_deg || (a == v && b == parent)) continue;
                const stitch::ContradictedLink* c = contradicted.find(a, b);
                if (!c) {
                    all_contradict = false;
                    continue;
                }
                // Turning the views by this much makes the link agree.
                const double shift = std::remainder(c->link_deg - c->placed_deg, 360.0);
                shifts.push_back(in(c->j) ? shift : -shift);
                matches += c->inliers;
                s.links.push_back(measured(*c));
            }
        if (!all_contradict || s.links.size() < 2 || matches <= placing) continue;
        // The shifts agree: each within the agreement of their mean.
        double sx = 0.0, sy = 0.0;
        for (double d : shifts) {
            sx += std::cos(to_radians(d));
            sy += std::sin(to_radians(d));
        }
        const double mean = to_degrees(std::atan2(sy, sx));
        if (!std::all_of(shifts.begin(), shifts.end(), [&](double d) {
                return std::abs(std::remainder(d - mean, 360.0)) < stitch::kLinkAgreementDeg;
            }))
            continue;
        std::stable_sort(s.links.begin(), s.links.end(),
                         [](const MeasuredPair& a, const MeasuredPair& b) { return a.matches > b.matches; });
        s.off_deg = mean;
        ++cuts;
        found = std::move(s);
    }
    if (cuts != 1) return std::nullopt;
    return found;
}

}  // namespace

std::optional<UnplacedViews> unplaced_views(std::span<const stitch::ViewReport> reports, std::size_t reference) {
    std::size_t placed = 0;
    for (const stitch::ViewReport& r : reports)
        if (r.azimuth_deg) ++placed;
    if (placed == reports.size()) return std::nullopt;
    UnplacedViews out;
    out.placed = placed;
    out.views = reports.size();
    // The placed views are all the views tied to the reference; another
    // reference places more only when more views are tied to it than were
    // placed. Within the largest such group, the view tied to the most
    // others, then the one with the most matches, then the first.
    std::optional<std::size_t> best;
    std::size_t best_group = placed;
    std::vector<bool> visited(reports.size(), false);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (visited[i] || reports[i].azimuth_deg || i == reference) continue;
        const std::vector<std::size_t> group = tied_group(reports, i);
        for (std::size_t v : group) visited[v] = true;
        if (group.size() <= best_group) continue;
        best_group = group.size();
        best = group.front();
        for (std::size_t v : group) {
            const auto key = [&](std::size_t k) { return std::pair{reports[k].tied.size(), reports[k].matches}; };
            if (key(v) > key(*best)) best = v;
        }
    }
    if (best) {
        out.other_reference = best;
        out.tied_others = best_group - 1;
    }
    return out;
}

std::optional<FoldedPlacement> folded_placement(const stitch::StitchResult& result,
                                                std::span<const std::filesystem::path> photos) {
    const auto& reports = result.reports;
    std::vector<double> azimuths;
    for (const stitch::ViewReport& r : reports)
        if (r.azimuth_deg) azimuths.push_back(*r.azimuth_deg);
    // Groups of placed views at one azimuth, each around its first view,
    // that hold two different photographs taken from one height (one file
    // named twice looks from one side by right, and so do rings taken from
    // different heights at the same azimuths), or two views a link found
    // between them places elsewhere.
    FoldedPlacement out;
    const auto file = [&](std::size_t v) {
        return v < photos.size() ? photos[v].lexically_normal() : std::filesystem::path();
    };
    const ContradictedIndex contradicted(result.contradicted_links);
    const auto folded_pair = [&](std::size_t a, std::size_t b) {
        if (contradicted.find(a, b)) return true;
        const bool different = file(a).empty() || file(b).empty() || file(a) != file(b);
        return different && !stitch::from_different_heights(reports[a], reports[b]);
    };
    std::vector<bool> grouped(reports.size(), false);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (grouped[i] || !reports[i].azimuth_deg) continue;
        std::vector<std::size_t> pile{i};
        bool folded = false;
        for (std::size_t j = i + 1; j < reports.size(); ++j) {
            if (grouped[j] || !reports[j].azimuth_deg) continue;
            const double apart = std::remainder(*reports[j].azimuth_deg - *reports[i].azimuth_deg, 360.0);
            if (!(std::abs(apart) < kSameAzimuthDeg)) continue;
            grouped[j] = true;
            for (std::size_t k : pile) folded = folded || folded_pair(k, j);
            pile.push_back(j);
        }
        if (folded) out.piles.push_back({std::move(pile), *reports[i].azimuth_deg});
    }
    if (!out.piles.empty()) return out;
    // Every view placed, so every one tied to the others by reliable
    // matches, yet all of them crowded into a narrow arc.
    const double spread = azimuth_spread(azimuths);
    const std::size_t n = reports.size();
    if (n >= kCrowdedViews && azimuths.size() == n && result.coverage < 1.0 &&
        spread < std::min(kCrowdedStepDeg * static_cast<double>(n - 1), kCrowdedArcDeg)) {
        out.views = n;
        out.spread_deg = spread;
        out.coverage = result.coverage;
        return out;
    }
    // What may show a placement a repeat of the pattern off, the first that
    // holds: links found between placed views that contradict a placement
    // whose ring does not close (a ring that closes explains such links as
    // repeats); in a ring that closes, links with many times the matches of
    // the links that place their views apart; views placed close together
    // that do not match there. Views the links single out are named beside
    // it, or on their own.
    const auto name_reasons = [&](RepeatEvidence evidence, std::vector<MeasuredPair> pairs) {
        out.evidence = evidence;
        out.pairs = pairs.size();
        if (pairs.size() > kReasonsNamed) pairs.resize(kReasonsNamed);
        out.reasons = std::move(pairs);
    };
    std::optional<SingledOut> single = singled_out(result);
    if (single) {
        out.misplaced = single->views;
        out.off_deg = std::abs(single->off_deg);
    }
    if (!result.ring_closed && !result.contradicted_links.empty()) {
        std::vector<MeasuredPair> pairs;
        for (const stitch::ContradictedLink& c : result.contradicted_links) pairs.push_back(measured(c));
        name_reasons(RepeatEvidence::OpenRing, std::move(pairs));
        return out;
    }
    if (std::vector<MeasuredPair> strong = strong_links(result); strong.size() >= kStrongLinks) {
        name_reasons(RepeatEvidence::StrongLinks, std::move(strong));
        return out;
    }
    // A plain side explains a pair not matched: the pairs count by their
    // views' features, and must count as one pair at least.
    double weight = 0.0;
    std::vector<MeasuredPair> close;
    for (const auto& [w, p] : close_pairs(result)) {
        weight += w;
        close.push_back(p);
    }
    if (weight >= 1.0) {
        name_reasons(RepeatEvidence::ClosePairs, std::move(close));
        return out;
    }
    if (!single) return std::nullopt;
    name_reasons(RepeatEvidence::Misplaced, std::move(single->links));
    return out;
}

bool placement_in_doubt(const stitch::StitchResult& result, std::span<const std::filesystem::path> photos) {
    return folded_placement(result, photos).has_value();
}

namespace {

// The numbers of the views whose report has `flag` set.
std::vector<std::size_t> views_with(std::span<const stitch::ViewReport> reports, bool stitch::ViewReport::*flag) {
    std::vector<std::size_t> views;
    for (std::size_t i = 0; i < reports.size(); ++i)
        if (reports[i].*flag) views.push_back(i);
    return views;
}

}  // namespace

std::optional<AssumedTilt> assumed_tilts(std::span<const stitch::ViewReport> reports) {
    AssumedTilt out{views_with(reports, &stitch::ViewReport::tilt_assumed)};
    if (out.views.empty()) return std::nullopt;
    return out;
}

const char* const kBellyFootReason =
    "was read from a foot ellipse at or just below the widest part of the vessel, where the underside of a belly "
    "looks the same, and is uncertain";

std::optional<UncertainTilt> uncertain_tilts(std::span<const stitch::ViewReport> reports) {
    UncertainTilt out{views_with(reports, &stitch::ViewReport::tilt_uncertain)};
    if (out.views.empty()) return std::nullopt;
    return out;
}

namespace {

// A focal length the stitch measured itself: only a view whose focal
// length nothing gave (no EXIF, no --focal, no override) gets these.
bool measured_by_stitch(const stitch::ViewReport& r) {
    return r.azimuth_deg && (r.focal_source == FocalSource::Joint || r.focal_source == FocalSource::Loop);
}

}  // namespace

std::optional<UncertainFocal> uncertain_focal(const stitch::StitchResult& result, std::size_t reference) {
    // A closed loop ties the views' spacing round the whole vessel, which
    // pins the focal length; an open chain of views, however many, bends
    // to fit another one as well.
    if (result.loop_error_deg) return std::nullopt;
    const auto& reports = result.reports;
    if (reference < reports.size() && measured_by_stitch(reports[reference]))
        return UncertainFocal{reports[reference].focal_35mm};
    for (const stitch::ViewReport& r : reports)
        if (measured_by_stitch(r)) return UncertainFocal{r.focal_35mm};
    return std::nullopt;
}

std::vector<StitchWarning> stitch_warnings(const stitch::StitchResult& result,
                                           std::span<const std::filesystem::path> photos, std::size_t reference,
                                           double max_view_angle) {
    std::vector<StitchWarning> warnings;
    if (auto unplaced = unplaced_views(result.reports, reference)) {
        if (max_view_angle < StitchOptions{}.max_view_angle) unplaced->small_angle_deg = max_view_angle;
        warnings.emplace_back(std::move(*unplaced));
    }
    if (auto folded = folded_placement(result, photos)) warnings.emplace_back(std::move(*folded));
    if (auto assumed = assumed_tilts(result.reports)) warnings.emplace_back(std::move(*assumed));
    if (auto uncertain = uncertain_tilts(result.reports)) warnings.emplace_back(std::move(*uncertain));
    if (auto focal = uncertain_focal(result, reference)) warnings.emplace_back(*focal);
    return warnings;
}

std::string folded_what(const FoldedPlacement& w,
                        const std::function<std::string(const std::vector<std::size_t>&)>& name) {
    if (!w.piles.empty()) {
        std::vector<std::string> piles;
        for (const PiledViews& pile : w.piles)
            piles.push_back(name(pile.views) + " at " + text::fixed_signed(pile.azimuth_deg, 1) + "°");
        return "different photographs were placed at one azimuth, " + join(piles, "; ");
    }
    std::vector<std::size_t> all(w.views);
    for (std::size_t i = 0; i < w.views; ++i) all[i] = i;
    return fmt::format("all {} placed {} lie within {}° of one another and cover {} % of the circumference", w.views,
                       name(all), text::fixed(w.spread_deg, 0), text::fixed(w.coverage * 100.0, 0));
}

std::string repeat_what(const FoldedPlacement& w,
                        const std::function<std::string(const std::vector<std::size_t>&)>& name,
                        const std::string& views) {
    const std::size_t n = w.pairs;
    // The views the links single out, and by how much they may stand off.
    std::string singled;
    if (!w.misplaced.empty()) {
        const bool one = w.misplaced.size() == 1;
        singled = fmt::format("{} may stand {}° off, which every link found between {} and the other {} but the one "
                              "that placed {} says",
                              name(w.misplaced), text::fixed(w.off_deg.value_or(0.0), 0), one ? "it" : "them", views,
                              one ? "it" : "them");
    }
    std::string lead;
    switch (w.evidence.value_or(RepeatEvidence::Misplaced)) {
    case RepeatEvidence::Misplaced:
        lead = singled;
        singled.clear();
        break;
    case RepeatEvidence::OpenRing:
        lead = fmt::format("its ring does not close, and {} link{} found between its {} contradict{} it", n,
                           n == 1 ? "" : "s", views, n == 1 ? "s" : "");
        break;
    case RepeatEvidence::StrongLinks:
        lead = fmt::format("its ring closes, but {} links with many times the matches of the links that place their "
                           "{} apart contradict it",
                           n, views);
        break;
    case RepeatEvidence::ClosePairs:
        lead = fmt::format("{} pair{} of {} placed so close that they show most of the same side do{} not match there",
                           n, n == 1 ? "" : "s", views, n == 1 ? "es" : "");
        break;
    }
    std::vector<std::string> reasons;
    for (const MeasuredPair& p : w.reasons) {
        std::string r = fmt::format("{}: placed {}° apart, ", name({p.i, p.j}), text::fixed_signed(p.placed_deg, 1));
        if (!p.link_deg) {
            r += "not matched";
        } else {
            r += fmt::format("{} matches say {}°", p.matches, text::fixed_signed(*p.link_deg, 1));
            if (p.placing_matches) r += fmt::format(" where the links that place them hold {}", *p.placing_matches);
        }
        reasons.push_back(std::move(r));
    }
    std::string out = lead + ": " + join(reasons, "; ");
    if (n > w.reasons.size()) out += fmt::format("; and {} more", n - w.reasons.size());
    if (!singled.empty()) out += "; of its " + views + ", " + singled;
    return out;
}

bool may_stand_a_repeat_off(const FoldedPlacement& w) { return w.piles.empty() && w.views == 0; }

namespace {

std::string unplaced_text(const UnplacedViews& w, std::span<const std::filesystem::path> photos) {
    const std::string text = fmt::format("only {} of {} views were placed; ", w.placed, w.views);
    if (w.small_angle_deg)
        return text + fmt::format("--max-view-angle {}° keeps too little of each view to match the views by; give a "
                                  "larger angle ({}° by default)",
                                  text::message_number(*w.small_angle_deg),
                                  text::message_number(StitchOptions{}.max_view_angle));
    if (!w.other_reference) return text + "no other reference ties more photographs together by reliable matches";
    return text + fmt::format("{} is tied by reliable matches to {} other photograph{}: try --reference {}",
                              photo_name(photos, *w.other_reference), w.tied_others, w.tied_others == 1 ? "" : "s",
                              *w.other_reference);
}

// "views 0 and 3", without their files.
std::string view_numbers(const std::vector<std::size_t>& views) {
    std::vector<std::string> numbers;
    for (std::size_t v : views) numbers.push_back(std::to_string(v));
    return fmt::format("view{} {}", views.size() == 1 ? "" : "s", listed(numbers));
}

// "views 1 and 2 (b.jpg, c.jpg)": every view with its photograph, so that
// the views of a subset can be found among the photographs; by file name
// alone, unless two photographs share one (rings in folders of their own),
// then as given.
std::string views_and_files(const std::vector<std::size_t>& views, std::span<const std::filesystem::path> photos) {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& p : photos) files.push_back(p.filename());
    std::sort(files.begin(), files.end());
    const bool shared = std::adjacent_find(files.begin(), files.end()) != files.end();
    std::vector<std::string> names;
    for (std::size_t v : views)
        names.push_back(v < photos.size() ? text::utf8_lossy((shared ? photos[v] : photos[v].filename()).string())
                                          : fmt::format("view {}", v));
    return fmt::format("{} ({})", view_numbers(views), join(names, ", "));
}

std::string folded_text(const FoldedPlacement& w, std::span<const std::filesystem::path> photos) {
    if (may_stand_a_repeat_off(w))
        return "the placement may stand a repeat of the pattern off: " +
               repeat_what(
                   w, [&](const std::vector<std::size_t>& views) { return views_and_files(views, photos); },
                   "views") +
               "; see them with --views, or give as --reference a view of a side without the pattern";
    const std::string what =
        folded_what(w, [&](const std::vector<std::size_t>& views) { return views_text(views, photos); });
    return "the placement looks folded onto itself: " + what +
           ". A pattern that repeats round the vessel matches views whole repeats apart; try more photographs "
           "taken closer together, a --reference whose photograph shows a side without the repeating pattern, "
           "or --views to look at each view's unrolling (mask files do not help here)";
}

// "view 0 (a.jpg), view 2 (c.jpg) and view 3 (d.jpg)".
std::string each_view_named(const std::vector<std::size_t>& views, std::span<const std::filesystem::path> photos) {
    std::vector<std::string> named;
    for (std::size_t i : views)
        named.push_back(i < photos.size() ? fmt::format("view {} ({})", i, photos[i].string())
                                          : fmt::format("view {}", i));
    return listed(named);
}

std::string assumed_tilt_text(const AssumedTilt& w, std::span<const std::filesystem::path> photos) {
    return fmt::format("the camera tilt of {} was not measured and 0° was assumed; give it with --tilt",
                       each_view_named(w.views, photos));
}

std::string uncertain_tilt_text(const UncertainTilt& w, std::span<const std::filesystem::path> photos) {
    return fmt::format("the camera tilt of {} {}; give it with --tilt", each_view_named(w.views, photos),
                       kBellyFootReason);
}

std::string uncertain_focal_text(const UncertainFocal& w) {
    return fmt::format("the focal length {} was estimated from views that do not close their loop round the "
                       "vessel and is uncertain; give the lens's focal length with --focal (35 mm equivalent)",
                       focal_text(w.focal_35mm));
}

}  // namespace

std::string warning_text(const StitchWarning& warning, std::span<const std::filesystem::path> photos) {
    return std::visit(
        [&](const auto& w) -> std::string {
            using Kind = std::decay_t<decltype(w)>;
            if constexpr (std::is_same_v<Kind, UnplacedViews>) return unplaced_text(w, photos);
            else if constexpr (std::is_same_v<Kind, FoldedPlacement>) return folded_text(w, photos);
            else if constexpr (std::is_same_v<Kind, AssumedTilt>) return assumed_tilt_text(w, photos);
            else if constexpr (std::is_same_v<Kind, UncertainTilt>) return uncertain_tilt_text(w, photos);
            else return uncertain_focal_text(w);
        },
        warning);
}

std::optional<std::string> unplaced_warning(std::span<const stitch::ViewReport> reports,
                                            std::span<const std::filesystem::path> photos, std::size_t reference) {
    if (auto w = unplaced_views(reports, reference)) return unplaced_text(*w, photos);
    return std::nullopt;
}

std::optional<std::string> folded_warning(const stitch::StitchResult& result,
                                          std::span<const std::filesystem::path> photos) {
    if (auto w = folded_placement(result, photos)) return folded_text(*w, photos);
    return std::nullopt;
}

std::optional<std::string> assumed_tilt_warning(std::span<const stitch::ViewReport> reports,
                                                std::span<const std::filesystem::path> photos) {
    if (auto w = assumed_tilts(reports)) return assumed_tilt_text(*w, photos);
    return std::nullopt;
}

std::vector<std::string> result_warnings(const stitch::StitchResult& result,
                                         std::span<const std::filesystem::path> photos, std::size_t reference,
                                         double max_view_angle) {
    std::vector<std::string> texts;
    for (const StitchWarning& w : stitch_warnings(result, photos, reference, max_view_angle))
        texts.push_back(warning_text(w, photos));
    return texts;
}

std::optional<EmptyStitch> empty_stitch(const stitch::StitchResult& result, double max_view_angle) {
    if (result.coverage >= 0.005) return std::nullopt;
    EmptyStitch out{.small_angle_deg = std::nullopt, .default_angle_deg = StitchOptions{}.max_view_angle};
    if (max_view_angle < out.default_angle_deg) out.small_angle_deg = max_view_angle;
    return out;
}

std::string empty_stitch_text(const EmptyStitch& empty) {
    if (empty.small_angle_deg)
        return fmt::format("the stitch covers none of the circumference: --max-view-angle {}° keeps too little of "
                           "each view; give a larger angle ({}° by default)",
                           text::message_number(*empty.small_angle_deg),
                           text::message_number(empty.default_angle_deg));
    return "the stitch covers none of the circumference: no placed view supplies any pixel of the unrolling";
}

std::filesystem::path numbered_output(bool several, const std::filesystem::path& path, std::size_t i) {
    if (!several) return path;
    const std::string stem = file_stem(path).value_or("");
    std::string extension = text::utf8_lossy(path.extension().string());
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    if (extension.empty()) extension = "png";
    return parent_folder(path) / fmt::format("{}_{}.{}", stem, i + 1, extension);
}

std::vector<std::string> preview_lines(const stitch::ViewPreview& p) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("axis from ({}, {}) to ({}, {}) in the photograph, roll {}°", text::fixed(p.axis.a.x, 1),
                                text::fixed(p.axis.a.y, 1), text::fixed(p.axis.b.x, 1), text::fixed(p.axis.b.y, 1),
                                text::fixed_signed(p.axis_deg, 2)));
    lines.push_back(fmt::format("camera tilt {}° (positive = looking down), focal length {} ({})",
                                text::fixed_signed(p.tilt_deg, 2), focal_text(p.focal_35mm), debug(p.focal_source)));
    for (const auto& [name, cap] : {std::pair{"rim", p.rim}, std::pair{"foot", p.foot}}) {
        if (cap) {
            lines.push_back(fmt::format("{} ellipse: centre row {}, semi-axes {} × {}", name, text::fixed(cap->yc, 1),
                                        text::fixed(cap->a, 1), text::fixed(cap->b, 1)));
        } else {
            lines.push_back(fmt::format("{} ellipse: not found", name));
        }
    }
    std::size_t handle_pixels = 0;
    for (std::uint8_t b : p.handle_flags) handle_pixels += b;
    lines.push_back(fmt::format("handles: {}, {} pixels", debug(p.handles), handle_pixels));
    return lines;
}

Texture proxy_overlay(const stitch::ViewPreview& p) {
    Texture out = p.photo;
    const std::size_t w = out.width, h = out.height;
    const auto mark = [&](double x, double y, std::array<std::uint8_t, 3> c) {
        const auto col = overlay_pixel(x, w), row = overlay_pixel(y, h);
        if (!col || !row) return;
        std::uint8_t* px = out.pixel(*col, *row);
        px[0] = c[0];
        px[1] = c[1];
        px[2] = c[2];
    };
    // Handles: a diagonal hatching over the handle pixels.
    const std::size_t flags = std::min(p.handle_flags.size(), w * h);
    for (std::size_t k = 0; k < flags; ++k) {
        const std::size_t r = k / w, c = k % w;
        if (p.handle_flags[k] != 0 && (c + r) % 3 == 0)
            mark(static_cast<double>(c), static_cast<double>(r), {220, 40, 40});
    }
    // The axis column and the camera height row, a quarter pixel apart.
    const double a = p.axis_x;
    if (a >= 0.0)
        for (std::size_t t = 0; t < 4 * h; ++t) mark(a, static_cast<double>(t) / 4.0, {240, 140, 20});
    if (p.cy >= 0.0)
        for (std::size_t t = 0; t < 4 * w; ++t) mark(static_cast<double>(t) / 4.0, p.cy, {240, 140, 20});
    // The outline, each side at its distance from the axis.
    for (std::size_t k = 0; k < p.outline.size(); ++k) {
        const double row = static_cast<double>(p.outline_row0 + k);
        mark(a - p.outline[k].first, row, {40, 90, 230});
        mark(a + p.outline[k].second, row, {40, 90, 230});
    }
    for (const auto& cap : {p.rim, p.foot}) {
        if (!cap) continue;
        for (int k = 0; k < 2000; ++k) {
            const double theta = static_cast<double>(k) / 2000.0 * 2.0 * std::numbers::pi;
            mark(a + cap->a * std::cos(theta), cap->yc + cap->b * std::sin(theta), {30, 180, 60});
        }
    }
    return out;
}

}  // namespace ostrel::cli
