#pragma once

// Paragraphs of about 1 KiB for the text benchmarks, one per script mix.

#include <string>

namespace kgui::testing {

enum class TextSample { Latin = 0, ArabicLatin = 1, CjkEmoji = 2 };

// The sample `which` (a `TextSample` value), a phrase repeated to at least 1,024 bytes.
const std::string& text_sample_1k(int64_t which);

}  // namespace kgui::testing
