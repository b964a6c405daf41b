/*
 * Finds and files faces for texts that need one, on a detached loader thread, and owns the
 * process-wide registry. A request goes into the pending set, and a worker is started if none
 * runs. The worker takes the whole set at once, probes its own copy of the face list by shaping
 * the text, and files the nearest covering face under the registry lock. It repeats until the set
 * is empty, then posts one refresh if it filed anything. A stop flag, checked between requests and
 * faces, ends it early.
 */
#include "kgui/text/font/native_font/font_registry.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "kgui/app_event/post_app_event.h"
#include "klib/macros/fatal.h"

namespace kgui {

void StyleTable::insert_font(bool is_emoji, uint8_t script, std::shared_ptr<FontItem> font, uint8_t style,
                             uint8_t weight_index) {
  // Emoji share one class whatever script is passed. The weight index runs from 0 to 8, so index 3
  // is stored as 400.
  ScriptClass c = is_emoji ? ScriptClass{true, kNoScript} : ScriptClass{false, script};
  classes[c][style].emplace_back(std::move(font), static_cast<uint16_t>((weight_index + 1) * 100));
}

// 350 gives 3.5, rounds to 4 and becomes index 3. 40 rounds to 0 and is raised to 1, index 0; 1000
// is lowered to 9, index 8.
uint8_t filed_weight_index(uint16_t weight) {
  long hundreds = std::lround(weight / 100.0);
  return static_cast<uint8_t>(std::clamp(hundreds, 1L, 9L) - 1);
}

void feed_hash(klib::Fnv1a64& h, const FontLoadRequest& r) {
  feed_hash(h, r.props);
  klib::feed_hash(h, r.text);
}

// The bit stands for the weight and style requested, not those of the face found. Index 3 is bit 4
// upright and bit 15 italic.
bool FontRegistryData::covers(const std::string& text, uint8_t weight_index, uint8_t style) const {
  auto it = text_coverage.find(text);
  return it != text_coverage.end() && (it->second & coverage_bit(weight_index, style)) != 0;
}

// The right side of an assignment is evaluated first, so the slow load runs before the lock is
// taken.
FontRegistry::FontRegistry(FcConfig* config) { data_.lock()->font_db = load_system_fonts(config); }

bool FontRegistry::queue_load(FontLoadRequest request) {
  bool was_running;
  {
    auto pending = pending_.lock();
    if (stopping_) return false;
    pending->requests.insert(std::move(request));
    // Set under the same lock as the insertion, so concurrent callers start one worker between
    // them.
    was_running = std::exchange(pending->worker_running, true);
    // Counted before the thread exists, so that stop_loader also waits for a thread that has not
    // begun to run.
    if (!was_running) ++pending->threads_alive;
  }
  if (was_running) return false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 << 20);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &FontRegistry::loader_thread, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) klib::fatal("failed to spawn the font loader thread");
  return true;
}

