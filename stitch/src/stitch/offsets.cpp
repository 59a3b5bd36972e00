// Offset candidates of a matched pair of views: every match implies an angle
// between the two views; the strongest clusters of these angles are found by
// voting, cleaned with the height relation between the views, and kept when
// their matches are numerous, dense in the views' overlap and spread out.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/stitch/placement.hpp"

namespace ostrel::stitch {

namespace {

// A match that may vote: its implied offset and the match.
struct KeptOffset {
    double offset;
    FeatureMatch match;
};

// The offsets implied by the matches, without matches of one position in
// both views (the same spot seen twice, not a surface point), near-zero
// offsets at the same height, and matches whose heights differ too much.
std::vector<KeptOffset> match_offsets(const std::vector<Feature>& fi, const std::vector<Feature>& fj,
                                      const std::vector<FeatureMatch>& matches) {
    std::vector<KeptOffset> kept;
    kept.reserve(matches.size());
    for (const FeatureMatch& m : matches) {
        if (m.first >= fi.size() || m.second >= fj.size()) invariant_failed("feature index outside its view");
        const Feature& a = fi[m.first];
        const Feature& b = fj[m.second];
        if (std::fabs(a.x - b.x) < 3.0 && std::fabs(a.y - b.y) < 3.0) continue;
        if (!std::isfinite(a.theta) || !std::isfinite(b.theta)) continue;
        const double o = wrap_angle(a.theta - b.theta);
        const double dt = std::fabs(a.t - b.t);
        if (std::fabs(o) < 1.0 * kRadiansPerDegree && dt < 0.01) continue;
        if (dt < 0.15) kept.push_back({o, m});
    }
    return kept;
}

// Number of kept offsets within 2.5° of kept[k], or -1 when kept[k] lies
// within 7.5° of an offset picked in an earlier round. Each offset's count is
// independent of the others, so they are counted in parallel.
std::vector<long> count_votes(const std::vector<KeptOffset>& kept, const std::vector<double>& picked) {
    std::vector<long> votes(kept.size(), 0);
    const double window = 2.5 * kRadiansPerDegree;
    const double block = 7.5 * kRadiansPerDegree;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kept.size(), 32),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t k = r.begin(); k != r.end(); ++k) {
                              const double o = kept[k].offset;
                              const bool blocked = std::any_of(picked.begin(), picked.end(), [&](double p) {
                                  return std::fabs(wrap_angle(o - p)) < block;
                              });
                              if (blocked) {
                                  votes[k] = -1;
                                  continue;
                              }
                              long n = 0;
                              for (const KeptOffset& other : kept)
                                  if (std::fabs(wrap_angle(other.offset - o)) < window) ++n;
                              votes[k] = n;
                          }
                      });
    return votes;
}

// One cluster's candidate before the pair score: refined offset and inliers.
struct Cluster {
    double offset;
    std::vector<FeatureMatch> inliers;
};

// Keeps the voters that follow the height line v = s·u + c between the two
// views (slope 1 when the heights hardly vary, else the fitted slope held to
// [0.9, 1.1]) and moves the offset to the inliers' mean.
std::optional<Cluster> refine_cluster(const std::vector<Feature>& fi, const std::vector<Feature>& fj, double o,
                                      const std::vector<FeatureMatch>& voters) {
    const double n = static_cast<double>(voters.size());
    double su = 0.0, sv = 0.0;
    for (const FeatureMatch& m : voters) {
        su += fi[m.first].t;
        sv += fj[m.second].t;
    }
    const double mu = su / n, mv = sv / n;
    double var = 0.0, cov = 0.0;
    for (const FeatureMatch& m : voters) {
        const double du = fi[m.first].t - mu;
        var += du * du;
        cov += du * (fj[m.second].t - mv);
    }
    const double s = var / n <= 0.01 ? 1.0 : std::clamp(cov / var, 0.9, 1.1);
    const double c = mv - s * mu;
    Cluster cluster{o, {}};
    double shift = 0.0;
    for (const FeatureMatch& m : voters) {
        const Feature& a = fi[m.first];
        const Feature& b = fj[m.second];
        if (std::fabs(s * a.t + c - b.t) < 0.02) {
            cluster.inliers.push_back(m);
            shift += wrap_angle(a.theta - b.theta - o);
        }
    }
    if (cluster.inliers.empty()) return std::nullopt;
    cluster.offset = o + shift / static_cast<double>(cluster.inliers.size());
    return cluster;
}

// Up to three clusters of offsets, strongest first; each round's winner
// blocks 7.5° around it for the later rounds, even when its refinement keeps
// no inlier.
std::vector<Cluster> consensus(const std::vector<Feature>& fi, const std::vector<Feature>& fj,
                               const std::vector<KeptOffset>& kept) {
    std::vector<Cluster> clusters;
    std::vector<double> picked;
    if (kept.empty()) return clusters;
    for (int round = 0; round < 3; ++round) {
        const std::vector<long> votes = count_votes(kept, picked);
        std::optional<std::size_t> winner;
        for (std::size_t k = 0; k < kept.size(); ++k)
            if (votes[k] >= 0 && (!winner || votes[k] > votes[*winner])) winner = k;
        if (!winner || votes[*winner] < 3) break;
        const double o = kept[*winner].offset;
        picked.push_back(o);
        std::vector<FeatureMatch> voters;
        for (const KeptOffset& k : kept)
            if (std::fabs(wrap_angle(k.offset - o)) < 2.5 * kRadiansPerDegree) voters.push_back(k.match);
        if (auto cluster = refine_cluster(fi, fj, o, voters)) clusters.push_back(std::move(*cluster));
    }
    return clusters;
}

