// Angular placement: a spanning tree of views grown from the best-supported
// pair, each step adding the view whose proposed angle agrees best with all
// its placed neighbours; then one edge per candidate pair and the measures of
// how well the non-tree edges close the loop around the vessel. When links
// contradict the grown angles, the views are grown again with the overlaps
// of placed views weighed first, so that a pattern repeating round the
// vessel cannot pull views onto the sides of others they do not match.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/stitch/detail/placement.hpp"

namespace ostrel::stitch {

namespace {

using Link = std::pair<std::size_t, std::size_t>;

// The views tied to the reference through candidate pairs.
std::vector<bool> reference_component(std::size_t views, std::span<const CandidatePair> pairs,
                                      std::size_t reference) {
    std::vector<bool> in(views, false);
    in[reference] = true;
    for (bool added = true; added;) {
        added = false;
        for (const CandidatePair& p : pairs) {
            if (in[p.i] == in[p.j]) continue;
            in[in[p.i] ? p.j : p.i] = true;
            added = true;
        }
    }
    return in;
}

// The tree's root: the first view of the pair (first view in the component)
// whose first candidate has the most inliers, the later pair on ties.
std::size_t placement_root(std::span<const CandidatePair> pairs, const std::vector<bool>& component,
                           std::size_t reference) {
    std::optional<std::size_t> best;
    std::size_t most = 0;
    for (const CandidatePair& p : pairs) {
        if (!component[p.i]) continue;
        const std::size_t n = p.candidates.front().inliers.size();
        if (!best || n >= most) {
            best = p.i;
            most = n;
        }
    }
    return best.value_or(reference);
}

// Working state of the growth.
struct Growth {
    std::vector<std::optional<double>> angle;
    std::vector<double> unwrapped;
    std::vector<std::optional<Link>> link;
};

// The share of a candidate's support that a growth weighing the overlaps
// counts: views closer than kOverlapDeg share most of what they show and
// match far more than views a neighbour's step apart, so a candidate that
// puts them so close with no more matches than a neighbour's is what a
// pattern repeating round the vessel gives; its support shrinks with its
// offset.
double overlap_weight(double offset) {
    return std::min(1.0, std::fabs(wrap_angle(offset)) / (kOverlapDeg * kRadiansPerDegree));
}

// How well the angle `a` of unplaced view n agrees with all its placed
// neighbours: per pair joining n to a placed view, the best candidate's
// agreement (a 3° Gaussian) times its inliers and density, and with
// `weigh_overlap` times its overlap weight.
double proposal_support(std::span<const CandidatePair> pairs, const Growth& g, std::size_t n, double a,
                        bool weigh_overlap = false) {
    const double width = 3.0 * kRadiansPerDegree;
    double support = 0.0;
    for (const CandidatePair& p : pairs) {
        std::size_t q;
        double sigma;
        if (p.i == n) {
            q = p.j;
            sigma = 1.0;
        } else if (p.j == n) {
            q = p.i;
            sigma = -1.0;
        } else {
            continue;
        }
        if (!g.angle[q]) continue;
        double best = -std::numeric_limits<double>::infinity();
        for (const OffsetCandidate& c : p.candidates) {
            const double x = wrap_angle(sigma * (*g.angle[q] - a) - c.offset) / width;
            double s = std::exp(-0.5 * (x * x)) * static_cast<double>(c.inliers.size()) * c.density;
            if (weigh_overlap) s *= overlap_weight(c.offset);
            if (s > best) best = s;
        }
        support += std::max(0.0, best);
    }
    return support;
}

// Whether a candidate of the pair lies within kLinkAgreementDeg of
// `offset` (angle of the pair's second view minus its first).
bool pair_agrees(const CandidatePair& p, double offset) {
    return std::any_of(p.candidates.begin(), p.candidates.end(), [&](const OffsetCandidate& c) {
        return std::fabs(wrap_angle(offset - c.offset)) < kLinkAgreementDeg * kRadiansPerDegree;
    });
}

// Per pair of views, the index of its candidate pair (the first one when a
// pair of views appears twice), or none.
class PairIndex {
public:
    PairIndex(std::size_t views, std::span<const CandidatePair> pairs)
        : views_(views), index_(views * views, kNone) {
        for (std::size_t k = 0; k < pairs.size(); ++k)
            if (index_[pairs[k].i * views + pairs[k].j] == kNone) index_[pairs[k].i * views + pairs[k].j] = k;
    }
    // The candidate pair of views a and b (in either order) and whether
    // it names them in that order.
    std::optional<std::pair<std::size_t, bool>> find(std::size_t a, std::size_t b) const {
        if (index_[a * views_ + b] != kNone) return std::pair{index_[a * views_ + b], true};
        if (index_[b * views_ + a] != kNone) return std::pair{index_[b * views_ + a], false};
        return std::nullopt;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t views_;
    std::vector<std::size_t> index_;
};

// Whether view a at angle `at_a` and view b at `at_b` overlap so much
// that they should be matched, yet no link between them agrees.
bool overlap_conflict(std::span<const CandidatePair> pairs, const PairIndex& index, std::size_t a, double at_a,
                      std::size_t b, double at_b) {
    if (a == b || !(std::fabs(wrap_angle(at_b - at_a)) < kOverlapDeg * kRadiansPerDegree)) return false;
    const auto found = index.find(a, b);
    if (!found) return true;
    const double offset = found->second ? at_b - at_a : at_a - at_b;
    return !pair_agrees(pairs[found->first], offset);
}

// The overlap conflicts that placing view n at angle a adds.
std::size_t conflicts_of(std::span<const CandidatePair> pairs, const PairIndex& index, const Growth& g,
                         std::size_t n, double a) {
    std::size_t count = 0;
    for (std::size_t q = 0; q < g.angle.size(); ++q)
        if (g.angle[q] && overlap_conflict(pairs, index, n, a, q, *g.angle[q])) ++count;
    return count;
}

struct Proposal {
    std::size_t conflicts;  // with the overlaps only
    double support;
    std::size_t placed;    // P
    std::size_t unplaced;  // N
    double angle;          // a, not yet wrapped
    std::size_t inliers;
};

// Adds one view a step until no candidate pair has exactly one placed view.
// With `overlaps`, a proposal that puts the view onto the side of a placed
// view it does not agree with (an overlap conflict) ranks below every
// proposal with fewer such conflicts, whatever its support, and supports
// are weighed by the overlaps they imply.
void grow(std::span<const CandidatePair> pairs, Growth& g, const PairIndex* overlaps = nullptr) {
    for (;;) {
        std::optional<Proposal> best;
        for (const CandidatePair& p : pairs) {
            const bool pi = g.angle[p.i].has_value(), pj = g.angle[p.j].has_value();
            if (pi == pj) continue;
            const std::size_t from = pi ? p.i : p.j;
            const std::size_t to = pi ? p.j : p.i;
            for (const OffsetCandidate& c : p.candidates) {
                const double a = pi ? *g.angle[from] + c.offset : *g.angle[from] - c.offset;
                const double support = proposal_support(pairs, g, to, a, overlaps != nullptr);
                const std::size_t conflicts = overlaps ? conflicts_of(pairs, *overlaps, g, to, a) : 0;
                const bool better = !best || conflicts < best->conflicts ||
                                    (conflicts == best->conflicts && support > best->support);
                if (better) best = Proposal{conflicts, support, from, to, a, c.inliers.size()};
            }
        }
        if (!best) return;
        const double at = *g.angle[best->placed];
        g.angle[best->unplaced] = wrap_angle(best->angle);
        g.unwrapped[best->unplaced] = g.unwrapped[best->placed] + (best->angle - at);
        g.link[best->unplaced] = Link{best->placed, best->inliers};
    }
}

// Makes the reference the tree's root: the links on the path from the
// reference to the old root point the other way, each carrying the inliers of
// its edge; then every angle is taken relative to the reference.
void reroot(Growth& g, std::size_t reference) {
    if (g.link[reference]) {
        std::vector<std::optional<Link>> old = g.link;
        g.link[reference].reset();
        std::size_t child = reference;
        while (old[child]) {
            const auto [parent, inliers] = *old[child];
            g.link[parent] = Link{child, inliers};
            child = parent;
        }
    }
    const double base = *g.angle[reference];
    for (auto& a : g.angle)
        if (a) a = wrap_angle(*a - base);
}

// The candidate that agrees with the placement: within 10° of the placed
// angles, the most inliers (the later one on ties); else the first.
const OffsetCandidate& chosen_candidate(const CandidatePair& p, const Growth& g) {
    const std::vector<OffsetCandidate>& cs = p.candidates;
    if (!g.angle[p.i] || !g.angle[p.j]) return cs.front();
    const OffsetCandidate* best = nullptr;
    for (const OffsetCandidate& c : cs) {
        if (std::fabs(wrap_angle(*g.angle[p.j] - *g.angle[p.i] - c.offset)) >= 10.0 * kRadiansPerDegree) continue;
        if (!best || c.inliers.size() >= best->inliers.size()) best = &c;
    }
    return best ? *best : cs.front();
}

// Whether some candidate pair with both views placed has no candidate
// that agrees with their angles.
bool links_disagree(std::span<const CandidatePair> pairs, const Growth& g) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const CandidatePair& p) {
        return g.angle[p.i] && g.angle[p.j] && !pair_agrees(p, *g.angle[p.j] - *g.angle[p.i]);
    });
}

