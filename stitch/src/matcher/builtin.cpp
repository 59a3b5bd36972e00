#include <algorithm>
#include <cstring>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <tbb/parallel_for.h>

#include "ostrel/stitch/detail/matcher.hpp"

namespace ostrel::matcher {

namespace {

// The detector's settings. Octaves 4 with 4 sublevels each, a response
// threshold of 0.0007 and full-size three-channel binary descriptors; the
// library keeps its own base scale (1.6), derivative factor (1.5) and
// contrast estimate (70th percentile of a 300-bin gradient histogram).
cv::Ptr<cv::AKAZE> make_detector() {
    return cv::AKAZE::create(cv::AKAZE::DESCRIPTOR_MLDB, 0, 3, 0.0007f, 4, 4, cv::KAZE::DIFF_PM_G2);
}

struct ViewFeatures {
    std::vector<MatchedKeypoint> keypoints;
    std::vector<Descriptor> descriptors;
};

// Features of one patch kept where they lie well inside the visible body.
// A patch the detector refuses gives none: this path never fails.
ViewFeatures detect(const SurfaceView& view, const ArcPatch& patch) {
    ViewFeatures out;
    if (patch.width == 0 || patch.height == 0 || patch.grey.size() < patch.width * patch.height) return out;
    std::vector<cv::KeyPoint> found;
    cv::Mat descriptors;
    try {
        // The detector only reads the image; the cast lets the matrix wrap
        // the patch's bytes without a copy.
        const cv::Mat grey(static_cast<int>(patch.height), static_cast<int>(patch.width), CV_8UC1,
                           const_cast<std::uint8_t*>(patch.grey.data()));
        make_detector()->detectAndCompute(grey, cv::noArray(), found, descriptors);
    } catch (const std::exception&) {
        return out;
    }
    if (descriptors.type() != CV_8UC1 || static_cast<std::size_t>(descriptors.rows) != found.size()) return out;
    const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(descriptors.cols), 64);
    for (std::size_t k = 0; k < found.size(); ++k) {
        const auto kp = patch.to_keypoint(view, static_cast<double>(found[k].pt.x), static_cast<double>(found[k].pt.y), 4.0);
        if (!kp) continue;
        out.keypoints.push_back(*kp);
        Descriptor d{};
        std::memcpy(d.data(), descriptors.ptr<std::uint8_t>(static_cast<int>(k)), bytes);
        out.descriptors.push_back(d);
    }
    return out;
}

}  // namespace

namespace {

MatchOutput match_features(std::vector<ViewFeatures> features) {
    const std::size_t n = features.size();
    MatchOutput out;
    out.method = "builtin-akaze-arclen";
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) out.pairs.push_back({{i, j}, {}});
    tbb::parallel_for(std::size_t{0}, out.pairs.size(), [&](std::size_t p) {
        auto& [ij, matches] = out.pairs[p];
        matches = match_descriptors(features[ij.first].descriptors, features[ij.second].descriptors);
    });
    out.keypoints.reserve(n);
    for (ViewFeatures& f : features) out.keypoints.push_back(std::move(f.keypoints));
    return out;
}

}  // namespace

MatchOutput match_builtin(std::span<const SurfaceView> views, std::span<const ArcPatch> patches) {
    const std::size_t n = std::min(views.size(), patches.size());
    std::vector<ViewFeatures> features(n);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t v) { features[v] = detect(views[v], patches[v]); });
    return match_features(std::move(features));
}

MatchOutput match_builtin(std::span<const SurfaceView> views, double max_view_angle, std::size_t max_patch) {
    std::vector<ViewFeatures> features(views.size());
    // Each patch lives only while its features are detected: with many
    // views, all their patches at once would be the matching's largest
    // need of memory.
    tbb::parallel_for(std::size_t{0}, views.size(), [&](std::size_t v) {
        const ArcPatch patch = ArcPatch::build(views[v], max_view_angle, max_patch);
        features[v] = detect(views[v], patch);
    });
    return match_features(std::move(features));
}

}  // namespace ostrel::matcher
