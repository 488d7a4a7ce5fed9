/*
 * Answers window queries from public fields that a test fills in beforehand, and notes the last
 * point asked about and how often the stack was read. Nothing here is locked, so a test that uses
 * several threads must order its accesses itself.
 */
#pragma once

#include <map>

#include "platform/window_lookup.h"

namespace qv {

// A window lookup answering from tables, for tests.
class FakeWindowLookup : public WindowLookup {
 public:
  std::optional<PointWindow> window;  // what every point hits
  std::map<uint32_t, std::string> executables;
  uint32_t own_pid = 4242;
  std::optional<ForegroundWindow> foreground;
  std::vector<StackedWindow> stacked;  // what window_stack() answers, topmost first
  int stack_reads = 0;
  int32_t last_x = 0, last_y = 0;

  std::optional<PointWindow> top_level_window_at(int32_t x, int32_t y) override {
    // Noted even when `window` is empty, so a test can check the point of a miss too.
    last_x = x;
    last_y = y;
    return window;
  }
  std::optional<std::string> executable_path(uint32_t process_id) override {
    // find, unlike operator[], adds no empty path for an unknown process.
    const auto it = executables.find(process_id);
    if (it == executables.end()) return std::nullopt;
    return it->second;
  }
  uint32_t own_process_id() override { return own_pid; }
  std::vector<StackedWindow> window_stack() override {
    ++stack_reads;
    return stacked;
  }
  std::optional<ForegroundWindow> foreground_window() override { return foreground; }
};

}  // namespace qv
