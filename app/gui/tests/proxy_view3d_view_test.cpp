// The 3D proxy view and its preset row drawn into a headless ImGui context:
// whole frames for a cylinder seen from outside and from inside, a mouse
// drag that orbits, the wheel that zooms, and preset buttons that set the
// camera.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <imgui.h>

#include "ostrel/gui/proxy_view3d.hpp"
#include "ostrel/gui/proxy_view3d_ui.hpp"
#include "ostrel_test/proxy_previews.hpp"
#include "app_harness.hpp"
#include "headless_imgui.hpp"

namespace ostrel::gui {
namespace {

using proxy3d::Camera3D;
using proxy3d::Proxy3D;

class ProxyView3DShell : public ::testing::Test {
protected:
    ProxyView3DShell() : proxy_(*Proxy3D::from_preview(proxy3d::testing::cylinder_preview(200, 60.0, 2000.0))) {}

    // One frame with a full-window panel drawing `body`; returns the
    // number of vertices drawn.
    int frame(const std::function<void()>& body, ImVec2 mouse = ImVec2(-100, -100), bool down = false,
              float wheel = 0.0f) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.MouseWheel = wheel;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        body();
        ImGui::End();
        ImGui::Render();
        return ImGui::GetDrawData()->TotalVtxCount;
    }

    void view(bool dark = true) {
        proxy_view3d::PhotoInfo info;
        info.focal_35mm = 50.0;
        info.focal_source = FocalSource::Exif;
        proxy_view3d::view(state_, platform_, 0, proxy_, 1, info, dark);
    }

    testing::HeadlessImGui imgui_{ImVec2(640, 480)};
    testing::FakePlatform platform_;
    ProxyView3DState state_;
    Proxy3D proxy_;
};

TEST_F(ProxyView3DShell, DrawsACylinderFromOutsideAndFromInside) {
    EXPECT_GT(frame([&] { view(); }), 0);
    ASSERT_FALSE(state_.render_image.empty());
    EXPECT_EQ(platform_.created, std::vector<std::string>{"mv_proxy_3d"});
    // Unchanged frames reuse the image.
    frame([&] { view(); });
    frame([&] { view(); });
    EXPECT_EQ(platform_.replaced, 0);

    // The eye inside the vessel: closest zoom from the front.
    state_.camera = Camera3D{0.0, 0.0, 0.0, 0.0, 16.0, 35.0};
    EXPECT_GT(frame([&] { view(); }), 0);
    EXPECT_EQ(platform_.replaced, 1);
    // A theme change renders again.
    frame([&] { view(false); });
    EXPECT_EQ(platform_.replaced, 2);
}

TEST_F(ProxyView3DShell, PrimaryDragOrbitsAndTheWheelZooms) {
    frame([&] { view(); }, ImVec2(300, 200));
    frame([&] { view(); }, ImVec2(300, 200), true);
    const double yaw = state_.camera.yaw;
    frame([&] { view(); }, ImVec2(350, 200), true);
    EXPECT_NEAR(state_.camera.yaw, yaw - 0.4, 1e-9);
    frame([&] { view(); }, ImVec2(350, 200), false);

    // One notch is 50 points of scroll.
    frame([&] { view(); }, ImVec2(350, 200), false, 2.0f);
    EXPECT_NEAR(state_.camera.zoom, std::exp(0.25), 1e-6);
}

TEST_F(ProxyView3DShell, APressAndAMoveInOneFrameTurnNothing) {
    // The pointer jumps onto the view and presses in the same frame (as a
    // click after moving in from elsewhere arrives): the drag starts there.
    struct Case {
        const char* what;
        ImVec2 from, to;
    };
    const Case cases[] = {
        {"up across the view", ImVec2(300, 450), ImVec2(300, 60)},
        {"down across the view", ImVec2(300, 30), ImVec2(300, 400)},
        {"sideways", ImVec2(20, 200), ImVec2(600, 200)},
    };
    for (const Case& c : cases) {
        state_.camera = proxy_view3d::three_quarter();
        frame([&] { view(); }, c.from);
        frame([&] { view(); }, c.to, true);
        EXPECT_EQ(state_.camera, proxy_view3d::three_quarter()) << c.what;
        // The drag from the press on turns the camera as usual.
        frame([&] { view(); }, ImVec2(c.to.x + 50, c.to.y), true);
        EXPECT_NEAR(state_.camera.yaw, proxy_view3d::three_quarter().yaw - 0.4, 1e-9) << c.what;
        EXPECT_EQ(state_.camera.pitch, proxy_view3d::three_quarter().pitch) << c.what;
        frame([&] { view(); }, ImVec2(c.to.x + 50, c.to.y), false);
    }
}

TEST_F(ProxyView3DShell, PresetButtonsSetTheCamera) {
    // The buttons sit in one row from the panel's padding on.
    ImVec2 start, photo_size;
    float back_x = 0.0f;
    frame([&] {
        start = ImGui::GetCursorScreenPos();
        const ImGuiStyle& style = ImGui::GetStyle();
        float x = start.x;
        for (std::size_t i = 0; i < proxy_view3d::kPresets.size(); ++i) {
            const ImVec2 text = ImGui::CalcTextSize(proxy_view3d::kPresets[i].label);
            if (i == 0) photo_size = ImVec2(text.x + 2 * style.FramePadding.x, text.y);
            if (i == 4) back_x = x + 3.0f;
            x += text.x + 2 * style.FramePadding.x + 4.0f;
        }
        proxy_view3d::controls(state_, &proxy_);
    });
    const auto click = [&](ImVec2 at, const Proxy3D* proxy) {
        frame([&] { proxy_view3d::controls(state_, proxy); }, at, false);
        frame([&] { proxy_view3d::controls(state_, proxy); }, at, true);
        frame([&] { proxy_view3d::controls(state_, proxy); }, at, false);
    };
    const ImVec2 on_photo(start.x + photo_size.x / 2, start.y + photo_size.y / 2);

    click(on_photo, nullptr);  // disabled without a proxy
    EXPECT_EQ(state_.camera, proxy_view3d::three_quarter());
    click(on_photo, &proxy_);
    EXPECT_EQ(state_.camera, Camera3D::from_photo(proxy_));
    click(ImVec2(back_x, start.y + photo_size.y / 2), &proxy_);
    EXPECT_EQ(state_.camera, *proxy_view3d::preset_camera(proxy_view3d::Preset::Back, nullptr));
}

}  // namespace
}  // namespace ostrel::gui
