/*
 * Checks the swipe button image names against a table of publishing states and enabled flags. Each
 * row is run once unhighlighted and once highlighted, covering publish, unpublish and the disabled
 * fallback. Three single checks then cover share and delete.
 */
#include "screens/PanoramaActionImages.h"

#include <gtest/gtest.h>

namespace kv::screens {
namespace {

using service::PublishState;

TEST(PanoramaActionImagesTest, PublishButtonFollowsTheStateAndTheInterval) {
  const struct {
    PublishState state;
    bool enabled;
    const char* normal;
    const char* highlighted;
  } cases[] = {
      {PublishState::kLocal, true, "Publish-Panorama-Normal.png",
       "Publish-Panorama-Highlighted.png"},
      {PublishState::kFailed, true, "Publish-Panorama-Normal.png",
       "Publish-Panorama-Highlighted.png"},
      // Processing: published again only once the interval has passed.
      {PublishState::kProcessing, false, "Publish-Panorama-Disabled.png",
       "Publish-Panorama-Disabled.png"},
      {PublishState::kProcessing, true, "Publish-Panorama-Normal.png",
       "Publish-Panorama-Highlighted.png"},
      {PublishState::kPublished, true, "Unpublish-Panorama-Normal.png",
       "Unpublish-Panorama-Highlighted.png"},
      {PublishState::kReady, true, "Unpublish-Panorama-Normal.png",
       "Unpublish-Panorama-Highlighted.png"},
      {PublishState::kQueued, false, "Publish-Panorama-Disabled.png",
       "Publish-Panorama-Disabled.png"},
      {PublishState::kUnpublishing, false, "Publish-Panorama-Disabled.png",
       "Publish-Panorama-Disabled.png"},
  };
  for (const auto& c : cases) {
    // The trace carries the state's name, so a failing row can be told apart from the others in
    // the loop.
    SCOPED_TRACE(service::publishStateName(c.state));
    EXPECT_EQ(publishButtonImage(c.state, c.enabled, false), c.normal);
    EXPECT_EQ(publishButtonImage(c.state, c.enabled, true), c.highlighted);
  }
  // With enabled false the highlighted flag is ignored and the disabled share image comes back.
  EXPECT_EQ(shareButtonImage(false, true), "Share-Panorama-Disabled.png");
  EXPECT_EQ(shareButtonImage(true, true), "Share-Panorama-Highlighted.png");
  // Delete has no disabled look; only the highlighted flag matters.
  EXPECT_EQ(deleteButtonImage(false), "Delete-Panorama-Normal.png");
}

}  // namespace
}  // namespace kv::screens
