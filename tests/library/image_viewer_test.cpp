/*
 * Works out the viewer window's size from an image's, then runs the open and get commands through
 * a command table against a fake window host. Opening stores the image text in the shared AppState
 * and has the host build a window, or reload and present the one already open; the get command
 * reads that text back. The failure tests pin the order: arguments are read first, then the image
 * is stored, then a window is asked for.
 */
#include "commands/library/image_viewer.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace qv {
namespace {

struct ViewerApp : test::FakeAppHandle {
  test::FakeWindows window_host;
  WindowHost* windows() override { return &window_host; }
};

// Each side is the image's plus 128, held to 400 to 1800 for the width and 300 to 1200 for the
// height. So 1000 x 700 gives 1128 x 828, and 272 x 173 gives 400 x 301, the width landing exactly
// on its lower bound.
TEST(ViewerSize, TheImagePlusItsMarginWithinTheBounds) {
  struct Case {
    double width, height;
    ViewerSize size;
  };
  const Case cases[] = {
      {0, 0, {400, 300}},          // a size the page did not get
      {1672, 1072, {1800, 1200}},  // exactly at the upper bounds
      {5000, 100, {1800, 300}},   {1000, 700, {1128, 828}},
      {-50, -3000, {400, 300}},  // below the lower bound after the upper one
      {-1e9, 1e9, {400, 1200}},   {272, 173, {400, 301}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(viewer_size(c.width, c.height), c.size) << c.width << " x " << c.height;
}

class ImageViewer : public ::testing::Test {
 protected:
  ImageViewer() { add_image_viewer_commands(table); }

  // A name the table lacks becomes an error result, not a null dereference. The context is new for
  // each call but points at the fixture's state and app, so an image stored by one call is there
  // for the next.
  CommandResult call(const std::string& name, const std::string& args_json = "{}") {
    const CommandEntry* entry = table.find(name);
    if (!entry) return std::unexpected("not registered: " + name);
    CallContext ctx{"main", &state, &app, {}, nullptr};
    return entry->run(CallArgs(name, args_json), ctx);
  }

  std::vector<std::string> requests() { return app.window_host.requests(); }

  CommandTable table;
  AppState state;
  ViewerApp app;
};

TEST_F(ImageViewer, TheFirstOpenStoresTheImageAndBuildsTheWindowSizedForIt) {
  // With no image stored the answer is a successful null, not an error.
  EXPECT_EQ(call("get_viewer_image"), JsonValue(nullptr));
  EXPECT_EQ(
      call("open_image_viewer", R"({"base64Image":"iVBORw0","imgWidth":1000,"imgHeight":700})"),
      JsonValue(nullptr));
  EXPECT_EQ(requests(), std::vector<std::string>{"build image_viewer"});
  ASSERT_EQ(app.window_host.built().size(), 1u);
  const WindowOptions window = app.window_host.built()[0];
  EXPECT_EQ(window.label, "image_viewer");
  EXPECT_EQ(window.page, "image_viewer.html");
  EXPECT_EQ(window.title, "Capture");
  EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(1128, 828));
  EXPECT_FALSE(window.x.has_value());  // the window manager places it
  EXPECT_FALSE(window.y.has_value());
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.decorations);
  EXPECT_TRUE(window.focus);
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.always_on_top);
  EXPECT_FALSE(window.skip_taskbar);
  EXPECT_FALSE(window.transparent);

  // Reading leaves the image stored.
  EXPECT_EQ(call("get_viewer_image"), JsonValue("iVBORw0"));
  EXPECT_EQ(call("get_viewer_image", R"({"ignored":1})"), JsonValue("iVBORw0"));
}

TEST_F(ImageViewer, AnOpenViewerIsReloadedAndBroughtForwardInsteadOfBuiltAgain) {
  ASSERT_TRUE(call("open_image_viewer", R"({"base64Image":"first","imgWidth":10,"imgHeight":10})"));
  ASSERT_TRUE(
      call("open_image_viewer", R"({"base64Image":"second","imgWidth":3000,"imgHeight":3000})"));
  // The host's list covers the whole test, so the build is from the first open. The second open
  // adds only reload and present: its 3000 x 3000 image does not resize the window.
  EXPECT_EQ(requests(), (std::vector<std::string>{"build image_viewer", "reload image_viewer",
                                                  "present image_viewer"}));
  EXPECT_EQ(app.window_host.built().size(), 1u);
  EXPECT_EQ(call("get_viewer_image"), JsonValue("second"));

  EXPECT_EQ(call("open_image_viewer", R"({"base64Image":"third","imgWidth":1,"imgHeight":1})"),
            JsonValue(nullptr));
  EXPECT_EQ(app.window_host.built().size(), 1u);
  EXPECT_EQ(call("get_viewer_image"), JsonValue("third"));

  // Once the user closed it, the next image gets a new window sized for it.
  ASSERT_TRUE(app.window_host.close_window("image_viewer"));
  ASSERT_TRUE(
      call("open_image_viewer", R"({"base64Image":"fourth","imgWidth":5000,"imgHeight":100})"));
  // built() still lists the closed window, so the new one is at index 1. Its width of 5128 is cut
  // to 1800 and its height of 228 raised to 300.
  ASSERT_EQ(app.window_host.built().size(), 2u);
  EXPECT_EQ(std::make_pair(app.window_host.built()[1].width, app.window_host.built()[1].height),
            std::make_pair(1800, 300));
}

TEST_F(ImageViewer, AFailedBuildIsAnsweredAndTheImageStaysStored) {
  // The image is stored before the build is tried, and a failed build does not take it back.
  app.window_host.build_error = "cannot make a window";
  EXPECT_EQ(call("open_image_viewer", R"({"base64Image":"kept","imgWidth":1,"imgHeight":1})"),
            std::unexpected(std::string("cannot make a window")));
  EXPECT_EQ(call("get_viewer_image"), JsonValue("kept"));
}

TEST_F(ImageViewer, ArgumentsAreReadBeforeAnythingIsStoredOrOpened) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"imgWidth":1,"imgHeight":1})",
       "command open_image_viewer missing required key base64Image"},
      {R"({"base64Image":"x","imgWidth":"1","imgHeight":1})",
       "invalid args `imgWidth` for command `open_image_viewer`: invalid type: string \"1\", "
       "expected f64"},
      {R"({"base64Image":"x","imgWidth":1})",
       "command open_image_viewer missing required key imgHeight"},
      {R"({"base64Image":null,"imgWidth":1,"imgHeight":1})",
       "invalid args `base64Image` for command `open_image_viewer`: invalid type: null, expected "
       "a string"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("open_image_viewer", c.args), std::unexpected(std::string(c.error))) << c.args;
  // The cases share one fixture, so these two checks cover all four refused calls.
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(call("get_viewer_image"), JsonValue(nullptr));
}

TEST_F(ImageViewer, APoisonedLockIsAnsweredAndNothingOpens) {
  // An exception thrown while the callback holds the lock poisons it. with() lets the exception
  // through, so it is caught here for the test to go on; both commands then answer the lock
  // failure text.
  try {
    (void)state.viewer_image.with(
        [](std::optional<std::string>&) -> int { throw std::runtime_error("task failed"); });
  } catch (const std::runtime_error&) {
  }
  const CommandResult lock_failure = std::unexpected(std::string(kLockFailureText));
  EXPECT_EQ(call("open_image_viewer", R"({"base64Image":"x","imgWidth":1,"imgHeight":1})"),
            lock_failure);
  EXPECT_EQ(call("get_viewer_image"), lock_failure);
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace qv