// The overlap conflicts among all placed views.
std::size_t overlap_conflicts(std::span<const CandidatePair> pairs, const PairIndex& index, const Growth& g) {
    std::size_t count = 0;
    for (std::size_t a = 0; a < g.angle.size(); ++a)
        for (std::size_t b = a + 1; b < g.angle.size(); ++b)
            if (g.angle[a] && g.angle[b] && overlap_conflict(pairs, index, a, *g.angle[a], b, *g.angle[b])) ++count;
    return count;
}

// How well a whole placement agrees with its links, weighing the overlaps:
// per pair with both views placed, its best candidate's agreement (a 3°
// Gaussian) times its inliers, density and overlap weight.
double placement_support(std::span<const CandidatePair> pairs, const Growth& g) {
    const double width = 3.0 * kRadiansPerDegree;
    double support = 0.0;
    for (const CandidatePair& p : pairs) {
        if (!g.angle[p.i] || !g.angle[p.j]) continue;
        double best = 0.0;
        for (const OffsetCandidate& c : p.candidates) {
            const double x = wrap_angle(*g.angle[p.j] - *g.angle[p.i] - c.offset) / width;
            best = std::max(best, std::exp(-0.5 * (x * x)) * static_cast<double>(c.inliers.size()) * c.density *
                                      overlap_weight(c.offset));
        }
        support += best;
    }
    return support;
}

