#include "kgui/ui/widget_event.h"

namespace kgui {
namespace {

// Indexed by kind - 4; the default kind uses entry 10 (kind 14's).
constexpr std::array<uint16_t, 22> kInterest = {
    0x0001, 0x0001, 0x0001, 0x0100, 0x0100, 0x0200, 0x0200, 0x0200, 0x0002, 0x0004, 0x0004,
    0x0010, 0x0010, 0x0010, 0x0010, 0x0010, 0x0010, 0x0020, 0x0040, 0x0080, 0x0080, 0x0040,
};
constexpr uint32_t kBubbling = 0x23BEF;

size_t entry(int kind) { return kind == kDefaultEventKind ? 10 : static_cast<size_t>(kind - 4); }

}  // namespace

uint16_t interest_of(int kind) { return kInterest[entry(kind)]; }
bool bubbles(int kind) { return (kBubbling >> entry(kind)) & 1; }

}  // namespace kgui
