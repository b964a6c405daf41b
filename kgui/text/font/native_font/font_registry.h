#pragma once

// The process-wide font state: the locale of font choices, the installed faces, the face caches, the faces
// filed per script class, and the loader thread that finds a face for a text no loaded face can show.
//
//   FontRegistry& fonts = font_registry();                        // first access loads the installed faces
//   set_font_language(fonts, "ja-JP");                            // window creation
//   fonts.queue_load({props, "ไ"});                                // the missing-glyph fallback
//   ... the loader files the Thai face and posts RefreshAllContexts (tag 24) once per run
//   { auto s = fonts.lock(); s->style_table ... }
//
// Lock order: the registry lock, then the request queue's lock (queueing happens under the registry lock);
// the loader thread never holds both. The loader probes faces with no lock held.
//
// Lifetime: the loader thread is detached, so the process-wide registry (with its data cache and FreeType's
// library) is never destroyed; at exit it stops its loader before HarfBuzz frees its process-wide state (the
// loader shapes with it). A registry made for a test must outlive its loader runs (wait for
// `LoaderHooks::run_ended`) or be stopped with `stop_loader`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <hb.h>

#include "kgui/text/font/native_font/fallback/fallback.h"
#include "kgui/text/font/native_font/font_data.h"
#include "kgui/text/font/native_font/font_db/font_db.h"
#include "kgui/text/font/native_font/font_properties.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/utils/map_utils/fnv1a.h"

namespace kgui {

inline void feed_hash(klib::Fnv1a64& h, const ScriptClass& c) {
  h.write_int<uint8_t>(c.emoji ? 1 : 0);
  if (!c.emoji) h.write_int(c.script);
}

// Faces filed per script class and style (0 Normal, 1 Italic): (face, weight) in the order found.
using StyleFaces = std::vector<std::pair<std::shared_ptr<FontItem>, uint16_t>>;
struct StyleTable {
  std::unordered_map<ScriptClass, std::unordered_map<uint8_t, StyleFaces>, klib::Fnv1aHash> classes;

  // Appends (font, (weight index + 1) x 100) under the class (Emoji when `is_emoji`) and style.
  void insert_font(bool is_emoji, uint8_t script, std::shared_ptr<FontItem> font, uint8_t style, uint8_t weight_index);
};

// The coverage bit of (weight index 0-8, style 0-1): bits 1-9 for Normal, 12-20 for Italic.
inline uint32_t coverage_bit(uint8_t weight_index, uint8_t style) { return 1u << (weight_index + 1 + 11 * style); }

// The weight index a face of `weight` is filed with: weight / 100 rounded half away from zero, 1 to 9, less 1.
uint8_t filed_weight_index(uint16_t weight);

struct FontLoadRequest {
  FontProperties props;
  std::string text;  // one grapheme
  friend bool operator==(const FontLoadRequest&, const FontLoadRequest&) = default;
};
void feed_hash(klib::Fnv1a64& h, const FontLoadRequest& r);

struct FontRegistryData {
  std::string locale = "en-US";
  // Texts no face covers; emptied before an addition once it holds more than kMaxProcessedTexts.
  std::unordered_set<std::string, klib::Fnv1aHash> processed_texts;
  std::unordered_map<std::string, uint32_t, klib::Fnv1aHash> text_coverage;
  std::unordered_map<FontProperties, std::shared_ptr<FontItem>, klib::Fnv1aHash> style_cache;
  FontDb font_db;
  FontItemCache font_items;
  std::shared_ptr<FontDataCache> data_cache = std::make_shared<FontDataCache>();
  StyleTable style_table;
  // Styles whose primary font failed, and style queries that found nothing: asked again only after the loader
  // filed a face.
  std::unordered_set<FontProperties, klib::Fnv1aHash> failed_styles;
  std::unordered_set<StyleQuery, klib::Fnv1aHash> empty_queries;
  hb_language_t hb_language = hb_language_from_string("en-US", -1);
  // Fonts shaped to test whether they show a grapheme the text's font lacks, for tests.
  uint64_t fallback_attempts = 0;

  static constexpr size_t kMaxProcessedTexts = 1'048'576;

  // Whether the loader filed a face for the text at this weight and style.
  bool covers(const std::string& text, uint8_t weight_index, uint8_t style) const;
  FaceCaches face_caches() { return {font_items, *data_cache}; }
  void forget_failures() {
    failed_styles.clear();
    empty_queries.clear();
  }
};

// Seams of the loader thread for tests; each is called on the loader thread.
struct LoaderHooks {
  std::function<void()> run_started;
  std::function<void()> batch_done;  // after a batch of requests, before the queue is looked at again
  std::function<void()> run_ended;
};

class FontRegistry {
 public:
  // Loads the faces `config` lists (the slow part of the first access).
  explicit FontRegistry(FcConfig* config);
  FontRegistry(const FontRegistry&) = delete;
  FontRegistry& operator=(const FontRegistry&) = delete;

  klib::TinyLock<FontRegistryData>::Guard lock() { return data_.lock(); }

  // Adds the request unless an equal one waits, and starts the loader thread unless one runs (then true).
  // May be called with the registry lock held.
  bool queue_load(FontLoadRequest request);

  void set_loader_hooks(LoaderHooks hooks) { hooks_ = std::move(hooks); }

  // Whether a loader run has been started and has not yet found its queue empty.
  bool loader_running() { return pending_.lock()->worker_running; }

  // Makes a running loader give up its queue at the next request or face it would probe, and waits until its
  // thread has let go of the fonts and the shaper; from then on requests are dropped. Not from a loader hook.
  void stop_loader();
  bool loader_stopped() const { return stopping_; }

 private:
  struct Pending {
    std::unordered_set<FontLoadRequest, klib::Fnv1aHash> requests;
    bool worker_running = false;
    int threads_alive = 0;  // loader threads not yet past their last use of the fonts and the shaper
  };
  static void* loader_thread(void* self);
  void font_loader_worker();

  klib::TinyLock<FontRegistryData> data_;
  klib::TinyLock<Pending> pending_;
  // Set by `stop_loader` under `pending_`'s lock, so that no loader starts after it; the loader reads it freely.
  std::atomic<bool> stopping_{false};
  LoaderHooks hooks_;  // set before the first request
};

// The configuration the process-wide registry loads: the system's unless one was set before the first access.
void set_font_registry_config(FcConfig* config);
// The process-wide registry, created on first access (concurrent first accesses wait for it) and never destroyed.
FontRegistry& font_registry();

// The language of font choices and shaping, set by window creation to the application's language tag.
void set_font_language(FontRegistry& registry, std::string_view tag);

}  // namespace kgui