// The largest finite |theta| of the two views: how far from its centre a
// view sees the surface.
double view_reach(const std::vector<Feature>& fi, const std::vector<Feature>& fj) {
    double d = 0.0;
    for (const auto* list : {&fi, &fj})
        for (const Feature& f : *list)
            if (std::isfinite(f.theta)) d = std::max(d, std::fabs(f.theta));
    return d;
}

// Inliers per feature in the overlap of the two views at this offset.
double density(const std::vector<Feature>& fi, const std::vector<Feature>& fj, double reach, double offset,
               std::size_t inliers) {
    std::size_t overlap_i = 0, overlap_j = 0;
    for (const Feature& f : fi)
        if (std::isfinite(f.theta) && std::fabs(wrap_angle(f.theta - offset)) < reach) ++overlap_i;
    for (const Feature& f : fj)
        if (std::isfinite(f.theta) && std::fabs(wrap_angle(f.theta + offset)) < reach) ++overlap_j;
    const std::size_t overlap = std::max<std::size_t>(std::min(overlap_i, overlap_j), 1);
    return static_cast<double>(inliers) / static_cast<double>(overlap);
}

// Population standard deviations of the inliers' angle and height on view
// i's side.
std::pair<double, double> spread_out(const std::vector<Feature>& fi, const std::vector<FeatureMatch>& inliers) {
    const double n = static_cast<double>(inliers.size());
    double st = 0.0, sh = 0.0;
    for (const FeatureMatch& m : inliers) {
        st += fi[m.first].theta;
        sh += fi[m.first].t;
    }
    const double mt = st / n, mh = sh / n;
    double vt = 0.0, vh = 0.0;
    for (const FeatureMatch& m : inliers) {
        const double dt = fi[m.first].theta - mt;
        const double dh = fi[m.first].t - mh;
        vt += dt * dt;
        vh += dh * dh;
    }
    return {std::sqrt(vt / n), std::sqrt(vh / n)};
}

// Whether a candidate has enough support: small offsets need many dense
// inliers (they are the typical false match of a repeated pattern), larger
// ones fewer.
bool accepted(double offset, std::size_t f, double rho, std::size_t g, std::pair<double, double> spread) {
    if (!(spread.first >= 4.0 * kRadiansPerDegree || spread.second >= 0.03)) return false;
    const double a = std::fabs(offset);
    if (a >= 6.0 * kRadiansPerDegree) {
        const bool support = rho >= 0.03 || a >= 25.0 * kRadiansPerDegree;
        const bool dense = rho >= 0.01 || (f >= 4 * g && rho >= 0.005);
        return f >= g && support && dense;
    }
    return f >= 4 * g && rho >= 0.12 && rho >= 0.005;
}

std::string describe(std::size_t i, std::size_t j, const std::vector<OffsetCandidate>& candidates) {
    std::string line = fmt::format("    pair {}-{}: candidates ", i, j);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const OffsetCandidate& c = candidates[k];
        const double f = static_cast<double>(c.inliers.size());
        if (k > 0) line += ", ";
        line += fmt::format("{}° ({}, density {}, score {})", text::fixed(c.offset * kDegreesPerRadian, 1),
                            c.inliers.size(), text::fixed(c.density, 3), text::fixed(f * c.density, 1));
    }
    line += '\n';
    return line;
}

}  // namespace

std::vector<CandidatePair> offset_candidates(std::span<const std::vector<Feature>> features,
                                             const PairMatches& pairs, std::size_t min_inliers, bool debug) {
    std::vector<CandidatePair> out;
    for (const auto& [views, matches] : pairs) {
        const auto [i, j] = views;
        if (i >= features.size() || j >= features.size()) invariant_failed("matched pair names a missing view");
        const std::vector<Feature>& fi = features[i];
        const std::vector<Feature>& fj = features[j];
        const std::vector<Cluster> clusters = consensus(fi, fj, match_offsets(fi, fj, matches));
        std::vector<OffsetCandidate> candidates;
        const double reach = clusters.empty() ? 0.0 : view_reach(fi, fj);
        for (const Cluster& c : clusters) {
            const std::size_t f = c.inliers.size();
            const double rho = density(fi, fj, reach, c.offset, f);
            if (accepted(c.offset, f, rho, min_inliers, spread_out(fi, c.inliers)))
                candidates.push_back({c.offset, c.inliers, rho});
        }
        if (debug) std::fputs(describe(i, j, candidates).c_str(), stderr);
        if (!candidates.empty()) out.push_back({i, j, std::move(candidates)});
    }
    return out;
}

}  // namespace ostrel::stitch