// Whether placement h stands better than g: fewer overlap conflicts, or as
// many and more support weighed by the overlaps.
bool stands_better(std::span<const CandidatePair> pairs, const PairIndex& index, const Growth& h, const Growth& g) {
    const std::size_t ch = overlap_conflicts(pairs, index, h), cg = overlap_conflicts(pairs, index, g);
    if (ch != cg) return ch < cg;
    return placement_support(pairs, h) > placement_support(pairs, g);
}

bool is_tree_link(const Growth& g, std::size_t i, std::size_t j) {
    return (g.link[j] && g.link[j]->first == i) || (g.link[i] && g.link[i]->first == j);
}

// Loop error and loop cost from the non-tree edges with at least
// `loop_inliers` inliers.
void measure_loop(Placement& out, const Growth& g, std::size_t loop_inliers) {
    std::size_t used = 0, placed = 0, loops = 0;
    for (const auto& a : g.angle)
        if (a) ++placed;
    double closing_agreement = 0.0, closing_weight = 0.0, squares = 0.0;
    std::size_t closing = 0, small = 0;
    bool meets = false;
    for (const PlacementEdge& e : out.edges) {
        if (!g.angle[e.i] || !g.angle[e.j]) continue;
        ++used;
        if (is_tree_link(g, e.i, e.j) || e.inliers.size() < loop_inliers) continue;
        ++loops;
        const double r = wrap_angle(*g.angle[e.j] - *g.angle[e.i] - e.offset);
        const double w = static_cast<double>(e.inliers.size());
        if (std::fabs(g.unwrapped[e.j] - g.unwrapped[e.i] - e.offset) > kPi) {
            const double x = r / (5.0 * kRadiansPerDegree);
            closing_agreement += w * std::exp(-0.5 * (x * x));
            closing_weight += w;
            ++closing;
            meets = meets || std::fabs(r) < kLinkAgreementDeg * kRadiansPerDegree;
        }
        if (std::fabs(r) < 10.0 * kRadiansPerDegree) {
            squares += r * r;
            ++small;
        }
    }
    if (used < placed || loops == 0) return;
    if (closing > 0) out.loop_cost = 1.0 - closing_agreement / closing_weight;
    out.ring_closed = meets;
    if (small > 0) out.loop_error = std::sqrt(squares / static_cast<double>(small));
}

}  // namespace

