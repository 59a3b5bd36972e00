// Angular placement: a spanning tree of views grown from the best-supported
// pair, each step adding the view whose proposed angle agrees best with all
// its placed neighbours; then one edge per candidate pair and the measures of
// how well the non-tree edges close the loop around the vessel.

#include <cmath>
#include <cstdlib>
#include <limits>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/stitch/placement.hpp"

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

// How well the angle `a` of unplaced view n agrees with all its placed
// neighbours: per pair joining n to a placed view, the best candidate's
// agreement (a 3° Gaussian) times its inliers and density.
double proposal_support(std::span<const CandidatePair> pairs, const Growth& g, std::size_t n, double a) {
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
            const double s = std::exp(-0.5 * (x * x)) * static_cast<double>(c.inliers.size()) * c.density;
            if (s > best) best = s;
        }
        support += std::max(0.0, best);
    }
    return support;
}

struct Proposal {
    double support;
    std::size_t placed;    // P
    std::size_t unplaced;  // N
    double angle;          // a, not yet wrapped
    std::size_t inliers;
};

// Adds one view a step until no candidate pair has exactly one placed view.
void grow(std::span<const CandidatePair> pairs, Growth& g) {
    for (;;) {
        std::optional<Proposal> best;
        for (const CandidatePair& p : pairs) {
            const bool pi = g.angle[p.i].has_value(), pj = g.angle[p.j].has_value();
            if (pi == pj) continue;
            const std::size_t from = pi ? p.i : p.j;
            const std::size_t to = pi ? p.j : p.i;
            for (const OffsetCandidate& c : p.candidates) {
                const double a = pi ? *g.angle[from] + c.offset : *g.angle[from] - c.offset;
                const double support = proposal_support(pairs, g, to, a);
                if (!best || support > best->support) best = Proposal{support, from, to, a, c.inliers.size()};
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

bool is_tree_link(const Growth& g, std::size_t i, std::size_t j) {
    return (g.link[j] && g.link[j]->first == i) || (g.link[i] && g.link[i]->first == j);
}

// Loop error and loop cost from the non-tree edges with at least 2g inliers.
void measure_loop(Placement& out, const Growth& g, std::size_t min_inliers) {
    std::size_t used = 0, placed = 0, loops = 0;
    for (const auto& a : g.angle)
        if (a) ++placed;
    double closing_agreement = 0.0, closing_weight = 0.0, squares = 0.0;
    std::size_t closing = 0, small = 0;
    for (const PlacementEdge& e : out.edges) {
        if (!g.angle[e.i] || !g.angle[e.j]) continue;
        ++used;
        if (is_tree_link(g, e.i, e.j) || e.inliers.size() < 2 * min_inliers) continue;
        ++loops;
        const double r = wrap_angle(*g.angle[e.j] - *g.angle[e.i] - e.offset);
        const double w = static_cast<double>(e.inliers.size());
        if (std::fabs(g.unwrapped[e.j] - g.unwrapped[e.i] - e.offset) > kPi) {
            const double x = r / (5.0 * kRadiansPerDegree);
            closing_agreement += w * std::exp(-0.5 * (x * x));
            closing_weight += w;
            ++closing;
        }
        if (std::fabs(r) < 10.0 * kRadiansPerDegree) {
            squares += r * r;
            ++small;
        }
    }
    if (used < placed || loops == 0) return;
    if (closing > 0) out.loop_cost = 1.0 - closing_agreement / closing_weight;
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
    grow(pairs, g);
    reroot(g, reference);

    Placement out;
    out.edges.reserve(pairs.size());
    for (const CandidatePair& p : pairs) {
        const OffsetCandidate& c = chosen_candidate(p, g);
        out.edges.push_back({p.i, p.j, c.offset, c.inliers});
    }
    measure_loop(out, g, min_inliers);
    out.angles = g.angle;
    out.links = g.link;
    out.heights.assign(views, {1.0, 0.0});
    return out;
}

Placement place(std::span<const std::vector<Feature>> features, const PairMatches& pairs, std::size_t reference,
                std::size_t min_inliers) {
    const bool debug = std::getenv("OSTREL_STITCH_DEBUG2") != nullptr;
    const std::vector<CandidatePair> candidates = offset_candidates(features, pairs, min_inliers, debug);
    return place_candidates(features.size(), candidates, reference, min_inliers);
}

}  // namespace ostrel::stitch
