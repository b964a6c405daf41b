/*
 * Answers from constant tables which interest bit selects an event kind and whether the kind
 * bubbles.
 */
#include "kgui/ui/widget_event.h"

namespace kgui {
namespace {

// Indexed by kind - 4; the raw touch kind uses entry 10 (`Plain`'s).
constexpr std::array<uint16_t, 22> kInterest = {
    0x0001, 0x0001, 0x0001, 0x0100, 0x0100, 0x0200, 0x0200, 0x0200, 0x0002, 0x0004, 0x0004,
    0x0010, 0x0010, 0x0010, 0x0010, 0x0010, 0x0010, 0x0020, 0x0040, 0x0080, 0x0080, 0x0040,
};
// Bit kind - 4 is set for a bubbling kind: Key (15) uses bit 11, which is set.
constexpr uint32_t kBubbling = 0x23BEF;

// Without the detour RawTouch would give index 22, one past the table's end.
size_t entry(WidgetEventKind kind) {
  return kind == WidgetEventKind::RawTouch ? WidgetEventItem::index_of(WidgetEventKind::Plain)
                                           : WidgetEventItem::index_of(kind);
}

}  // namespace

uint16_t interest_of(WidgetEventKind kind) { return kInterest[entry(kind)]; }
bool bubbles(WidgetEventKind kind) { return (kBubbling >> entry(kind)) & 1; }

}  // namespace kgui