// The thread is detached and cannot be joined, so this polls the count, releasing the lock between
// looks so the worker can lower it. More than one thread may be alive: a finishing worker can
// overlap its successor.
void FontRegistry::stop_loader() {
  {
    auto pending = pending_.lock();
    stopping_ = true;
  }
  while (pending_.lock()->threads_alive > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void* FontRegistry::loader_thread(void* self) {
  static_cast<FontRegistry*>(self)->font_loader_worker();
  return nullptr;
}

namespace {

// Both markers lie far above real glyph ids, which lets the check below tell missing and invisible
// characters from drawn ones.
constexpr hb_codepoint_t kNotFound = 0xFFFFFFFF;
constexpr hb_codepoint_t kInvisible = 0xFFFFFFFE;

// Whether `item` shows every character of the text: no glyph missing, and a real glyph among two or more.
bool face_covers(hb_buffer_t* buffer, hb_language_t language, const FontItem& item, const std::string& text) {
  hb_buffer_clear_contents(buffer);
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_font_t* font = hb_font_create(item.face);
  hb_font_set_scale(font, 3072, 3072);
  hb_font_set_ppem(font, 24, 24);
  hb_buffer_set_not_found_glyph(buffer, kNotFound);
  hb_buffer_set_invisible_glyph(buffer, kInvisible);
  // Clearing the buffer also dropped its language. It must be set before the guess, which fills in
  // only what is unset and would otherwise take the process's locale.
  hb_buffer_set_language(buffer, language);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  bool any_missing = false, any_zero = false, any_real = false;
  for (unsigned i = 0; i < count; ++i) {
    hb_codepoint_t g = infos[i].codepoint;
    any_missing |= g == kNotFound;
    any_zero |= g == 0;
    any_real |= g != 0 && g != kInvisible && g != kNotFound;
  }
  hb_font_destroy(font);
  // A single glyph passes unless it is missing, even an invisible one. Two invisible glyphs fail
  // because nothing is drawn, while a real glyph followed by an invisible one passes.
  return !any_missing && (count < 2 || (any_real && !any_zero));
}

void record_uncovered(FontRegistryData& data, const std::string& text) {
  // The size is tested before the insertion, so the set can reach 1,048,577 texts; the next call
  // empties it and starts again with one.
  if (data.processed_texts.size() > FontRegistryData::kMaxProcessedTexts) data.processed_texts.clear();
  data.processed_texts.insert(text);
}

}  // namespace

void FontRegistry::font_loader_worker() {
  if (hooks_.run_started) hooks_.run_started();
  std::vector<DbFace> faces;
  std::shared_ptr<FontDataCache> data_cache;
  {
    auto data = data_.lock();
    // Copied so that the long probing loop can walk the list without holding the registry lock.
    faces = data->font_db.db.faces;
    data_cache = data->data_cache;
  }
  hb_buffer_t* buffer = hb_buffer_create();
  hb_language_t language = hb_language_from_string("en-US", -1);
  bool filed_any = false;

  for (;;) {
    std::unordered_set<FontLoadRequest, klib::Fnv1aHash> batch;
    {
      auto pending = pending_.lock();
      batch.swap(pending->requests);
      // Emptiness is tested and the running flag cleared under one lock. A request is therefore
      // either in this batch or finds the flag false and starts a new worker.
      if (batch.empty() || stopping_) {
        pending->worker_running = false;
        break;
      }
    }
    for (const FontLoadRequest& request : batch) {
      if (stopping_) break;
      ScriptClass script = classify_script(request.text);
      uint8_t weight_index = request.props.weight_index();
      auto style = static_cast<uint8_t>(request.props.style);
      // Coverage ignores the family, so a request differing from an earlier one only in family may
      // already be answered.
      if (data_.lock()->covers(request.text, weight_index, style)) continue;

      // The first covering face at the smallest distance; a style step outweighs any weight difference.
      int32_t target = (weight_index + 1) * 100;
      const DbFace* chosen = nullptr;
      int32_t chosen_distance = 0;
      for (const DbFace& face : faces) {
        if (stopping_) break;
        // For an upright 400, an upright 700 is at distance 300 and an italic 400 at 65536, so the
        // upright bold wins.
        int32_t distance =
            std::abs((int32_t{style} - static_cast<int32_t>(face.style)) * 65536 + (target - int32_t{face.weight}));
        // Tested before the file is opened, as a face no nearer cannot win. On a tie the earlier
        // face stays.
        if (chosen && distance >= chosen_distance) continue;
        auto bytes = open_font_data(*data_cache, face.source, /*remember=*/false);
        if (!bytes) continue;
        auto item = FontItem::from_data(std::move(*bytes), face.index, face.weight);
        if (!item) continue;
        if (face_covers(buffer, language, **item, request.text)) {
          chosen = &face;
          chosen_distance = distance;
        }
      }

      // A stop may have cut the search short, so neither the face chosen so far nor the lack of
      // one is a result to record.
      if (stopping_) break;
      auto data = data_.lock();
      if (!chosen) {
        record_uncovered(*data, request.text);
        continue;
      }
      auto item =
          load_font_face_cached(data->face_caches(), chosen->source, chosen->index, static_cast<uint16_t>(target));
      if (!item) {
        record_uncovered(*data, request.text);
        continue;
      }
      // Filed under the requested style but the face's own weight. A SemiBold request met by a 700
      // face is filed as 700, while the coverage bit below marks 600.
      data->style_table.insert_font(script.emoji, script.script, std::move(*item), style,
                                    filed_weight_index(chosen->weight));
      data->text_coverage[request.text] |= coverage_bit(weight_index, style);
      // The new face may answer a query or a style that failed before.
      data->forget_failures();
      filed_any = true;
    }
    if (hooks_.batch_done) hooks_.batch_done();
  }

  if (filed_any && !stopping_) post_app_event(ev::RefreshAllContexts{});
  hb_buffer_destroy(buffer);
  // Comes after the last HarfBuzz call, because stop_loader returns once the count is zero and
  // exit may then free the shaper's state.
  --pending_.lock()->threads_alive;
  if (hooks_.run_ended) hooks_.run_ended();
}

namespace {
FcConfig* g_registry_config = nullptr;
}

// Read once, when the registry is created; a later call has no effect on it.
void set_font_registry_config(FcConfig* config) { g_registry_config = config; }

FontRegistry& font_registry() {
  static FontRegistry* registry = [] {
    FcConfig* config = g_registry_config;
    if (!config) {
      config = FcInitLoadConfigAndFonts();
      if (!config) klib::fatal("cannot load the system's font configuration");
    }
    auto* fonts = new FontRegistry(config);
    // Exit handlers run in reverse order of registration: HarfBuzz registers the release of its language
    // list when the first language is made (by the registry's data, above), so this one runs before it.
    std::atexit([] { font_registry().stop_loader(); });
    return fonts;
  }();
  return *registry;
}

// The locale and the shaping language change under one lock, so a reader holding it sees a
// matching pair.
void set_font_language(FontRegistry& registry, std::string_view tag) {
  auto data = registry.lock();
  data->locale = std::string(tag);
  data->hb_language = hb_language_from_string(data->locale.c_str(), static_cast<int>(data->locale.size()));
}

}  // namespace kgui
