// The font registry over the system's whole font configuration, beside plain fontconfig and Pango's font map
// on the same configuration: the first access (loading the installed faces), a cold and a warm style query
// (Han text for "zh-TW"), and the loader thread's time to file a CJK face.
//
// One run on the shared 8-core machine under a load average of about 34 (wall time; CPU time in brackets):
// first access 24.6 ms (7.0) against Pango's new map and first font set 15.4 ms (2.8); a style query 2.0 ms
// cold and 2.6 ms warm (0.45 ms CPU each: both run FcFontSort, the path table only saves the registration)
// against FcFontSort alone 2.2 ms (0.37), Pango 13.9 ms cold (2.1) and 3.9 us warm (its font-set cache);
// the loader filing a CJK face 66 ms (probing every installed face on its thread) against Pango's covering
// font of a warm font set 3.0 ms.

#include <benchmark/benchmark.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>
#include <unicode/uscript.h>

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "kgui/app_event/post_app_event.h"
#include "kgui/text/font/native_font/font_registry.h"

namespace kgui::font_registry_bench {
namespace {

FcConfig* system_config() {
  static FcConfig* config = FcInitLoadConfigAndFonts();
  return config;
}

const StyleQuery kHanQuery{"zh-TW", 400, USCRIPT_HAN};

void BM_FirstAccess_Registry(benchmark::State& state) {
  for (auto _ : state) {
    FontRegistry registry(system_config());
    benchmark::DoNotOptimize(registry.lock()->font_db.db.faces.size());
  }
}
BENCHMARK(BM_FirstAccess_Registry)->Unit(benchmark::kMillisecond)->Iterations(5);

// Pango's first use: a new font map on the configuration and its first font set.
PangoFontset* pango_load(PangoFontMap* map, PangoContext* context, const char* language) {
  PangoFontDescription* desc = pango_font_description_from_string("sans 12");
  PangoFontset* set = pango_font_map_load_fontset(map, context, desc, pango_language_from_string(language));
  pango_font_description_free(desc);
  return set;
}

PangoFontMap* new_pango_map() {
  PangoFontMap* map = pango_ft2_font_map_new();
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), system_config());
  return map;
}

void BM_FirstAccess_Pango(benchmark::State& state) {
  for (auto _ : state) {
    PangoFontMap* map = new_pango_map();
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontset* set = pango_load(map, context, "zh-tw");
    benchmark::DoNotOptimize(set);
    g_object_unref(set);
    g_object_unref(context);
    g_object_unref(map);
  }
}
BENCHMARK(BM_FirstAccess_Pango)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StyleQuery_Cold_Registry(benchmark::State& state) {
  FontDb db = load_system_fonts(system_config());
  for (auto _ : state) {
    db.ids.clear();
    db.paths.clear();
    benchmark::DoNotOptimize(query_system_font_files(db, std::nullopt, kHanQuery));
  }
}
BENCHMARK(BM_StyleQuery_Cold_Registry)->Unit(benchmark::kMicrosecond);

void BM_StyleQuery_Warm_Registry(benchmark::State& state) {
  FontDb db = load_system_fonts(system_config());
  query_system_font_files(db, std::nullopt, kHanQuery);
  for (auto _ : state) benchmark::DoNotOptimize(query_system_font_files(db, std::nullopt, kHanQuery));
}
BENCHMARK(BM_StyleQuery_Warm_Registry)->Unit(benchmark::kMicrosecond);

void BM_StyleQuery_FcFontSort(benchmark::State& state) {
  for (auto _ : state) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-tw"));
    FcPatternAddDouble(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcConfigSubstitute(system_config(), pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcFontSet* set = FcFontSort(system_config(), pattern, FcFalse, nullptr, &result);
    benchmark::DoNotOptimize(set);
    FcFontSetDestroy(set);
    FcPatternDestroy(pattern);
  }
}
BENCHMARK(BM_StyleQuery_FcFontSort)->Unit(benchmark::kMicrosecond);

// Cold: a new font map each time (Pango caches font sets per map), which is its first access again; warm: the
// same map.
BENCHMARK(BM_FirstAccess_Pango)->Name("BM_StyleQuery_Cold_Pango")->Unit(benchmark::kMicrosecond);

void BM_StyleQuery_Warm_Pango(benchmark::State& state) {
  PangoFontMap* map = new_pango_map();
  PangoContext* context = pango_font_map_create_context(map);
  g_object_unref(pango_load(map, context, "zh-tw"));
  for (auto _ : state) {
    PangoFontset* set = pango_load(map, context, "zh-tw");
    benchmark::DoNotOptimize(set);
    g_object_unref(set);
  }
  g_object_unref(context);
  g_object_unref(map);
}
BENCHMARK(BM_StyleQuery_Warm_Pango)->Unit(benchmark::kMicrosecond);

// Drops the loader's refresh event.
class NullSink final : public AppEventSink {
 public:
  bool send(AppEvent&&) override { return true; }
};

// One loader run per iteration, each for a Han character not filed before.
void BM_LoaderFilesCjkFace(benchmark::State& state) {
  set_app_event_sink(std::make_shared<NullSink>());
  static FontRegistry* registry = new FontRegistry(system_config());
  static std::mutex mu;
  static std::condition_variable cv;
  static int ended = 0;
  registry->set_loader_hooks({nullptr, nullptr, [] {
                                std::lock_guard lock(mu);
                                ++ended;
                                cv.notify_all();
                              }});
  static char32_t next = 0x4E00;
  for (auto _ : state) {
    char32_t c = next++;
    std::string text = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                        static_cast<char>(0x80 | (c & 0x3F))};
    int target;
    {
      std::lock_guard lock(mu);
      target = ended + 1;
    }
    registry->queue_load({FontProperties{}, text});
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended >= target; });
  }
}
BENCHMARK(BM_LoaderFilesCjkFace)->Unit(benchmark::kMillisecond)->Iterations(5);

// Pango's peer of filing: the font of the font set that covers the character, on a warm map.
void BM_LoaderFilesCjkFace_Pango(benchmark::State& state) {
  PangoFontMap* map = new_pango_map();
  PangoContext* context = pango_font_map_create_context(map);
  char32_t next = 0x4E00;
  for (auto _ : state) {
    PangoFontset* set = pango_load(map, context, "en-us");
    PangoFont* font = pango_fontset_get_font(set, next++);
    benchmark::DoNotOptimize(font);
    g_object_unref(font);
    g_object_unref(set);
  }
  g_object_unref(context);
  g_object_unref(map);
}
BENCHMARK(BM_LoaderFilesCjkFace_Pango)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kgui::font_registry_bench
