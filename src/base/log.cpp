/*
 * Each line is built whole under one mutex and goes to stderr in a single write, stamped with the
 * time once the prefix flag is set.
 */
#include "base/log.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace zuvo::log {
namespace {

std::atomic<bool> prefixOn{false};
std::mutex lineMutex;

// Called with lineMutex held: std::localtime shares one buffer between callers.
std::string timeOfDay() {
  std::time_t now = std::time(nullptr);
  char text[16] = "00:00:00 ";
  // If the conversion fails, the preset zeros stand in, so the line still goes out.
  if (const std::tm* local = std::localtime(&now))
    std::strftime(text, sizeof text, "%H:%M:%S ", local);
  return text;
}

} // namespace

void useTimeOfDayPrefix() {
  prefixOn = true;
}

void line(std::string_view message) {
  std::lock_guard lock(lineMutex);
  std::string out = prefixOn ? timeOfDay() : std::string{};
  out.append(message);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

} // namespace zuvo::log