Placement place_candidates(std::size_t views, std::span<const CandidatePair> pairs, std::size_t reference,
                           std::size_t min_inliers) {
    if (reference >= views) invariant_failed("placement reference outside the views");
    for (const CandidatePair& p : pairs)
        if (p.i >= views || p.j >= views || p.candidates.empty())
            invariant_failed("candidate pair names a missing view or has no candidate");

    Growth g{std::vector<std::optional<double>>(views), std::vector<double>(views, 0.0),
             std::vector<std::optional<Link>>(views)};
    const std::size_t root = placement_root(pairs, reference_component(views, pairs, reference), reference);
    g.angle[root] = 0.0;
    const Growth start = g;
    grow(pairs, g);
    // Links that contradict the grown angles: the growth may have followed
    // links that match a repeating pattern a repeat away from the truth.
    // The views are grown again from the same root with the overlaps
    // weighed first, and that placement is kept when it puts fewer views
    // onto sides they do not match.
    bool regrown = false;
    if (links_disagree(pairs, g)) {
        const PairIndex index(views, pairs);
        Growth h = start;
        grow(pairs, h, &index);
        if (stands_better(pairs, index, h, g)) {
            g = std::move(h);
            regrown = true;
        }
    }
    reroot(g, reference);

    Placement out;
    out.edges.reserve(pairs.size());
    for (const CandidatePair& p : pairs) {
        const OffsetCandidate& c = chosen_candidate(p, g);
        out.edges.push_back({p.i, p.j, c.offset, c.inliers});
    }
    // The regrown placement's loops are measured with every link that was
    // accepted: the strong links it would otherwise need are the ones that
    // matched a repeating pattern, and without its weaker links the ring
    // of views would go unclosed and unrelaxed.
    measure_loop(out, g, regrown ? min_inliers : 2 * min_inliers);
    out.angles = g.angle;
    out.links = g.link;
    out.heights.assign(views, {1.0, 0.0});
    return out;
}

Placement place(std::span<const std::vector<Feature>> features, const PairMatches& pairs, std::size_t reference,
                std::size_t min_inliers, bool debug) {
    const std::vector<CandidatePair> candidates = offset_candidates(features, pairs, min_inliers, debug);
    return place_candidates(features.size(), candidates, reference, min_inliers);
}

}  // namespace ostrel::stitch
