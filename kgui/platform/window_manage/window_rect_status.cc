/*
 * Turns a window's geometry into JSON text and back, keeps that text in its own keyed store file,
 * and works out where a restored window goes. The parsing helpers throw on a wrong shape or range,
 * and from_json turns what they throw into an error string. The store functions pass the text
 * through without parsing it, so a caller combines them with to_json and from_json.
 */
#include "kgui/platform/window_manage/window_rect_status.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kgui/platform/window_manage/keyed_store.h"

namespace kgui {
namespace {

using nlohmann::json;

// Member `name` of an object, or element `index` of an array.
const json& member(const json& j, const char* name, size_t index) {
  // at throws when the index or name is absent, so the returned reference points to a real member.
  // It lives only as long as the parsed document.
  if (j.is_array()) return j.at(index);
  if (j.is_object()) return j.at(name);
  throw std::invalid_argument(std::string("expected an object or an array for ") + name);
}

template <class T>
T integer(const json& j, const char* name, size_t index) {
  const json& v = member(j, name, index);
  // Fractions are refused instead of being cut to whole numbers, and so is 1.0, which the parser
  // holds as a float.
  if (!v.is_number_integer()) throw std::invalid_argument(std::string(name) + " is not an integer");
  // The parser holds non-negative numbers as unsigned and negative ones as signed, so each is
  // compared in its own type. For a uint32_t, 4294967296 fails the first test and -1 the second.
  if (v.is_number_unsigned()
          ? v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max())
          : v.get<int64_t>() < std::numeric_limits<T>::min() || v.get<int64_t>() > std::numeric_limits<T>::max()) {
    throw std::invalid_argument(std::string(name) + " is out of range");
  }
  return v.is_number_unsigned() ? static_cast<T>(v.get<uint64_t>()) : static_cast<T>(v.get<int64_t>());
}

// Each level chooses its form by itself, so an object may hold a position written as an array.
WindRect rect(const json& j, const char* name, size_t index) {
  const json& r = member(j, name, index);
  const json& pos = member(r, "pos", 0);
  const json& size = member(r, "size", 1);
  return {integer<int32_t>(pos, "x", 0), integer<int32_t>(pos, "y", 1), integer<uint32_t>(size, "width", 0),
          integer<uint32_t>(size, "height", 1)};
}

std::string rect_json(const WindRect& r) {
  // A doubled brace prints as one brace in fmt.
  return fmt::format(R"({{"pos":{{"x":{},"y":{}}},"size":{{"width":{},"height":{}}}}})", r.x, r.y, r.width, r.height);
}

}  // namespace

std::string WindowRectStatus::to_json() const {
  // Written by hand so that the members keep their order.
  return fmt::format(R"({{"maximized":{},"inner":{},"outter":{}}})", maximized, rect_json(inner), rect_json(outter));
}

std::expected<WindowRectStatus, std::string> WindowRectStatus::from_json(std::string_view text) {
  try {
    json j = json::parse(text);
    const json& maximized = member(j, "maximized", 0);
    if (!maximized.is_boolean()) return std::unexpected("maximized is not a bool");
    return WindowRectStatus{maximized.get<bool>(), rect(j, "inner", 1), rect(j, "outter", 2)};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::optional<std::string>, std::string> read_window_rects(uint8_t key) {
  auto file = KeyedStore::file_in_data_dir(kWindowRectsFile);
  if (!file) return std::unexpected(file.error());
  auto values = KeyedStore::read(*file);
  if (!values) return std::unexpected(values.error());
  auto it = values->find(key);
  // An absent key is a success without a value, which keeps it apart from a store that cannot be
  // read.
  if (it == values->end()) return std::optional<std::string>();
  return it->second;
}

std::expected<void, std::string> write_window_rects(uint8_t key, std::string text) {
  auto file = KeyedStore::file_in_data_dir(kWindowRectsFile);
  if (!file) return std::unexpected(file.error());
  // A damaged store does not stop the write: load starts empty and save moves the old file aside.
  // In an intact file the other keys are kept by the merge.
  KeyedStore store = KeyedStore::load(std::move(*file));
  store.set(key, std::move(text));
  return store.save();
}

WindRect fit_to_display(const WindowRectStatus& status, const DisplayRect& display) {
  // In 64 bits and relative to the display's origin, so neither negative origins nor large values wrap.
  const int64_t dw = std::max<int64_t>(display.width, 1);
  const int64_t dh = std::max<int64_t>(display.height, 1);
  const int64_t w = std::clamp<int64_t>(status.inner.width, 1, dw);
  const int64_t h = std::clamp<int64_t>(status.inner.height, 1, dh);
  auto place = [](int64_t pos, int64_t origin, int64_t extent, int64_t size) {
    int64_t rel = std::clamp<int64_t>(pos - origin, 0, extent - 1);
    // On a 1920 wide display, a window 800 wide at 1500 would end at 2300 and starts past 960, so
    // it moves to 960. One 1100 wide at 900 would end at 2000 but starts in the left half, so it
    // stays and hangs over the edge.
    if (extent < size + rel && rel >= extent / 2) rel = extent / 2;
    // A display near the end of the 32-bit range can push origin + rel past what the result's
    // int32_t holds.
    return std::clamp<int64_t>(origin + rel, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  };
  return {static_cast<int32_t>(place(status.outter.x, display.x, dw, w)),
          static_cast<int32_t>(place(status.outter.y, display.y, dh, h)), static_cast<uint32_t>(w),
          static_cast<uint32_t>(h)};
}

}  // namespace kgui
