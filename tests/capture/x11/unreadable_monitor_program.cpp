// The program over a display whose monitors it cannot read: every capture
// fails, the rest of the screen service answers as the display does.
#include <memory>

#include "app/run.h"

namespace {

class UnreadableScreens : public qv::ScreenCapture {
 public:
  explicit UnreadableScreens(qv::ScreenCapture& screens) : screens_(screens) {}
  std::expected<std::vector<qv::MonitorInfo>, std::string> enumerate_monitors() override {
    return screens_.enumerate_monitors();
  }
  std::expected<qv::RgbaImage, std::string> capture_whole_monitor(const qv::MonitorInfo&) override {
    return std::unexpected(std::string("the monitor cannot be read"));
  }
  std::expected<qv::RgbaImage, std::string> capture_monitor_area(const qv::MonitorInfo&, int32_t,
                                                                 int32_t, uint32_t,
                                                                 uint32_t) override {
    return std::unexpected(std::string("the monitor cannot be read"));
  }
  std::expected<qv::CursorPosition, std::string> cursor_position() override {
    return screens_.cursor_position();
  }

 private:
  qv::ScreenCapture& screens_;
};

}  // namespace

int main(int argc, char** argv) {
  qv::RunOptions options;
  options.wrap_screens = [](qv::ScreenCapture& screens) {
    return std::make_unique<UnreadableScreens>(screens);
  };
  return qv::run(argc, argv, options);
}
